// SPDX-License-Identifier: MIT
// The clock seam. Every timing in the shell (debounces, deadlines, delays,
// polls) goes through a Clock, so tests drive time with FakeClock
// (tests/fakes/fake_clock.h) instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qf {

class Clock {
public:
    using Duration = std::chrono::milliseconds;
    // A monotonic instant, for deadlines and intervals.
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual Instant now() const = 0;
    // Wall-clock time in Unix milliseconds, for stamps stored or compared
    // across processes.
    virtual int64_t unix_ms() const = 0;
    virtual void sleep_for(Duration d) = 0;
    // Sleeps until `until`, to the clock's own precision (finer than the
    // whole milliseconds of sleep_for), so a pause counted from an earlier
    // instant ends when it should rather than up to a millisecond late.
    virtual void sleep_until(Instant until) = 0;

    // Waits on `cv` until `done()` holds or `deadline` passes; answers done().
    // The lock must be held by the caller. A fake clock wakes such waits when
    // it is advanced past their deadline.
    virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            Instant deadline, const std::function<bool()>& done) = 0;
};

// The real clock: steady_clock for instants, system_clock for Unix time.
class SystemClock final : public Clock {
public:
    Instant now() const override;
    int64_t unix_ms() const override;
    void sleep_for(Duration d) override;
    void sleep_until(Instant until) override;
    bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant deadline,
                    const std::function<bool()>& done) override;
};

// The process's one real clock.
Clock& system_clock();

}  // namespace qf
