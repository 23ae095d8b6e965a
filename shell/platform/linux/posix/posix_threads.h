// SPDX-License-Identifier: MIT
// The Linux task runner: real threads (std::thread, detached), spare threads
// made ahead of need for the control connections, and a growable pool for the
// page commands' blocking work.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/threads.h"

namespace qf {

// Threads made ahead of need. start() hands its body to one that waits, so
// the body starts even while making a thread would wait (the loader holds
// its lock while the app's desktop libraries load); that thread makes its own
// successor once the body ends, and ends. With none waiting, start() makes a
// thread for the body. The waiting threads are never
// stopped: keep the object for the life of the process.
class SpareThreads {
public:
    // Makes `count` waiting threads (fewer when the system refuses some).
    explicit SpareThreads(size_t count);
    SpareThreads(const SpareThreads&) = delete;
    SpareThreads& operator=(const SpareThreads&) = delete;

    // Runs `body` on a thread of its own; fails, without running it, only
    // when none waits and none can be made.
    Result<void> start(std::function<void()> body);
    // Threads waiting now; for tests.
    size_t waiting() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

// A pool that grows a thread per job while none is idle, up to `max_threads`
// (later jobs queue), and lets a thread go after `idle_timeout` without work.
// Jobs run in no promised order. The destructor waits for running jobs and
// drops queued ones that have not started.
class BlockingPool {
public:
    static constexpr size_t kDefaultMaxThreads = 512;
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{10'000};

    explicit BlockingPool(size_t max_threads = kDefaultMaxThreads,
                          std::chrono::milliseconds idle_timeout = kDefaultIdleTimeout);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues `job`. Fails only when no thread runs and none can be made.
    Result<void> submit(std::function<void()> job);

    // Threads alive now (busy or idle); for tests and diagnostics.
    size_t thread_count() const;

    // The pool's state, shared with its threads so a thread that is still
    // leaving never outlives it. Opaque outside threads.cpp.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

class PosixThreads final : public Threads {
public:
    // `spare_count` threads wait for start_prepared() from the start.
    explicit PosixThreads(size_t spare_count);

    Result<void> start(std::string_view what, std::function<void()> work) override;
    Result<void> start_prepared(std::function<void()> work) override;
    Result<void> submit(std::function<void()> job) override;

private:
    SpareThreads m_spares;
    BlockingPool m_pool;
};

}  // namespace qf
