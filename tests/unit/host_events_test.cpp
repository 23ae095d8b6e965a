// SPDX-License-Identifier: MIT
// The app's reactions to host events, seen where they land: the host asked
// again, the tray's submenus, the drawer's window and backdrop, notice
// cards, the keyboard hook and the picture-text worker's flag; and which of
// them keep the reader's thread free.
#include "app/host_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/l10n.h"
#include "fakes/detached_threads.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_host.h"
#include "fakes/fake_keyboard_hook.h"
#include "fakes/fake_tray.h"
#include "fakes/fake_window_backdrop.h"
#include "notice_shell.h"
#include "tray/tray_menu.h"
#include "windows/drawer.h"
#include "keys/expansion.h"
#include "windows/palette.h"

namespace qf {
namespace {

using Strings = std::vector<std::string>;

// Polls `done` in real time for at most a few seconds, for work on other threads.
template <class Pred>
bool eventually(Pred done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The fake host, noting which thread made each call.
class ThreadNotingHost final : public HostCaller {
public:
    explicit ThreadNotingHost(FakeHost& inner) : m_inner(inner) {}

    Result<Json> call(std::string_view method, Json params) override {
        {
            std::lock_guard lock(m_mutex);
            m_threads.push_back(std::this_thread::get_id());
        }
        return m_inner.call(method, std::move(params));
    }

    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    FakeHost& m_inner;
    mutable std::mutex m_mutex;
    std::vector<std::thread::id> m_threads;
};

// Everything the reactions reach, in one block the app handle shares: a
// reaction's thread keeps it alive while it runs.
struct Rig {
    FakeClock clock;
    NoticeWebShell web;
    FakeTray tray;
    FakeHost answers;
    ThreadNotingHost host{answers};
    FakeKeyboardHook hook;
    FakeWindowBackdrop backdrop;
    App app;
};

class HostEvents : public ::testing::Test {
protected:
    void SetUp() override {
        replace_translation_table({});
        app->platform.clock = &rig->clock;
        app->platform.threads = &detached_threads();
        app->platform.web_shell = &web;
        app->platform.tray = &rig->tray;
        app->platform.keyboard_hook = &rig->hook;
        app->platform.window_backdrop = &rig->backdrop;
        app->host = &rig->host;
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
        start_keyword_listener(app, false);
        // Notice cards sleep on the fake clock: move it on until every
        // reaction's thread has let the app go.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (app.use_count() > 2 && std::chrono::steady_clock::now() < give_up) {
            rig->clock.advance(std::chrono::hours(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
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
        ASSERT_TRUE(eventually([&] { return answers.calls().size() >= before + row.methods.size(); }));
        EXPECT_EQ(methods_since(before), row.methods);
        for (size_t i = before; i < rig->host.threads().size(); ++i)
            EXPECT_NE(rig->host.threads()[i], std::this_thread::get_id());
    }
    // What the host was asked changed what the app does.
    EXPECT_EQ(rig->tray.item("pause")->children.front().id, "pause:on");
    EXPECT_EQ(answers.calls_of("setSlotKeysActive").back().params.at("mode"), "ctrlShift");
    EXPECT_TRUE(eventually([&] { return rig->hook.listen_calls() == 1; }));
}

TEST_F(HostEvents, SlotKeysWithoutAModeTakeTheDefaultScheme) {
    react(R"({"event":"slotKeysChanged","mode":3})");
    ASSERT_TRUE(eventually([&] { return answers.calls_of("slots").size() == 1; }));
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
        std::lock_guard lock(app->pictures_waiting.mutex);
        EXPECT_TRUE(app->pictures_waiting.waiting);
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
    ASSERT_TRUE(web.wait_for_notices(1));
    EXPECT_EQ(web.notices(), Strings{"Code pris, brûle après un collage"});

    ASSERT_TRUE(web.create_window(palette_window_spec()).ok());
    ASSERT_TRUE(rig->tray.set_checked("palette", true).ok());
    react(R"({"event":"quickPaletteChanged","on":false})");
    ASSERT_TRUE(eventually([&] { return !web.window_exists(kPaletteLabel); }));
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
    // A last known event's reaction arrives alone: none of the others
    // started one late.
    react(R"({"event":"keywordsChanged"})");
    ASSERT_TRUE(eventually([&] { return !answers.calls().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(methods_since(0), Strings{"keywords"});
    EXPECT_EQ(web.run_posted(), 0u);
    EXPECT_TRUE(web.emitted().empty());
    EXPECT_TRUE(web.notices().empty());
    EXPECT_EQ(rig->tray.log(), tray_before);
    EXPECT_FALSE(web.window(std::string(kPickerLabel))->content_protected);
}

}  // namespace
}  // namespace qf
