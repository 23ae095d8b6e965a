// SPDX-License-Identifier: MIT
// A label's own shortcut in the real app and host under a private Xvfb:
// the keys the drawer's label menu stores (setLabelHotkey) are registered
// with the other global shortcuts and, pressed in any application while the
// drawer is hidden, open the drawer on that label.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/json.h"
#include "integration/support/running_app.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

TEST(LabelShortcut, OpensTheDrawerOnItsLabel) {
    auto started = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(started.ok()) << started.error();
    auto session = std::move(started.value());
    const auto seeded = seed_store(*session, {
                                                 welcome_seen_request(),
                                                 Json{{"method", "copied"}, {"params", {{"text", "receipt 42"}}}},
                                                 Json{{"method", "createLabel"}, {"params", {{"name", "Receipts"}, {"clipId", "1"}}}},
                                                 Json{{"method", "setLabelHotkey"}, {"params", {{"id", "1"}, {"combo", "ctrl+alt+r"}}}},
                                             });
    ASSERT_TRUE(seeded.ok()) << seeded.error();
    auto running = RunningApp::start(*session);
    ASSERT_TRUE(running.ok()) << running.error();
    auto app = std::move(running.value());
    ASSERT_TRUE(app->wait_until_serving()) << "no cli.json: " << app->err();
    // The shell reports what it registered; the label's keys are among them.
    ASSERT_TRUE(eventually([&] { return app->to_host().find(R"("action":"label:1","combo":"ctrl+alt+r")") != std::string::npos; }, 30s))
        << app->to_host();
    RunOptions options;
    options.env = session->environment();
    options.limit = 10s;
    // The page is up and listening once it has loaded a first opening; then the drawer is hidden.
    ASSERT_EQ(app->client({"open"}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return app->from_host().find("\"preview\":\"receipt 42\"") != std::string::npos; }, 60s))
        << app->err();
    ASSERT_EQ(run_program({"xdotool", "key", "--clearmodifiers", "Escape"}, options).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return !app->drawer_visible(); }, 30s)) << app->err();
    ASSERT_EQ(app->to_host().find(R"("labelId":"1")"), std::string::npos);

    const auto labelled = [&] { return app->to_host().find(R"("labelId":"1")") != std::string::npos; };
    // Pressed again until the drawer shows: a press before the grab is in place is lost.
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_EQ(run_program({"xdotool", "key", "--clearmodifiers", "ctrl+alt+r"}, options).exit_code, 0);
            return eventually([&] { return app->drawer_visible(); }, 3s);
        },
        30s))
        << app->err();
    EXPECT_TRUE(eventually(labelled, 60s)) << app->to_host();
}

}  // namespace
}  // namespace qf::test
