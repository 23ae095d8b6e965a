// SPDX-License-Identifier: MIT
// The real app and host under a private Xvfb (openbox, session bus) driven by
// the real command-line client: history verbs reach the host's store, a
// request with a wrong token is not answered, deep links open the drawer or
// are refused, a flood of idle connections does not lock a client out, and a
// view verb with no instance starts the app, which asks for its view later.
// The history verbs act on the clip `list` numbers, `copy` reaches the X
// clipboard, `format`/`recipe` transform piped text, and every link `help`
// shows is one the shell accepts.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sqlite3.h>

#include "deep_links/deep_links.h"
#include "common/json.h"
#include "integration/support/app_fixture.h"
#include "integration/support/running_app.h"
#include "platform/linux/posix/linux_network.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartDelay = 1500ms;

// The text of the newest clip in the host's store, read-only: from its row,
// or for a big text, from its parts in order.
std::string newest_clip_text(const std::string& data_dir) {
    sqlite3* db = nullptr;
    std::string text;
    const std::string path = data_dir + "/quillfern.db";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT text, -1 FROM clips WHERE seq = (SELECT max(seq) FROM clips) AND body IS NULL "
                               "UNION ALL SELECT text, part FROM clip_parts WHERE body = "
                               "(SELECT body FROM clips WHERE seq = (SELECT max(seq) FROM clips)) ORDER BY 2",
                               -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
                if (bytes) text.append(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return text;
}

class EndToEnd : public AppTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_session(XSessionOptions::desktop())); }

    void start_app(const std::vector<std::string>& args = {}) {
        ASSERT_NO_FATAL_FAILURE(seed({welcome_seen_request()}));
        ASSERT_NO_FATAL_FAILURE(AppTest::start_app({.args = args, .program = {}, .extra_env = {}, .env = {}}));
    }

    // The endpoint the running app wrote: its socket and token.
    std::pair<std::string, std::string> endpoint() const {
        std::ifstream in(app->data_dir() + "/cli.json");
        std::stringstream text;
        text << in.rdbuf();
        const Json value = json_parse(text.str()).value_or(Json::object());
        return {value.value("path", std::string()), value.value("token", std::string())};
    }

    // The X clipboard's text as another program reads it.
    std::string clipboard() const {
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        return run_program({"xclip", "-selection", "clipboard", "-o"}, options).out;
    }

    // What a failed read of the clipboard found: its formats and xclip's words.
    std::string clipboard_report() const {
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        const RunOutcome targets = run_program({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, options);
        const RunOutcome text = run_program({"xclip", "-selection", "clipboard", "-o"}, options);
        return "targets: [" + targets.out + "] " + targets.err + "; text: [" + text.out + "] " + text.err;
    }

    // Whether the host's store holds `text` pinned (read-only, as the host keeps it).
    bool stored_pinned(const std::string& text) const {
        sqlite3* db = nullptr;
        bool pinned = false;
        if (sqlite3_open_v2((app->data_dir() + "/quillfern.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT pinned FROM clips WHERE text = ?", -1, &stmt, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
                pinned = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) != 0;
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return pinned;
    }

    LinuxNetwork network;
};

// Output and exit code of one client run, in one value for EXPECT_EQ.
std::pair<int, std::string> answered(const RunOutcome& run) {
    return {run.exit_code, run.exit_code == 0 ? run.out : run.err};
}

TEST_F(EndToEnd, SavedTextIsListedFromTheHostsStore) {
    start_app();
    const RunOutcome empty = app->client({"list"});
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(empty.out, "");

    const RunOutcome saved = app->client({"save"}, "hi\n");
    EXPECT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(saved.out, "Saved\n");
    ASSERT_EQ(app->client({"save"}, "second line\n").exit_code, 0);

    const RunOutcome listed = app->client({"list"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "1  second line\n2  hi\n");

    const RunOutcome unknown = app->client({"frobnicate"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "Unknown command: frobnicate (quillfern help lists them)\n");
}

TEST_F(EndToEnd, WrongTokenGetsNoAnswerWhileTheRightOneDoes) {
    start_app();
    const auto [socket, token] = endpoint();
    ASSERT_EQ(token.size(), 32u);
    std::string wrong = token;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    const struct Row {
        const char* name;
        std::string token;
        bool answered;
    } rows[] = {{"one digit off", wrong, false}, {"empty", "", false}, {"the app's own", token, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto connected = network.connect_local(socket, 5s);
        ASSERT_TRUE(connected.ok()) << connected.error();
        Connection& c = *connected.value();
        ASSERT_TRUE(c.write_all(json_dump(Json{{"args", {"list"}}, {"input", ""}, {"token", row.token}}) + "\n", 5s).ok());
        std::string got;
        char buffer[4096];
        for (;;) {
            auto n = c.read_some(buffer, sizeof buffer, 30s);
            if (!n || n.value() == 0) break;
            got.append(buffer, n.value());
        }
        if (row.answered) EXPECT_EQ(got, "{\"code\":0,\"out\":\"\"}\n");
        else EXPECT_EQ(got, "");
    }
    // Only the accepted request reached the host.
    const std::string sent = app->to_host();
    size_t asked = 0;
    for (size_t at = sent.find("\"method\":\"cli\""); at != std::string::npos; at = sent.find("\"method\":\"cli\"", at + 1))
        ++asked;
    EXPECT_EQ(asked, 1u) << sent;
}

TEST_F(EndToEnd, SearchLinkOpensTheDrawerAndAnUnknownLinkExitsSixtyFour) {
    start_app();
    EXPECT_FALSE(app->drawer_visible());

    const RunOutcome unknown = app->client({"quillfern://nowhere"});
    EXPECT_EQ(unknown.exit_code, 64);
    EXPECT_EQ(unknown.err, "That link is not one Quillfern knows\n");
    EXPECT_FALSE(app->drawer_visible());

    const RunOutcome search = app->client({"quillfern://search?q=caf%C3%A9"});
    EXPECT_EQ(search.exit_code, 0) << search.err;
    EXPECT_TRUE(eventually([&] { return app->drawer_visible(); }, 30s)) << app->err();
    // A link is the shell's own business: the host was never asked about it.
    EXPECT_EQ(app->to_host().find("quillfern://"), std::string::npos);
}

// A search link carrying a NUL opens the drawer on that search; the host
// answers it and goes on serving the command line and the copies.
TEST_F(EndToEnd, SearchLinkWithANulLeavesTheHostServing) {
    start_app();
    const RunOutcome search = app->client({"quillfern://search?q=%00x"});
    EXPECT_EQ(search.exit_code, 0) << search.err;
    EXPECT_TRUE(eventually([&] { return app->drawer_visible(); }, 30s)) << app->err();
    ASSERT_TRUE(eventually([&] { return app->to_host().find(R"(\u0000x)") != std::string::npos; }, 30s))
        << app->to_host();
    const RunOutcome counted = app->client({"count"});
    EXPECT_EQ(counted.exit_code, 0) << counted.err;

    RunOptions options;
    options.env = session->environment();
    options.input = "copied after the search";
    options.limit = 10s;
    // xclip stays behind to serve the copy: its output must not hold ours open.
    ASSERT_EQ(run_program({"/bin/sh", "-c", "exec xclip -selection clipboard -i >/dev/null 2>&1"}, options).exit_code, 0);
    EXPECT_TRUE(eventually([&] { return app->client({"list", "1"}).out == "1  copied after the search\n"; }, 30s))
        << app->err();
}

TEST_F(EndToEnd, FloodOfIdleConnectionsDoesNotLockOutARealClient) {
    start_app();
    const std::string socket = endpoint().first;
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 300; ++i) {
        auto connected = network.connect_local(socket, 5s);
        ASSERT_TRUE(connected.ok()) << connected.error();
        idle.push_back(std::move(connected.value()));
    }
    const RunOutcome saved = app->client({"save"}, "still answered");
    EXPECT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(saved.out, "Saved\n");
}

TEST_F(EndToEnd, TokenLessFloodLeavesTheAppsMemoryAloneAndAClientIsAnswered) {
    start_app();
    const std::string socket = endpoint().first;
    const pid_t pid = app->pid();
    // The command line answers before GTK and WebKit are loaded: measure
    // from once the app is whole and its size has settled.
    const long before = settled_resident_kib(*app);
    ASSERT_GT(before, 0) << app->err();
    std::atomic<long> peak{before};
    std::atomic<bool> flooding{true};
    std::thread watcher([&] {
        while (flooding) {
            peak = std::max(peak.load(), resident_kib(pid));
            std::this_thread::sleep_for(5ms);
        }
    });
    // 100 senders of a 15 MB line whose token never comes.
    const std::string line = "{\"args\":[\"list\"],\"input\":\"" + std::string(15'000'000, 'a');
    std::vector<std::thread> senders;
    for (int i = 0; i < 100; ++i) {
        senders.emplace_back([&] {
            auto connected = network.connect_local(socket, 60s);
            if (connected.ok()) (void)connected.value()->write_all(line, 60s);
        });
    }
    const RunOutcome listed = app->client({"list"});
    for (auto& sender : senders) sender.join();
    flooding = false;
    watcher.join();
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_LT(peak.load() - before, 100 * 1024) << "from " << before << " KiB to " << peak.load() << " KiB";
    // And the app still serves.
    EXPECT_EQ(app->client({"list"}).exit_code, 0);
}

TEST_F(EndToEnd, ThreeMegabytesOfControlCharactersAreSaved) {
    start_app();
    // Each becomes six bytes on the wire ("\u0001"): 18 MB in all.
    std::string text(3'000'000, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(1 + i % 8);
    const RunOutcome saved = app->client({"save"}, text, 120s);
    EXPECT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(saved.out, "Saved\n");
    // Compared as a flag: a mismatch of 3 MB printed in full buries the log.
    const std::string stored = newest_clip_text(app->data_dir());
    EXPECT_TRUE(stored == text) << "stored " << stored.size() << " bytes of " << text.size();
}

TEST_F(EndToEnd, NotesVerbWithNoInstanceStartsTheAppWhichAsksForTheNotesViewLater) {
    start_app({"notes"});
    // The start action's thread starts once cli.json is written, and waits
    // before it acts.
    const auto serving = std::chrono::steady_clock::now();
    // It goes to the host as a `cli` request, which answers with the view.
    ASSERT_TRUE(eventually([&] { return app->to_host().find("\"args\":[\"notes\"]") != std::string::npos; }, 60s))
        << app->to_host() << app->err();
    EXPECT_GE(std::chrono::steady_clock::now() - serving, kStartDelay - 100ms);
    EXPECT_TRUE(eventually([&] { return app->from_host().find("\"view\":\"notes\"") != std::string::npos; }, 30s))
        << app->from_host();
}

TEST_F(EndToEnd, HistoryVerbsActOnTheClipsListNumbers) {
    start_app();
    for (const char* text : {"apple pie", "banana split", "apple tart"}) ASSERT_EQ(app->client({"save"}, text).exit_code, 0);
    EXPECT_EQ(answered(app->client({"count"})), std::make_pair(0, std::string("3\n")));
    EXPECT_EQ(answered(app->client({"search", "apple"})), std::make_pair(0, std::string("1  apple tart\n3  apple pie\n")));

    EXPECT_EQ(answered(app->client({"pin", "2"})), std::make_pair(0, std::string("Pinned\n")));
    EXPECT_TRUE(stored_pinned("banana split"));
    EXPECT_EQ(answered(app->client({"unpin", "2"})), std::make_pair(0, std::string("Unpinned\n")));
    EXPECT_FALSE(stored_pinned("banana split"));

    EXPECT_EQ(answered(app->client({"delete", "3"})), std::make_pair(0, std::string("Deleted\n")));
    EXPECT_EQ(answered(app->client({"list"})), std::make_pair(0, std::string("1  apple tart\n2  banana split\n")));

    // The shell puts the host's `copy` text on the X clipboard.
    EXPECT_EQ(answered(app->client({"copy", "2"})), std::make_pair(0, std::string("Copied\n")));
    EXPECT_TRUE(eventually([&] { return clipboard() == "banana split"; }, 30s)) << clipboard_report() << app->err();

    EXPECT_EQ(answered(app->client({"copy", "7"})),
              std::make_pair(1, std::string("There is no clip 7: the history holds 2 (quillfern list shows them)\n")));
    EXPECT_EQ(app->client({"delete", "two"}).exit_code, 1);
    EXPECT_EQ(answered(app->client({"count"})), std::make_pair(0, std::string("2\n")));
}

TEST_F(EndToEnd, PauseStopsSavingUntilResume) {
    start_app();
    EXPECT_EQ(answered(app->client({"pause", "30"})),
              std::make_pair(0, std::string("Capture paused for 30 minutes\n")));
    EXPECT_TRUE(eventually([&] { return app->from_host().find("\"event\":\"pauseChanged\"") != std::string::npos; }, 30s))
        << app->from_host();
    EXPECT_EQ(answered(app->client({"save"}, "while paused")),
              std::make_pair(1, std::string("Not saved: capture is paused (quillfern resume)\n")));
    EXPECT_EQ(answered(app->client({"resume"})), std::make_pair(0, std::string("Capture resumed\n")));
    EXPECT_EQ(answered(app->client({"save"}, "after")), std::make_pair(0, std::string("Saved\n")));
    EXPECT_EQ(answered(app->client({"count"})), std::make_pair(0, std::string("1\n")));
}

TEST_F(EndToEnd, FormatAndRecipeTransformPipedText) {
    start_app();
    EXPECT_EQ(answered(app->client({"format", "UPPERCASE"}, "hello there\n")),
              std::make_pair(0, std::string("HELLO THERE\n")));
    EXPECT_EQ(answered(app->client({"recipe", "Trim whitespace,Base64 encode"}, "  hi  \n")),
              std::make_pair(0, std::string("aGk=\n")));
    EXPECT_EQ(answered(app->client({"format", "Rot13"}, "x")),
              std::make_pair(1, std::string("Unknown transform: Rot13 (quillfern help lists them)\n")));
    // With two further arguments the client leaves standard input unread.
    const RunOutcome two = app->client({"format", "Title", "Case"}, "piped");
    EXPECT_EQ(two.exit_code, 1);
    EXPECT_NE(app->to_host().find("\"args\":[\"format\",\"Title\",\"Case\"],\"input\":\"\""), std::string::npos)
        << app->to_host();
    // Nothing was stored.
    EXPECT_EQ(answered(app->client({"count"})), std::make_pair(0, std::string("0\n")));
}

TEST_F(EndToEnd, EveryLinkHelpShowsIsOneTheShellAccepts) {
    start_app();
    const RunOutcome help = app->client({"help"});
    ASSERT_EQ(help.exit_code, 0) << help.err;
    std::vector<std::string> links;
    for (size_t at = help.out.find("quillfern://"); at != std::string::npos; at = help.out.find("quillfern://", at + 1)) {
        const size_t end = help.out.find_first_of(" ,\n", at);
        links.push_back(help.out.substr(at, end - at));
    }
    ASSERT_GE(links.size(), 5u) << help.out;
    for (const std::string& link : links) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(deep_link_arguments(link).has_value());
        const RunOutcome followed = app->client({link});
        EXPECT_EQ(followed.exit_code, 0) << followed.err;
    }
}

TEST_F(EndToEnd, HelpAndVersionAnswerWithNoAppRunningAndOtherVerbsSayItIsNotRunning) {
    RunOptions options;
    options.env = session->environment();
    options.limit = 30s;
    const std::string program = std::string(QF_BIN_DIR) + "/quillfern";
    for (const char* verb : {"help", "--help", "-h"}) {
        SCOPED_TRACE(verb);
        const RunOutcome help = run_program({program, verb}, options);
        EXPECT_EQ(help.exit_code, 0) << help.err;
        // The same list the running app answers: the verbs, the transforms and the links.
        EXPECT_NE(help.out.find("Usage: quillfern [verb]"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("Transforms: "), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("quillfern://search?q=<words>"), std::string::npos) << help.out;
        EXPECT_EQ(help.out.find("not running"), std::string::npos) << help.out;
    }
    for (const char* verb : {"--version", "-v", "version"}) {
        SCOPED_TRACE(verb);
        const RunOutcome version = run_program({program, verb}, options);
        EXPECT_EQ(answered(version), std::make_pair(0, std::string("Quillfern " QF_APP_VERSION "\n")));
    }
    const RunOutcome count = run_program({program, "count"}, options);
    EXPECT_EQ(count.exit_code, 3);
    EXPECT_EQ(count.err, "Quillfern is not running. Start it, then run the command again (quillfern help lists them).\n");
    // Nothing was started for any of them.
    EXPECT_FALSE(std::filesystem::exists(RunningApp::data_dir_of(*session) + "/cli.json"));
}

TEST_F(EndToEnd, HelpFromTheRunningAppIsTheListTheProgramPrintsAlone) {
    RunOptions options;
    options.env = session->environment();
    options.limit = 30s;
    const RunOutcome alone = run_program({std::string(QF_BIN_DIR) + "/quillfern", "help"}, options);
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    start_app();
    const RunOutcome running = app->client({"help"});
    ASSERT_EQ(running.exit_code, 0) << running.err;
    EXPECT_EQ(running.out, alone.out);
}

}  // namespace
}  // namespace qf::test
