// SPDX-License-Identifier: MIT
// How the host's tests open a host in their own process: with every domain's
// methods, as the program opens it (open_host), on a data folder of the
// test's own; and how they read what a method answers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "host_process.h"
#include "protocol/host.h"
#include "registry.h"

namespace qf::host::test {

// A host on `options.data_dir`. Throws when it does not open, which fails the
// test (or its SetUp) that asked.
inline std::unique_ptr<Host> open_test_host(HostOptions options) {
    std::string error;
    auto host = open_host(std::move(options), error);
    if (!host) throw std::runtime_error("the host did not open: " + error);
    return host;
}

// What `method` answers, in whichever form the method gave it; an error
// answer fails the test (and null comes back).
inline Json answer_of(Host& host, const std::string& method, const Json& params = Json::object()) {
    Outcome outcome = host.call(method, params);
    EXPECT_FALSE(outcome.error) << method << ": " << outcome.error.value_or("");
    return outcome.error ? Json() : result_value(outcome);
}

// The error text `method` answers; an answer without one fails the test.
inline std::string refusal_of(Host& host, const std::string& method, const Json& params) {
    Outcome outcome = host.call(method, params);
    EXPECT_TRUE(outcome.error) << method << " " << params.dump() << " answered " << result_json_text(outcome);
    return outcome.error.value_or("");
}

// A host on a fresh data folder, on a clock the test moves (m_now_ms).
class HostTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    // Opens the host (again, on the same folder: a restart).
    void open() {
        m_host.reset();
        m_host = open_test_host({m_dir.path(), "1.0.2", [this] { return m_now_ms; }});
    }
    Json result(const std::string& method, const Json& params = Json::object()) {
        return answer_of(*m_host, method, params);
    }
    std::string error(const std::string& method, const Json& params) { return refusal_of(*m_host, method, params); }

    TempDir m_dir;
    int64_t m_now_ms = 1'800'000'000'000;
    std::unique_ptr<Host> m_host;
};

// The real host, started on a fresh data folder as the shell starts it.
class HostProcessTest : public ::testing::Test {
protected:
    // Stores a copy and answers its clip id; a refused copy fails the test.
    std::string copy(const Json& params) {
        auto reply = m_host.call("copied", params);
        EXPECT_FALSE(reply.error) << *reply.error;
        return reply.result.value("id", "");
    }

    TempDir m_dir;
    HostProcess m_host{HostProcess::standard_args(m_dir.path())};
};

}  // namespace qf::host::test
