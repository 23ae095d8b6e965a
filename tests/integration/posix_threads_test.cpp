// SPDX-License-Identifier: MIT
// The Linux task runner's pieces on real threads: the pool that grows with
// demand and the spare threads made ahead of need.
#include "platform/linux/posix/posix_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "integration/support/wait.h"

namespace qf::test {
namespace {

TEST(PosixThreads, PoolRunsBlockingJobsConcurrently) {
    BlockingPool pool;
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    // Four jobs that each wait for all four: only a pool that grows finishes.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            std::unique_lock lock(m);
            ++arrived;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 4; });
        }).ok());
    }
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 4; }));
}

TEST(PosixThreads, PoolReusesIdleThreadsAndLetsThemGo) {
    BlockingPool pool(8, std::chrono::milliseconds(50));
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pool.submit([&] { ++done; }).ok());
        while (done.load() <= i) std::this_thread::yield();
    }
    EXPECT_LE(pool.thread_count(), 2u);
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
}

TEST(PosixThreads, PoolCapQueuesExtraJobs) {
    BlockingPool pool(1);
    std::atomic<int> order{0};
    int first = -1, second = -1;
    ASSERT_TRUE(pool.submit([&] { first = order++; }).ok());
    ASSERT_TRUE(pool.submit([&] { second = order++; }).ok());
    while (order.load() < 2) std::this_thread::yield();
    EXPECT_EQ(pool.thread_count(), 1u);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(PosixThreads, SpareThreadsRunEachBodyOnItsOwnThreadAndStayReady) {
    SpareThreads spares(2);
    ASSERT_TRUE(eventually([&] { return spares.waiting() == 2; }));
    // Three bodies that each wait for all three: one more than is waiting,
    // so the third starts on a thread made for it.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(spares.start([&] {
            std::unique_lock lock(m);
            ++arrived;
            threads.insert(std::this_thread::get_id());
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 3; });
        }).ok());
    }
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 3; }));
        EXPECT_EQ(threads.size(), 3u);
    }
    // Each spare that ran a body made its successor.
    EXPECT_TRUE(eventually([&] { return spares.waiting() == 2; }));
}

TEST(PosixThreads, StartRunsTheWorkOnAThreadOfItsOwn) {
    PosixThreads threads(0);
    std::atomic<bool> ran{false};
    std::thread::id on;
    std::mutex m;
    ASSERT_TRUE(threads.start("work", [&] {
        std::lock_guard lock(m);
        on = std::this_thread::get_id();
        ran = true;
    }).ok());
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    std::lock_guard lock(m);
    EXPECT_NE(on, std::this_thread::get_id());
}

}  // namespace
}  // namespace qf::test
