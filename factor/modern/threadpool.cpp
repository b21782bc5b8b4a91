// The worker threads of ThreadPool.
//
// Each worker sleeps on `wake_` until the generation counter changes (a new
// Run) or the pool is destroyed. Inside a Run it claims indices with one
// fetch_add on `next_` until the claimed index reaches the bound, the stop
// flag is up, or an item failed; then it leaves, and the last worker to leave
// wakes the caller. The caller's wait is timed so that it can call its tick in
// between; it never holds the mutex while it ticks.
#include "factor/modern/threadpool.h"

#include <algorithm>

namespace modern {

ThreadPool::ThreadPool(int threads) {
    const int count = std::max(1, threads);
    workers_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

int ThreadPool::ThreadsFor(int requested) {
    if (requested > 0) return requested;
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(hardware);
}

void ThreadPool::Cutoff(std::uint64_t limit) {
    std::uint64_t current = limit_.load();
    while (limit < current && !limit_.compare_exchange_weak(current, limit)) {
    }
}

bool ThreadPool::Run(std::uint64_t count, const std::function<void(std::uint64_t)>& work,
                     const std::function<bool()>& tick, std::chrono::milliseconds interval) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = &work;
        next_.store(0);
        limit_.store(count);
        stop_.store(false);
        failure_ = nullptr;
        busy_ = Threads();
        ++generation_;
    }
    wake_.notify_all();

    bool stopped = false;
    std::unique_lock<std::mutex> lock(mutex_);
    while (busy_ > 0) {
        if (finished_.wait_for(lock, interval, [this] { return busy_ == 0; })) break;
        if (stopped) continue;
        lock.unlock();
        const bool must_stop = tick && tick();
        lock.lock();
        if (must_stop) {
            stopped = true;
            stop_.store(true);
        }
    }
    work_ = nullptr;
    if (failure_) {
        std::exception_ptr failure = failure_;
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
    return !stopped;
}

void ThreadPool::RunItems() {
    for (;;) {
        if (stop_.load(std::memory_order_relaxed)) return;
        const std::uint64_t index = next_.fetch_add(1);
        if (index >= limit_.load()) return;
        try {
            (*work_)(index);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            stop_.store(true);
            return;
        }
    }
}

void ThreadPool::WorkerLoop() {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_) return;
            seen = generation_;
        }
        RunItems();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) finished_.notify_all();
        }
    }
}

}  // namespace modern
