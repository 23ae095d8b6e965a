// SPDX-License-Identifier: MIT
// The command table as a page reaches it: app_probe (tests/integration/apps/)
// is the real app with a probe page in the drawer window, started with the
// real host beside it under a private Xvfb and session bus. The page's calls
// cross the real page interface, the real dispatcher and, for `rpc`, the
// real host link; the page reports every outcome in one line.
#include <gtest/gtest.h>

#include <sstream>

#include "common/json.h"
#include "integration/support/process.h"
#include "integration/support/x_session.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

// Standard-error lines a start in this session is expected to write.
bool expected_error_line(const std::string& line) {
    return line.empty() || line.starts_with("dbus-daemon[");
}

TEST(PageCommands, PageCallsReachTheTableAndTheHost) {
    XSessionOptions session_options;
    session_options.dbus = true;
    auto session = XSession::start(session_options);
    ASSERT_TRUE(session.ok()) << session.error();
    RunOptions run;
    run.env = session.value()->environment();
    run.env.push_back("XDG_SESSION_TYPE=x11");
    run.env.push_back("XDG_CURRENT_DESKTOP=Openbox");
    run.limit = 60s;
    const RunOutcome outcome = run_program({std::string(QF_BIN_DIR) + "/app_probe"}, run);
    ASSERT_EQ(outcome.exit_code, 0) << "out:\n" << outcome.out << "\nerr:\n" << outcome.err;

    Json report;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("REPORT ")) report = json_parse(line.substr(7)).value_or(Json());
    }
    ASSERT_TRUE(report.is_object()) << outcome.out;
    SCOPED_TRACE(report.dump());

    // The Linux record, from this session's variables; Xvfb composites nothing.
    EXPECT_EQ(report["appInfo"], (Json{{"value",
                                        {{"composited", false},
                                         {"desktop", "Openbox"},
                                         {"os", "linux"},
                                         {"session", "x11"},
                                         {"version", "1.0.2"}}}}));
    // `rpc` hands the method to the host unchanged and its answer back.
    EXPECT_TRUE(report["rpc"]["value"].is_object());
    const Json unknown = report["unknownMethod"].value("error", Json());
    ASSERT_TRUE(unknown.is_string());
    EXPECT_NE(unknown.get<std::string>().find("noSuchMethod"), std::string::npos);
    EXPECT_FALSE(unknown.get<std::string>().starts_with("The host"));
    // The dispatcher's own texts.
    EXPECT_EQ(report["capitalised"], (Json{{"error", "Command App_info not found"}}));
    EXPECT_EQ(report["missingParams"], (Json{{"error", "command rpc missing required key params"}}));
    EXPECT_EQ(report["missingPlain"], (Json{{"error", "command paste missing required key plain"}}));
    const Json wrong = report["wrongKind"].value("error", Json());
    ASSERT_TRUE(wrong.is_string());
    EXPECT_TRUE(wrong.get<std::string>().starts_with("invalid args `seconds` for command `copy_secret`: "));
    EXPECT_EQ(report["language"], (Json{{"value", nullptr}}));
    // A fresh desktop with no portal: no wishes, no accent (system_look_test.cpp has the rest).
    EXPECT_EQ(report["systemPrefs"], (Json{{"value", {{"moreContrast", false}, {"reducedMotion", false}}}}));
    EXPECT_EQ(report["systemAccent"], (Json{{"value", nullptr}}));

    std::istringstream errors(outcome.err);
    for (std::string line; std::getline(errors, line);) {
        EXPECT_TRUE(expected_error_line(line)) << "unexpected standard error line: " << line;
    }
}

}  // namespace
}  // namespace qf::test
