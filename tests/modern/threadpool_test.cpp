// The worker pool: every index runs exactly once at every thread count, a
// cutoff stops the indices above it but not those below, a tick that says
// stop ends the run promptly with the stop flag up, an item's exception
// reaches the caller, and the pool can be used again after each of these.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "factor/modern/threadpool.h"

namespace {

using modern::ThreadPool;

bool NeverStop() { return false; }

TEST(ThreadPool, EveryIndexRunsExactlyOnce) {
    const int thread_counts[] = {1, 2, 3, 8, 16};
    const std::uint64_t item_counts[] = {0, 1, 7, 1000};
    for (int threads : thread_counts) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.Threads(), threads);
        for (std::uint64_t count : item_counts) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " items");
            std::vector<std::atomic<int>> runs(count);
            EXPECT_TRUE(pool.Run(count, [&](std::uint64_t i) { runs[i].fetch_add(1); }, NeverStop));
            for (std::uint64_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i;
        }
    }
}

TEST(ThreadPool, ZeroOrNegativeThreadsMeansOneWorker) {
    EXPECT_EQ(ThreadPool(0).Threads(), 1);
    EXPECT_EQ(ThreadPool(-3).Threads(), 1);
    EXPECT_EQ(ThreadPool::ThreadsFor(5), 5);
    EXPECT_GE(ThreadPool::ThreadsFor(0), 1);
}

// The lowest successful index is the answer whatever the thread count: the
// items below a success all run, the items above the cutoff never start
// after it.
TEST(ThreadPool, CutoffKeepsTheLowestSuccessIndependentOfThreads) {
    const std::set<std::uint64_t> successes = {37, 41, 90, 500};
    for (int threads : {1, 2, 4, 8, 15}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        ThreadPool pool(threads);
        std::mutex mutex;
        std::uint64_t best = 1000;
        std::vector<std::atomic<int>> runs(1000);
        pool.Run(1000,
                 [&](std::uint64_t i) {
                     runs[i].fetch_add(1);
                     std::this_thread::sleep_for(std::chrono::microseconds(200));
                     if (!successes.count(i)) return;
                     std::lock_guard<std::mutex> lock(mutex);
                     if (i < best) best = i;
                     pool.Cutoff(i + 1);
                 },
                 NeverStop);
        EXPECT_EQ(best, 37u);
        for (std::uint64_t i = 0; i <= 37; ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i;
        // Above it only the items taken before the cutoff have run (how many
        // depends on the scheduler; far from all of them).
        int above = 0;
        for (std::uint64_t i = 38; i < 1000; ++i) above += runs[i].load();
        EXPECT_LT(above, 481);
    }
}

TEST(ThreadPool, TickThatSaysStopEndsTheRunAndRaisesTheFlag) {
    ThreadPool pool(4);
    int ticks = 0, ticks_at_stop = -1;
    std::atomic<int> entered{0}, saw_stop{0};
    const auto begin = std::chrono::steady_clock::now();
    const bool finished = pool.Run(
        100,
        [&](std::uint64_t) {
            // A long item that reads the flag, as a curve does.
            entered.fetch_add(1);
            while (!pool.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            saw_stop.fetch_add(1);
        },
        // Stop once every worker is inside an item (a loaded machine may be
        // slow to start them) and a few ticks have passed.
        [&] {
            ++ticks;
            if (entered.load() < 4 || ticks < 3) return false;
            ticks_at_stop = ticks;
            return true;
        },
        std::chrono::milliseconds(2));
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_FALSE(finished);
    EXPECT_TRUE(pool.StopRequested());
    EXPECT_EQ(ticks, ticks_at_stop);        // no tick after the stop
    EXPECT_EQ(saw_stop.load(), 4);          // each worker left its item, none took another
    EXPECT_LT(elapsed, std::chrono::seconds(30));   // a hang guard, not a speed check

    // The next run starts with the flag down.
    std::atomic<int> runs{0};
    EXPECT_TRUE(pool.Run(10, [&](std::uint64_t) { runs.fetch_add(1); }, NeverStop));
    EXPECT_EQ(runs.load(), 10);
}

TEST(ThreadPool, TicksCallWhileItemsRun) {
    ThreadPool pool(2);
    std::atomic<int> ticks{0};
    pool.Run(2, [&](std::uint64_t) {
        while (ticks.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    },
             [&] {
                 ticks.fetch_add(1);
                 return false;
             },
             std::chrono::milliseconds(1));
    EXPECT_GE(ticks.load(), 5);
}

TEST(ThreadPool, ExceptionOfAnItemReachesTheCaller) {
    for (int threads : {1, 6}) {
        ThreadPool pool(threads);
        std::atomic<int> runs{0};
        // Items after the third wait for the stop, so that only those
        // already taken when it failed can have run.
        EXPECT_THROW(pool.Run(1000,
                              [&](std::uint64_t i) {
                                  runs.fetch_add(1);
                                  if (i == 3) throw std::runtime_error("item 3");
                                  while (i > 3 && !pool.StopRequested())
                                      std::this_thread::sleep_for(std::chrono::microseconds(100));
                              },
                              NeverStop),
                     std::runtime_error);
        EXPECT_LE(runs.load(), 4 + threads);
        std::atomic<int> again{0};
        EXPECT_TRUE(pool.Run(50, [&](std::uint64_t) { again.fetch_add(1); }, NeverStop));
        EXPECT_EQ(again.load(), 50);
    }
}

TEST(ThreadPool, WithoutTickTheRunWaitsForAllItems) {
    ThreadPool pool(3);
    std::atomic<int> runs{0};
    EXPECT_TRUE(pool.Run(30, [&](std::uint64_t) { runs.fetch_add(1); }, nullptr));
    EXPECT_EQ(runs.load(), 30);
}

}  // namespace
