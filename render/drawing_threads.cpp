/*
 * Divides the machine's hardware threads into those that draw and those left over.
 */
#include "render/drawing_threads.h"

#include "platform/thread_count.h"

int drawingThreadCount() { return threadCountFromEnvironment(); }

int spareThreadCount() {
    // hardware_concurrency may return 0 for unknown, which leaves none spare.
    const int hardware = (int)std::thread::hardware_concurrency(), drawing = drawingThreadCount();
    return hardware > drawing ? hardware - drawing : 0;
}
