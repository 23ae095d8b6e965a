// SPDX-License-Identifier: MIT
#pragma once

#include "platform/process.h"

namespace qf {

// Process over posix_spawn and pipe2. Our ends of the pipes are close-on-exec,
// so a later child (a helper tool, a second host) never holds the host's
// standard input open; SIGPIPE is ignored process-wide on the first spawn, so
// writing to a child that has gone away fails with EPIPE instead of ending
// the shell. The child gets SIGPIPE's default back and an empty signal mask.
class PosixProcess final : public Process {
public:
    Result<SpawnedProcess> spawn(const std::vector<std::string>& argv) override;
    Result<int> run_quietly(const std::vector<std::string>& argv) override;
};

}  // namespace qf
