// SPDX-License-Identifier: MIT
// The slots on the shell's side: the slot-key schemes and their report,
// saving the clipboard into a slot with its notices (and the private check
// before any host call), pasting a slot back, the `save_slot` command, and
// the paste stack's and the restore's workers with their notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "clipboard/paste.h"
#include "core/app.h"
#include "core/l10n.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_host.h"
#include "fakes/fake_input.h"
#include "fakes/fake_keyboard_layout.h"
#include "fakes/fake_threads.h"
#include "fakes/log_capture.h"
#include "keys/hotkeys.h"
#include "notice_shell.h"
#include "keys/slots.h"
#include "keys/stack.h"

namespace qf {
namespace {

using Strings = std::vector<std::string>;

const Strings kCtrlV = {"down:Control", "char:v", "up:Control"};

constexpr uint8_t kCtrlAlt = mods::kCtrl | mods::kAlt;
constexpr uint8_t kCtrlShift = mods::kCtrl | mods::kShift;
constexpr uint8_t kCtrlAltShift = mods::kCtrl | mods::kAlt | mods::kShift;

KeyCombo digit(uint8_t modifiers, int n) { return KeyCombo{modifiers, KeyCombo::Key::Digit, static_cast<uint8_t>('0' + n)}; }

// Waits (real time, ten seconds at most) for `done`, checking it over and
// over: for the one test whose presses must overlap on real threads to show
// they take turns. Every other test runs its threads on FakeThreads.
bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

class SlotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        replace_translation_table({});
        app->platform.clipboard = &clipboard;
        app->platform.clock = &clock;
        web.install(app->platform);
        app->platform.global_shortcuts = &registrar;
        app->platform.keyboard_layout = &layout;
        app->host = &host;
        app->platform.input = &input;
        app->platform.environment = &env;
        app->platform.threads = &threads;
        host.always("setSlotKeysActive", nullptr);
        WindowSpec picker;
        picker.label = "picker";
        picker.page = "index.html";
        (void)web.create_window(picker);
        web.clear_calls();
    }
    void TearDown() override {
        // Handler threads hold the app: let them finish before the fakes go.
        settle();
        replace_translation_table({});
    }

    // Runs every thread the handlers started, and those they start in turn,
    // to its end; notice cards wait on the fake clock, which jumps.
    void settle() {
        threads.run_all();
        EXPECT_EQ(app.use_count(), 1);
    }
    // The notices shown so far, once their cards ran out.
    Strings notices() {
        settle();
        Strings out;
        for (const auto& text : web.notices()) out.push_back("notice " + text);
        return out;
    }
    // The keys sent to the application in front, once every paste ran out.
    Strings keys() {
        settle();
        return input.events();
    }
    // Runs paste_stack_next as a press's thread does, to its end on the fake
    // clock, which jumps over its waits.
    void stack_next(std::optional<KeyCombo> held = std::nullopt) {
        {
            FakeClock::JumpingSleeps jumping;
            paste_stack_next(app, held);
        }
        settle();
    }
    static Strings since(const Strings& all, size_t before) {
        return Strings(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
    }

    void offer_text(std::string text) {
        FakeClipboard::Offer offer;
        offer.text = std::move(text);
        clipboard.set_offer(std::move(offer));
    }
    Json last_report() {
        auto calls = host.calls_of("setSlotKeysActive");
        return calls.empty() ? Json() : calls.back().params;
    }

    FakeClipboard clipboard;
    FakeClock clock;
    FakeInput input;
    FakeEnvironment env;
    NoticeWebShell web;
    FakeGlobalShortcuts registrar;
    FakeKeyboardLayout layout;
    FakeHost host;
    FakeThreads threads;
    AppHandle app = std::make_shared<App>();
};

TEST(SlotKeySchemes, OnlyTheTwoSchemesNamedExactlyHaveKeys) {
    struct {
        const char* scheme;
        std::optional<std::pair<uint8_t, uint8_t>> keys;  // paste, save
    } specs[] = {
        {"ctrlAlt", std::pair{kCtrlAlt, kCtrlAltShift}},
        {"ctrlShift", std::pair{kCtrlShift, kCtrlAltShift}},  // the save keys are the same
        {"off", std::nullopt},
        {"CtrlAlt", std::nullopt},  // case counts
        {"", std::nullopt},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.scheme);
        auto keys = parse_slot_keys(spec.scheme);
        ASSERT_EQ(keys.has_value(), spec.keys.has_value());
        if (keys) {
            EXPECT_EQ(std::pair(keys->paste, keys->save), *spec.keys);
        }
    }
}

TEST_F(SlotsTest, WithoutAChoiceTheKeysAreCtrlAltUnlessTheLayoutClashes) {
    apply_slot_keys(app, std::nullopt);
    EXPECT_EQ(last_report(), (Json{{"altGrClash", false}, {"mode", "ctrlAlt"}, {"taken", Json::array()}}));
    EXPECT_EQ(registrar.grabbed().size(), 18u);
    for (int n = 1; n <= 9; ++n) {
        EXPECT_TRUE(registrar.is_registered(digit(kCtrlAlt, n), ShortcutOwner::SlotKey)) << n;
        EXPECT_TRUE(registrar.is_registered(digit(kCtrlAltShift, n), ShortcutOwner::SlotKey)) << n;
    }

    // AltGr+Shift+7 types a brace on this layout: the keys go off by themselves...
    layout.set('7', true, {KeyTranslation::Kind::Character, U'{'});
    apply_slot_keys(app, std::nullopt);
    EXPECT_EQ(last_report(), (Json{{"altGrClash", true}, {"mode", "off"}, {"taken", Json::array()}}));
    EXPECT_TRUE(registrar.grabbed().empty());
    // ...but a scheme the user chose stands, with the clash reported.
    apply_slot_keys(app, std::string("ctrlAlt"));
    EXPECT_EQ(last_report(), (Json{{"altGrClash", true}, {"mode", "ctrlAlt"}, {"taken", Json::array()}}));
    EXPECT_EQ(registrar.grabbed().size(), 18u);
}

// While a shortcut is recorded every global key goes, the slot keys too:
// Ctrl+Alt+1 left grabbed pasted slot 1 and the recording ended unseen. A
// scheme change meanwhile is what the pause's end registers.
TEST_F(SlotsTest, APauseLetsTheSlotKeysGoAndItsEndRegistersTheSchemeAsItStands) {
    host.always("hotkeys", Json::array());
    host.always("setHotkeysActive", nullptr);
    apply_slot_keys(app, std::string("ctrlAlt"));
    const size_t reports = host.calls_of("setSlotKeysActive").size();
    pause_hotkeys(app, true);
    threads.run_all();
    EXPECT_TRUE(registrar.grabbed().empty());
    apply_slot_keys(app, std::string("ctrlShift"));  // the host's slotKeysChanged while paused
    EXPECT_TRUE(registrar.grabbed().empty());
    EXPECT_EQ(host.calls_of("setSlotKeysActive").size(), reports);
    pause_hotkeys(app, false);
    threads.run_all();
    EXPECT_EQ(registrar.grabbed().size(), 18u);
    EXPECT_TRUE(registrar.is_registered(digit(kCtrlShift, 1), ShortcutOwner::SlotKey));
    EXPECT_EQ(last_report().at("mode"), "ctrlShift");
}

TEST_F(SlotsTest, ASchemeChangeReplacesEveryKeyAndAMisspeltSchemeRegistersNone) {
    apply_slot_keys(app, std::string("ctrlAlt"));
    apply_slot_keys(app, std::string("ctrlShift"));
    EXPECT_EQ(last_report().at("mode"), "ctrlShift");
    EXPECT_EQ(registrar.grabbed().size(), 18u);
    EXPECT_FALSE(registrar.holder(digit(kCtrlAlt, 4)));
    EXPECT_TRUE(registrar.is_registered(digit(kCtrlShift, 4), ShortcutOwner::SlotKey));
    EXPECT_TRUE(registrar.is_registered(digit(kCtrlAltShift, 4), ShortcutOwner::SlotKey));

    apply_slot_keys(app, std::string("ctrlshift"));
    EXPECT_EQ(last_report(), (Json{{"altGrClash", false}, {"mode", "ctrlshift"}, {"taken", Json::array()}}));
    EXPECT_TRUE(registrar.grabbed().empty());
}

TEST_F(SlotsTest, RefusedKeysAreReportedOrLoggedAndTheOthersStillWork) {
    LogCapture log;
    registrar.hold_elsewhere(digit(kCtrlAlt, 3));       // another program's paste key
    registrar.hold_elsewhere(digit(kCtrlAltShift, 6));  // and a save key
    host.fail("setSlotKeysActive", "The host did not answer setSlotKeysActive");

    apply_slot_keys(app, std::string("ctrlAlt"));
    EXPECT_EQ(host.calls_of("setSlotKeysActive").back().params.at("taken"), (Json{3}));
    EXPECT_TRUE(registrar.is_registered(digit(kCtrlAltShift, 3), ShortcutOwner::SlotKey));  // slot 3 still saves
    EXPECT_EQ(log.lines(),
              (Strings{"[slots] the save key for slot 6: another program holds ctrl+alt+shift+6",
                       "[slots] The host did not answer setSlotKeysActive"}));
}

// A slot key and a named shortcut on the same keys: the slot key has them,
// whichever of the two is registered first (the named shortcuts come first
// at every start, the slot keys first when the user changes a shortcut).
TEST_F(SlotsTest, ASlotKeyHasItsKeysWhicheverIsRegisteredFirst) {
    LogCapture log;
    host.always("hotkeys", Json::parse(R"([{"action":"open","fallback":"ctrl+alt+5"}])"));
    host.always("setHotkeysActive", nullptr);
    host.always("slotText", Json{{"text", nullptr}});
    const KeyCombo ctrl_alt_5 = digit(kCtrlAlt, 5);
    const Json open_taken = Json::parse(R"({"active":[{"action":"open","combo":null,"problem":"taken"}]})");
    const Json open_active = Json::parse(R"({"active":[{"action":"open","combo":"ctrl+alt+5","problem":null}]})");
    const auto hotkeys_report = [&] { return host.calls_of("setHotkeysActive").back().params; };
    const auto drawer_shown = [&] { return web.is_visible("picker").value_or(false); };
    const std::function<void()> orders[][2] = {
        {[&] { apply_hotkeys(app); }, [&] { apply_slot_keys(app, std::string("ctrlAlt")); }},
        {[&] { apply_slot_keys(app, std::string("ctrlAlt")); }, [&] { apply_hotkeys(app); }},
    };
    for (size_t order = 0; order < 2; ++order) {
        SCOPED_TRACE(order == 0 ? "named shortcut first" : "slot keys first");
        apply_slot_keys(app, std::string("off"));
        orders[order][0]();
        orders[order][1]();
        EXPECT_EQ(registrar.holder(ctrl_alt_5), ShortcutOwner::SlotKey);
        EXPECT_EQ(last_report().at("taken"), Json::array());
        EXPECT_EQ(hotkeys_report(), open_taken);
        const size_t before = host.calls_of("slotText").size();
        (void)web.hide("picker");
        registrar.press(ctrl_alt_5);
        settle();
        ASSERT_EQ(host.calls_of("slotText").size(), before + 1);
        EXPECT_EQ(host.calls_of("slotText").back().params, (Json{{"slot", 5}}));
        EXPECT_FALSE(drawer_shown());
    }
    // Slot keys switched off: the named shortcut gets its keys back.
    apply_slot_keys(app, std::string("off"));
    EXPECT_EQ(registrar.holder(ctrl_alt_5), ShortcutOwner::NamedShortcut);
    EXPECT_EQ(hotkeys_report(), open_active);
    const size_t before = host.calls_of("slotText").size();
    (void)web.hide("picker");
    registrar.press(ctrl_alt_5);
    settle();
    EXPECT_TRUE(drawer_shown());
    EXPECT_EQ(host.calls_of("slotText").size(), before);
}

TEST_F(SlotsTest, KeyPressesStartThePasteAndTheSaveWithTheSchemeTheyWereRegisteredFor) {
    LogCapture log;
    apply_slot_keys(app, std::string("ctrlShift"));
    registrar.press(digit(kCtrlShift, 2));
    registrar.release(digit(kCtrlShift, 2));  // releases do nothing
    offer_text("to save");
    host.answer("slotSave", Json::object());
    registrar.press(digit(kCtrlAltShift, 8));
    // Slot 2's text was asked for, and slot 8 saved with the notice of the
    // scheme its key belongs to.
    settle();
    EXPECT_EQ(host.calls_of("slotText").at(0).params, (Json{{"slot", 2}}));
    EXPECT_EQ(host.calls_of("slotSave").at(0).params, (Json{{"slot", 8}, {"text", "to save"}}));
    EXPECT_EQ(notices(), Strings{"notice Saved to Slot 8 · paste anywhere with Ctrl Shift 8"});
    EXPECT_EQ(host.calls_of("slotText").size() + host.calls_of("slotSave").size(), 2u);
    EXPECT_EQ(log.lines(), Strings{"[slots] slot 2: no scripted answer for slotText"});
}

TEST_F(SlotsTest, SaveNoticesFollowTheOutcomeAndTheScheme) {
    struct {
        const char* name;
        std::optional<std::string> text;  // on the clipboard; none: no text at all
        std::optional<std::string> host_error;
        const char* mode;
        std::string outcome;
    } specs[] = {
        {"saved", "abc", {}, "ctrlAlt", "notice Saved to Slot 3 · paste anywhere with Ctrl Alt 3"},
        {"saved ctrlShift", "abc", {}, "ctrlShift", "notice Saved to Slot 3 · paste anywhere with Ctrl Shift 3"},
        {"saved odd mode", "abc", {}, "whatever", "notice Saved to Slot 3 · paste anywhere with Ctrl Alt 3"},
        {"saved off", "abc", {}, "off", "notice Saved to Slot 3"},
        {"no text", {}, {}, "ctrlAlt", "notice Copy some text first, then Ctrl Alt Shift 3 to save it to Slot 3"},
        {"empty text", "", {}, "ctrlShift", "notice Copy some text first, then Ctrl Alt Shift 3 to save it to Slot 3"},
        {"no text off", {}, {}, "off", "notice Copy some text first, then save it to Slot 3"},
        {"host error", "abc", "too_long", "ctrlAlt", "log [slots] slot 3: too_long"},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        LogCapture log;
        FakeHost local_host;
        app->host = &local_host;
        if (spec.host_error)
            local_host.fail("slotSave", *spec.host_error);
        else
            local_host.answer("slotSave", Json::object());
        FakeClipboard::Offer offer;
        offer.text = spec.text;
        clipboard.set_offer(offer);
        const size_t before = notices().size();

        save_to_slot(app, 3, spec.mode);
        Strings outcome = since(notices(), before);
        for (const auto& line : log.lines()) outcome.push_back("log " + line);
        EXPECT_EQ(outcome, Strings{spec.outcome});
        app->host = &host;
    }
}

TEST_F(SlotsTest, APrivateCopyIsRefusedBeforeTheHostIsAsked) {
    struct {
        const char* name;
        std::map<std::string, std::string, std::less<>> data;
        std::optional<std::string> fail_formats;
        std::string error;
    } specs[] = {
        {"excluded from monitors", {{"ExcludeClipboardContentFromMonitorProcessing", ""}}, {}, "private_copy"},
        {"password manager", {{"x-kde-passwordManagerHint", "secret"}}, {}, "private_copy"},
        // Markers that cannot be read in time: the clipboard is busy, so empty.
        {"busy", {}, std::string(Clipboard::kHeldByAnotherParty), "empty_clipboard"},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        FakeClipboard::Offer offer;
        offer.text = "secret text";
        offer.data = spec.data;
        clipboard.set_offer(offer);
        clipboard.fail_formats = spec.fail_formats;
        auto saved = save_clipboard_to_slot(app, 3);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), spec.error);
        EXPECT_TRUE(host.calls().empty());
        const Strings reads = clipboard.reads();
        EXPECT_EQ(std::count(reads.begin(), reads.end(), "text"), 0);
    }
    clipboard.fail_formats.reset();
    // Through a key, the private copy has its own notice.
    FakeClipboard::Offer offer;
    offer.text = "secret text";
    offer.data = {{"Clipboard Viewer Ignore", ""}};
    clipboard.set_offer(offer);
    save_to_slot(app, 3, "ctrlAlt");
    EXPECT_EQ(notices(), Strings{"notice That copy is marked private, so it can't be saved to a slot"});
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(SlotsTest, TheSavedTextIsTheClipboardsExactlyAndTheCommandAnswersTheHostsView) {
    const Json view = {{"keys", "ctrlAlt"}, {"slots", Json::array()}};
    host.always("slotSave", view);
    offer_text("  \n ");  // blanks alone are a text
    auto saved = command_save_slot(app, CommandCaller{"picker"}, Json{{"slot", 12}});  // the host decides the range
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value(), view);
    EXPECT_EQ(host.calls_of("slotSave").back().params, (Json{{"slot", 12}, {"text", "  \n "}}));

    FakeClipboard::Offer files;
    files.files = std::vector<std::string>{"/tmp/a.png"};
    clipboard.set_offer(files);
    auto refused = command_save_slot(app, CommandCaller{"picker"}, Json{{"slot", 1}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "empty_clipboard");
    EXPECT_TRUE(notices().empty());  // the page words its own outcome
}

TEST_F(SlotsTest, PastingASlotHidesTheDrawerWritesTheTextAndPastes) {
    host.answer("slotText", "slot three");
    ASSERT_TRUE(web.show("picker").ok());
    web.clear_calls();
    paste_slot(app, 3);
    EXPECT_EQ(host.calls_of("slotText").back().params, (Json{{"slot", 3}}));
    EXPECT_FALSE(web.is_visible("picker").value());
    EXPECT_EQ(clipboard.last_write()->text, "slot three");
    EXPECT_EQ(keys(), kCtrlV);

    // A closed drawer is not touched.
    host.answer("slotText", "again");
    web.clear_calls();
    paste_slot(app, 3);
    EXPECT_EQ(web.calls(), (Strings{"is_visible picker"}));
}

TEST_F(SlotsTest, AnEmptySlotIsANoticeAndFailuresAreOnlyLogged) {
    struct {
        const char* name;
        std::optional<Json> reply;  // none: the host fails
        bool write_fails;
        Strings outcome;
    } specs[] = {
        {"null", Json(nullptr), false, {"notice Slot 4 is empty"}},
        {"a number", Json(7), false, {"notice Slot 4 is empty"}},
        {"an object", Json{{"text", "x"}}, false, {"notice Slot 4 is empty"}},
        {"host fails", std::nullopt, false, {"log [slots] slot 4: The host did not answer slotText"}},
        {"write fails", Json("text"), true, {"log [slots] clipboard busy"}},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        LogCapture log;
        FakeHost local_host;
        app->host = &local_host;
        if (spec.reply)
            local_host.answer("slotText", *spec.reply);
        else
            local_host.fail("slotText", "The host did not answer slotText");
        if (spec.write_fails) clipboard.fail_write = "clipboard busy";
        const size_t notices_before = notices().size();
        paste_slot(app, 4);
        Strings outcome = since(notices(), notices_before);
        for (const auto& line : log.lines()) outcome.push_back("log " + line);
        EXPECT_EQ(outcome, spec.outcome);
        clipboard.fail_write.reset();
        app->host = &host;
    }
    EXPECT_TRUE(keys().empty());  // never a paste
    EXPECT_FALSE(clipboard.last_write().has_value());
}

TEST(ShortSnippet, OneLineOfAtMostTwentyFourCharacters) {
    struct {
        const char* name;
        std::string text;
        std::string snippet;
    } specs[] = {
        {"white space runs", "  two\n\twords  ", "two words"},
        {"long word", std::string(30, 'w'), std::string(24, 'w')},
        {"white space alone", " \t\r\n\u00a0\u3000", ""},
        {"accented letters", [] { std::string s; for (int i = 0; i < 30; ++i) s += "\xC3\xA9"; return s; }(),
         [] { std::string s; for (int i = 0; i < 24; ++i) s += "\xC3\xA9"; return s; }()},
        {"cut at a blank", std::string(23, 'a') + " bc", std::string(23, 'a') + " "},
        {"unicode blanks", "a\u2028b\u205fc", "a b c"},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        EXPECT_EQ(short_snippet(spec.text), spec.snippet);
    }
}

TEST_F(SlotsTest, StackPasteNoticeSaysWhatIsLeft) {
    struct {
        const char* name;
        Json reply;
        std::string notice;
    } specs[] = {
        {"one left", {{"text", "  first\n item "}, {"left", 1}}, "notice Pasted “first item” · 1 left"},
        {"none left", {{"text", "x"}, {"left", 0}}, "notice Pasted “x” · stack empty"},
        {"negative", {{"text", "x"}, {"left", -2}}, "notice Pasted “x” · stack empty"},
        {"fraction", {{"text", "x"}, {"left", 1.5}}, "notice Pasted “x” · stack empty"},
        {"absent", {{"text", "x"}}, "notice Pasted “x” · stack empty"},
        {"text", {{"text", "x"}, {"left", "3"}}, "notice Pasted “x” · stack empty"},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        host.answer("stackNext", spec.reply);
        const size_t before = keys().size();
        const size_t notices_before = notices().size();
        stack_next();
        EXPECT_EQ(since(keys(), before), kCtrlV);
        EXPECT_EQ(since(notices(), notices_before), Strings{spec.notice});
        EXPECT_EQ(clipboard.last_write()->text, spec.reply.at("text").get<std::string>());
    }
    EXPECT_EQ(host.calls_of("stackNext").back().params, Json::object());
}

TEST_F(SlotsTest, AnEmptyStackLeavesTheDrawerAndAFailureSaysNothing) {
    ASSERT_TRUE(web.show("picker").ok());
    LogCapture log;
    host.answer("stackNext", nullptr);
    stack_next();
    EXPECT_EQ(notices(), Strings{"notice Paste Stack is empty. Start collecting, then copy a few things."});
    EXPECT_TRUE(web.is_visible("picker").value());

    host.fail("stackNext", "The host process stopped");
    stack_next();
    EXPECT_EQ(notices().size(), 1u);

    host.answer("stackNext", {{"text", "x"}, {"left", 2}});
    clipboard.fail_write = "clipboard busy";
    stack_next();
    EXPECT_EQ(notices().size(), 1u);  // no paste, no notice
    EXPECT_TRUE(keys().empty());
    EXPECT_FALSE(web.is_visible("picker").value());  // the drawer closed before the write
    EXPECT_EQ(log.lines(), Strings{"[stack] clipboard busy"});
}

TEST_F(SlotsTest, AStackItemIsTakenOnlyOnceTheShortcutsKeysAreUp) {
    const KeyCombo stack_key{mods::kCtrl | mods::kAlt, KeyCombo::Key::Letter, 'S'};
    LogCapture log;
    input.hold(stack_key);
    host.answer("stackNext", {{"text", "kept"}, {"left", 1}});
    stack_next(stack_key);
    EXPECT_TRUE(host.calls_of("stackNext").empty());  // the item stays in the stack
    EXPECT_TRUE(keys().empty());
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(log.lines(), Strings{"[paste] " + std::string(kKeyStillHeldLog)});

    // Let go: the next press takes it, pastes, and only then says so.
    input.let_go(stack_key);
    stack_next(stack_key);
    EXPECT_EQ(host.calls_of("stackNext").size(), 1u);
    EXPECT_EQ(keys(), kCtrlV);
    EXPECT_EQ(notices(), Strings{"notice Pasted “kept” · 1 left"});
}

// The next press begins during the pause before this one's Ctrl+V: its grab
// would take the keys, so they wait until that press is over too.
TEST_F(SlotsTest, APressBeginningBeforeThePasteHoldsItsKeysBack) {
    const KeyCombo stack_key{mods::kCtrl | mods::kAlt, KeyCombo::Key::Letter, 'S'};
    input.attach_clock(clock);
    const auto at_start = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - Clock::Instant{}).count();
    input.press_later(Input::Key::Control, clock, 30, 130);
    input.press_later(Input::Key::Alt, clock, 30, 130);
    input.press_later(stack_key, clock, 40, 120);
    host.answer("stackNext", {{"text", "kept"}, {"left", 0}});
    stack_next(stack_key);
    ASSERT_EQ(keys(), kCtrlV);
    EXPECT_GE(input.times_ms()[0] - at_start, 130 + kAfterReleaseMs.count());
}

TEST_F(SlotsTest, APasteAKeyPressCameBetweenGoesOutOnceThatPressIsOver) {
    const KeyCombo stack_key{mods::kCtrl | mods::kAlt, KeyCombo::Key::Letter, 'S'};
    input.attach_clock(clock);
    input.refuse_pastes = 2;
    host.answer("stackNext", {{"text", "kept"}, {"left", 0}});
    stack_next(stack_key);
    EXPECT_EQ(keys(), kCtrlV);
    EXPECT_EQ(input.refuse_pastes.load(), 0);
}

TEST_F(SlotsTest, QuickStackPressesPasteOneAfterTheOther) {
    const KeyCombo stack_key{mods::kCtrl | mods::kAlt, KeyCombo::Key::Letter, 'S'};
    input.attach_clock(clock);
    input.hold_for_ms(stack_key, clock, 100);
    host.answer("stackNext", {{"text", "first"}, {"left", 1}});
    host.answer("stackNext", {{"text", "second"}, {"left", 0}});
    // Real threads on purpose (two presses overlap and must take turns): waits on a condition, 10 s at most.
    std::vector<std::thread> presses;
    for (int press = 0; press < 2; ++press)
        presses.emplace_back([copy = app, stack_key] { paste_stack_next(copy, stack_key); });
    // Time moves by each sleep as it begins, as the threads take their turns.
    size_t ran = 0;
    const bool through = eventually([&] {
        const auto sleeps = clock.sleeps();
        if (sleeps.size() > ran) clock.advance(sleeps[ran++]);
        // Both presses are through once their notices are queued and the
        // last pause has passed.
        const auto started = threads.started();
        return std::count(started.begin(), started.end(), "notice") == 2 && clock.sleepers() == 0 &&
               app.use_count() == 3;
    });
    // Through, both threads have let the app go; otherwise one may still wait
    // on the fake clock, and is left to the failed test.
    for (auto& press : presses) {
        if (through) press.join();
        else press.detach();
    }
    ASSERT_TRUE(through);
    EXPECT_EQ(keys(), (Strings{"down:Control", "char:v", "up:Control", "down:Control", "char:v", "up:Control"}));
    // The second press waited for the first paste and the pause after it:
    // the application read the first item before the second replaced it.
    const auto times = input.times_ms();
    EXPECT_GE(times[3] - times[0], (kBetweenStackPastesMs + kAfterReleaseMs).count());
    EXPECT_EQ(notices(), (Strings{"notice Pasted “first” · 1 left", "notice Pasted “second” · stack empty"}));
}

TEST_F(SlotsTest, RestorePutsThePreviousTextBackWithoutPasting) {
    LogCapture log;
    host.answer("previous", "line one\nline two is longer");
    restore_previous(app);
    EXPECT_EQ(clipboard.last_write()->text, "line one\nline two is longer");
    EXPECT_EQ(notices(), Strings{"notice Clipboard ← line one line two is lon"});

    for (Json nothing : {Json(nullptr), Json(3)}) {
        host.answer("previous", nothing);
        restore_previous(app);
    }
    host.fail("previous", "host error");
    restore_previous(app);
    host.answer("previous", "again");
    clipboard.fail_write = "clipboard busy";
    restore_previous(app);
    EXPECT_EQ(notices().size(), 1u);
    EXPECT_TRUE(keys().empty());  // never a paste
    EXPECT_EQ(log.lines(), Strings{"[restore] clipboard busy"});
    for (const auto& call : web.calls()) EXPECT_EQ(call.find("picker"), std::string::npos) << call;  // the drawer is not touched
}

}  // namespace
}  // namespace qf
