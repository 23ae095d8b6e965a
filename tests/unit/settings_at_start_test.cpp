// SPDX-License-Identifier: MIT
#include "app/settings_at_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_host.h"
#include "fakes/fake_keyboard_hook.h"
#include "fakes/fake_system_transparency.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_web_shell.h"
#include "fakes/fake_window_backdrop.h"
#include "fakes/log_capture.h"
#include "keys/expansion.h"
#include "windows/drawer.h"
#include "windows/palette.h"

namespace qf {
namespace {

// The drawer's web shell, writing into the test's list what the settings do
// to the windows: hiding the drawer from captures, posting the glass (the
// only work the settings post) and building the Quick Palette.
class RecordingShell final : public FakeWebShell {
public:
    // Holds the list by reference, so the list has to outlive the shell.
    explicit RecordingShell(std::vector<std::string>& calls) : m_calls(calls) {}

    void post(std::function<void()> fn) override {
        // Written when the work is queued, not when it runs: the list shows the place of the glass
        // in the order, while its effect on the page waits for run_posted().
        m_calls.push_back("glass on");
        FakeWebShell::post(std::move(fn));
    }
    Result<void> set_content_protected(std::string_view label, bool on) override {
        m_calls.push_back(std::string("protect ") + (on ? "on" : "off"));
        // Forwarding keeps the fake window's content_protected flag in step, which the tests read
        // besides the list.
        return FakeWebShell::set_content_protected(label, on);
    }
    Result<void> create_window(const WindowSpec& spec) override {
        // Other labels are left out, so the drawer window made in SetUp does not put an entry in
        // the list.
        if (spec.label == kPaletteLabel) m_calls.push_back("palette on");
        return FakeWebShell::create_window(spec);
    }

private:
    std::vector<std::string>& m_calls;
};

// The host, writing into the test's list the requests that show the keys
// applied: the slot keys' report with their scheme, and the keyword list
// the listener loads as it starts.
class RecordingHost final : public HostCaller {
public:
    RecordingHost(FakeHost& inner, std::vector<std::string>& calls) : m_inner(inner), m_calls(calls) {}

    Result<Json> call(std::string_view method, Json params) override {
        // Reading the mode with at() and get() throws when it is missing or not a text, so a
        // report without its scheme cannot pass unnoticed.
        if (method == "setSlotKeysActive") m_calls.push_back("slot keys " + params.at("mode").get<std::string>());
        if (method == "keywords") m_calls.push_back("keywords on");
        // The inner fake still gives the scripted answers and keeps its own record of calls, which
        // the tests query through host.
        return m_inner.call(method, std::move(params));
    }

private:
    FakeHost& m_inner;
    std::vector<std::string>& m_calls;
};

// Records what the settings thread did, in order.
class SettingsAtStart : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>();
        app->platform.threads = &threads;
        // The app talks to the recording wrapper, while the tests script and inspect the fake
        // behind it.
        app->host = &recording;
        web.install(app->platform);
        app->platform.keyboard_hook = &hook;
        app->platform.global_shortcuts = &registrar;
        app->platform.window_backdrop = &backdrop;
        WindowSpec picker;
        picker.label = std::string(kPickerLabel);
        // The drawer's window has to exist before the settings are applied, since a test looks up
        // its content_protected flag afterwards.
        ASSERT_TRUE(web.create_window(picker).ok());
        // Standing answers for the requests that a run may make; the settings record is left out
        // because each test scripts its own.
        host.always("hotkeys", Json::array());
        host.always("setHotkeysActive", nullptr);
        host.always("setSlotKeysActive", nullptr);
        host.always("keywords", Json::array());
    }
    void TearDown() override {
        // The order matters: stopping the listener closes the hook's channel, and only then can
        // the worker left in the fake threads come to its end when run_all() runs it.
        start_keyword_listener(app, false);
        web.run_posted();  // posted work holds the app too
        // The listener's worker ends at once: its channel closed with the hook.
        threads.run_all();
        // Only the fixture's own handle may remain. A higher count means that a queued closure or
        // a worker still holds the app.
        EXPECT_EQ(app.use_count(), 1);
    }

    // Runs the thread body against `record`; `default_on` answers the system
    // look's glass default and counts how often it was asked.
    void run(const Json& record, bool default_on = false) {
        host.answer("settings", record);
        apply_settings_with(app, [&] {
            ++default_asked;
            return default_on;
        });
    }

    // Declared before the two recorders that refer to it, so it is built before them and destroyed
    // after them.
    std::vector<std::string> calls;
    FakeHost host;
    RecordingHost recording{host, calls};
    RecordingShell web{calls};
    FakeKeyboardHook hook;
    FakeGlobalShortcuts registrar;
    FakeWindowBackdrop backdrop;
    FakeThreads threads;
    AppHandle app;
    // Adds up over runs, so a test that runs several records sets it back to zero itself.
    int default_asked = 0;
};

TEST_F(SettingsAtStart, AppliesTheKeysInOrderAfterTheShortcuts) {
    run({{"slotKeys", "ctrlShift"},
         {"autoExpandEnabled", true},
         {"hideWhileScreenSharing", true},
         {"glassMode", true},
         {"drawerHeightFraction", 0.5},
         {"quickPalette", true}});
    // The whole list is compared, so an extra, missing or swapped step fails the test as well as a
    // wrong one.
    EXPECT_EQ(calls, (std::vector<std::string>{"slot keys ctrlShift", "keywords on", "protect on", "glass on",
                                               "palette on"}));
    EXPECT_TRUE(web.window(std::string(kPickerLabel))->content_protected);
    // Nothing has reached the page until now: the posted work is what emits the glass event, and
    // exactly one piece was posted.
    ASSERT_EQ(web.run_posted(), 1u);  // the glass comes on in the drawer
    ASSERT_EQ(web.emitted().size(), 1u);
    EXPECT_EQ(web.emitted()[0].event, "glass");
    EXPECT_EQ(web.emitted()[0].payload.at("on"), true);
    EXPECT_TRUE(web.window_exists(kPaletteLabel));
    EXPECT_EQ(hook.running(), 1);  // the keyword listener runs
    const auto methods = host.calls();
    ASSERT_GE(methods.size(), 2u);
    // The shortcuts are asked for even before the settings record, so they do not depend on the
    // host answering it.
    EXPECT_EQ(methods.front().method, "hotkeys");  // the shortcuts come first
    EXPECT_EQ(host.calls_of("settings").at(0).params, Json::object());
    EXPECT_DOUBLE_EQ(drawer_fraction(*app), 0.5);
    // A glassMode of true settles the question, so the system look's default is never consulted.
    EXPECT_EQ(default_asked, 0);
}

TEST_F(SettingsAtStart, SilentHostStillRegistersShortcutsAndSlotKeysOnly) {
    LogCapture log;
    // With no record at all, the default passed in below says true and still no "glass on" is
    // recorded: the system look counts only when a record turns it on.
    host.fail("settings", "The host did not answer settings");
    apply_settings_with(app, [] { return true; });
    EXPECT_EQ(host.calls_of("hotkeys").size(), 1u);
    // The slot keys fall back to ctrlAlt, while the keyword listener, capture protection, glass
    // and palette stay untouched.
    EXPECT_EQ(calls, std::vector<std::string>{"slot keys ctrlAlt"});
    EXPECT_DOUBLE_EQ(drawer_fraction(*app), 0.62);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SettingsAtStart, ValuesOfOtherTypesCountAsUnset) {
    // A value is not converted: the number 1 is no true, the text "true" is no boolean and the
    // text "0.5" is no fraction. The slot keys fall back to ctrlAlt and the drawer to 0.62, as if
    // the keys were absent.
    run({{"slotKeys", 1},
         {"autoExpandEnabled", "true"},
         {"hideWhileScreenSharing", 1},
         {"glassMode", false},
         {"systemLook", true},
         {"drawerHeightFraction", "0.5"},
         {"quickPalette", false}});
    EXPECT_EQ(calls, std::vector<std::string>{"slot keys ctrlAlt"});
    EXPECT_DOUBLE_EQ(drawer_fraction(*app), 0.62);
    EXPECT_EQ(default_asked, 0);  // glassMode false: the system look is not asked
}

TEST_F(SettingsAtStart, SystemLookDecidesTheGlassOnlyWhenGlassModeIsUnset) {
    // Each row gives the record, what the system default would answer, whether glass is expected,
    // and how often the default may be asked. A null glassMode behaves like an absent one.
    struct Row {
        const char* name;
        Json record;
        bool default_on;
        bool glass;
        int asked;
    } rows[] = {
        {"glass mode true, no system look", {{"glassMode", true}, {"systemLook", false}}, false, true, 0},
        {"null glass mode, system look, default on", {{"glassMode", nullptr}, {"systemLook", true}}, true, true, 1},
        {"unset glass mode, system look, default off", {{"systemLook", true}}, false, false, 1},
        {"unset glass mode, no system look", {{"systemLook", false}}, true, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so entries and counts from the row before would otherwise be
        // taken for this one's.
        calls.clear();
        default_asked = 0;
        run(row.record, row.default_on);
        // Searched for rather than compared as a whole list, because every run also records its
        // slot keys.
        const bool glass = std::find(calls.begin(), calls.end(), "glass on") != calls.end();
        EXPECT_EQ(glass, row.glass);
        EXPECT_EQ(default_asked, row.asked);
    }
}

TEST_F(SettingsAtStart, DrawerFractionIsClampedAndNonFiniteFallsBack) {
    // The limits are 0.3 and 0.95: 1 comes down to 0.95, 0 and -5 come up to 0.3, and 0.5 passes
    // unchanged. Infinity is not clamped to the upper limit but gives the fallback 0.62. The whole
    // numbers show that JSON integers count as numbers too.
    struct Row {
        Json value;
        double fraction;
    } rows[] = {{1, 0.95}, {0, 0.3}, {-5, 0.3}, {0.5, 0.5}, {Json(std::numeric_limits<double>::infinity()), 0.62}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.dump());
        // 0.7 is no row's expected result, so a run that left the fraction alone would fail.
        set_drawer_fraction(*app, 0.7);
        run({{"drawerHeightFraction", row.value}});
        EXPECT_DOUBLE_EQ(drawer_fraction(*app), row.fraction);
    }
}

// The thread as set-up starts it: the system look's default comes from the
// platform's registry values, read only when glassMode leaves it open.
TEST_F(SettingsAtStart, SystemLookReadsTheRegistryValuesOnlyWhenAsked) {
    // An empty optional stands for a registry value that is not there. The build texts are made
    // with an explicit length of 6, five digits and the closing NUL, because a plain literal would
    // stop at the NUL and lose it.
    struct Row {
        const char* name;
        Json record;
        std::optional<std::u16string> build;
        std::optional<uint32_t> transparency;
        bool glass;
        size_t reads;
    } rows[] = {
        {"null glass mode, 22621, no transparency value", {{"glassMode", nullptr}, {"systemLook", true}},
         std::u16string(u"22621\0", 6), std::nullopt, true, 2},
        {"null glass mode, transparency off", {{"glassMode", nullptr}, {"systemLook", true}},
         std::u16string(u"22621\0", 6), 0u, false, 2},
        {"build 22000", {{"systemLook", true}}, std::u16string(u"22000\0", 6), 1u, false, 2},
        {"no registry (Linux)", {{"systemLook", true}}, std::nullopt, std::nullopt, false, 2},
        {"glass mode false", {{"glassMode", false}, {"systemLook", true}}, std::u16string(u"22621\0", 6), 1u, false, 0},
        {"glass mode true", {{"glassMode", true}, {"systemLook", false}}, std::nullopt, std::nullopt, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeSystemTransparency registry;
        registry.build = row.build;
        registry.transparency = row.transparency;
        // The registry lives for one row only, so the pointer is cleared at the end of the loop
        // body before the object goes.
        app->platform.system_transparency = &registry;
        calls.clear();
        host.answer("settings", row.record);
        // The entry point without an injected default, so the answer has to come from the registry
        // fake.
        apply_settings(app);
        const bool glass = std::find(calls.begin(), calls.end(), "glass on") != calls.end();
        EXPECT_EQ(glass, row.glass);
        // Two reads whenever the default is needed, even for build 22000 or with neither value
        // present, and none when glassMode is a boolean.
        EXPECT_EQ(registry.reads.size(), row.reads);
        app->platform.system_transparency = nullptr;
    }
}

}  // namespace
}  // namespace qf
