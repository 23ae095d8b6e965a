// SPDX-License-Identifier: MIT
// The stand-ins for the web shell and the tray while the desktop libraries
// are not loaded: the main thread's registrations and posted work reach the
// real shell in their order once it is brought up, other threads wait for
// it, and a failed bring-up fails every later call with its text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "fakes/fake_tray.h"
#include "fakes/fake_web_shell.h"
#include "app/deferred_desktop.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

// A bring-up that hands over a FakeWebShell (kept reachable for the test) and
// counts how often it ran.
struct Made {
    FakeWebShell* shell = nullptr;
    std::atomic<int> times{0};

    DeferredWebShell::BringUp bring_up() {
        return [this]() -> Result<std::unique_ptr<WebShell>> {
            ++times;
            auto made = std::make_unique<FakeWebShell>();
            shell = made.get();
            return std::unique_ptr<WebShell>(std::move(made));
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

TEST(DeferredWebShell, RecordsTheMainThreadsRegistrationsAndHandsThemOverInOrder) {
    Made made;
    DeferredWebShell shell(made.bring_up());
    std::vector<std::string> seen;
    shell.set_command_handler([&](const std::string&, const std::string& name, Json, CommandReply reply) {
        seen.push_back("command " + name);
        reply.resolve(nullptr);
    });
    ASSERT_TRUE(shell.register_scheme("qfitem", [&](const SchemeRequest& request, SchemeResponder responder) {
        seen.push_back("scheme " + request.path);
        responder.respond({404, "text/plain", "", {}});
    }).ok());
    EXPECT_FALSE(shell.register_scheme("qfitem", {}).ok());
    ASSERT_TRUE(shell.create_window(window("picker")).ok());
    EXPECT_FALSE(shell.create_window(window("picker")).ok());
    shell.post([&] { seen.push_back("posted first"); });
    // Posted from elsewhere before the bring-up: queued as well.
    std::thread([&] { shell.post([&] { seen.push_back("posted second"); }); }).join();

    // Nothing needed the real shell yet.
    EXPECT_EQ(made.times, 0);
    EXPECT_FALSE(shell.brought_up());
    EXPECT_TRUE(shell.window_exists("picker"));
    EXPECT_FALSE(shell.window_exists("palette"));

    // The first call that needs it brings it up, once.
    ASSERT_TRUE(shell.hide("picker").ok());
    EXPECT_EQ(made.times, 1);
    ASSERT_NE(made.shell, nullptr);
    shell.post([&] { seen.push_back("posted after"); });
    ASSERT_TRUE(shell.show("picker").ok());
    EXPECT_EQ(made.times, 1);

    FakeWebShell& real = *made.shell;
    EXPECT_EQ(real.calls(), (std::vector<std::string>{"create_window picker", "hide picker", "show picker"}));
    EXPECT_TRUE(real.window("picker")->visible);
    EXPECT_EQ(real.run_posted(), 3u);
    real.call_command("picker", "app_info", Json::object());
    EXPECT_TRUE(real.request_scheme("qfitem", "/a.png", [](SchemeResponse) {}));
    EXPECT_EQ(seen, (std::vector<std::string>{"posted first", "posted second", "posted after", "command app_info",
                                              "scheme /a.png"}));
    EXPECT_TRUE(shell.window_exists("picker"));
}

TEST(DeferredWebShell, OtherThreadsWaitUntilTheMainThreadBringsItUp) {
    Made made;
    DeferredWebShell shell(made.bring_up());
    ASSERT_TRUE(shell.create_window(window("picker")).ok());

    auto emitted = std::async(std::launch::async, [&] { return shell.emit_all("host-event", Json{{"n", 1}}).ok(); });
    auto monitors = std::async(std::launch::async, [&] { return shell.monitors_px().ok(); });
    // A thread that is not the main one never brings the shell up itself.
    EXPECT_EQ(emitted.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(made.times, 0);

    ASSERT_TRUE(shell.real().ok());
    ASSERT_EQ(emitted.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(emitted.get());
    EXPECT_TRUE(monitors.get());
    ASSERT_EQ(made.shell->emitted().size(), 1u);
    EXPECT_EQ(made.shell->emitted()[0].event, "host-event");
    EXPECT_EQ(made.times, 1);
}

TEST(DeferredWebShell, QuitBeforeTheBringUpReachesTheRealShell) {
    Made made;
    DeferredWebShell shell(made.bring_up());
    shell.quit();
    ASSERT_TRUE(shell.real().ok());
    EXPECT_TRUE(made.shell->quit_called());
}

TEST(DeferredWebShell, AFailedBringUpFailsEveryCallWithItsText) {
    DeferredWebShell shell([]() -> Result<std::unique_ptr<WebShell>> { return Error{"cannot open the display"}; });
    ASSERT_TRUE(shell.create_window(window("picker")).ok());
    shell.post([] { FAIL() << "posted work of a shell that never came up ran"; });
    auto waiting = std::async(std::launch::async, [&] { return shell.show("picker"); });

    auto real = shell.real();
    ASSERT_FALSE(real.ok());
    EXPECT_EQ(real.error(), "cannot open the display");
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    auto shown = waiting.get();
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error(), "cannot open the display");
    EXPECT_FALSE(shell.window_exists("picker"));
    EXPECT_TRUE(shell.monitors().empty());
    EXPECT_FALSE(shell.is_composited());

    DeferredTray tray([&]() -> Result<std::unique_ptr<Tray>> {
        auto up = shell.real();
        if (!up) return Error{up.error()};
        return std::unique_ptr<Tray>(std::make_unique<FakeTray>());
    });
    EXPECT_FALSE(tray.is_available());
    auto created = tray.create({}, {}, {}, {});
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), "cannot open the display");
}

TEST(DeferredTray, IsMadeOnTheMainThreadsFirstCallAndWaitedForElsewhere) {
    FakeTray* real = nullptr;
    std::atomic<int> made{0};
    DeferredTray tray([&]() -> Result<std::unique_ptr<Tray>> {
        ++made;
        auto fake = std::make_unique<FakeTray>();
        real = fake.get();
        return std::unique_ptr<Tray>(std::move(fake));
    });
    auto available = std::async(std::launch::async, [&] { return tray.is_available(); });
    EXPECT_EQ(available.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(made, 0);

    TrayItem item;
    item.id = "pause";
    item.kind = TrayItemKind::Check;
    ASSERT_TRUE(tray.create({}, {item}, {}, {}).ok());
    ASSERT_EQ(available.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(available.get());
    EXPECT_TRUE(tray.set_checked("pause", true).ok());
    EXPECT_EQ(made, 1);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->log().front(), "create");
}

}  // namespace
}  // namespace qf
