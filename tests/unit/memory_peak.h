// SPDX-License-Identifier: MIT
// The most memory a piece of work holds at once, measured in a child
// process so that nothing this test process held before counts.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace qf::test {

// The most memory a child process running `work` holds at once beyond what
// it starts with, in MiB. A child starts with this process's pages, so a
// child that does nothing is the baseline. `work` may check what it made
// and end the child with ::_exit(1): the test then fails here.
inline double extra_peak_mib(const std::function<void()>& work) {
    const auto peak_kib = [](const std::function<void()>& body) -> long {
        const pid_t pid = ::fork();
        if (pid == 0) {
            body();
            ::_exit(0);
        }
        int status = 0;
        rusage usage{};
        if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        return usage.ru_maxrss;
    };
    const long idle = peak_kib([] {});
    const long busy = peak_kib(work);
    EXPECT_GT(idle, 0);
    EXPECT_GT(busy, 0);
    return static_cast<double>(busy - idle) / 1024;
}

}  // namespace qf::test
