#include "render/drawing_threads.h"

#include "platform/thread_count.h"

int drawingThreadCount() { return threadCountFromEnvironment(); }

int spareThreadCount() {
    const int hardware = availableProcessorCount(), drawing = drawingThreadCount();
    return hardware > drawing ? hardware - drawing : 0;
}
