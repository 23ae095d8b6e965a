// SPDX-License-Identifier: MIT
// The real GTK web shell under a private Xvfb: web_shell_test_app (tests/
// integration/apps/) runs once for the suite, with its pages packed by the
// same build step as the app's; its pages drive the page interface and report
// back through a command, and it reports the hidden drawer window as the X
// server sees it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>

#include "common/json.h"
#include "platform/linux/gtk/page_interface_script.h"
#include "integration/support/process.h"
#include "integration/support/x_session.h"

namespace qf::test {
namespace {

constexpr std::chrono::milliseconds kAppLimit{150'000};

// Standard-error lines the run is expected to write: the shell's own notes of
// what it refused (the pages ask for it on purpose).
const char* const kExpectedErrorLines[] = {
    "[shell] refused event.listen in the window hud-1",
    "[shell] refused window.start_dragging in the window notes",
    "[shell] refused navigation of notes to https://example.com/elsewhere.html",
};

// A page's message comes as JSON text. A key given twice would reach the
// command table with one of its values dropped (a redaction area's second
// "x", say): the call is refused as a bad argument is, before anything runs.
TEST(PageMessages, AKeyGivenTwiceRefusesTheCall) {
    struct Row {
        const char* text;
        std::optional<std::string> refusal;  // nothing: read as it came
    } rows[] = {
        {R"({"kind":"command","name":"redact_picture","args":{"id":"p","areas":[{"x":1,"y":2,"w":3,"h":4,"x":500}]}})",
         "invalid args for command `redact_picture`: the key `x` is given twice"},
        {R"({"kind":"command","name":"paste","args":{"text":"a","text":"b","plain":false}})",
         "invalid args for command `paste`: the key `text` is given twice"},
        {R"({"kind":"op","op":"event.listen","args":{"event":"a"},"op":"window.start_dragging"})",
         "A page message gives the key `op` twice"},
        // The same area twice is no repeated key.
        {R"({"kind":"command","name":"redact_picture",)"
         R"("args":{"id":"p","areas":[{"x":1,"y":2,"w":3,"h":4},{"x":1,"y":2,"w":3,"h":4}]}})",
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Result<Json> read = read_page_message(row.text);
        ASSERT_EQ(read.ok(), !row.refusal.has_value());
        if (row.refusal) {
            EXPECT_EQ(read.error(), *row.refusal);
        } else {
            EXPECT_EQ(read.value(), json_parse(row.text).value());
        }
    }
    // Not JSON: nothing a page could mean, answered as no page message.
    EXPECT_EQ(read_page_message("{\"kind\":").value(), Json());
}

class WebShellApp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto session = XSession::start();
        ASSERT_TRUE(session.ok()) << session.error();
        RunOptions run;
        run.env = session.value()->environment();
        run.env.push_back("MESA_SHADER_CACHE_DISABLE=true");
        run.limit = kAppLimit;
        s_outcome = run_program({std::string(QF_BIN_DIR) + "/web_shell_test_app"}, run);
        std::istringstream lines(s_outcome.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string kind, label;
            words >> kind;
            if (kind == "REPORT") words >> label;
            std::string rest;
            std::getline(words, rest);
            if (auto json = json_parse(rest)) s_lines[kind + (label.empty() ? "" : " " + label)] = *json;
        }
    }

    static const Json& line(const std::string& key) {
        static const Json kMissing;
        auto it = s_lines.find(key);
        return it == s_lines.end() ? kMissing : it->second;
    }

    void SetUp() override {
        ASSERT_EQ(s_outcome.exit_code, 0) << "out:\n" << s_outcome.out << "\nerr:\n" << s_outcome.err;
    }

    static inline RunOutcome s_outcome;
    static inline std::map<std::string, Json> s_lines;
};

TEST_F(WebShellApp, PickerStartsHiddenAndWindowsAnswerByLabelFromAnyThread) {
    const Json& picker = line("PICKER");
    EXPECT_EQ(picker.value("exists", false), true) << picker;
    EXPECT_EQ(picker.value("visible", true), false) << picker;
    EXPECT_EQ(picker.value("mapped", true), false) << picker;
    EXPECT_EQ(picker.value("min", Json()), (Json{480, 320})) << picker;

    // Made from a thread other than the main one while the loop ran.
    const Json& windows = line("WINDOWS");
    SCOPED_TRACE(windows.dump());
    EXPECT_EQ(windows["monitor"], (Json{1280, 800, 1.0}));
    EXPECT_EQ(windows["workArea"], (Json{1280, 800}));
    EXPECT_EQ(windows["cursor"], true);
    EXPECT_EQ(windows["duplicate"], false);
    EXPECT_EQ(windows["shown"], true);
    EXPECT_EQ(windows["resizedEvent"], true);
    EXPECT_EQ(windows["hidden"], true);
    EXPECT_EQ(windows["closed"], true);
    EXPECT_EQ(windows["emitToClosed"], "No window labelled hud-1");
    // No window asked for spell checking until the last: the dictionaries waited for it.
    EXPECT_EQ(windows["spelling"], (Json{false, true, true}));
    EXPECT_EQ(windows["missing"], "No window labelled nowhere");
    // Waiting for the main thread on the main thread is refused, not a hang.
    EXPECT_EQ(windows["waitOnMain"], "run_on_main_and_wait called on the main thread");
}

// One run answers every page check: each WebKit process tree costs about
// 400 MiB, so the suite does not start one per check.
TEST_F(WebShellApp, PagesUseTheInterfaceWithinTheirWindowsGrants) {
    const Json& report = line("REPORT notes");
    SCOPED_TRACE(report.dump());
    EXPECT_EQ(report.value("interface", ""), "object");
    // Commands answer, reject with their text, and an unknown name is refused.
    EXPECT_EQ(report["answer"], (Json{{"value", {{"echo", {{"n", 3}, {"text", "hello"}}}}}}));
    EXPECT_EQ(report["rejection"], (Json{{"error", "the failure text"}}));
    EXPECT_EQ(report["unknown"], (Json{{"error", "Command Echo not found"}}));
    // The event emitted to the window reaches its listener. Answers and
    // payloads cross as JSON data: text shaped like script stays text.
    EXPECT_EQ(report.value("listen", ""), "ok");
    EXPECT_EQ(report["event"], (Json{{"n", 7}, {"text", "\"); window.hacked = true; (\"\u2028</script>"}}));
    EXPECT_EQ(report["scriptLikeAnswer"], (Json{{"value", {{"echo", {{"text", "\"); window.hacked = true; (\""}}}}}}));
    EXPECT_EQ(report["hacked"], false);
    // A picture served by a registered scheme loads (its natural width); a
    // missing one fails.
    EXPECT_EQ(report["picture"], 16);
    EXPECT_EQ(report["missingPicture"], "error");
    // Built-in operations outside the window's grant are refused.
    EXPECT_EQ(report.value("drag", ""), "window.start_dragging is not allowed in the window notes");
    EXPECT_EQ(line("REPORT hud-1").value("listen", ""), "event.listen is not allowed in the window hud-1");
    // The card's page was opened with its fragment.
    EXPECT_EQ(line("REPORT hud-1").value("message", ""), "Copied, clears in 60 s");
    // The policy admits the page's own inline script by its hash, nothing else.
    EXPECT_EQ(report["inline"], true);
    EXPECT_EQ(report["injected"], false);
    // Leaving the app's origin was refused: the page stayed to report.
    EXPECT_EQ(report["stayed"], true);

    std::istringstream lines(s_outcome.err);
    for (std::string text; std::getline(lines, text);) {
        bool expected = false;
        for (const char* allowed : kExpectedErrorLines) expected = expected || text == allowed;
        EXPECT_TRUE(expected) << "unexpected standard error line: " << text;
    }
}

}  // namespace
}  // namespace qf::test
