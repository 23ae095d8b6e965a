// SPDX-License-Identifier: MIT
#include "app/entry.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_console.h"

namespace qf {
namespace {

using Args = std::vector<std::string>;

// The host's usage as the entry reads it when no app runs: the verbs it lists.
const char* const kUsage = "Usage: quillfern [verb]\n  help  show this list\n  count  print the number of clips\n";

// Records what the entry asked for; the instance answers `answer`, from its
// `answers_from`-th request on. The store's lock answers `locks` in turn (the
// last one ever after; Taken when none is given).
struct EntryRun {
    FakeConsole console;
    FakeClock clock;
    std::optional<int> answer;
    size_t answers_from = 0;
    std::vector<std::pair<Args, std::string>> requests;
    std::optional<std::optional<Args>> app_started;
    std::optional<std::string> host_help = std::string(kUsage);
    size_t help_asked = 0;  // how often the host program was asked for its usage
    std::vector<Result<InstanceLock>> locks;
    size_t lock_tries = 0;
    std::optional<std::string> folder_problem;  // why the data folder cannot be used

    int run(Args args) {
        EntryDeps deps;
        deps.console = &console;
        deps.clock = &clock;
        deps.cli_request = [&](const Args& a, const std::string& input) -> std::optional<int> {
            requests.emplace_back(a, input);
            return requests.size() > answers_from ? answer : std::nullopt;
        };
        deps.run_app = [&](std::optional<Args> start) {
            app_started = start;
            return 0;
        };
        deps.offline_help = [&] {
            ++help_asked;
            return host_help;
        };
        deps.data_folder_problem = [&] { return folder_problem; };
        deps.lock_instance = [&]() -> Result<InstanceLock> {
            const size_t n = lock_tries++;
            if (locks.empty()) return InstanceLock::Taken;
            return locks[std::min(n, locks.size() - 1)];
        };
        FakeClock::JumpingSleeps jumping;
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
        {"other verb", {"count"}, false},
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
        {"help, no app", {"help"}, false, true, 0, kUsage, "", 1},
        {"--help, no app", {"--help"}, false, true, 0, kUsage, "", 1},
        {"-h, no app", {"-h"}, false, true, 0, kUsage, "", 1},
        {"help, no host program", {"help"}, false, false, 0,
         "Usage: quillfern [verb]\nThe verbs could not be listed: quillfern-host was not found beside this program.\n", "", 1},
        // A running app answers help itself (it prints its own reply).
        {"help, app running", {"help"}, true, true, 0, "", "", 1},
        {"--version, no app", {"--version"}, false, true, 0, "Quillfern " QF_APP_VERSION "\n", "", 0},
        {"-v, app running", {"-v"}, true, true, 0, "Quillfern " QF_APP_VERSION "\n", "", 0},
        {"version", {"version"}, false, true, 0, "Quillfern " QF_APP_VERSION "\n", "", 0},
        // Any other verb keeps its answer and code.
        {"count, no app", {"count"}, false, true, 3, "", not_running, 1},
        {"version with a further word is no verb", {"version", "x"}, false, true, 1, "",
         "Unknown command: version (quillfern help lists them)\n", 1},
        // A verb the host does not list is named, not blamed on the app being away.
        {"unknown verb, no app", {"lsit"}, false, true, 1, "", "Unknown command: lsit (quillfern help lists them)\n", 1},
        {"a prefix of a verb is no verb", {"coun"}, false, true, 1, "",
         "Unknown command: coun (quillfern help lists them)\n", 1},
        {"the shell's own verbs need the app", {"gnome-hello"}, false, true, 3, "", not_running, 1},
        {"verbs cannot be told without the host program", {"lsit"}, false, false, 3, "", not_running, 1},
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

// The host's usage is asked only for a verb the shell does not know itself,
// and a verb it lists there is one the app takes, though the shell's list
// lacks it.
TEST(Entry, TheHostsUsageIsAskedOnlyForAVerbTheShellDoesNotKnow) {
    const struct Row {
        Args args;
        int code;
        size_t asked;
    } rows[] = {
        {{"list", "2"}, 3, 0},
        {{"later"}, 3, 1},  // the host lists it: the app would take it
        {{"lat"}, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        EntryRun r;
        r.host_help = std::string(kUsage) + "  later  a verb the host learned\n";
        EXPECT_EQ(r.run(row.args), row.code);
        EXPECT_EQ(r.help_asked, row.asked);
    }
}

// One store, one app: a start that finds the store's lock held by another
// process (an app still starting) hands itself over as soon as that app
// answers, and becomes the app only if the lock comes free.
TEST(Entry, LockHeldElsewhereHandsTheStartToTheAppOnceItAnswers) {
    using namespace std::chrono_literals;
    EntryRun bare;
    bare.locks = {InstanceLock::HeldElsewhere};
    bare.answer = 1;  // whatever it answers, the start was handed over
    bare.answers_from = 3;
    EXPECT_EQ(bare.run({}), 0);
    EXPECT_FALSE(bare.app_started);
    ASSERT_EQ(bare.requests.size(), 4u);
    for (const auto& request : bare.requests) EXPECT_EQ(request.first, Args{"open"});
    EXPECT_EQ(bare.clock.sleeps(), (std::vector<Clock::Duration>(3, kStartingAppPoll)));

    EntryRun link;
    link.locks = {InstanceLock::HeldElsewhere};
    link.answer = 64;
    link.answers_from = 2;
    EXPECT_EQ(link.run({"quillfern://nowhere"}), 64);
    EXPECT_FALSE(link.app_started);
    EXPECT_EQ(link.requests.back().first, Args{"quillfern://nowhere"});

    // The holder ended before it answered: this start becomes the app.
    EntryRun freed;
    freed.locks = {InstanceLock::HeldElsewhere, InstanceLock::HeldElsewhere, InstanceLock::Taken};
    EXPECT_EQ(freed.run({"notes"}), 0);
    ASSERT_TRUE(freed.app_started);
    EXPECT_EQ(*freed.app_started, std::optional<Args>(Args{"notes"}));
    EXPECT_EQ(freed.lock_tries, 3u);
}

TEST(Entry, LockHeldByAnAppThatNeverAnswersEndsTheStartWithAMessage) {
    EntryRun r;
    r.locks = {InstanceLock::HeldElsewhere};
    EXPECT_EQ(r.run({}), kExitAppFailed);
    EXPECT_FALSE(r.app_started);
    EXPECT_EQ(r.console.err,
              "Quillfern is starting in another process but does not answer yet. Run it again in a moment.\n");
    const auto waited = std::chrono::duration_cast<Clock::Duration>(r.clock.now() - Clock::Instant{});
    EXPECT_GE(waited, kStartingAppWait);
    EXPECT_LT(waited, kStartingAppWait + 2 * kStartingAppPoll);
}

TEST(Entry, ADataFolderThatCannotBeWrittenEndsTheStartWithItsReasonAlone) {
    const std::string problem = "its data folder /home/u/.local/share/com.quillfernapp.desktop cannot be written "
                                "(Read-only file system)";
    for (const Args& args : {Args{}, Args{"notes"}, Args{"quillfern://open"}}) {
        SCOPED_TRACE(args.empty() ? "bare start" : args[0]);
        EntryRun r;
        r.folder_problem = problem;
        EXPECT_EQ(r.run(args), kExitAppFailed);
        EXPECT_FALSE(r.app_started);
        EXPECT_EQ(r.lock_tries, 0u);
        EXPECT_EQ(r.console.err, "Quillfern cannot start: " + problem + "\n");
    }
    // A verb for a running app never looks at the folder.
    EntryRun verb;
    verb.folder_problem = problem;
    verb.run({"count"});
    EXPECT_EQ(verb.console.err.find("cannot start"), std::string::npos);
}

TEST(Entry, LockThatCannotBeTakenLetsTheStartGoOnAndSaysSo) {
    EntryRun r;
    r.locks = {Error{"No locks available"}};
    EXPECT_EQ(r.run({}), 0);
    ASSERT_TRUE(r.app_started);
    EXPECT_EQ(r.console.err, "cannot lock the app's data folder (No locks available); starting without it\n");
}

}  // namespace
}  // namespace qf
