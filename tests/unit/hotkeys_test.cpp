// SPDX-License-Identifier: MIT
// Named global shortcuts: the combo grammar, the tray's accelerator texts,
// reading the host's list, and apply_hotkeys against a fake host, a fake
// registrar and a fake keyboard layout.
#include <gtest/gtest.h>

#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_host.h"
#include "fakes/fake_keyboard_layout.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_tray.h"
#include "fakes/fake_web_shell.h"
#include "fakes/log_capture.h"
#include "keys/hotkeys.h"

namespace qf {
namespace {

// Letters and digits are held as their character, such as 'V' or '0', function keys as their
// number, such as 9 for f9, and Space with 0. An expected value has to follow the same form or the
// comparison fails.
KeyCombo combo(uint8_t modifiers, KeyCombo::Key key, uint8_t value) { return KeyCombo{modifiers, key, value}; }
// The value is an upper-case 'V' although the text grammar accepts only lower-case letters, so
// parsing "ctrl+alt+v" has to raise the case.
const KeyCombo kCtrlAltV = combo(mods::kCtrl | mods::kAlt, KeyCombo::Key::Letter, 'V');

TEST(ParseCombo, ReadsTheGrammarExactly) {
    using K = KeyCombo::Key;
    struct {
        const char* text;
        // std::nullopt marks a text that must be refused. "off" is among them: it is no combo to
        // the parser, so apply_hotkeys has to deal with it separately.
        std::optional<KeyCombo> expected;
    } specs[] = {
        {"ctrl+alt+v", kCtrlAltV},
        {"alt+ctrl+v", kCtrlAltV},                        // modifier order does not matter
        {"ctrl+ctrl+v", combo(mods::kCtrl, K::Letter, 'V')},  // a repeated modifier counts once
        {"super+shift+space", combo(mods::kSuper | mods::kShift, K::Space, 0)},
        {"v", combo(0, K::Letter, 'V')},  // a bare key
        {"f9", combo(0, K::Function, 9)},
        {"f", combo(0, K::Letter, 'F')},  // f alone is the letter
        {"ctrl+f05", combo(mods::kCtrl, K::Function, 5)},
        {"f24", combo(0, K::Function, 24)},
        {"ctrl+alt+0", combo(mods::kCtrl | mods::kAlt, K::Digit, '0')},
        {"f0", std::nullopt},
        {"f25", std::nullopt},
        {"f99999999999999999999999", std::nullopt},  // beyond 64 bits
        {"f1a", std::nullopt},
        {"Ctrl+alt+v", std::nullopt},
        {"ctrl+alt+V", std::nullopt},
        {"ctrl + alt+v", std::nullopt},
        {"ctrl++v", std::nullopt},
        {"ctrl+alt+", std::nullopt},
        {"altgr+v", std::nullopt},
        {"ctrl+alt+vv", std::nullopt},
        {"ctrl+alt+é", std::nullopt},
        {"", std::nullopt},
        {"off", std::nullopt},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.text);
        // Both sides are optionals, so a refused text equals only std::nullopt and a wrongly
        // accepted one shows up as a mismatch.
        EXPECT_EQ(parse_combo(spec.text), spec.expected);
    }
}

TEST(AcceleratorText, CapitalisesEachWord) {
    struct {
        const char* combo;
        const char* text;
    } specs[] = {
        {"ctrl+alt+v", "Ctrl+Alt+V"},
        {"ctrl+shift+space", "Ctrl+Shift+Space"},
        {"super+alt+f5", "Super+Alt+F5"},
        {"ctrl+1", "Ctrl+1"},
        {"f12", "F12"},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.combo);
        EXPECT_EQ(accelerator_text(spec.combo), spec.text);
    }
}

TEST(ReadSettings, OneBadElementRejectsTheWholeList) {
    struct {
        const char* name;
        Json reply;
    } specs[] = {
        {"not an array", Json::object()},
        {"element not an object", Json::array({"open"})},
        {"no action", Json::parse(R"([{"fallback":"ctrl+alt+v"}])")},
        {"action not a text", Json::parse(R"([{"action":1,"fallback":"ctrl+alt+v"}])")},
        {"no fallback", Json::parse(R"([{"action":"open","fallback":"ctrl+alt+v"},{"action":"undo"}])")},
        {"chosen a number", Json::parse(R"([{"action":"open","fallback":"v","chosen":5}])")},
        {"title not a text", Json::parse(R"([{"action":"open","fallback":"v","title":null}])")},
    };
    // The "no fallback" row puts a good element before the bad one, which shows that a valid start
    // of the list is not returned on its own.
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        EXPECT_FALSE(read_settings(spec.reply).ok());
    }
    // The accepted list covers the loose parts of the format: "chosen" may be null, "title" may be
    // absent and an extra key such as "detail" does no harm. "chosen":"off" comes through as plain
    // text, because reading the list does not interpret combos.
    auto read = read_settings(Json::parse(R"([{"action":"open","fallback":"ctrl+alt+v","chosen":null,"detail":"x"},
                                              {"action":"undo","fallback":"ctrl+alt+z","chosen":"off","title":"Undo"}])"));
    // These two checks are fatal because the lines after them index into the list, which would be
    // invalid after a failed or short read.
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ(read.value()[0].chosen, std::nullopt);
    EXPECT_EQ(read.value()[1].chosen, std::optional<std::string>("off"));
    EXPECT_EQ(read.value()[1].title, "Undo");
}

class ApplyHotkeys : public ::testing::Test {
protected:
    // The app gets plain pointers to the fakes, which are members of the fixture, so a test can
    // script them and inspect them after apply_hotkeys has run.
    void SetUp() override {
        app->host = &host;
        app->platform.threads = &threads;
        app->platform.global_shortcuts = &registrar;
        app->platform.keyboard_layout = &layout;
        app->platform.tray = &tray;
        // Each pair goes from an action to the tray item that shows its keys. The names may
        // differ: the keys of "undo" appear on the item "restore", which is the name the tray log
        // checks use.
        app->tray_records.register_shortcut_items({{"open", "open"}, {"undo", "restore"}});
        web.install(app->platform);
        // The picker window starts hidden, so running the "open" action shows it and emits the
        // event that toggles() counts.
        WindowSpec picker;
        picker.label = "picker";
        picker.visible = false;
        ASSERT_TRUE(web.create_window(picker).ok());
        // Each successful run ends by sending a report, so this call gets a standing answer. A
        // test that wants the report to fail overrides it.
        host.always("setHotkeysActive", nullptr);
    }

    void list(const char* json) { host.answer("hotkeys", Json::parse(json)); }
    // Gives a null Json when nothing was reported, so a comparison with an expected report fails
    // normally instead of reading the back of an empty vector.
    Json last_report() const {
        auto reports = host.calls_of("setHotkeysActive");
        return reports.empty() ? Json() : reports.back().params;
    }

    FakeThreads threads;
    AppHandle app = std::make_shared<App>();
    FakeHost host;
    FakeGlobalShortcuts registrar;
    FakeKeyboardLayout layout;
    FakeTray tray;
    FakeWebShell web;

    // How often the drawer was toggled open.
    size_t toggles() const {
        // The comparison adds 1 for a matching event and 0 for any other.
        size_t n = 0;
        for (const auto& e : web.emitted()) n += e.event == "picker-opened";
        return n;
    }
};

TEST_F(ApplyHotkeys, ReportsEachShortcutWithItsProblem) {
    // AltGr with E types a character on this layout.
    layout.set('E', false, {KeyTranslation::Kind::Character, U'€'});
    // Registering this combo will be refused as if another program had it.
    registrar.hold_elsewhere(combo(mods::kCtrl | mods::kAlt, KeyCombo::Key::Letter, 'T'));
    // "chosen" wins over "fallback" when present, even when it is unusable: "Ctrl+alt+s" is
    // invalid because of its capital, and the good fallback is not tried. "emoji" and "label:7"
    // both end at ctrl+alt+e, but the AltGr check applies to defaults alone, so the first is
    // refused and the explicit choice goes through. "label:8" repeats the combo that "open"
    // already took. "off" is understood only as a choice, so as the fallback of "label:9" it is
    // invalid.
    list(R"([
      {"action":"open","fallback":"ctrl+alt+v"},
      {"action":"undo","fallback":"ctrl+alt+z","chosen":"off"},
      {"action":"snippets","fallback":"ctrl+alt+s","chosen":"Ctrl+alt+s"},
      {"action":"emoji","fallback":"ctrl+alt+e"},
      {"action":"label:7","fallback":"off","chosen":"ctrl+alt+e"},
      {"action":"stackNext","fallback":"ctrl+alt+t"},
      {"action":"label:8","fallback":"ctrl+alt+v"},
      {"action":"label:9","fallback":"off"}
    ])");
    LogCapture log;
    apply_hotkeys(app);

    // The report keeps the order of the list and has an entry for every shortcut. A null combo
    // with a null problem means switched off on purpose, while a null combo with a problem means
    // the shortcut could not be used.
    EXPECT_EQ(last_report(), Json::parse(R"({"active":[
      {"action":"open","combo":"ctrl+alt+v","problem":null},
      {"action":"undo","combo":null,"problem":null},
      {"action":"snippets","combo":null,"problem":"invalid"},
      {"action":"emoji","combo":null,"problem":"altgr"},
      {"action":"label:7","combo":"ctrl+alt+e","problem":null},
      {"action":"stackNext","combo":null,"problem":"taken"},
      {"action":"label:8","combo":null,"problem":"taken"},
      {"action":"label:9","combo":null,"problem":"invalid"}
    ]})"));
    // Only refusals are logged, one line each.
    auto lines = log.lines();
    // The two lines come from the combos the registrar turned down, T and the second V. Invalid
    // texts and the AltGr case are reported to the host but not logged. The check is fatal because
    // the lines are indexed next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[hotkeys] ctrl+alt+t: another program holds ctrl+alt+t");
    EXPECT_TRUE(lines[1].starts_with("[hotkeys] ctrl+alt+v: ")) << lines[1];
    // E is held on behalf of "label:7", not "emoji".
    EXPECT_EQ(registrar.grabbed(),
              (std::set<KeyCombo>{kCtrlAltV, combo(mods::kCtrl | mods::kAlt, KeyCombo::Key::Letter, 'E')}));
    // Turning "undo" off clears the text on its tray item. Actions without a registered tray item,
    // such as "label:7", cause no tray call.
    EXPECT_EQ(tray.log(), (std::vector<std::string>{"set_accelerator open Ctrl+Alt+V",
                                                    "set_accelerator restore <none>"}));
    // "stackNext" was refused, so there is no text to show for it, even though its combo was well
    // formed.
    EXPECT_EQ(stack_next_shortcut_text(app), std::nullopt);
}

TEST_F(ApplyHotkeys, TestsOnlyDefaultCtrlAltLettersAndDigitsForAltGr) {
    list(R"([
      {"action":"a","fallback":"ctrl+alt+shift+q"},
      {"action":"b","fallback":"ctrl+alt+3"},
      {"action":"c","fallback":"ctrl+alt+super+w"},
      {"action":"d","fallback":"ctrl+alt+f5"},
      {"action":"e","fallback":"ctrl+alt+space"},
      {"action":"f","fallback":"ctrl+shift+x"},
      {"action":"g","fallback":"alt+y"}
    ])");
    apply_hotkeys(app);
    // The layout is asked about a and b, with the bool telling whether Shift is part of the combo.
    // The others are skipped: c has Super, d and e are not letters or digits, f lacks Alt and g
    // lacks Ctrl.
    EXPECT_EQ(layout.asked(), (std::vector<std::pair<uint32_t, bool>>{{'Q', true}, {'3', false}}));
}

TEST_F(ApplyHotkeys, NextRunReplacesTheRegisteredSetAndTexts) {
    // The same action listed twice registers both combos, but has a single display text.
    list(R"([{"action":"stackNext","fallback":"ctrl+alt+s"},{"action":"stackNext","fallback":"ctrl+alt+q"}])");
    apply_hotkeys(app);
    EXPECT_EQ(stack_next_shortcut_text(app), std::optional<std::string>("Ctrl+Alt+S"));  // the first pair wins
    EXPECT_EQ(registrar.grabbed().size(), 2u);

    // The new list has neither S nor Q, so the run must release both before the held set can equal
    // ctrl+alt+v alone.
    list(R"([{"action":"open","fallback":"ctrl+alt+v"}])");
    apply_hotkeys(app);
    EXPECT_EQ(registrar.grabbed(), std::set<KeyCombo>{kCtrlAltV});
    EXPECT_EQ(stack_next_shortcut_text(app), std::nullopt);

    // An empty list is a valid answer, not a failure: the old key is released, an empty report is
    // sent and the tray texts are cleared.
    list("[]");
    apply_hotkeys(app);
    EXPECT_TRUE(registrar.grabbed().empty());
    EXPECT_EQ(last_report(), Json::parse(R"({"active":[]})"));
    EXPECT_EQ(tray.log().back(), "set_accelerator restore <none>");
    // Both tray items are written on this run, "open" before "restore", although the list names
    // neither action.
    EXPECT_EQ(tray.log().end()[-2], "set_accelerator open <none>");
}

TEST_F(ApplyHotkeys, HostTroubleLeavesNothingRegisteredAndTextsAsTheyWere) {
    list(R"([{"action":"open","fallback":"ctrl+alt+v"}])");
    apply_hotkeys(app);

    struct {
        const char* name;
        std::function<void()> script;
        const char* log;
    } specs[] = {
        {"no answer", [&] { host.fail("hotkeys", "The host did not answer hotkeys"); },
         "[hotkeys] The host did not answer hotkeys"},
        {"unreadable", [&] { list(R"([{"action":"open"}])"); },
         "[hotkeys] shortcut 1 of the list has no text \"fallback\""},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        // Each case starts from a good run, because the failing run of the previous case left
        // nothing registered.
        list(R"([{"action":"open","fallback":"ctrl+alt+v"}])");
        apply_hotkeys(app);
        // Counts taken after the good run are the baseline: the failing run must add no report and
        // no tray change.
        size_t reports = host.calls_of("setHotkeysActive").size();
        size_t tray_changes = tray.log().size();

        spec.script();
        // The capture starts after the good run, so it holds just the failing run's line. The
        // shortcut number in that line counts from 1.
        LogCapture log;
        apply_hotkeys(app);
        EXPECT_EQ(log.lines(), std::vector<std::string>{spec.log});
        EXPECT_TRUE(registrar.grabbed().empty());
        EXPECT_EQ(host.calls_of("setHotkeysActive").size(), reports);
        EXPECT_EQ(tray.log().size(), tray_changes);
        EXPECT_EQ(app->feature<HotkeysState>().shortcut_texts.size(), 1u);
    }
}

TEST_F(ApplyHotkeys, ReportFailureIsLoggedAndRegistrationsStand) {
    list(R"([{"action":"open","fallback":"ctrl+alt+v"}])");
    // The report is sent after the combos are registered, so its failure is only logged and
    // nothing is rolled back.
    host.fail("setHotkeysActive", "The host process stopped");
    LogCapture log;
    apply_hotkeys(app);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[hotkeys] The host process stopped"});
    EXPECT_EQ(registrar.grabbed(), std::set<KeyCombo>{kCtrlAltV});
}

TEST_F(ApplyHotkeys, PressRunsTheActionOnceAndOnlyOnThePress) {
    list(R"([{"action":"open","fallback":"ctrl+alt+v"}])");
    apply_hotkeys(app);
    // The release must not count as a second run of the action; toggling twice would close the
    // picker again.
    registrar.press(kCtrlAltV);
    registrar.release(kCtrlAltV);
    EXPECT_EQ(toggles(), 1u);
}

TEST_F(ApplyHotkeys, WhilePausedNothingIsRegisteredAndTheHostIsNotAsked) {
    list(R"([{"action":"open","fallback":"ctrl+alt+v"}])");
    apply_hotkeys(app);
    // Counts calls of every kind, so the check below covers both the request for the list and the
    // report.
    size_t asked = host.calls().size();

    // Setting the flag directly, without pause_hotkeys, tests how apply_hotkeys itself treats it.
    app->feature<HotkeysState>().paused = true;
    apply_hotkeys(app);
    EXPECT_TRUE(registrar.grabbed().empty());
    EXPECT_EQ(host.calls().size(), asked);
    // The tray and the texts keep the last registered combos.
    EXPECT_EQ(tray.log().size(), 2u);
    EXPECT_EQ(app->feature<HotkeysState>().shortcut_texts.size(), 1u);
    registrar.press(kCtrlAltV);
    EXPECT_EQ(toggles(), 0u);
}

TEST_F(ApplyHotkeys, PauseCommandReappliesOnAThreadOfItsOwn) {
    // A standing answer, because both the first run and the one after resuming read the list.
    host.always("hotkeys", Json::parse(R"([{"action":"open","fallback":"ctrl+alt+v"}])"));
    apply_hotkeys(app);

    pause_hotkeys(app, true);
    EXPECT_EQ(registrar.grabbed(), std::set<KeyCombo>{kCtrlAltV});  // not on the caller's thread
    EXPECT_EQ(threads.started(), std::vector<std::string>{"shortcuts"});
    // The fake threads hold the work until run_all, which returns how many ran. That lets the test
    // see the key still registered after the pause call and gone once the thread has run.
    EXPECT_EQ(threads.run_all(), 1u);
    EXPECT_TRUE(registrar.grabbed().empty());
    pause_hotkeys(app, false);
    EXPECT_EQ(threads.run_all(), 1u);
    // One report is from the first run and one from the resume; the paused run in between sends
    // none.
    EXPECT_EQ(host.calls_of("setHotkeysActive").size(), 2u);
    EXPECT_EQ(registrar.grabbed(), std::set<KeyCombo>{kCtrlAltV});
}

// The Settings page pauses the shortcuts while it records, stores the new
// keys and then resumes. The host's change event and the resume each start
// a run; whichever order they take, the last one reads the flag and the list
// as they stand, so the new keys end up registered and reported.
TEST_F(ApplyHotkeys, AChangeMadeWhilePausedAndTheResumeEndWithTheNewKeysInEitherOrder) {
    const KeyCombo ctrl_alt_k = combo(mods::kCtrl | mods::kAlt, KeyCombo::Key::Letter, 'K');
    for (bool change_runs_first : {true, false}) {
        SCOPED_TRACE(change_runs_first ? "the change's run first" : "the resume's run first");
        // Puts the old choice back, since the first pass of the loop leaves ctrl+alt+k as the
        // host's answer.
        host.always("hotkeys", Json::parse(R"([{"action":"open","fallback":"ctrl+alt+v","chosen":null}])"));
        apply_hotkeys(app);
        pause_hotkeys(app, true);
        threads.run_all();
        ASSERT_TRUE(registrar.grabbed().empty());

        host.always("hotkeys", Json::parse(R"([{"action":"open","fallback":"ctrl+alt+v","chosen":"ctrl+alt+k"}])"));
        if (change_runs_first) apply_hotkeys(app);  // still paused: nothing registered
        pause_hotkeys(app, false);
        threads.run_all();
        // In this order the resume has already registered the new key, so this run releases it and
        // takes it again.
        if (!change_runs_first) apply_hotkeys(app);
        EXPECT_EQ(registrar.grabbed(), std::set<KeyCombo>{ctrl_alt_k});
        EXPECT_EQ(last_report(), Json::parse(R"({"active":[{"action":"open","combo":"ctrl+alt+k","problem":null}]})"));
    }
}

// The two kinds of shortcut share one table: neither silently takes the
// other's combination nor drops it when it re-applies.
TEST_F(ApplyHotkeys, NamedShortcutsAndSlotKeysNeverDropEachOther) {
    const KeyCombo ctrl_alt_5 = combo(mods::kCtrl | mods::kAlt, KeyCombo::Key::Digit, '5');
    int slot_pastes = 0;
    auto slot_key = [&](const KeyCombo&, ShortcutState s) { slot_pastes += s == ShortcutState::Pressed; };

    // A named shortcut holds it: the slot key cannot take it or take it down.
    list(R"([{"action":"open","fallback":"ctrl+alt+5"}])");
    apply_hotkeys(app);
    // The refusal depends on the owner passed in: both calls name SlotKey while the combo belongs
    // to NamedShortcut.
    EXPECT_FALSE(registrar.register_combo(ctrl_alt_5, ShortcutOwner::SlotKey, slot_key).ok());
    EXPECT_FALSE(registrar.unregister(ctrl_alt_5, ShortcutOwner::SlotKey).ok());
    EXPECT_EQ(registrar.holder(ctrl_alt_5), ShortcutOwner::NamedShortcut);

    // The slot key holds it: re-applying the named shortcuts reports "taken"
    // and leaves the slot key working.
    list("[]");
    apply_hotkeys(app);
    ASSERT_TRUE(registrar.register_combo(ctrl_alt_5, ShortcutOwner::SlotKey, slot_key).ok());
    LogCapture log;
    list(R"([{"action":"open","fallback":"ctrl+alt+5"}])");
    apply_hotkeys(app);
    list(R"([{"action":"open","fallback":"ctrl+alt+5"}])");
    apply_hotkeys(app);  // would unregister what the run before took, were it not the slot key's
    // One refusal is logged for each of the two runs.
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(last_report()["active"][0]["problem"], "taken");
    // The press reaches the slot key's callback, which proves that neither run removed or replaced
    // it.
    registrar.press(ctrl_alt_5);
    EXPECT_EQ(slot_pastes, 1);
    EXPECT_EQ(toggles(), 0u);
}

}  // namespace
}  // namespace qf
