// The threads the software drawing methods rasterize on.
#pragma once

// LUMVEK_THREADS when it holds a whole number from 1 on (capped at 256),
// else the machine's hardware threads. Read afresh at every call.
int drawingThreadCount();

// Calls work(context, i) for i in 0..count-1, each on its own thread (the
// caller runs 0), and returns when every call has returned. Threads that
// cannot be started are left out, so the work must be shared out by the
// workers themselves (for example through an atomic counter), never by i.
void runOnThreads(int count, void (*work)(void* context, int worker), void* context);
