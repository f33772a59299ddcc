// Running one piece of work on several threads at once.
#pragma once
#include <system_error>
#include <thread>
#include <vector>

// Calls work(context, i) for i in 0..count-1, each on its own thread (the
// caller runs 0), and returns when every call has returned. Threads that
// cannot be started are left out, so the work must be shared out by the
// workers themselves (for example through an atomic counter), never by i.
inline void runOnThreads(int count, void (*work)(void* context, int worker), void* context) {
    std::vector<std::thread> threads;
    threads.reserve(count > 1 ? (size_t)count - 1 : 0);
    for (int i = 1; i < count; i++) {
        // The standard library reports a thread it cannot start only by
        // throwing; the work then runs on the threads it has.
        try {
            threads.emplace_back(work, context, i);
        } catch (const std::system_error&) {
            break;
        }
    }
    work(context, 0);
    for (std::thread& t : threads) t.join();
}
