#include "render/drawing_threads.h"

#include "platform/thread_count.h"

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

int drawingThreadCount() { return threadCountFromEnvironment(); }

void runOnThreads(int count, void (*work)(void* context, int worker), void* context) {
    std::vector<std::thread> threads;
    threads.reserve(count > 1 ? (size_t)count - 1 : 0);
    for (int i = 1; i < count; i++) {
        // The standard library reports a thread it cannot start only by
        // throwing; the frame then runs on the threads it has.
        try {
            threads.emplace_back(work, context, i);
        } catch (const std::system_error&) {
            break;
        }
    }
    work(context, 0);
    for (std::thread& t : threads) t.join();
}
