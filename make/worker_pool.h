// Threads of the preprocessor: a fixed set of workers that run the numbered
// tasks of one job at a time. Which thread runs a task never shows in the
// results: tasks write disjoint memory and their results are combined in
// task order.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_count.h"


struct WorkerPool {
    // threads counts the caller of run(), which works too. The others start
    // at the first run(), so a small input that needs none costs none.
    explicit WorkerPool(int threads) : wanted(threads > 0 ? threads : 1) {}
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return wanted; }
    // Calls task(i) for every i in [0, count) and returns when all are done.
    void run(int count, const std::function<void(int)>& task);

  private:
    void work();
    void drain();
    void start();

    int wanted;
    bool started = false;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake, done;
    const std::function<void(int)>* job = nullptr;
    int jobCount = 0;
    std::atomic<int> next{0};
    int busy = 0;
    unsigned generation = 0;
    bool stopping = false;
};

// Runs task(i) for i in [0, count): on the pool, or in order on this thread
// when there is none.
inline void runTasks(WorkerPool* pool, int count, const std::function<void(int)>& task) {
    if (pool && pool->threads() > 1 && count > 1) {
        pool->run(count, task);
        return;
    }
    for (int i = 0; i < count; i++) task(i);
}

// Bounds of part i of n equal parts of [lo, hi).
inline size_t partBegin(size_t lo, size_t hi, int i, int n) { return lo + (hi - lo) * (size_t)i / (size_t)n; }
