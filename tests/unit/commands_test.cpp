// SPDX-License-Identifier: MIT
#include "app/commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "core/l10n.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_tray.h"
#include "fakes/fake_web_shell.h"
#include "keys/hotkeys.h"
#include "tray/tray_menu.h"

namespace qf {
namespace {

// Calls commands by name through `invoke_handler`, as the page does, on an app whose platform
// parts are all fakes. Arguments are checked against the command table first, then the handler
// answers through a callback, either at once or from work it has queued. Queued work runs only
// when `call` runs the fake threads, which keeps the order fixed and lets a test see whether an
// answer was immediate. The translation table lives outside the app, so it is emptied before and
// after each test to keep one test's labels out of the next.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>();
        app->platform.environment = &env;
        shell.install(app->platform);
        app->host = &host;
        app->platform.threads = &threads;
        replace_translation_table({});
    }
    void TearDown() override { replace_translation_table({}); }

    // Calls a command and answers its answer, once the work it queued (the
    // pool's, the threads it started) has run; `at_once` says whether the
    // answer came before that.
    Result<Json> call(std::string_view name, const Json& args, bool* at_once = nullptr) {
        // Stays empty until the callback comes, so a command that never answers can be told from
        // one that answers null.
        std::optional<Result<Json>> answer;
        invoke_handler(app, CommandCaller{"picker"}, name, args, [&](Result<Json> r) { answer = std::move(r); });
        // Must be read before the queued work runs; afterwards a delayed answer would look like an
        // immediate one.
        if (at_once) *at_once = answer.has_value();
        threads.run_all();
        if (!answer) return Error{"no answer"};
        return *answer;
    }

    FakeEnvironment env;
    FakeWebShell shell;
    FakeHost host;
    AppHandle app;
    FakeThreads threads;
};

TEST_F(CommandsTest, TableHoldsDistinctLowerSnakeNames) {
    std::set<std::string_view> names;
    for (const auto& spec : command_table()) {
        // `insert` answers false in `second` when the name is already there, which is how a
        // duplicate shows.
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name << " is in the table twice";
        EXPECT_FALSE(spec.name.empty());
        // Digits, capitals and dashes all fail here, so a new command's name may use only a to z
        // and the underscore.
        for (char c : spec.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << spec.name;
    }
}

TEST_F(CommandsTest, RejectsUnknownNamesAndUnreadableArguments) {
    // Names match by exact case, and the first missing key is the one reported: `rpc` without both
    // keys names `method`. Arguments that are not an object read as having no keys at all.
    struct Row {
        const char* name;
        const char* command;
        Json args;
        std::string rejection;
    } rows[] = {
        {"unknown name", "frobnicate", Json::object(), "Command frobnicate not found"},
        {"capitalised known name", "App_info", Json::object(), "Command App_info not found"},
        {"rpc without params", "rpc", {{"method", "settings"}}, "command rpc missing required key params"},
        {"rpc without method comes first", "rpc", Json::object(), "command rpc missing required key method"},
        {"paste without plain", "paste", {{"text", "x"}}, "command paste missing required key plain"},
        {"seconds with a fraction", "copy_secret", {{"text", "s"}, {"seconds", 60.5}, {"paste", false}},
         "invalid args `seconds` for command `copy_secret`: expected a whole number of at least 0, found a number "
         "with a fraction"},
        {"negative seconds", "copy_secret", {{"text", "s"}, {"seconds", -1}, {"paste", false}},
         "invalid args `seconds` for command `copy_secret`: expected a whole number of at least 0, found a negative "
         "number"},
        {"slot as a string", "save_slot", {{"slot", "3"}},
         "invalid args `slot` for command `save_slot`: expected a whole number of at least 0, found a string"},
        {"table with a number", "set_language", {{"table", {{"Open", 1}}}},
         "invalid args `table` for command `set_language`: expected an object of strings, found a number at \"Open\""},
        {"files with a number", "copy", {{"text", "t"}, {"files", {"a", 2}}},
         "invalid args `files` for command `copy`: expected a list of strings, found an item that is a number"},
        {"args not an object", "type_out", Json::array(), "command type_out missing required key text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = call(row.command, row.args);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), row.rejection);
    }
    // Checking comes before the handler, so none of the refused calls, the `rpc` ones included,
    // reached the host.
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(CommandsTest, OptionalArgumentsMayBeAbsentOrNull) {
    const CommandSpec* paste = nullptr;
    for (const auto& s : command_table())
        if (s.name == "paste") paste = &s;
    // The pointer is used after the loop, so it relies on the table's entries outliving the call
    // that returned them.
    ASSERT_NE(paste, nullptr);
    EXPECT_TRUE(read_command_args(*paste, {{"text", "x"}, {"plain", true}}).ok());
    // Null stands for absent in an optional argument, but a value of the wrong type is still
    // refused, as the next check shows.
    EXPECT_TRUE(read_command_args(*paste, {{"text", "x"}, {"plain", true}, {"direct", nullptr}, {"files", nullptr}}).ok());
    EXPECT_FALSE(read_command_args(*paste, {{"text", "x"}, {"plain", true}, {"direct", "yes"}}).ok());
}

TEST_F(CommandsTest, RpcRelaysToTheHostOnThePool) {
    host.answer("page", Json{{"rows", Json::array()}});
    host.fail("nosuch", "unknown method nosuch");
    // Starts as true, so the false expected below can only come from `call` having set it.
    bool at_once = true;
    auto ok = call("rpc", {{"method", "page"}, {"params", {{"query", "a"}}}}, &at_once);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok.value(), (Json{{"rows", Json::array()}}));
    EXPECT_FALSE(at_once);
    // The relay is handed to the pool, because a host call may block and the caller must not wait
    // for it.
    EXPECT_EQ(threads.started(), (std::vector<std::string>{"pool"}));

    // The key `params` is required but its value may be null, and the host then receives null
    // rather than an empty object.
    auto with_null = call("rpc", {{"method", "settings"}, {"params", nullptr}});
    auto failed = call("rpc", {{"method", "nosuch"}, {"params", Json::object()}});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "unknown method nosuch");

    auto calls = host.calls();
    // The failed call counts too: the host was asked all three times, in the order of the calls.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].params, (Json{{"query", "a"}}));
    EXPECT_EQ(calls[1].method, "settings");
    EXPECT_TRUE(calls[1].params.is_null());
}

TEST_F(CommandsTest, AppInfoAnswersTheLinuxRecordInKeyOrder) {
    env.variables = {{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}};
    shell.composited = false;
    auto r = call("app_info", Json::object());
    ASSERT_TRUE(r.ok());
    // Comparing the whole text pins both the set of keys and their byte order, so a key added to
    // the record fails here.
    EXPECT_EQ(json_dump(r.value()),
              std::string(R"({"composited":false,"desktop":"GNOME","os":"linux","session":"x11","version":")") +
                  QF_APP_VERSION + "\"}");

    // Replacing the map also removes the desktop variable. A value that is not valid UTF-8 and a
    // variable that is not set both answer an empty string.
    env.variables = {{"XDG_SESSION_TYPE", "\xFF"}};
    auto unset = call("app_info", Json::object());
    EXPECT_EQ(unset.value()["session"], "");
    EXPECT_EQ(unset.value()["desktop"], "");
}

TEST_F(CommandsTest, SetLanguageReplacesTheTableRelabelsAndRefreshesTheTray) {
    FakeTray tray;
    app->platform.tray = &tray;
    // The tray must be built before the language changes, so that there are items to relabel.
    ASSERT_TRUE(build_tray(app, std::nullopt).ok());
    // A refresh asks the host for these three, so each needs a standing answer.
    for (const char* method : {"settings", "stack", "slots"}) host.always(method, Json::object());
    const auto relabels = [&] {
        size_t n = 0;
        // `rfind` with position 0 tests only the start of the line, and the comparison adds 1 for
        // each label set on the item `open`.
        for (const auto& line : tray.log()) n += line.rfind("set_text open ", 0) == 0;
        return n;
    };
    // Each refresh rebuilds the submenus from the host, on a thread of its
    // own (run by call()).
    const auto refreshed = [&](size_t times) {
        // Both counts have to agree: one thread named "tray status" and one `slots` request for
        // each refresh.
        size_t refreshes = 0;
        for (const auto& name : threads.started()) refreshes += name == "tray status";
        return refreshes == times && host.calls_of("slots").size() == times;
    };

    auto r = call("set_language", {{"table", {{"Open Clipboard", "Zwischenablage öffnen"}}}});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().is_null());
    // The tray was relabelled once, with the new table in place.
    EXPECT_EQ(relabels(), 1u);
    EXPECT_EQ(tray.item("open")->text, "Zwischenablage öffnen");
    EXPECT_TRUE(refreshed(1));

    // A refused table keeps the current one, and the tray as it is.
    ASSERT_FALSE(call("set_language", {{"table", {{"Open", 2}}}}).ok());
    EXPECT_EQ(localize("Open Clipboard"), "Zwischenablage öffnen");
    // Still 1: the table is refused while its arguments are read, before anything touches the
    // labels.
    EXPECT_EQ(relabels(), 1u);
    // An empty table is valid and drops all translations, after which `localize` answers the key
    // itself.
    ASSERT_TRUE(call("set_language", {{"table", Json::object()}}).ok());
    EXPECT_EQ(localize("Open Clipboard"), "Open Clipboard");
    EXPECT_EQ(tray.item("open")->text, "Open Clipboard");
    // One refresh from the first table, none from the refused one and one from the empty one.
    EXPECT_TRUE(refreshed(2));
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

// The flag is read straight from the app's own state after each call, in both directions, since
// the null answer says nothing about it.
TEST_F(CommandsTest, PauseHotkeysStoresTheFlagAndAnswersAtOnce) {
    auto r = call("pause_hotkeys", {{"paused", true}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value().is_null());
    EXPECT_TRUE(app->feature<HotkeysState>().paused.load());
    ASSERT_TRUE(call("pause_hotkeys", {{"paused", false}}).ok());
    EXPECT_FALSE(app->feature<HotkeysState>().paused.load());
    // A string is refused, not taken as true.
    EXPECT_FALSE(call("pause_hotkeys", {{"paused", "yes"}}).ok());
}

}  // namespace
}  // namespace qf
