// SPDX-License-Identifier: MIT
// FakeConsole: standard input from a string (delivered in chunks of at most
// `chunk` bytes, optionally failing after `fail_after` bytes); each stream a
// terminal or not as the test says; output collected. Counts stdin reads so a test can
// prove input was left unread.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/console.h"

namespace qf {

class FakeConsole final : public Console {
public:
    std::string input;
    bool terminal = false;  // standard input
    bool out_terminal = false;
    bool err_terminal = false;
    size_t chunk = 4096;
    std::optional<size_t> fail_after;  // a read error once this many bytes went out
    std::string out, err;
    int reads = 0;

    bool stdin_is_terminal() const override { return terminal; }
    bool stdout_is_terminal() const override { return out_terminal; }
    bool stderr_is_terminal() const override { return err_terminal; }

    Result<size_t> read_stdin(char* buffer, size_t max) override {
        ++reads;
        if (fail_after && m_pos >= *fail_after) return Error{"Input/output error"};
        size_t n = std::min({max, chunk, input.size() - m_pos});
        if (fail_after) n = std::min(n, *fail_after - m_pos);
        std::memcpy(buffer, input.data() + m_pos, n);
        m_pos += n;
        return n;
    }

    void write_stdout(std::string_view text) override { out.append(text); }
    void write_stderr(std::string_view text) override { err.append(text); }

private:
    size_t m_pos = 0;
};

}  // namespace qf
