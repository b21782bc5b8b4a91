// A fixed set of worker threads that run numbered work items.
//
// Run(count, work, tick) hands the indices 0, 1, ..., count-1 to the workers
// in increasing order, each index exactly once, through one atomic counter.
// The calling thread does no item itself: it waits and calls `tick` about
// every `interval`, so that it can read the keyboard or a deadline while the
// workers compute. When a tick returns true the pool is stopped: no further
// index is handed out, the stop flag goes up for the items that are running
// (a long item reads StopRequested() now and then and returns early), and Run
// returns once every running item has returned.
//
// Cutoff(limit) lowers the bound on the indices still to be handed out. A
// search that must give the same answer at every thread count uses it: an
// item that succeeds cuts off every index above its own, the items below it
// still run to their end, and the answer is that of the lowest index that
// succeeded, whichever thread happened to get there first.
//
// An exception thrown by an item stops the pool and is thrown again by Run
// in the calling thread, after every worker has left the item it was in.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace modern {

class ThreadPool {
public:
    // At least one worker; `threads` below 1 means one.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int Threads() const { return static_cast<int>(workers_.size()); }

    // Runs work(i) for the indices below count (and below any cutoff) on the
    // workers. Returns true when nothing stopped the pool: every index below
    // the final bound ran to its end. Returns false after a tick asked to stop.
    // Not reentrant: one Run at a time, from one thread.
    bool Run(std::uint64_t count, const std::function<void(std::uint64_t index)>& work,
             const std::function<bool()>& tick,
             std::chrono::milliseconds interval = std::chrono::milliseconds(5));

    // No index at or above `limit` is handed out from now on (the bound only
    // ever goes down during one Run). Safe from any thread.
    void Cutoff(std::uint64_t limit);

    // True once the running Run was stopped; items poll it.
    bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }
    const std::atomic<bool>& StopFlag() const { return stop_; }

    // The number of workers to use when the caller asks for `requested`:
    // requested itself when positive, else the hardware's thread count.
    static int ThreadsFor(int requested);

private:
    void WorkerLoop();
    void RunItems();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;      // workers wait here for a new Run
    std::condition_variable finished_;  // Run waits here for the workers
    std::uint64_t generation_ = 0;      // counts Runs; a change wakes the workers
    int busy_ = 0;                      // workers still inside this Run
    bool quit_ = false;

    const std::function<void(std::uint64_t)>* work_ = nullptr;
    std::atomic<std::uint64_t> next_{0};
    std::atomic<std::uint64_t> limit_{0};
    std::atomic<bool> stop_{false};
    std::exception_ptr failure_;
};

}  // namespace modern
