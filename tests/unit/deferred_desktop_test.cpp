// SPDX-License-Identifier: MIT
// The stand-ins for the desktop while its library is not loaded: the main
// thread's registrations and posted work reach the real desktop in their
// order once it is brought up, other threads wait for it, the pieces the
// library makes with it are reached through it, and a failed bring-up fails
// every later call with its text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <tuple>

#include "fakes/fake_app_icons.h"
#include "fakes/fake_file_drag.h"
#include "fakes/fake_spelling.h"
#include "fakes/fake_tray.h"
#include "fakes/fake_web_shell.h"
#include "fakes/fake_window_backdrop.h"
#include "app/deferred_desktop.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

// A bring-up that hands over fakes (kept reachable for the test) and counts
// how often it ran.
struct Made {
    std::unique_ptr<FakeWebShell> shell;
    FakeWindowBackdrop backdrop;
    FakeAppIcons icons;
    FakeFileDrag drag;
    FakeSpelling spelling;
    std::atomic<int> times{0};
    std::atomic<int> trays{0};

    DeferredDesktop::BringUp bring_up() {
        return [this]() -> Result<Desktop> {
            ++times;
            shell = std::make_unique<FakeWebShell>();
            return Desktop{shell.get(), shell.get(), shell.get(), shell.get(), &backdrop, &icons, &drag, &spelling};
        };
    }
    DeferredDesktop::MakeTray make_tray() {
        return [this]() -> Result<std::unique_ptr<Tray>> {
            ++trays;
            return std::unique_ptr<Tray>(std::make_unique<FakeTray>());
        };
    }
};

WindowSpec window(const std::string& label) {
    WindowSpec spec;
    spec.label = label;
    spec.page = "index.html";
    spec.visible = false;
    return spec;
}

TEST(DeferredDesktop, RecordsTheMainThreadsRegistrationsAndHandsThemOverInOrder) {
    Made made;
    DeferredDesktop desktop(made.bring_up(), made.make_tray());
    std::vector<std::string> seen;
    desktop.pages().set_command_handler([&](const std::string&, const std::string& name, Json, CommandReply reply) {
        seen.push_back("command " + name);
        reply.resolve(nullptr);
    });
    desktop.windows().set_window_event_handler([&](const WindowEvent& event) { seen.push_back("event " + event.label); });
    ASSERT_TRUE(desktop.pages().register_scheme("qfitem", [&](const SchemeRequest& request, SchemeResponder responder) {
        seen.push_back("scheme " + request.path);
        responder.respond({404, "text/plain", "", {}});
    }).ok());
    EXPECT_FALSE(desktop.pages().register_scheme("qfitem", {}).ok());
    ASSERT_TRUE(desktop.windows().create_window(window("picker")).ok());
    EXPECT_FALSE(desktop.windows().create_window(window("picker")).ok());
    desktop.main_thread().post([&] { seen.push_back("posted first"); });
    // Posted from elsewhere before the bring-up: queued as well.
    std::thread([&] { desktop.main_thread().post([&] { seen.push_back("posted second"); }); }).join();

    // Nothing needed the real desktop yet.
    EXPECT_EQ(made.times, 0);
    EXPECT_FALSE(desktop.brought_up());
    EXPECT_TRUE(desktop.windows().window_exists("picker"));
    EXPECT_FALSE(desktop.windows().window_exists("palette"));

    // The first call that needs it brings it up, once.
    ASSERT_TRUE(desktop.windows().hide("picker").ok());
    EXPECT_EQ(made.times, 1);
    ASSERT_NE(made.shell, nullptr);
    desktop.main_thread().post([&] { seen.push_back("posted after"); });
    ASSERT_TRUE(desktop.windows().show("picker").ok());
    EXPECT_EQ(made.times, 1);

    FakeWebShell& real = *made.shell;
    EXPECT_EQ(real.calls(), (std::vector<std::string>{"create_window picker", "hide picker", "show picker"}));
    EXPECT_TRUE(real.window("picker")->visible);
    EXPECT_EQ(real.run_posted(), 3u);
    real.call_command("picker", "app_info", Json::object());
    EXPECT_TRUE(real.request_scheme("qfitem", "/a.png", [](SchemeResponse) {}));
    real.send_window_event(WindowEvent{WindowEventKind::FocusLost, "picker", {}, {}});
    EXPECT_EQ(seen, (std::vector<std::string>{"posted first", "posted second", "posted after", "command app_info",
                                              "scheme /a.png", "event picker"}));
    EXPECT_TRUE(desktop.windows().window_exists("picker"));
}

TEST(DeferredDesktop, OtherThreadsWaitUntilTheMainThreadBringsItUpButPageEventsDoNot) {
    Made made;
    DeferredDesktop desktop(made.bring_up(), made.make_tray());
    ASSERT_TRUE(desktop.windows().create_window(window("picker")).ok());

    // An event for the pages neither waits nor brings the desktop up: no
    // page is loaded yet to take it, and the host's reader sending it must
    // go on delivering replies. Nor does asking whether a window shows (none
    // can yet): keyword expansion asks it with the user's keys held.
    auto early = std::async(std::launch::async, [&] {
        return std::tuple(desktop.pages().emit_all("host-event", Json{{"n", 1}}).ok(),
                          desktop.pages().listens("picker", "host-event").value_or(true),
                          desktop.windows().is_visible("picker").value_or(true));
    });
    ASSERT_EQ(early.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(early.get(), std::tuple(false, false, false));
    auto monitors = std::async(std::launch::async, [&] { return desktop.screen().monitors().ok(); });
    auto tray = std::async(std::launch::async, [&] { return desktop.tray().is_available(); });
    // A thread that is not the main one never brings the desktop up itself.
    EXPECT_EQ(monitors.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(made.times, 0);

    ASSERT_TRUE(desktop.real().ok());
    ASSERT_EQ(monitors.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(monitors.get());
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    return desktop.pages().emit_all("host-event", Json{{"n", 2}}).ok();
                }).get());
    ASSERT_EQ(made.shell->emitted().size(), 1u);
    EXPECT_EQ(made.shell->emitted()[0].event, "host-event");
    EXPECT_EQ(made.shell->emitted()[0].payload, (Json{{"n", 2}}));
    EXPECT_EQ(made.times, 1);
    // Nor does it make the tray: that waits for the main thread's first use.
    EXPECT_EQ(tray.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(made.trays, 0);
    EXPECT_TRUE(desktop.tray().is_available());
    ASSERT_EQ(tray.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(tray.get());
    EXPECT_EQ(made.trays, 1);
}

TEST(DeferredDesktop, QuitBeforeTheBringUpReachesTheRealMainThread) {
    Made made;
    DeferredDesktop desktop(made.bring_up(), made.make_tray());
    desktop.main_thread().quit();
    EXPECT_EQ(made.times, 0);
    ASSERT_TRUE(desktop.real().ok());
    EXPECT_TRUE(made.shell->quit_called());
}

// The pieces the desktop library makes with the web shell bring it up on
// their first call and reach the real ones.
TEST(DeferredDesktop, TheLibrarysOtherPiecesBringItUpAndReachTheRealOnes) {
    Made made;
    DeferredDesktop desktop(made.bring_up(), made.make_tray());

    EXPECT_TRUE(desktop.backdrop().apply_blur("picker", Tint{}).ok());
    EXPECT_EQ(made.times, 1);
    EXPECT_FALSE(made.backdrop.calls().empty());
    EXPECT_FALSE(desktop.app_icons().icon("/usr/bin/gedit", 32).has_value());
    EXPECT_EQ(made.icons.asked().size(), 1u);
    EXPECT_TRUE(desktop.file_drag().drag("picker", "/tmp/a.png").ok());
    EXPECT_EQ(made.drag.drags.size(), 1u);
    EXPECT_EQ(desktop.spelling().checker_for("en"), nullptr);  // the fake knows no language
    EXPECT_EQ(made.spelling.asked(), std::vector<std::string>{"en"});
    EXPECT_EQ(made.times, 1);
}

TEST(DeferredDesktop, AFailedBringUpFailsEveryCallWithItsText) {
    std::atomic<int> trays{0};
    DeferredDesktop desktop([]() -> Result<Desktop> { return Error{"cannot open the display"}; },
                            [&]() -> Result<std::unique_ptr<Tray>> {
                                ++trays;
                                return std::unique_ptr<Tray>(std::make_unique<FakeTray>());
                            });
    ASSERT_TRUE(desktop.windows().create_window(window("picker")).ok());
    desktop.main_thread().post([] { FAIL() << "posted work of a desktop that never came up ran"; });
    auto waiting = std::async(std::launch::async, [&] { return desktop.windows().show("picker"); });

    auto real = desktop.real();
    ASSERT_FALSE(real.ok());
    EXPECT_EQ(real.error(), "cannot open the display");
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    auto shown = waiting.get();
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error(), "cannot open the display");
    EXPECT_FALSE(desktop.windows().window_exists("picker"));
    auto monitors = desktop.screen().monitors();
    ASSERT_FALSE(monitors.ok());
    EXPECT_EQ(monitors.error(), "cannot open the display");
    EXPECT_FALSE(desktop.screen().is_composited());

    auto blurred = desktop.backdrop().apply_blur("picker", Tint{});
    ASSERT_FALSE(blurred.ok());
    EXPECT_EQ(blurred.error(), "cannot open the display");
    EXPECT_FALSE(desktop.app_icons().icon("/usr/bin/gedit", 32).has_value());
    EXPECT_FALSE(desktop.file_drag().drag("picker", "/tmp/a.png").ok());
    EXPECT_EQ(desktop.spelling().checker_for("en"), nullptr);

    EXPECT_FALSE(desktop.tray().is_available());
    auto created = desktop.tray().create({}, {}, {}, {});
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), "cannot open the display");
    EXPECT_EQ(trays, 0);
}

TEST(DeferredDesktop, TheTrayIsMadeOnTheMainThreadsFirstCallAndWaitedForElsewhere) {
    Made made;
    FakeTray* real = nullptr;
    DeferredDesktop desktop(made.bring_up(), [&]() -> Result<std::unique_ptr<Tray>> {
        ++made.trays;
        auto fake = std::make_unique<FakeTray>();
        real = fake.get();
        return std::unique_ptr<Tray>(std::move(fake));
    });
    auto available = std::async(std::launch::async, [&] { return desktop.tray().is_available(); });
    EXPECT_EQ(available.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(made.trays, 0);

    TrayItem item;
    item.id = "pause";
    item.kind = TrayItemKind::Check;
    ASSERT_TRUE(desktop.tray().create({}, {item}, {}, {}).ok());
    ASSERT_EQ(available.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(available.get());
    EXPECT_TRUE(desktop.tray().set_checked("pause", true).ok());
    EXPECT_EQ(made.trays, 1);
    // The desktop came up first: the tray is made once GTK is.
    EXPECT_EQ(made.times, 1);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->log().front(), "create");
}

}  // namespace
}  // namespace qf
