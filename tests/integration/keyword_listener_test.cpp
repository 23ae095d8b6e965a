// SPDX-License-Identifier: MIT
// The keyword listener on X11: what a key press reports on compiled keymaps
// (US, German with AltGr, Russian as the second group) run through the
// classifier; raw key events from a real X server, synthesized keys told
// apart, and a layout switch taken at once; and the listener's switch
// leaving exactly one listener thread however often it is thrown.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <mutex>

#include "fakes/fake_host.h"
#include "integration/support/process.h"
#include "integration/support/wait.h"
#include "integration/support/x_session.h"
#include "keys/expansion.h"
#include "platform/linux/posix/posix_threads.h"
#include "platform/linux/x11/x11_keyboard_hook.h"

// X headers last: their macros clash with names above.
#include <xkbcommon/xkbcommon.h>

namespace qf::test {
namespace {

using namespace std::chrono_literals;

// Keycodes of the evdev keymaps (Xvfb's too).
constexpr uint32_t kKeyE = 26;       // <AD03>
constexpr uint32_t kKeyF = 41;       // <AC04>; "а" on the Russian layout
constexpr uint32_t kKeySemicolon = 47;
constexpr uint32_t kKeyGrave = 49;   // <TLDE>; a dead circumflex on the German layout
constexpr uint32_t kKeyTab = 23;
constexpr uint32_t kKeyReturn = 36;
constexpr uint32_t kKeySpace = 65;
constexpr uint32_t kKeyBackspace = 22;
constexpr uint32_t kKeyLeftShift = 50;
constexpr uint32_t kKeyRightAlt = 108;  // Alt_R on "us", AltGr on "de"
constexpr uint32_t kKeyCapsLock = 66;
constexpr uint32_t kKeyLeft = 113;
constexpr uint32_t kKeyF5 = 71;
constexpr uint32_t kKeyKeypad1 = 87;

// Real modifier bits of the evdev keymaps.
constexpr uint32_t kShift = 1u << 0;
constexpr uint32_t kLock = 1u << 1;
constexpr uint32_t kControl = 1u << 2;
constexpr uint32_t kMod1 = 1u << 3;  // Alt
constexpr uint32_t kMod2 = 1u << 4;  // Num Lock
constexpr uint32_t kMod4 = 1u << 6;  // Super
constexpr uint32_t kMod5 = 1u << 7;  // AltGr (the third level)

TEST(KeyboardHookKeymaps, PressesOnNamedLayoutsClassifyAsTheRulesSay) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    ASSERT_NE(context, nullptr);
    struct {
        const char* name;
        const char* layouts;
        uint32_t group;
        uint32_t held;    // depressed modifiers
        uint32_t locked;  // Caps Lock, Num Lock
        uint32_t keycode;
        std::optional<KeyEvent> event;
    } specs[] = {
        {"e", "us", 0, 0, 0, kKeyE, KeyEvent::typed(U'e')},
        {"Shift+E", "us", 0, kShift, 0, kKeyE, KeyEvent::typed(U'E')},
        {"E with Caps Lock on", "us", 0, 0, kLock, kKeyE, KeyEvent::typed(U'E')},
        {"Ctrl+E", "us", 0, kControl, 0, kKeyE, KeyEvent::reset()},
        {"Alt+E", "us", 0, kMod1, 0, kKeyE, KeyEvent::reset()},
        {"Super+E", "us", 0, kMod4, 0, kKeyE, KeyEvent::reset()},
        {"semicolon", "us", 0, 0, 0, kKeySemicolon, KeyEvent::typed(U';')},
        {"Tab", "us", 0, 0, 0, kKeyTab, KeyEvent::boundary(Delimiter::Tab)},
        {"Shift+Tab", "us", 0, kShift, 0, kKeyTab, KeyEvent::boundary(Delimiter::Tab)},
        {"Ctrl+Enter", "us", 0, kControl, 0, kKeyReturn, KeyEvent::boundary(Delimiter::Enter)},
        {"Space", "us", 0, 0, 0, kKeySpace, KeyEvent::boundary(Delimiter::Space)},
        {"Shift+Space", "us", 0, kShift, 0, kKeySpace, KeyEvent::boundary(Delimiter::Space)},
        {"Ctrl+Space", "us", 0, kControl, 0, kKeySpace, KeyEvent::reset()},
        {"Ctrl+Backspace", "us", 0, kControl, 0, kKeyBackspace, KeyEvent::reset()},
        {"Shift+Left", "us", 0, kShift, 0, kKeyLeft, KeyEvent::reset()},
        {"Shift alone", "us", 0, 0, 0, kKeyLeftShift, std::nullopt},
        {"Shift pressed while Ctrl is held", "us", 0, kControl, 0, kKeyLeftShift, std::nullopt},
        {"Caps Lock", "us", 0, 0, 0, kKeyCapsLock, std::nullopt},
        {"right Alt", "us", 0, 0, 0, kKeyRightAlt, std::nullopt},
        {"F5", "us", 0, 0, 0, kKeyF5, std::nullopt},
        {"keypad 1 with Num Lock", "us", 0, 0, kMod2, kKeyKeypad1, KeyEvent::typed(U'1')},
        {"keypad End without it", "us", 0, 0, 0, kKeyKeypad1, KeyEvent::reset()},
        {"AltGr+E types the euro sign", "de", 0, kMod5, 0, kKeyE, KeyEvent::typed(U'€')},
        {"Ctrl with left Alt and E", "de", 0, kControl | kMod1, 0, kKeyE, KeyEvent::reset()},
        {"AltGr alone", "de", 0, 0, 0, kKeyRightAlt, std::nullopt},
        {"a dead key", "de", 0, 0, 0, kKeyGrave, std::nullopt},
        {"a Cyrillic letter in the second group", "us,ru", 1, 0, 0, kKeyF, KeyEvent::typed(U'а')},
        {"and its capital", "us,ru", 1, kShift, 0, kKeyF, KeyEvent::typed(U'А')},
        {"the same key in the first group", "us,ru", 0, 0, 0, kKeyF, KeyEvent::typed(U'f')},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        xkb_rule_names names{"evdev", "pc105", spec.layouts, "", ""};
        xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        ASSERT_NE(keymap, nullptr);
        xkb_state* state = xkb_state_new(keymap);
        xkb_state_update_mask(state, spec.held, 0, spec.locked, 0, 0, spec.group);
        const KeyDown key = X11KeyboardHook::describe_key(state, spec.keycode);
        EXPECT_FALSE(key.synthetic);
        EXPECT_EQ(classify_key_down(key), spec.event);
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
}

// Key presses a hook reported, as the classifier reads them.
class Recorder {
public:
    KeyboardHook::OnKeyDown handler() {
        return [this](const KeyDown& key) {
            std::lock_guard lock(m_mutex);
            m_keys.push_back(key);
            return KeyAction::Pass;
        };
    }
    std::vector<KeyDown> keys() const {
        std::lock_guard lock(m_mutex);
        return m_keys;
    }
    // The characters typed, in order ("\n" for a boundary, "\b" for a reset).
    std::u32string typed(bool synthetic_too) const {
        std::u32string out;
        for (const KeyDown& key : keys()) {
            if (key.synthetic && !synthetic_too) continue;
            auto event = classify_key_down(key);
            if (!event) continue;
            out += event->kind == KeyEvent::Kind::Char ? event->character
                   : event->kind == KeyEvent::Kind::Boundary ? U'\n' : U'\b';
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<KeyDown> m_keys;
};

class RealKeyboardHook : public ::testing::Test {
protected:
    void SetUp() override {
        XSessionOptions options;
        options.key_repeat = false;
        auto session = XSession::start(options);
        ASSERT_TRUE(session.ok()) << session.error();
        m_session = std::move(session.value());
    }
    RunOutcome run(std::vector<std::string> argv) {
        RunOptions options;
        options.env = m_session->environment();
        options.limit = 20s;
        return run_program(argv, options);
    }
    std::unique_ptr<XSession> m_session;
};

TEST_F(RealKeyboardHook, ReportsEveryKeyPressWithXTestKeysMarkedSynthetic) {
    X11KeyboardHook hook({m_session->display(), false});
    Recorder recorder;
    auto listening = hook.listen(recorder.handler());
    ASSERT_TRUE(listening.ok()) << listening.error();
    ASSERT_EQ(run({"xdotool", "type", "--delay", "15", "Ab; x"}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return recorder.typed(true) == U"Ab;\nx"; }, 30s))
        << recorder.keys().size() << " presses";
    for (const KeyDown& key : recorder.keys()) EXPECT_TRUE(key.synthetic);
    EXPECT_EQ(recorder.typed(false), U"");
    // Key releases are never reported: one report per press (Shift included).
    EXPECT_EQ(recorder.keys().size(), 6u);
}

TEST_F(RealKeyboardHook, ALayoutSwitchCountsAtOnce) {
    X11KeyboardHook hook({m_session->display(), true});
    Recorder recorder;
    auto listening = hook.listen(recorder.handler());
    ASSERT_TRUE(listening.ok()) << listening.error();
    ASSERT_EQ(run({"xdotool", "key", "--delay", "15", "f"}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return recorder.typed(true) == U"f"; }, 30s));
    ASSERT_EQ(run({"setxkbmap", "ru"}).exit_code, 0);
    // The key of "f" now types "а"; with the old keymap it would still read "f".
    ASSERT_EQ(run({"xdotool", "key", "--delay", "15", "Cyrillic_a"}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return recorder.typed(true) == U"fа"; }, 30s)) << recorder.keys().size() << " presses";
    EXPECT_FALSE(recorder.keys().back().synthetic);
}

// Threads of this process with the given name.
int threads_named(const std::string& name) {
    int n = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++n;
    }
    closedir(tasks);
    return n;
}

TEST_F(RealKeyboardHook, SwitchingOffAndOnTwiceLeavesOneListenerThread) {
    X11KeyboardHook hook({m_session->display(), true});
    FakeHost host;
    host.always("keywords", Json::parse(R"([["s1","qz",false]])"));
    host.always("expandKeyword", Json{{"text", ""}, {"fields", false}});
    PosixThreads threads(0);
    auto app = std::make_shared<App>();
    app->host = &host;
    app->platform.keyboard_hook = &hook;
    app->platform.threads = &threads;

    // A joined thread leaves the process's task list a moment after the
    // join returns: the counts are waited for, not read once.
    const auto keys_threads_become = [](int n) { return eventually([n] { return threads_named("qf-keys") == n; }, 30s); };
    start_keyword_listener(app, true);
    for (int i = 0; i < 2; ++i) {
        start_keyword_listener(app, false);
        EXPECT_TRUE(keys_threads_become(0));
        start_keyword_listener(app, true);
        EXPECT_TRUE(keys_threads_become(1));
    }
    // The old workers end once their channels close; one stays.
    EXPECT_TRUE(eventually([] { return threads_named("qf-expansion") == 1; }, 30s));
    EXPECT_EQ(host.calls_of("keywords").size(), 3u);

    // The one listener still hears the keys, and its worker acts on them once.
    ASSERT_EQ(run({"xdotool", "type", "--delay", "15", "qz"}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return host.calls_of("expandKeyword").size() == 1; }, 30s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.calls_of("expandKeyword").size(), 1u);

    start_keyword_listener(app, false);
    EXPECT_TRUE(keys_threads_become(0));
    EXPECT_TRUE(eventually([] { return threads_named("qf-expansion") == 0; }, 30s));
}

}  // namespace
}  // namespace qf::test
