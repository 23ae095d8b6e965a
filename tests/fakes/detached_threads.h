// SPDX-License-Identifier: MIT
// DetachedThreads: a task runner that starts each work on a real, detached
// thread at once, for the unit tests that still wait for other threads; the
// rest queue their work on FakeThreads and run it themselves.
#pragma once

#include <string>
#include <system_error>
#include <thread>

#include "platform/threads.h"

namespace qf {

class DetachedThreads final : public Threads {
public:
    Result<void> start(std::string_view, std::function<void()> work) override { return detach(std::move(work)); }
    Result<void> start_prepared(std::function<void()> work) override { return detach(std::move(work)); }
    Result<void> submit(std::function<void()> job) override { return detach(std::move(job)); }

private:
    static Result<void> detach(std::function<void()> work) {
        try {
            std::thread(std::move(work)).detach();
            return {};
        } catch (const std::system_error& e) {
            return Error{std::string("cannot start a thread: ") + e.what()};
        }
    }
};

// One for the whole test program: the threads it starts may outlive a test.
inline DetachedThreads& detached_threads() {
    static DetachedThreads threads;
    return threads;
}

// Gives `app` (an App handle) the one DetachedThreads; answers it.
template <typename Handle>
Handle with_detached_threads(Handle app) {
    app->platform.threads = &detached_threads();
    return app;
}

}  // namespace qf
