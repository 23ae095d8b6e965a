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

// Runs `fn` on a new thread whose stack is `stack_bytes` and waits for it to
// end. Fails when the thread cannot be made; `fn` is then not run.
Result<void> run_with_stack(size_t stack_bytes, std::function<void()> fn);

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
