#include "make/worker_pool.h"

#include <cstdlib>
#include <exception>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

// Jobs often follow each other closely (the tree's top splits are a few
// hundred short ones): a thread looks for the next one this many times
// before it sleeps, since each wake-up costs several microseconds.
const int kSpins = 4000;

inline void pause() {
#if defined(__SSE2__) || defined(_M_X64)
    _mm_pause();
#endif
}

}  // namespace

void WorkerPool::start() {
    started = true;
    // std::thread reports a thread it cannot start (no memory or address
    // space left) only by throwing; the threads started do the work then.
    try {
        workers.reserve((size_t)wanted - 1);
        for (int i = 1; i < wanted; i++) workers.emplace_back([this] { work(); });
    } catch (const std::exception&) {
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : workers) t.join();
}

void WorkerPool::drain() {
    for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < jobCount;) (*job)(i);
}

void WorkerPool::work() {
    unsigned seen = 0;
    for (;;) {
        for (int i = 0; i < kSpins && posted.load(std::memory_order_acquire) == seen; i++) pause();
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping) return;
        seen = generation;
        lock.unlock();
        drain();
        // The caller looks at the count without the lock; the notice under
        // it cannot pass a caller about to sleep.
        if (busy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            lock.lock();
            done.notify_one();
        }
    }
}

void WorkerPool::run(int count, const std::function<void(int)>& task) {
    if (!started) start();
    {
        std::lock_guard<std::mutex> lock(mutex);
        job = &task;
        jobCount = count;
        next.store(0, std::memory_order_relaxed);
        busy.store((int)workers.size(), std::memory_order_relaxed);
        generation++;
        posted.store(generation, std::memory_order_release);
    }
    wake.notify_all();
    drain();
    for (int i = 0; i < kSpins && busy.load(std::memory_order_acquire) != 0; i++) pause();
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return busy.load(std::memory_order_acquire) == 0; });
    job = nullptr;
}
