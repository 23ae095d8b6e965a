// SPDX-License-Identifier: MIT
// The last stretch of the road of a paste in the real app: the time from
// Return pressed in the open drawer to the paste reaching the application in
// front. Starts its own private X session (Xvfb, openbox, D-Bus, a scratch
// home), so no display is needed:
//   build/bin/paste_road_latency          (20 pastes)
//   build/bin/paste_road_latency 50       (another number)
// The application is the tests' small GTK program (text_client), which
// stamps each change of its text with CLOCK_MONOTONIC; Return is sent
// through XTest from this process, stamped on the same clock just before.
// A text is copied in the application, then, for each paste: the entry is
// emptied, Ctrl+Alt+V opens the drawer (its rows loaded), and Return pastes
// the newest clip, that text. The paste's own wait before Ctrl+V (120 ms) is
// part of each figure and is printed apart.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "integration/support/running_app.h"
#include "integration/support/text_client.h"

// Xlib last: its macros (None, Status, Bool) clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using qf::test::eventually;

constexpr const char* kText = "paste road bench";
// The paste's own wait between writing the clipboard and sending Ctrl+V.
constexpr double kOwnWaitMs = 120;
constexpr auto kGiveUp = 30s;

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class Bench {
public:
    explicit Bench(const qf::test::XSession& session) : m_session(session) {}

    bool key(const std::string& keys) const {
        qf::test::RunOptions options;
        options.env = m_session.environment();
        options.limit = 10s;
        return qf::test::run_program({"xdotool", "key", "--clearmodifiers", keys}, options).exit_code == 0;
    }
    bool type(const std::string& text) const {
        qf::test::RunOptions options;
        options.env = m_session.environment();
        options.limit = 20s;
        return qf::test::run_program({"xdotool", "type", "--delay", "20", text}, options).exit_code == 0;
    }

private:
    const qf::test::XSession& m_session;
};

int measure(int pastes) {
    auto started = qf::test::XSession::start(qf::test::XSessionOptions::desktop());
    if (!started.ok()) {
        std::fprintf(stderr, "no X session: %s\n", started.error().c_str());
        return 1;
    }
    auto session = std::move(started.value());
    // Without this a first start shows the drawer's welcome over the application.
    const std::string data_dir = qf::test::RunningApp::data_dir_of(*session);
    std::filesystem::create_directories(data_dir);
    qf::test::RunOptions seed;
    seed.input = R"({"id":1,"method":"setSetting","params":{"key":"onboardingShown","value":true}})" "\n";
    if (qf::test::run_program({std::string(QF_BIN_DIR) + "/quillfern-host", "--data-dir", data_dir, "--app-version", "1.0.2"}, seed)
            .exit_code != 0) {
        std::fprintf(stderr, "could not seed the store\n");
        return 1;
    }
    auto running = qf::test::RunningApp::start(*session);
    if (!running.ok() || !running.value()->wait_until_serving()) {
        std::fprintf(stderr, "the app did not start\n");
        return 1;
    }
    auto app = std::move(running.value());
    auto client_started = qf::test::TextClient::start(*session);
    if (!client_started.ok()) {
        std::fprintf(stderr, "no text client: %s\n", client_started.error().c_str());
        return 1;
    }
    auto client = std::move(client_started.value());
    Display* display = XOpenDisplay(session->display().c_str());
    if (!display) {
        std::fprintf(stderr, "cannot open %s\n", session->display().c_str());
        return 1;
    }
    const KeyCode enter = XKeysymToKeycode(display, XK_Return);
    Bench bench(*session);

    // The clipboard listener starts after the app serves its command line:
    // copy again until the copy is seen.
    const auto copied = [&] {
        return bench.key("ctrl+a") && bench.key("ctrl+c") &&
               eventually([&] { return app->to_host().find(std::string("\"text\":\"") + kText + "\"") != std::string::npos; }, 3s);
    };
    if (!bench.type(kText) || !client->wait_for_text(kText, kGiveUp) || !eventually(copied, kGiveUp)) {
        std::fprintf(stderr, "the copy never reached the host: %s\n", app->err().c_str());
        return 1;
    }

    const std::string row = std::string("\"preview\":\"") + kText + "\"";
    std::vector<double> ms;
    for (int i = 0; i < pastes; ++i) {
        if (!bench.key("ctrl+a") || !bench.key("BackSpace") || !client->wait_for_text("", kGiveUp)) {
            std::fprintf(stderr, "could not empty the entry\n");
            return 1;
        }
        const size_t loads = occurrences(app->from_host(), row);
        const bool shown = eventually(
            [&] {
                bench.key("ctrl+alt+v");
                return eventually([&] { return app->drawer_visible(); }, 3s);
            },
            kGiveUp);
        if (!shown || !eventually([&] { return occurrences(app->from_host(), row) > loads; }, kGiveUp)) {
            std::fprintf(stderr, "the drawer did not open with its rows: %s\n", app->err().c_str());
            return 1;
        }
        // Let the rows cross into the page and the slide in settle.
        std::this_thread::sleep_for(600ms);
        const size_t seen = client->changes().size();
        const int64_t pressed = monotonic_ns();
        XTestFakeKeyEvent(display, enter, True, 0);
        XTestFakeKeyEvent(display, enter, False, 0);
        XFlush(display);
        if (!eventually([&] { return client->changes().size() > seen && client->text() == kText; }, kGiveUp)) {
            std::fprintf(stderr, "paste %d never arrived (the client reads \"%s\"): %s\n", i, client->text().c_str(), app->err().c_str());
            return 1;
        }
        int64_t arrived = 0;
        for (const auto& change : client->changes())
            if (change.text == kText && change.monotonic_ns > pressed) {
                arrived = change.monotonic_ns;
                break;
            }
        ms.push_back(static_cast<double>(arrived - pressed) / 1e6);
        if (!eventually([&] { return !app->drawer_visible(); }, kGiveUp)) return 1;
        std::this_thread::sleep_for(300ms);
    }
    XCloseDisplay(display);

    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double worst = ms.back();
    std::printf("Return in the drawer to the paste in the application, %d pastes:\n", pastes);
    std::printf("  median %.1f ms, best %.1f ms, worst %.1f ms (the paste's own wait of %.0f ms included)\n", median, ms.front(),
                worst, kOwnWaitMs);
    std::printf("  beyond the own wait: median %.1f ms, worst %.1f ms\n", median - kOwnWaitMs, worst - kOwnWaitMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int pastes = argc > 1 ? std::atoi(argv[1]) : 20;
    if (pastes <= 0) return 1;
    return measure(pastes);
}
