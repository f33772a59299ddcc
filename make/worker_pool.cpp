/*
 * Threads and the caller of run claim task numbers from one atomic counter, while the mutex guards
 * publishing a job and counting the workers still busy.
 */
#include "make/worker_pool.h"

#include <cstdlib>
#include <exception>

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
    // Every thread overshoots once: 3 tasks on 2 threads leave next at 5.
    for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < jobCount;) (*job)(i);
}

void WorkerPool::work() {
    unsigned seen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // A worker that starts late still finds generation 1 against its seen of 0, so it joins
        // and lowers busy.
        wake.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping) return;
        seen = generation;
        lock.unlock();
        drain();
        lock.lock();
        if (--busy == 0) done.notify_one();
    }
}

void WorkerPool::run(int count, const std::function<void(int)>& task) {
    if (!started) start();
    {
        std::lock_guard<std::mutex> lock(mutex);
        job = &task;
        jobCount = count;
        next.store(0, std::memory_order_relaxed);
        busy = (int)workers.size();
        generation++;
    }
    wake.notify_all();
    drain();
    std::unique_lock<std::mutex> lock(mutex);
    // Claimed tasks may still be running, and a late worker still reads job, which points at the
    // caller's function.
    done.wait(lock, [&] { return busy == 0; });
    job = nullptr;
}
