/*
 * Takes the drawing thread count from the environment and works out the processors left over.
 */
#include "render/drawing_threads.h"

#include "platform/thread_count.h"

int drawingThreadCount() { return threadCountFromEnvironment(); }

int spareThreadCount(int drawing) {
    const int hardware = availableProcessorCount();
    return hardware > drawing ? hardware - drawing : 0;
}
