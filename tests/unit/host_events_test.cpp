// SPDX-License-Identifier: MIT
// The app's reactions to host events, seen where they land: the host asked
// again, the tray's submenus, the drawer's window and backdrop, notice
// cards, the keyboard hook and the picture-text worker's flag; and which of
// them keep the reader's thread free.
#include "app/host_events.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/l10n.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_host.h"
#include "fakes/fake_keyboard_hook.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_tray.h"
#include "fakes/fake_window_backdrop.h"
#include "notice_shell.h"
#include "tray/tray_menu.h"
#include "windows/drawer.h"
#include "keys/expansion.h"
#include "pictures/picture_text.h"
#include "windows/palette.h"

namespace qf {
namespace {

using Strings = std::vector<std::string>;

// The keyword listener's worker reads keys until the listener stops.
constexpr std::string_view kListenerWorker = "expansion worker";

// Everything the reactions reach, in one block the app handle shares: a
// reaction's queued thread keeps it alive.
struct Rig {
    FakeThreads threads;
    FakeClock clock;
    NoticeWebShell web;
    FakeTray tray;
    FakeHost answers;
    FakeKeyboardHook hook;
    FakeWindowBackdrop backdrop;
    App app;
};

class HostEvents : public ::testing::Test {
protected:
    void SetUp() override {
        replace_translation_table({});
        app->platform.clock = &rig->clock;
        app->platform.threads = &rig->threads;
        web.install(app->platform);
        app->platform.tray = &rig->tray;
        app->platform.keyboard_hook = &rig->hook;
        app->platform.window_backdrop = &rig->backdrop;
        app->host = &rig->answers;
        for (const char* method : {"settings", "stack", "slots"}) answers.always(method, Json::object());
        answers.always("hotkeys", Json::array());
        answers.always("setHotkeysActive", nullptr);
        answers.always("setSlotKeysActive", nullptr);
        answers.always("keywords", Json::array());
        WindowSpec picker;
        picker.label = std::string(kPickerLabel);
        picker.visible = false;
        (void)web.create_window(picker);
        ASSERT_TRUE(build_tray(app, std::nullopt).ok());
    }

    void TearDown() override {
        // The listener's worker ends once the listener stopped; notice cards
        // wait on the fake clock, which jumps.
        start_keyword_listener(app, false);
        threads.run_all();
        EXPECT_EQ(app.use_count(), 2);
        replace_translation_table({});
    }

    void react(const char* line) { react_to_host_event(app, HostEvent{*json_parse(line)}); }

    Strings methods_since(size_t before) {
        Strings out;
        const auto calls = answers.calls();
        for (size_t i = before; i < calls.size(); ++i) out.push_back(calls[i].method);
        return out;
    }

    std::shared_ptr<Rig> rig = std::make_shared<Rig>();
    AppHandle app{rig, &rig->app};
    NoticeWebShell& web = rig->web;
    FakeHost& answers = rig->answers;
    FakeThreads& threads = rig->threads;
};

TEST_F(HostEvents, ReactionsThatAskTheHostRunOffTheReadersThread) {
    const Strings refresh = {"settings", "stack", "slots"};
    struct Row {
        const char* line;
        Strings methods;  // asked of the host, in order
    } rows[] = {
        {R"({"event":"pauseChanged","paused":true})", refresh},
        {R"({"event":"stackChanged"})", refresh},
        {R"({"event":"slotsChanged"})", refresh},
        {R"({"event":"hotkeysChanged"})", {"hotkeys", "setHotkeysActive", "settings", "stack", "slots"}},
        {R"({"event":"slotKeysChanged","mode":"ctrlShift"})", {"setSlotKeysActive", "settings", "stack", "slots"}},
        {R"({"event":"keywordsChanged"})", {"keywords"}},
        {R"({"event":"expansionChanged","on":true})", {"keywords"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const size_t before = answers.calls().size();
        react(row.line);
        EXPECT_EQ(answers.calls().size(), before) << "asked on the reader's thread";
        EXPECT_GE(threads.run_all_but(kListenerWorker), 1u);
        EXPECT_EQ(methods_since(before), row.methods);
    }
    // What the host was asked changed what the app does.
    EXPECT_EQ(rig->tray.item("pause")->children.front().id, "pause:on");
    EXPECT_EQ(answers.calls_of("setSlotKeysActive").back().params.at("mode"), "ctrlShift");
    EXPECT_EQ(rig->hook.listen_calls(), 1);
}

TEST_F(HostEvents, SlotKeysWithoutAModeTakeTheDefaultScheme) {
    react(R"({"event":"slotKeysChanged","mode":3})");
    threads.run_all();
    ASSERT_EQ(answers.calls_of("slots").size(), 1u);
    EXPECT_EQ(answers.calls_of("setSlotKeysActive").at(0).params.at("mode"), "ctrlAlt");
}

TEST_F(HostEvents, ReactionsThatOnlyPostOrSignalAreDoneWhenTheReaderGoesOn) {
    // Done on the caller's thread: each effect is there as the call returns.
    react(R"({"event":"glassChanged","on":true})");
    react(R"({"event":"glassChanged","on":"true"})");
    ASSERT_EQ(web.run_posted(), 2u);
    auto emitted = web.emitted();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].event, "glass");
    EXPECT_EQ(emitted[0].payload.at("on"), true);
    EXPECT_EQ(emitted[1].payload.at("on"), false);

    react(R"({"event":"picturesAdded"})");
    {
        std::lock_guard lock(app->feature<PicturesWaiting>().mutex);
        EXPECT_TRUE(app->feature<PicturesWaiting>().waiting);
    }

    web.change_window(std::string(kPickerLabel), [](FakeWebShell::FakeWindow& w) { w.content_protected = true; });
    react(R"({"event":"screenShareChanged","on":1})");  // only true is on
    EXPECT_FALSE(web.window(std::string(kPickerLabel))->content_protected);
    react(R"({"event":"screenShareChanged","on":true})");
    EXPECT_TRUE(web.window(std::string(kPickerLabel))->content_protected);
    EXPECT_TRUE(answers.calls().empty());
}

TEST_F(HostEvents, CodeArmedShowsItsNoticeAndThePaletteFollowsItsSwitch) {
    replace_translation_table({{"Code captured. It burns after one paste", "Code pris, brûle après un collage"}});
    react(R"({"event":"codeArmed"})");
    threads.run_all();
    EXPECT_EQ(web.notices(), Strings{"Code pris, brûle après un collage"});

    ASSERT_TRUE(web.create_window(palette_window_spec()).ok());
    ASSERT_TRUE(rig->tray.set_checked("palette", true).ok());
    react(R"({"event":"quickPaletteChanged","on":false})");
    threads.run_all();
    EXPECT_FALSE(web.window_exists(kPaletteLabel));
    EXPECT_FALSE(rig->tray.item("palette")->checked);
    EXPECT_TRUE(answers.calls().empty());
}

TEST_F(HostEvents, OtherEventsDoNothing) {
    const char* lines[] = {
        R"({"event":"clipsChanged","ids":["a"]})",
        R"({"event":"GlassChanged","on":true})",  // names compare exactly
        R"({"event":"glassChanged ","on":true})",
        R"({"event":5})",
    };
    const auto tray_before = rig->tray.log();
    for (const char* line : lines) react(line);
    EXPECT_TRUE(threads.started().empty());
    // A last known event's reaction is all the host is asked.
    react(R"({"event":"keywordsChanged"})");
    threads.run_all();
    EXPECT_EQ(methods_since(0), Strings{"keywords"});
    EXPECT_EQ(web.run_posted(), 0u);
    EXPECT_TRUE(web.emitted().empty());
    EXPECT_TRUE(web.notices().empty());
    EXPECT_EQ(rig->tray.log(), tray_before);
    EXPECT_FALSE(web.window(std::string(kPickerLabel))->content_protected);
}

}  // namespace
}  // namespace qf
