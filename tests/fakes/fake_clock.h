// SPDX-License-Identifier: MIT
// FakeClock: time that moves only when a test calls advance(). Threads that
// sleep or wait on it block (in real time, in 1 ms naps) until the fake time
// reaches their deadline, so tests never sleep for a timing's full length.
// It does not wake a waiter the instant time moves: a waiter notices within
// a millisecond or so of real time. sleepers() tells a test how many threads
// are parked on the clock, so it can advance only once they are; sleeps()
// lists every sleep asked so far (a sleep_until as its length from the time
// it began, in whole milliseconds), so a test can move time by exactly one
// sleep once it has begun. hold_sleepers() keeps sleeping threads asleep
// past their deadline until release_sleepers(), as a loaded machine wakes a
// thread late. While a JumpingSleeps lives on a thread, that thread's sleeps
// and waits end at once, moving the time to their end instead (FakeThreads
// runs queued work so). on_sleep() lets a test act as each sleep begins, on
// the sleeping thread: so it steps into work it runs to its end. at()
// schedules something to happen at a given time
// (a copy made while a pause runs, say): it runs on the thread that moves the
// time past it, by advance() or a jumping sleep, with the time at its instant.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace qf {

class FakeClock final : public Clock {
public:
    static constexpr std::chrono::milliseconds kNap{1};

    explicit FakeClock(int64_t start_unix_ms = 1'700'000'000'000) : m_unix_start(start_unix_ms) {}

    // Makes the sleeps of the thread that holds it jump: a sleep moves the
    // time to its end and returns; a wait whose condition does not hold moves
    // it to the deadline. For work run on a test's own thread, where nobody
    // else would move the time. Sleeps are still listed in sleeps().
    class JumpingSleeps {
    public:
        JumpingSleeps() { ++s_jumping; }
        ~JumpingSleeps() { --s_jumping; }
        JumpingSleeps(const JumpingSleeps&) = delete;
        JumpingSleeps& operator=(const JumpingSleeps&) = delete;
    };

    Instant now() const override { return Instant{} + std::chrono::milliseconds(m_elapsed_ms.load()); }
    int64_t unix_ms() const override { return m_unix_start + m_elapsed_ms.load(); }

    void sleep_for(Duration d) override { sleep(now() + d, d); }
    void sleep_until(Instant until) override { sleep(until, std::chrono::ceil<Duration>(until - now())); }

    bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant deadline,
                    const std::function<bool()>& done) override {
        if (s_jumping > 0) {
            if (done()) return true;
            // What happens before the deadline may end the wait early.
            while (auto action = take_action(deadline)) {
                lock.unlock();
                (*action)();
                lock.lock();
                if (done()) return true;
            }
            jump_to(deadline);
            return done();
        }
        count_sleeper(1);
        bool result = true;
        while (!done()) {
            if (now() >= deadline) {
                result = false;
                break;
            }
            cv.wait_for(lock, kNap);
        }
        count_sleeper(-1);
        return result;
    }

    void advance(Duration d) {
        {
            std::lock_guard lock(m_actions_mutex);
            if (m_actions.empty()) {
                m_elapsed_ms += d.count();
                return;
            }
        }
        jump_to(now() + d);
    }

    // Runs `action` once the time reaches `when`, with the time set to it,
    // on the thread that moves the time there.
    void at(Instant when, std::function<void()> action) {
        std::lock_guard lock(m_actions_mutex);
        m_actions.emplace(ms_since_start(when), std::move(action));
    }

    // While held, sleeps do not end even when their time has come.
    void hold_sleepers() { m_held = true; }
    void release_sleepers() { m_held = false; }
    void set_unix_ms(int64_t ms) { m_unix_start = ms - m_elapsed_ms.load(); }

    int sleepers() const { return m_sleepers.load(); }

    // Calls `hook` on the sleeping thread as each later sleep begins, after
    // it is listed in sleeps(), with how many sleeps are listed then (this
    // one is the last). An empty hook stops it. The hook may move the time.
    void on_sleep(std::function<void(size_t)> hook) {
        std::lock_guard lock(m_sleeps_mutex);
        m_on_sleep = std::move(hook);
    }

    std::vector<Duration> sleeps() const {
        std::lock_guard lock(m_sleeps_mutex);
        return m_sleeps;
    }

    // Blocks (real time, at most `limit`) until at least `n` threads are parked
    // on the clock; answers whether they are.
    bool wait_for_sleepers(int n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
        std::unique_lock lock(m_sleepers_mutex);
        return m_sleepers_changed.wait_for(lock, limit, [&] { return m_sleepers.load() >= n; });
    }

private:
    void sleep(Instant until, Duration length) {
        std::function<void(size_t)> hook;
        size_t listed = 0;
        {
            std::lock_guard lock(m_sleeps_mutex);
            m_sleeps.push_back(length);
            hook = m_on_sleep;
            listed = m_sleeps.size();
        }
        if (hook) hook(listed);
        if (s_jumping > 0) {
            jump_to(until);
            return;
        }
        count_sleeper(1);
        while (now() < until || m_held.load()) std::this_thread::sleep_for(kNap);
        count_sleeper(-1);
    }

    void count_sleeper(int change) {
        {
            std::lock_guard lock(m_sleepers_mutex);
            m_sleepers += change;
        }
        m_sleepers_changed.notify_all();
    }

    static int64_t ms_since_start(Instant at) { return std::chrono::ceil<Duration>(at - Instant{}).count(); }

    // Moves the time forward to `target` ms; never back.
    void move_forward(int64_t target) {
        int64_t seen = m_elapsed_ms.load();
        while (seen < target && !m_elapsed_ms.compare_exchange_weak(seen, target)) {
        }
    }

    // The earliest action due by `until`, with the time moved to its instant.
    std::optional<std::function<void()>> take_action(Instant until) {
        std::lock_guard lock(m_actions_mutex);
        auto first = m_actions.begin();
        if (first == m_actions.end() || first->first > ms_since_start(until)) return std::nullopt;
        move_forward(first->first);
        std::function<void()> action = std::move(first->second);
        m_actions.erase(first);
        return action;
    }

    // Moves the time forward to `until`, running the actions due on the way.
    void jump_to(Instant until) {
        while (auto action = take_action(until)) (*action)();
        move_forward(ms_since_start(until));
    }

    inline static thread_local int s_jumping = 0;
    std::atomic<int64_t> m_elapsed_ms{0};
    std::atomic<int64_t> m_unix_start;
    std::atomic<int> m_sleepers{0};
    mutable std::mutex m_sleepers_mutex;
    mutable std::condition_variable m_sleepers_changed;
    std::atomic<bool> m_held{false};
    mutable std::mutex m_sleeps_mutex;
    std::vector<Duration> m_sleeps;
    std::function<void(size_t)> m_on_sleep;
    std::mutex m_actions_mutex;
    std::multimap<int64_t, std::function<void()>> m_actions;  // by their time, in ms
};

}  // namespace qf
