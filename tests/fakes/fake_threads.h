// SPDX-License-Identifier: MIT
// FakeThreads: a task runner that starts nothing. Work is queued, by the name
// it was started with, until the test runs it on its own thread (run_all,
// run_next, run). Sleeps on a FakeClock made by that work end at once, moving
// the fake time to their end (FakeClock::JumpingSleeps), so a test of timed
// work runs it to its end and then asserts, without sleeping and without a
// second thread. Work that never ends by itself (a reader loop) must not be
// run this way. Starts can be made to fail (fail()), as when no thread can be
// made. Queued work that never ran is dropped with the fake.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/fake_clock.h"
#include "platform/threads.h"

namespace qf {

class FakeThreads final : public Threads {
public:
    // The names start_prepared() and submit() queue their work under.
    static constexpr std::string_view kPrepared = "prepared";
    static constexpr std::string_view kPool = "pool";

    Result<void> start(std::string_view what, std::function<void()> work) override {
        return queue(what, std::move(work));
    }
    Result<void> start_prepared(std::function<void()> work) override { return queue(kPrepared, std::move(work)); }
    Result<void> submit(std::function<void()> job) override { return queue(kPool, std::move(job)); }

    // From now on, starts named `what` (every start when empty) fail with
    // `reason` and run nothing, until heal().
    void fail(std::string what = "", std::string reason = "Resource temporarily unavailable") {
        std::lock_guard lock(m_mutex);
        m_failing = true;
        m_failing_what = std::move(what);
        m_reason = std::move(reason);
    }
    void heal() {
        std::lock_guard lock(m_mutex);
        m_failing = false;
    }

    // Every start that was taken, in order, by its name; refused ones are not listed.
    std::vector<std::string> started() const {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    // The work queued and not yet run.
    size_t pending() const {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

    // Runs the oldest queued work; false when none is queued.
    bool run_next() { return run_first([](const std::string&) { return true; }); }
    // Runs the oldest queued work named `what`; false when none is queued.
    bool run(std::string_view what) {
        return run_first([what](const std::string& name) { return name == what; });
    }
    // Runs queued work, and the work it queues in turn, until none is left;
    // answers how much ran.
    size_t run_all() {
        size_t ran = 0;
        while (run_next()) ++ran;
        return ran;
    }
    // As run_all(), but leaves the work named `what` queued (a worker that
    // reads until its source closes); answers how much ran.
    size_t run_all_but(std::string_view what) {
        size_t ran = 0;
        while (run_first([what](const std::string& name) { return name != what; })) ++ran;
        return ran;
    }

private:
    struct Queued {
        std::string what;
        std::function<void()> work;
    };

    Result<void> queue(std::string_view what, std::function<void()> work) {
        std::lock_guard lock(m_mutex);
        if (m_failing && (m_failing_what.empty() || m_failing_what == what)) return Error{m_reason};
        m_started.emplace_back(what);
        m_queue.push_back({std::string(what), std::move(work)});
        return {};
    }

    template <typename Pick>
    bool run_first(Pick pick) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_queue.begin();
            while (it != m_queue.end() && !pick(it->what)) ++it;
            if (it == m_queue.end()) return false;
            work = std::move(it->work);
            m_queue.erase(it);
        }
        FakeClock::JumpingSleeps jumping;
        work();
        return true;
    }

    mutable std::mutex m_mutex;
    std::deque<Queued> m_queue;
    std::vector<std::string> m_started;
    bool m_failing = false;
    std::string m_failing_what;
    std::string m_reason;
};

// Gives `app` (an App handle) the task runner `threads`; answers it.
template <typename Handle>
Handle with_threads(Handle app, FakeThreads& threads) {
    app->platform.threads = &threads;
    return app;
}

}  // namespace qf
