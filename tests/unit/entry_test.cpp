// SPDX-License-Identifier: MIT
#include "app/entry.h"

#include <gtest/gtest.h>

#include "fakes/fake_console.h"

namespace qf {
namespace {

using Args = std::vector<std::string>;

// Records what the entry asked for; the instance answers `answer`.
struct EntryRun {
    FakeConsole console;
    std::optional<int> answer;
    std::vector<std::pair<Args, std::string>> requests;
    std::optional<std::optional<Args>> app_started;
    std::optional<std::string> host_help = std::string("Usage: quillfern [verb]\n  help  show this list\n");

    int run(Args args) {
        EntryDeps deps;
        deps.console = &console;
        deps.cli_request = [&](const Args& a, const std::string& input) {
            requests.emplace_back(a, input);
            return answer;
        };
        deps.run_app = [&](std::optional<Args> start) {
            app_started = start;
            return 0;
        };
        deps.offline_help = [&] { return host_help; };
        return shell_main(std::move(args), deps);
    }
};

TEST(Entry, ReadsStandardInputOnlyForTheVerbsThatTakeIt) {
    struct Row {
        const char* name;
        Args args;
        bool terminal;
        std::string expected_input;
    } rows[] = {
        {"save alone, piped", {"save"}, false, "piped text"},
        {"save with a further argument", {"save", "x"}, false, ""},
        {"format with one further argument", {"format", "json"}, false, "piped text"},
        {"format with two further arguments", {"format", "json", "x"}, false, ""},
        {"recipe alone", {"recipe"}, false, "piped text"},
        {"capital S", {"Save"}, false, ""},
        {"terminal is never read", {"save"}, true, ""},
        {"empty argument before the verb is dropped", {"", "save"}, false, "piped text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EntryRun r;
        r.answer = 0;
        r.console.input = "piped text\r\n\r\n";
        r.console.terminal = row.terminal;
        EXPECT_EQ(r.run(row.args), 0);
        ASSERT_EQ(r.requests.size(), 1u);
        EXPECT_EQ(r.requests[0].second, row.expected_input);
        if (row.expected_input.empty()) {
            EXPECT_EQ(r.console.reads, 0);
        }
    }
}

TEST(Entry, ClientInputKeepsInnerBlanksAndHonoursTheCap) {
    FakeConsole c;
    c.input = "abc \r\n";
    EXPECT_EQ(read_client_input(c), "abc ");

    FakeConsole big;
    big.input = std::string(20, 'a') + "zz";
    EXPECT_EQ(read_client_input(big, 20), std::string(20, 'a'));

    // The cap falls inside "é" (two bytes): the whole input is dropped.
    FakeConsole cut;
    cut.input = std::string(19, 'a') + "\xC3\xA9";
    EXPECT_EQ(read_client_input(cut, 20), "");

    FakeConsole broken;
    broken.input = "ok\xFF";
    EXPECT_EQ(read_client_input(broken), "");

    // A read error keeps what came before it.
    FakeConsole failing;
    failing.input = "first part, then an error";
    failing.chunk = 5;
    failing.fail_after = 10;
    EXPECT_EQ(read_client_input(failing), "first part");
}

TEST(Entry, AnsweredRequestExitsWithTheReplyCode) {
    EntryRun r;
    r.answer = 64;
    EXPECT_EQ(r.run({"quillfern://nowhere"}), 64);
    EXPECT_FALSE(r.app_started);
}

TEST(Entry, NoInstanceStartsTheAppOnlyForLinksAndViewVerbs) {
    struct Row {
        const char* name;
        Args args;
        bool starts;
    } rows[] = {
        {"deep link", {"quillfern://search/x"}, true},
        {"capitalised scheme", {"Quillfern://open"}, false},
        {"notes", {"notes"}, true},
        {"open with a further argument", {"open", "more"}, true},
        {"snippets", {"snippets"}, true},
        {"emoji", {"emoji"}, true},
        {"other verb", {"foo"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EntryRun r;
        const int code = r.run(row.args);
        if (row.starts) {
            EXPECT_EQ(code, 0);
            ASSERT_TRUE(r.app_started);
            EXPECT_EQ(*r.app_started, std::optional<Args>(row.args));
            EXPECT_EQ(r.console.err, "");
        } else {
            EXPECT_EQ(code, 3);
            EXPECT_FALSE(r.app_started);
            EXPECT_EQ(r.console.err,
                      "Quillfern is not running. Start it, then run the command again (quillfern help lists them).\n");
        }
    }
}

TEST(Entry, NoArgumentsHandsOverToARunningInstanceOrBecomesTheApp) {
    EntryRun running;
    running.answer = 1;  // whatever it answers, the start was handed over
    EXPECT_EQ(running.run({"", ""}), 0);
    ASSERT_EQ(running.requests.size(), 1u);
    EXPECT_EQ(running.requests[0].first, Args{"open"});
    EXPECT_FALSE(running.app_started);

    EntryRun alone;
    EXPECT_EQ(alone.run({}), 0);
    ASSERT_TRUE(alone.app_started);
    EXPECT_FALSE(alone.app_started->has_value());
}

TEST(Entry, HelpAndVersionAnswerWithNoAppRunning) {
    const std::string not_running =
        "Quillfern is not running. Start it, then run the command again (quillfern help lists them).\n";
    struct Row {
        const char* name;
        Args args;
        bool app_answers;
        bool host_knows_help;
        int code;
        std::string out;
        std::string err;
        size_t requests;
    } rows[] = {
        {"help, no app", {"help"}, false, true, 0, "Usage: quillfern [verb]\n  help  show this list\n", "", 1},
        {"--help, no app", {"--help"}, false, true, 0, "Usage: quillfern [verb]\n  help  show this list\n", "", 1},
        {"-h, no app", {"-h"}, false, true, 0, "Usage: quillfern [verb]\n  help  show this list\n", "", 1},
        {"help, no host program", {"help"}, false, false, 0,
         "Usage: quillfern [verb]\nThe verbs could not be listed: quillfern-host was not found beside this program.\n", "", 1},
        // A running app answers help itself (it prints its own reply).
        {"help, app running", {"help"}, true, true, 0, "", "", 1},
        {"--version, no app", {"--version"}, false, true, 0, "Quillfern " QF_APP_VERSION "\n", "", 0},
        {"-v, app running", {"-v"}, true, true, 0, "Quillfern " QF_APP_VERSION "\n", "", 0},
        {"version", {"version"}, false, true, 0, "Quillfern " QF_APP_VERSION "\n", "", 0},
        // Any other verb keeps its answer and code.
        {"count, no app", {"count"}, false, true, 3, "", not_running, 1},
        {"version with a further word goes to the app", {"version", "x"}, false, true, 3, "", not_running, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EntryRun r;
        if (row.app_answers) r.answer = 0;
        if (!row.host_knows_help) r.host_help = std::nullopt;
        EXPECT_EQ(r.run(row.args), row.code);
        EXPECT_EQ(r.console.out, row.out);
        EXPECT_EQ(r.console.err, row.err);
        EXPECT_EQ(r.requests.size(), row.requests);
        EXPECT_FALSE(r.app_started);
    }
}

}  // namespace
}  // namespace qf
