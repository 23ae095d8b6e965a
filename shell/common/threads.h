// SPDX-License-Identifier: MIT
// Thread helpers: fire-and-forget threads for reactions, notices and pastes,
// a thread with a chosen stack size (the configuration is built on an 8 MiB
// stack), and a growable pool for blocking work such as the asynchronous page
// commands. Thread creation can fail; every helper says so instead of throwing.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qf {

// Starts `fn` on a detached thread. Fails with the system's reason when no
// thread can be made; `fn` is then not run.
Result<void> spawn_detached(std::function<void()> fn);

// Names the calling thread for the system's tools (top, /proc/<pid>/task/*/comm);
// names longer than 15 bytes are cut. Nothing happens when the system refuses.
void name_this_thread(std::string_view name);

// Puts the calling thread in the system's idle class (and the lowest nice
// value), for background work that must not slow the rest of the app; the
// threads it makes later inherit that. Nothing happens when the system refuses.
void lower_this_thread_priority();

// Runs `fn` on a new thread whose stack is `stack_bytes` and waits for it to
// end. Fails when the thread cannot be made; `fn` is then not run.
Result<void> run_with_stack(size_t stack_bytes, std::function<void()> fn);

// Threads made ahead of need. start() hands its body to one that waits, so
// the body starts even while making a thread would wait (the loader holds
// its lock while the app's desktop libraries load); that thread makes its own
// successor once the body ends, and ends. With none waiting, start() makes a
// thread for the body as spawn_detached does. The waiting threads are never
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

}  // namespace qf
