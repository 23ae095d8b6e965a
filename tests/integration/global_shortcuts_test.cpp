// SPDX-License-Identifier: MIT
// Global shortcuts on a real X server: the named shortcuts registered through
// the X11 registrar, pressed with xdotool (also with Caps Lock and Num Lock
// on), refused when another X client holds the keys, and released and taken
// again by pause_hotkeys. The drawer window is not part of this build, so the
// "open" action is recorded through the toggle_picker operation instead.
// Also the X11 answer of the AltGr clash test, on the server's keymap and on
// compiled keymaps.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_web_shell.h"
#include "fakes/log_capture.h"
#include "integration/support/process.h"
#include "integration/support/wait.h"
#include "integration/support/x_session.h"
#include "keys/hotkeys.h"
#include "keys/keyboard.h"
#include "platform/linux/x11/x11_global_shortcuts.h"
#include "platform/linux/x11/x11_keyboard_layout.h"
#include "platform/linux/posix/posix_threads.h"

// X headers last: their macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

namespace qf::test {
namespace {

constexpr auto kWaitLimit = std::chrono::seconds(30);

bool wait_until(const std::function<bool()>& done) { return eventually(done, kWaitLimit); }

// Another X client, for grabbing keys before or after the app does.
class OtherClient {
public:
    explicit OtherClient(const std::string& display) {
        m_conn = xcb_connect(display.c_str(), nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    }
    ~OtherClient() { xcb_disconnect(m_conn); }

    // Grabs keycode `key` with Ctrl+Alt; answers whether the server agreed.
    bool grab(xcb_keycode_t key) {
        auto cookie = xcb_grab_key_checked(m_conn, 1, m_root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, key,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(m_conn, cookie);
        free(error);
        return error == nullptr;
    }
    void ungrab(xcb_keycode_t key) {
        xcb_ungrab_key(m_conn, key, m_root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
        xcb_flush(m_conn);
    }
    // Whether the app holds Ctrl+Alt+`key` now (the grab is refused).
    bool held_by_app(xcb_keycode_t key) {
        if (!grab(key)) return true;
        ungrab(key);
        return false;
    }

private:
    xcb_connection_t* m_conn;
    xcb_window_t m_root;
};

// Keycodes of Xvfb's default (us) keymap.
constexpr xcb_keycode_t kKeyV = 55;
constexpr xcb_keycode_t kKeyZ = 52;
constexpr xcb_keycode_t kKeyT = 28;

// The actions' threads, real ones; kept for the process, as the app keeps its own.
PosixThreads threads(0);

// The presses and releases a shortcut's handler was told of, in order.
class StatesSeen {
public:
    ShortcutHandler handler() {
        return [this](const KeyCombo&, ShortcutState state) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(state);
        };
    }
    std::vector<ShortcutState> states() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::vector<ShortcutState> m_seen;
};

class X11Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        auto session = XSession::start();
        ASSERT_TRUE(session.ok()) << session.error();
        m_session = std::move(session.value());
        auto registrar = X11GlobalShortcuts::open(m_session->display(), {});
        ASSERT_TRUE(registrar.ok()) << registrar.error();
        m_registrar = std::move(registrar.value());
        auto layout = X11KeyboardLayout::open(m_session->display());
        ASSERT_TRUE(layout.ok()) << layout.error();
        m_layout = std::move(layout.value());

        app->host = &host;
        app->platform.global_shortcuts = m_registrar.get();
        app->platform.keyboard_layout = m_layout.get();
        web.install(app->platform);
        app->platform.threads = &threads;
        WindowSpec picker;
        picker.label = "picker";
        picker.visible = false;
        ASSERT_TRUE(web.create_window(picker).ok());
        host.always("setHotkeysActive", nullptr);
    }
    void TearDown() override {
        // The actions' threads hold the app until they are done.
        EXPECT_TRUE(wait_until([&] { return app.use_count() == 1; }));
        app->platform = {};
        m_registrar.reset();
    }

    // The drawer's toggles: each one opens it or hides it.
    int toggles() {
        int n = 0;
        for (const auto& e : web.emitted()) n += e.event == "picker-opened";
        for (const auto& call : web.calls()) n += call == "hide picker";
        return n;
    }
    // The undo shortcut's restores: each asks the host for the previous text.
    int restores() { return static_cast<int>(host.calls_of("previous").size()); }
    RunOutcome xdotool(std::vector<std::string> keys) {
        std::vector<std::string> argv{"xdotool", "key", "--delay", "20"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        RunOptions options;
        options.env = m_session->environment();
        return run_program(argv, options);
    }

    std::unique_ptr<XSession> m_session;
    std::unique_ptr<X11GlobalShortcuts> m_registrar;
    std::unique_ptr<X11KeyboardLayout> m_layout;
    AppHandle app = std::make_shared<App>();
    FakeHost host;
    FakeWebShell web;
};

TEST_F(X11Shortcuts, CtrlAltVRunsTheOpenActionAlsoWithLockKeysOn) {
    host.always("hotkeys", Json::parse(R"([{"action":"open","fallback":"ctrl+alt+v"}])"));
    apply_hotkeys(app);
    ASSERT_EQ(host.calls_of("setHotkeysActive").back().params,
              Json::parse(R"({"active":[{"action":"open","combo":"ctrl+alt+v","problem":null}]})"));

    auto typed = xdotool({"ctrl+alt+v", "ctrl+v", "Caps_Lock", "ctrl+alt+v", "Caps_Lock", "Num_Lock", "ctrl+alt+v",
                          "Num_Lock"});
    ASSERT_EQ(typed.exit_code, 0) << typed.err;
    EXPECT_TRUE(wait_until([&] { return toggles() == 3; })) << toggles() << " toggles";
    // Nothing more arrives: ctrl+v is not ours and each press ran once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(toggles(), 3);
}

TEST_F(X11Shortcuts, AKeyHeldWhileItRepeatsIsOnePressAndOneRelease) {
    const KeyCombo combo{mods::kCtrl | mods::kAlt, KeyCombo::Key::Digit, '2'};
    StatesSeen seen;
    ASSERT_TRUE(m_registrar->register_combo(combo, ShortcutOwner::SlotKey, seen.handler()).ok());
    const auto states = [&] { return seen.states(); };
    // Held past the server's repeat delay (660 ms on Xvfb), the modifiers let
    // go before the digit, as hands do.
    RunOptions options;
    options.env = m_session->environment();
    const RunOutcome held = run_program(
        {"/bin/sh", "-c", "xdotool keydown ctrl+alt+2 && sleep 1.2 && xdotool keyup ctrl+alt && xdotool keyup 2"},
        options);
    ASSERT_EQ(held.exit_code, 0) << held.err;
    ASSERT_TRUE(wait_until([&] { return states().size() >= 2; }));
    // A second press after it counts again.
    ASSERT_EQ(xdotool({"ctrl+alt+2"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return states().size() >= 4; }));
    EXPECT_EQ(states(), (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released,
                                                     ShortcutState::Pressed, ShortcutState::Released}));
    (void)m_registrar->unregister(combo, ShortcutOwner::SlotKey);
}

// Two quick presses that the app reads late, as on a loaded machine: when it
// gets to the first press's release, the key is already down again for the
// second. Both presses count. (The server is held while the keys go, so the
// app's thread can only read them afterwards.)
TEST_F(X11Shortcuts, TwoQuickPressesReadLateAreTwoPresses) {
    const KeyCombo combo{mods::kCtrl | mods::kAlt, KeyCombo::Key::Digit, '2'};
    StatesSeen seen;
    ASSERT_TRUE(m_registrar->register_combo(combo, ShortcutOwner::SlotKey, seen.handler()).ok());
    const auto states = [&] { return seen.states(); };
    Display* hands = XOpenDisplay(m_session->display().c_str());
    ASSERT_NE(hands, nullptr);
    const auto key = [&](const char* name, bool down) {
        XTestFakeKeyEvent(hands, XKeysymToKeycode(hands, XStringToKeysym(name)), down ? True : False, CurrentTime);
    };
    XGrabServer(hands);
    key("Control_L", true);
    key("Alt_L", true);
    key("2", true);
    key("2", false);
    key("2", true);
    XSync(hands, False);
    XUngrabServer(hands);
    XSync(hands, False);
    ASSERT_TRUE(wait_until([&] { return states().size() >= 3; })) << states().size();
    key("2", false);
    key("Alt_L", false);
    key("Control_L", false);
    XSync(hands, False);
    EXPECT_TRUE(wait_until([&] { return states().size() >= 4; }));
    EXPECT_EQ(states(), (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released,
                                                     ShortcutState::Pressed, ShortcutState::Released}));
    XCloseDisplay(hands);
    (void)m_registrar->unregister(combo, ShortcutOwner::SlotKey);
}

TEST_F(X11Shortcuts, KeysAnotherClientHoldsAreReportedTaken) {
    OtherClient other(m_session->display());
    ASSERT_TRUE(other.grab(kKeyT));
    host.always("hotkeys", Json::parse(R"([{"action":"stackNext","fallback":"ctrl+alt+t"},
                                           {"action":"open","fallback":"ctrl+alt+v"}])"));
    LogCapture log;
    apply_hotkeys(app);
    EXPECT_EQ(host.calls_of("setHotkeysActive").back().params, Json::parse(R"({"active":[
        {"action":"stackNext","combo":null,"problem":"taken"},
        {"action":"open","combo":"ctrl+alt+v","problem":null}]})"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[hotkeys] ctrl+alt+t: another program holds ctrl+alt+t"});
    // The refused shortcut left no partial grab behind.
    other.ungrab(kKeyT);
    EXPECT_FALSE(other.held_by_app(kKeyT));
}

TEST_F(X11Shortcuts, PauseReleasesEveryGrabAndResumeTakesThemAgain) {
    host.always("hotkeys", Json::parse(R"([{"action":"open","fallback":"ctrl+alt+v"},
                                           {"action":"undo","fallback":"ctrl+alt+z"}])"));
    apply_hotkeys(app);
    OtherClient other(m_session->display());
    ASSERT_TRUE(other.held_by_app(kKeyV));
    ASSERT_TRUE(other.held_by_app(kKeyZ));

    pause_hotkeys(app, true);
    EXPECT_TRUE(wait_until([&] { return !other.held_by_app(kKeyV) && !other.held_by_app(kKeyZ); }));
    EXPECT_EQ(host.calls_of("setHotkeysActive").size(), 1u);  // no report while paused

    pause_hotkeys(app, false);
    // The pausing run may still be between letting the keys go and reading
    // the flag when it is cleared; it then takes the keys and reports too.
    EXPECT_TRUE(wait_until([&] { return host.calls_of("setHotkeysActive").size() >= 2; }));
    // The grabs are taken again on the shortcut thread, and the report may
    // come first. A probe that grabs a key itself would, for that moment,
    // make the app's own grab fail as taken: the keys are pressed instead,
    // until both run their actions.
    EXPECT_TRUE(wait_until([&] {
        if (toggles() >= 1 && restores() >= 1) return true;
        (void)xdotool({toggles() == 0 ? "ctrl+alt+v" : "ctrl+alt+z"});
        return false;
    }));
}

TEST_F(X11Shortcuts, CtrlAltLettersAndDigitsDoNotClashOnTheServersKeymap) {
    for (uint32_t key : {uint32_t('V'), uint32_t('Q'), uint32_t('1'), uint32_t('9')}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(m_layout->translate_ctrl_alt(key, false).kind, KeyTranslation::Kind::Nothing);
        EXPECT_EQ(m_layout->translate_ctrl_alt(key, true).kind, KeyTranslation::Kind::Nothing);
    }
    const uint32_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_FALSE(altgr_clash(app, digits, false));
}

// Compiled keymaps: a German layout, whose AltGr types @ on Q, and a keymap in
// which Ctrl+Alt itself selects another level.
TEST(X11KeyboardLayoutRule, OnlyLevelsThatCtrlAltSelectCount) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    ASSERT_NE(context, nullptr);
    xkb_rule_names names{"evdev", "pc105", "de", "", ""};
    xkb_keymap* german = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(X11KeyboardLayout::translate_in_keymap(german, 0, 'Q', false).kind, KeyTranslation::Kind::Nothing);
    EXPECT_EQ(X11KeyboardLayout::translate_in_keymap(german, 0, '2', true).kind, KeyTranslation::Kind::Nothing);
    xkb_keymap_unref(german);

    const char* ctrl_alt_levels = R"(xkb_keymap {
      xkb_keycodes { minimum = 8; maximum = 255; <AD01> = 24; <AD02> = 25; <AD03> = 26; <AE01> = 10; };
      xkb_types {
        type "ONE_LEVEL" { modifiers = none; level_name[Level1] = "Any"; };
        type "CTRL_ALT" { modifiers = Control+Mod1; map[Control+Mod1] = Level2;
                          level_name[Level1] = "Base"; level_name[Level2] = "Ctrl+Alt"; };
      };
      xkb_compat { };
      xkb_symbols {
        key <AD01> { type = "CTRL_ALT", [ q, at ] };
        key <AD02> { type = "CTRL_ALT", [ w, dead_acute ] };
        key <AD03> { type = "CTRL_ALT", [ e, Escape ] };
        key <AE01> { [ 1 ] };
      };
    };)";
    xkb_keymap* custom =
        xkb_keymap_new_from_string(context, ctrl_alt_levels, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(custom, nullptr);
    struct {
        uint32_t key;
        KeyTranslation::Kind kind;
        char32_t character;
    } specs[] = {
        {'Q', KeyTranslation::Kind::Character, U'@'},
        {'W', KeyTranslation::Kind::DeadKey, 0},
        {'E', KeyTranslation::Kind::Character, 0x1B},  // a control character: no clash by the rule
        {'1', KeyTranslation::Kind::Nothing, 0},
        {'Z', KeyTranslation::Kind::Nothing, 0},       // not on this keyboard
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(static_cast<char>(spec.key));
        KeyTranslation t = X11KeyboardLayout::translate_in_keymap(custom, 0, spec.key, false);
        EXPECT_EQ(t.kind, spec.kind);
        EXPECT_EQ(t.character, spec.character);
    }
    xkb_keymap_unref(custom);
    xkb_context_unref(context);
}

}  // namespace
}  // namespace qf::test
