// SPDX-License-Identifier: MIT
// A stranger: a program other than the app that listens where a stale
// control endpoint points, in a process of its own (optionally of another
// user), and answers each request line as the app would, so a client that
// trusts anything listening there would take it for the app. It keeps every
// byte it receives, for the test to see what leaked.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace qf::test {

class Stranger {
public:
    // Listens on a Unix socket at `path` (replacing a socket file there),
    // as `user` when given (the test must run as root for that). Answers
    // every line with `reply` and a line feed.
    static Result<std::unique_ptr<Stranger>> start(const std::string& path, std::optional<uid_t> user = std::nullopt,
                                                   const std::string& reply = R"({"code":0,"out":"Saved"})");
    ~Stranger();
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;

    pid_t pid() const { return m_pid; }
    // Every byte it received so far.
    std::string received() const;

private:
    Stranger() = default;
    pid_t m_pid = -1;
    std::string m_log;
};

}  // namespace qf::test
