// SPDX-License-Identifier: MIT
// The process's standard streams, as the command-line client uses them.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/result.h"

namespace qf {

class Console {
public:
    virtual ~Console() = default;

    // True when standard input is a terminal (so reading it would wait for a
    // person). A missing or closed standard input is not a terminal.
    virtual bool stdin_is_terminal() const = 0;

    // True when standard output, or standard error, is a terminal: one that
    // acts on the control characters written to it.
    virtual bool stdout_is_terminal() const = 0;
    virtual bool stderr_is_terminal() const = 0;

    // Reads up to `max` bytes of standard input into `buffer`; answers how many
    // (0 at the end of input). Interrupted reads are retried inside.
    virtual Result<size_t> read_stdin(char* buffer, size_t max) = 0;

    virtual void write_stdout(std::string_view text) = 0;
    virtual void write_stderr(std::string_view text) = 0;
};

}  // namespace qf
