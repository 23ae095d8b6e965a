// SPDX-License-Identifier: MIT
// The start most end-to-end tests share: a private X session, the store
// seeded before the app runs, the real app serving its command line, and the
// drawer opened through it. A test calls the steps it needs from its SetUp
// (under ASSERT_NO_FATAL_FAILURE) and keeps its own waits between them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "integration/support/running_app.h"
#include "integration/support/wait.h"
#include "integration/support/x_session.h"

namespace qf::test {

// How the app is started: what RunningApp::start takes.
struct AppLaunch {
    std::vector<std::string> args;
    // Another build of the app (a probe) to run in its place; empty: the app.
    std::string program;
    // "NAME=value" beside the session's environment.
    std::vector<std::string> extra_env;
    // The app's whole environment ("NAME=value") in place of the session's,
    // as RunningApp::start_in takes it (one the accessibility service reads,
    // say); extra_env is not used with it.
    std::optional<std::vector<std::string>> env;
};

class AppTest : public ::testing::Test {
protected:
    // Starts the X session.
    void start_session(const XSessionOptions& options) {
        auto started = XSession::start(options);
        ASSERT_TRUE(started.ok()) << started.error();
        session = std::move(started.value());
    }

    // Sends the host `requests` on the store the app will use.
    void seed(const std::vector<Json>& requests) const {
        const auto seeded = seed_store(*session, requests);
        ASSERT_TRUE(seeded.ok()) << seeded.error();
    }

    // Starts the app in the session and waits until it serves its command line.
    void start_app(const AppLaunch& launch = {}) {
        auto running = launch.env ? RunningApp::start_in(session->home(), *launch.env, launch.args, launch.program)
                                  : RunningApp::start(*session, launch.args, launch.program, launch.extra_env);
        ASSERT_TRUE(running.ok()) << running.error();
        app = std::move(running.value());
        ASSERT_TRUE(app->wait_until_serving()) << "no cli.json: " << app->err();
    }

    // All three: a session of `options`, the store seeded with `requests`
    // (none when empty), and the app serving.
    void start_seeded(const XSessionOptions& options, const std::vector<Json>& requests, const AppLaunch& launch = {}) {
        ASSERT_NO_FATAL_FAILURE(start_session(options));
        if (!requests.empty()) {
            ASSERT_NO_FATAL_FAILURE(seed(requests));
        }
        ASSERT_NO_FATAL_FAILURE(start_app(launch));
    }

    // Opens the drawer with the command line and waits until it is shown.
    void open_drawer() const {
        ASSERT_EQ(app->client({"open"}).exit_code, 0);
        ASSERT_TRUE(eventually([&] { return app->drawer_visible(); }, std::chrono::seconds(60))) << app->err();
    }

    // Declared in this order so the app stops before its session goes.
    std::unique_ptr<XSession> session;
    std::unique_ptr<RunningApp> app;
};

}  // namespace qf::test
