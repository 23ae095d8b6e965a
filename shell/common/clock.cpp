// SPDX-License-Identifier: MIT
#include "common/clock.h"

#include <thread>

namespace qf {

// Hands each call straight to the standard library and keeps no state of its own, so callers can
// share the one instance from system_clock().
Clock::Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }

int64_t SystemClock::unix_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void SystemClock::sleep_for(Duration d) { std::this_thread::sleep_for(d); }

void SystemClock::sleep_until(Instant until) { std::this_thread::sleep_until(until); }

bool SystemClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             Instant deadline, const std::function<bool()>& done) {
    // The predicate form checks `done` again after each wake, so a spurious one does not end the
    // wait early.
    return cv.wait_until(lock, deadline, done);
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace qf
