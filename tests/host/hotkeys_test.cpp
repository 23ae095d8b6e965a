// SPDX-License-Identifier: MIT
// The named shortcuts: the list with its defaults, the user's changes and
// their refusals, and the shell's report merged into the list.
#include <gtest/gtest.h>

#include "store/db.h"
#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "keys/hotkeys.h"

namespace qf::host::test {
namespace {

// Each test gets its own host process and data folder, so a shortcut changed in one test can't
// show up in another.
class HotkeysTest : public HostProcessTest {
protected:
    // Asks the host for the list afresh on every call, so it shows the state after the latest
    // change. An unknown action gives a null Json, on which `.at` throws and fails the test.
    Json entry(const std::string& action) {
        for (const Json& e : m_host.call("hotkeys").result)
            if (e.at("action") == action) return e;
        return nullptr;
    }
};

TEST_F(HotkeysTest, ListsEveryActionWithItsDefaultInForce) {
    Json list = m_host.call("hotkeys").result;
    ASSERT_TRUE(list.is_array());
    std::vector<std::string> actions;
    for (const Json& e : list) {
        actions.push_back(e.at("action"));
        for (const char* key : {"title", "detail", "fallback"}) EXPECT_TRUE(e.at(key).is_string()) << key;
        // `chosen` is what the user set and `combo` what is in force; with nothing chosen, `combo`
        // equals `fallback`.
        EXPECT_TRUE(e.at("chosen").is_null());
        EXPECT_EQ(e.at("combo"), e.at("fallback"));
        EXPECT_TRUE(e.at("problem").is_null());
    }
    // The order is checked too: ChoicesOutliveARestart reads undo at index 2, and the label test
    // expects its rows from index 5 on.
    EXPECT_EQ(actions, (std::vector<std::string>{"open", "stackNext", "undo", "snippets", "emoji"}));
    EXPECT_EQ(entry("open").at("fallback"), "ctrl+alt+v");
    EXPECT_EQ(entry("undo").at("fallback"), "ctrl+alt+z");
    EXPECT_EQ(entry("stackNext").at("fallback"), "ctrl+alt+s");
}

TEST_F(HotkeysTest, ChangesAreStoredAndAnnounced) {
    // The three rows run in order on one host. "off" is kept as the choice but leaves no combo in
    // force, while a null choice brings back ctrl+alt+v.
    struct {
        Json combo;
        Json chosen;
        Json combo_in_force;
    } specs[] = {
        {"ctrl+shift+f5", "ctrl+shift+f5", "ctrl+shift+f5"},
        {"off", "off", nullptr},
        {nullptr, nullptr, "ctrl+alt+v"},  // back to the default
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.combo.dump());
        auto reply = m_host.call("setHotkey", {{"action", "open"}, {"combo", spec.combo}});
        // The streamed text is evaluated only when the assertion fails, so the empty optional
        // isn't dereferenced on success.
        ASSERT_FALSE(reply.error) << *reply.error;
        // Taking the names also empties the list, so each row sees just the events since the row
        // before.
        EXPECT_EQ(m_host.take_event_names(), std::vector<std::string>{"hotkeysChanged"});
        Json open = entry("open");
        EXPECT_EQ(open.at("chosen"), spec.chosen);
        EXPECT_EQ(open.at("combo"), spec.combo_in_force);
    }
}

TEST_F(HotkeysTest, RefusedChangesChangeNothing) {
    // "alt+ctrl+z" clashes with undo's default ctrl+alt+z, so the order of the modifiers doesn't
    // matter when keys are compared. Capitals do: "Ctrl+Alt+V" is refused although it spells the
    // default of `open`. Shift alone isn't enough of a modifier, even with a function key.
    struct {
        Json params;
        const char* error;  // the start of the refusal
    } specs[] = {
        {{{"action", "open"}, {"combo", "alt+ctrl+z"}}, "taken:Restore Previous Clipboard"},
        {{{"action", "undo"}, {"combo", "ctrl+alt+s"}}, "taken:Paste Next from Stack"},
        {{{"action", "open"}, {"combo", "v"}}, "Use Ctrl, Alt or the Windows key"},
        {{{"action", "open"}, {"combo", "shift+f5"}}, "Use Ctrl, Alt or the Windows key"},
        {{{"action", "open"}, {"combo", "Ctrl+Alt+V"}}, "Use Ctrl, Alt or the Windows key"},
        {{{"action", "open"}, {"combo", "ctrl+alt+f25"}}, "Use Ctrl, Alt or the Windows key"},
        {{{"action", "open"}, {"combo", 5}}, "setHotkey needs"},
        {{{"action", "open"}}, "setHotkey needs"},
        {{{"action", "nope"}, {"combo", "ctrl+alt+q"}}, "Unknown shortcut: nope"},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.params.dump());
        auto reply = m_host.call("setHotkey", spec.params);
        ASSERT_TRUE(reply.error);
        // rfind limited to position 0 is a prefix test, so a row needs only the start of a long
        // message.
        EXPECT_EQ(reply.error->rfind(spec.error, 0), 0u) << *reply.error;
        EXPECT_TRUE(m_host.take_events().empty());
    }
    // None of the refused rows for `open` left a choice behind.
    EXPECT_TRUE(entry("open").at("chosen").is_null());
    // A shortcut that is off holds no keys.
    ASSERT_FALSE(m_host.call("setHotkey", {{"action", "undo"}, {"combo", "off"}}).error);
    // These keys were refused for `open` in the first row above, while undo still held them.
    EXPECT_FALSE(m_host.call("setHotkey", {{"action", "open"}, {"combo", "ctrl+alt+z"}}).error);
}

// The slot keys of the chosen scheme are the app's own: a shortcut may not
// take them, and the refusal names the slot.
TEST_F(HotkeysTest, TheSlotKeysOfTheChosenSchemeAreRefused) {
    // With no scheme chosen, Ctrl+Alt and a digit belong to the slots, with Shift added as well;
    // ctrlShift takes Ctrl+Shift with the digit, and with Alt added too. The digit 0 is no slot,
    // and adding Super makes a different shortcut.
    struct {
        Json scheme;  // the slotKeys setting, null for none chosen
        const char* combo;
        const char* error;  // null when the change is let in
    } specs[] = {
        {nullptr, "ctrl+alt+3", "taken:Slot 3"},
        {nullptr, "shift+alt+ctrl+9", "taken:Slot 9"},
        {nullptr, "ctrl+shift+3", nullptr},
        {"ctrlShift", "ctrl+shift+1", "taken:Slot 1"},
        {"ctrlShift", "ctrl+alt+shift+4", "taken:Slot 4"},
        {"ctrlShift", "ctrl+alt+4", nullptr},
        {"off", "ctrl+alt+3", nullptr},
        {"ctrlAlt", "ctrl+alt+0", nullptr},
        {"ctrlAlt", "ctrl+alt+super+2", nullptr},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.scheme.dump() + " " + spec.combo);
        // Clears what an earlier row was allowed to set; otherwise the null check after a refusal
        // would find that old choice.
        ASSERT_FALSE(m_host.call("setHotkey", {{"action", "emoji"}, {"combo", nullptr}}).error);
        // A null scheme sends nothing, and a scheme once set stays for the rows after it. The rows
        // with null must therefore come before all the others.
        if (!spec.scheme.is_null()) {
            ASSERT_FALSE(m_host.call("setSetting", {{"key", "slotKeys"}, {"value", spec.scheme}}).error);
        }
        // Drops the events of the preparation, so that the check after a refusal sees only what
        // the refused change raised.
        m_host.take_events();
        auto reply = m_host.call("setHotkey", {{"action", "emoji"}, {"combo", spec.combo}});
        if (spec.error) {
            ASSERT_TRUE(reply.error);
            EXPECT_EQ(*reply.error, spec.error);
            EXPECT_TRUE(m_host.take_events().empty());
            EXPECT_TRUE(entry("emoji").at("chosen").is_null());
        } else {
            EXPECT_FALSE(reply.error) << *reply.error;
            EXPECT_EQ(entry("emoji").at("chosen"), spec.combo);
        }
    }
}

TEST_F(HotkeysTest, ReportIsMergedAndRaisesOnlyHotkeysReported) {
    // The report covers three of the five actions: one whose keys are held and two that failed for
    // different reasons.
    Json active = Json::parse(R"([
      {"action":"open","combo":"ctrl+alt+v","problem":null},
      {"action":"stackNext","combo":null,"problem":"taken"},
      {"action":"emoji","combo":null,"problem":"altgr"}])");
    ASSERT_FALSE(m_host.call("setHotkeysActive", {{"active", active}}).error);
    EXPECT_EQ(m_host.take_event_names(), std::vector<std::string>{"hotkeysReported"});
    EXPECT_EQ(entry("stackNext").at("problem"), "taken");
    // The default ctrl+alt+s is still set for this action, but the report says it isn't held, and
    // `combo` follows the report.
    EXPECT_TRUE(entry("stackNext").at("combo").is_null());
    EXPECT_EQ(entry("emoji").at("problem"), "altgr");
    EXPECT_EQ(entry("open").at("combo"), "ctrl+alt+v");

    // A bad entry refuses the whole report.
    auto bad = m_host.call("setHotkeysActive",
                           {{"active", Json::parse(R"([{"action":"open","combo":null,"problem":"taken"},
                                                      {"action":"undo","combo":null,"problem":"broken"}])")}});
    // The entry for `open` is valid by itself and comes first; only "broken" in the second is
    // refused. That `open` shows no problem below proves the entries before a bad one aren't
    // applied either.
    EXPECT_TRUE(bad.error);
    EXPECT_TRUE(m_host.call("setHotkeysActive", {{"active", "x"}}).error);
    EXPECT_TRUE(m_host.take_events().empty());
    EXPECT_TRUE(entry("open").at("problem").is_null());

    // A change forgets the old report until the shell reports again.
    ASSERT_FALSE(m_host.call("setHotkey", {{"action", "stackNext"}, {"combo", "ctrl+alt+q"}}).error);
    // The list shows the newly chosen keys at once, although the last report gave this action a
    // null combo.
    EXPECT_EQ(entry("stackNext").at("combo"), "ctrl+alt+q");
    EXPECT_TRUE(entry("stackNext").at("problem").is_null());
}

TEST_F(HotkeysTest, ChoicesOutliveARestart) {
    ASSERT_FALSE(m_host.call("setHotkey", {{"action", "undo"}, {"combo", "ctrl+alt+u"}}).error);
    // Waits until the first host has ended before a second one opens the same folder; code 0 means
    // it finished by itself.
    ASSERT_EQ(m_host.close_and_wait(), 0);
    HostProcess again(HostProcess::standard_args(m_dir.path()));
    // `entry` would ask m_host, whose input is closed by now, so the list is read from the new
    // host and undo found by its place.
    Json list = again.call("hotkeys").result;
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list[2].at("chosen"), "ctrl+alt+u");
}

// Labels have no method that makes them yet: rows go straight into the store.
TEST(HotkeysInProcess, LabelsWithKeysFollowTheFixedActions) {
    // Declared before the host, so the folder is removed only after the host has been destroyed.
    TempDir dir;
    auto host = open_test_host({dir.path(), "1.0.2", {}});
    host->db().exec("INSERT INTO labels (id, name) VALUES (3, 'Work'), (7, 'Home')");
    ASSERT_FALSE(host->call("setSetting", {{"key", "labelHotkeys"},
                                           {"value", {{"7", "ctrl+alt+h"}, {"3", "ctrl+alt+w"}, {"9", "ctrl+alt+g"}}}})
                     .error);
    Json list = host->call("hotkeys", Json::object()).result;
    ASSERT_EQ(list.size(), 7u);  // label 9 is gone, so its keys are not listed
    // A label's action is "label:" and its id, and its title is the label's name. Index 5 is the
    // first place after the five fixed actions.
    EXPECT_EQ(list[5].at("action"), "label:3");
    EXPECT_EQ(list[5].at("title"), "Work");
    EXPECT_EQ(list[5].at("combo"), "ctrl+alt+w");
    EXPECT_EQ(list[6].at("action"), "label:7");
    // A label's keys count as taken for the other shortcuts.
    auto taken = host->call("setHotkey", {{"action", "open"}, {"combo", "ctrl+alt+h"}});
    // The refusal names the holder by its title, here the label's name, as it does for fixed
    // actions and slots.
    ASSERT_TRUE(taken.error);
    EXPECT_EQ(*taken.error, "taken:Home");
}

// The shell's side against this host: apply_hotkeys reads the list, and its
// report shows in the next list without raising hotkeysChanged.
TEST(HotkeysRoundTrip, ShellReportShowsInTheList) {
    // Lets the shell's code call the in-process host directly: an error answer becomes an Error,
    // any other passes on its result. The pointer isn't owned and must be set before the first
    // call.
    struct HostDoor final : HostCaller {
        Host* host;
        Result<Json> call(std::string_view method, Json params) override {
            Outcome outcome = host->call(std::string(method), params);
            if (outcome.error) return Error{*outcome.error};
            return outcome.result;
        }
    };
    // Another program holds ctrl+alt+s.
    struct Registrar final : GlobalShortcuts {
        // Compares the combo in its written form and refuses just this one, which is the default
        // of stackNext; every other grab succeeds.
        Result<void> grab(const KeyCombo& combo) override {
            if (to_string(combo) == "ctrl+alt+s") return Error{"another program holds ctrl+alt+s"};
            return {};
        }
        Result<void> ungrab(const KeyCombo&) override { return {}; }
    };
    TempDir dir;
    auto host = open_test_host({dir.path(), "1.0.2", {}});
    // These changes are made before the shell's side runs, so its first reading of the list finds
    // one shortcut off and one moved. Their events are then dropped, leaving only what
    // apply_hotkeys causes.
    ASSERT_FALSE(host->call("setHotkey", {{"action", "emoji"}, {"combo", "off"}}).error);
    ASSERT_FALSE(host->call("setHotkey", {{"action", "open"}, {"combo", "ctrl+alt+q"}}).error);
    host->take_events();

    HostDoor door;
    door.host = host.get();
    Registrar registrar;
    auto app = std::make_shared<App>();
    // The app keeps plain pointers to `door` and `registrar`, so both are declared before it and
    // outlive it here.
    app->host = &door;
    app->platform.global_shortcuts = &registrar;
    apply_hotkeys(app);

    std::vector<std::string> events;
    for (const Json& event : host->take_events()) events.push_back(event.at("event"));
    EXPECT_EQ(events, std::vector<std::string>{"hotkeysReported"});
    std::map<std::string, std::pair<Json, Json>> seen;  // action -> (combo, problem)
    for (const Json& e : host->call("hotkeys", Json::object()).result)
        seen[e.at("action")] = {e.at("combo"), e.at("problem")};
    EXPECT_EQ(seen["open"], std::make_pair(Json("ctrl+alt+q"), Json(nullptr)));
    // The refused grab reaches the list as the problem "taken", without the registrar's own
    // message.
    EXPECT_EQ(seen["stackNext"], std::make_pair(Json(nullptr), Json("taken")));
    EXPECT_EQ(seen["undo"], std::make_pair(Json("ctrl+alt+z"), Json(nullptr)));
    // A null combo with no problem means switched off; for stackNext the null comes with a
    // problem, since its keys were wanted but not granted.
    EXPECT_EQ(seen["emoji"], std::make_pair(Json(nullptr), Json(nullptr)));
}

}  // namespace
}  // namespace qf::host::test
