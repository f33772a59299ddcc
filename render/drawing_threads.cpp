#include "render/drawing_threads.h"

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

int drawingThreadCount() {
    const int limit = 256;
    if (const char* text = std::getenv("LUMVEK_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == 0 && n >= 1) return n < limit ? (int)n : limit;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware < (unsigned)limit ? (int)hardware : limit;
}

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
