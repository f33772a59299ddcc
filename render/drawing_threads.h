// The threads the software drawing methods rasterize on.
#pragma once
#include "platform/run_threads.h"

// LUMVEK_THREADS when it holds a whole number from 1 on (capped at 256),
// else the processors this process may run on. Read afresh at every call.
int drawingThreadCount();
// The processors that the drawing leaves idle, 0 when it takes them
// all.
int spareThreadCount();
