// SPDX-License-Identifier: MIT
// Running a program from a test: given arguments, environment and input,
// answers its exit status and everything it wrote, and kills it when it
// outlives its time limit (the test's watchdog).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qf::test {

struct RunOutcome {
    int exit_code = -1;       // -1 when it was killed or ended by a signal
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::vector<std::string> env;           // "NAME=value"; empty: inherit the test's
    std::optional<std::string> input;       // piped to standard input; none: /dev/null
    std::chrono::milliseconds limit{30'000};
};

RunOutcome run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// Appends the test's own sanitizer settings (ASAN_OPTIONS and the others) to
// a session's environment, so that a sanitizer build's programs started in
// it keep their suppressions and write their reports where
// scripts/sanitize.sh looks (docs/sanitizers.md).
void add_sanitizer_options(std::vector<std::string>& env);

}  // namespace qf::test
