#include "render/drawing_threads.h"

#include "platform/thread_count.h"

int drawingThreadCount() { return threadCountFromEnvironment(); }
