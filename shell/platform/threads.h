// SPDX-License-Identifier: MIT
// The task runner: every thread the neutral modules start goes through it.
// The Linux class (platform/linux/posix/posix_threads.h) starts real threads;
// the fake (tests/fakes/fake_threads.h) queues the work until a test runs it,
// so timed behaviour is tested on the fake clock without sleeping. Starting
// can fail (no thread can be made): each method says so instead of throwing,
// and the work is then not run.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.h"

namespace qf {

class Threads {
public:
    virtual ~Threads() = default;

    // Runs `work` on a thread of its own that nobody waits for. `what` names
    // the work ("host reader", "a tray action") for diagnostics.
    virtual Result<void> start(std::string_view what, std::function<void()> work) = 0;

    // As start(), but on a thread made ahead of need where one waits, so the
    // work starts even while making a thread would wait (the loader holds its
    // lock while the desktop libraries load). For the control connections.
    virtual Result<void> start_prepared(std::function<void()> work) = 0;

    // Queues blocking work (the page commands that answer later) on a pool
    // that grows with demand; jobs run in no promised order.
    virtual Result<void> submit(std::function<void()> job) = 0;
};

}  // namespace qf
