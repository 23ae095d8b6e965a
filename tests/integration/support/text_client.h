// SPDX-License-Identifier: MIT
// The small X11 application the keyword expansion tests type into
// (tests/doubles/linux/text_client.cpp), run in an XSession: started, given
// the focus, its text read back, and killed when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "integration/support/x_session.h"

namespace qf::test {

class TextClient {
public:
    // One change of the entry's text, stamped with CLOCK_MONOTONIC (the
    // clock of std::chrono::steady_clock) when the client saw it.
    struct Change {
        int64_t monotonic_ns = 0;
        std::string text;
    };

    // Starts the client and waits (bounded) until its entry has the focus.
    // With `accessible` its GTK exposes the entry to AT-SPI (the session's
    // accessibility bus, started on demand by its session bus); otherwise
    // the client leaves AT-SPI alone.
    static Result<std::unique_ptr<TextClient>> start(const XSession& session, bool accessible = false);
    // The same in a session of another kind, whose compositor gives a new
    // window the focus: `env` ("NAME=value") is the client's whole
    // environment, its files go into `home`.
    static Result<std::unique_ptr<TextClient>> start_in(const std::string& home, const std::vector<std::string>& env);
    ~TextClient();
    TextClient(const TextClient&) = delete;
    TextClient& operator=(const TextClient&) = delete;

    // Every change so far, the first being the empty text at focus.
    std::vector<Change> changes() const;
    // The text now; empty before the first change.
    std::string text() const;
    // Waits (bounded) until the text is `expected`.
    bool wait_for_text(const std::string& expected, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    static Result<std::unique_ptr<TextClient>> launch(const std::string& home, const std::vector<std::string>& env);
    TextClient() = default;
    pid_t m_pid = -1;
    std::string m_log;
};

}  // namespace qf::test
