// The threads the software drawing methods rasterize on.
#pragma once
#include "platform/run_threads.h"

// LUMVEK_THREADS when it holds a whole number from 1 on (capped at 256),
// else the processors this process may run on. Read afresh at every call:
// a drawing context reads it once, when it is made.
int drawingThreadCount();
// The processors that drawing on `drawing` threads leaves idle, 0 when it
// takes them all.
int spareThreadCount(int drawing);
