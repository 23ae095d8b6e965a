// SPDX-License-Identifier: MIT
#pragma once

#include "platform/console.h"

namespace qf {

// Console over file descriptors 0, 1 and 2.
class PosixConsole final : public Console {
public:
    bool stdin_is_terminal() const override;
    bool stdout_is_terminal() const override;
    bool stderr_is_terminal() const override;
    // Makes one successful read, so it may give fewer than `max` bytes; 0 means end of input
    // unless `max` is 0.
    Result<size_t> read_stdin(char* buffer, size_t max) override;
    // Returns nothing, so a caller can't tell that text was lost.
    void write_stdout(std::string_view text) override;
    void write_stderr(std::string_view text) override;
};

}  // namespace qf
