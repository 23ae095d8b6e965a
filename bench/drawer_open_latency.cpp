// SPDX-License-Identifier: MIT
// Drawer opening latency in the real app: for histories of 10,000 and 100,000
// clips, the time from the drawer page's `picker-opened` to the frame after
// its first rows were drawn, over a series of openings by the real open key
// (Ctrl+Alt+V, pressed with xdotool), then over a few openings each after the
// drawer was left hidden 15 s. Starts its own private X session
// (Xvfb, openbox, D-Bus, a scratch home), so no display is needed:
//   build/bin/drawer_open_latency            (10,000 and 100,000 clips)
//   build/bin/drawer_open_latency 500        (other sizes)
//   build/bin/drawer_open_latency --hidden 5 (hidden 5 s instead of 15)
// The history is written beforehand by the host code itself into the app's
// data folder (texts, links, JSON, colours and file lists); the app is then
// started with its pages' console on its standard output (console_app.h),
// where the page notes each opening's times.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console_app.h"
#include "drawer_openings.h"
#include "protocol/host.h"
#include "registry.h"
#include "integration/support/process.h"
#include "integration/support/wait.h"
#include "integration/support/x_session.h"

namespace {

using namespace std::chrono_literals;
using qf::host::Host;
using qf::host::open_host;
using qf::host::Json;
using qf::bench::drawer_visible;
using qf::bench::opening_times;
using qf::bench::put_away_welcome;
using qf::bench::report_openings;

constexpr int kOpenings = 12;
// Openings after the drawer was left hidden a while (the web process may have
// let the page go cold meanwhile).
constexpr int kColdOpenings = 3;
// How long the drawer is left hidden before those openings (`--hidden S`).
std::chrono::seconds g_hidden_for = 15s;
constexpr auto kGiveUp = 60s;
const std::string kProgram = std::string(QF_BIN_DIR) + "/quillfern";

// One copy of a mixed history: mostly prose, then links, JSON, colours and file lists.
Json clip_params(int i, std::mt19937& random) {
    static const char* words[] = {"invoice", "meeting", "notes", "draft", "report", "budget", "lunch", "deploy",
                                  "review", "ticket", "release", "config", "client", "summary", "question"};
    std::uniform_int_distribution<int> pick(0, 14), length(3, 30);
    const std::string serial = std::to_string(i);
    const Json source = "App " + std::to_string(i % 25);
    switch (i % 10) {
        case 0: return {{"text", "https://example.com/page/" + serial}, {"source", source}};
        case 1: return {{"text", R"({"id": )" + serial + R"(, "name": "item", "tags": ["a", "b"]})"}, {"source", source}};
        case 2: return {{"text", "#" + std::string(6 - std::min<size_t>(6, serial.size() % 7), 'a') + "123"}, {"source", source}};
        case 3: {
            const std::string path = "/home/user/Documents/file-" + serial + ".txt";
            return {{"files", Json::array({path})}, {"text", path}, {"source", source}};
        }
        default: {
            std::string text;
            const int n = length(random);
            for (int w = 0; w < n; ++w) text += std::string(w ? " " : "") + words[pick(random)];
            return {{"text", text + " " + serial}, {"source", source}};
        }
    }
}

bool fill_history(const std::string& data_dir, int clips) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    std::string error;
    auto host = open_host({data_dir, "bench", nullptr}, error);
    if (!host) {
        std::fprintf(stderr, "drawer_open_latency: cannot open the store: %s\n", error.c_str());
        return false;
    }
    std::mt19937 random(7);
    host->db().exec("BEGIN");
    for (int i = 0; i < clips; ++i) host->call("copied", clip_params(i, random));
    host->db().exec("COMMIT");
    host->take_events();
    return true;
}

void report_cold(int clips, std::vector<std::pair<double, double>> openings) {
    std::vector<double> rows, drawn;
    for (const auto& [in, out] : openings) {
        rows.push_back(in);
        drawn.push_back(out);
    }
    std::sort(rows.begin(), rows.end());
    std::sort(drawn.begin(), drawn.end());
    std::printf("%7d clips, after %lld s hidden, %zu openings: rows in the page median %.1f ms, worst %.1f ms; "
                "rows drawn median %.1f ms, worst %.1f ms\n",
                clips, static_cast<long long>(g_hidden_for.count()), openings.size(), rows[rows.size() / 2], rows.back(),
                drawn[drawn.size() / 2], drawn.back());
}

int measure(int clips) {
    auto session = qf::test::XSession::start(qf::test::XSessionOptions::desktop());
    if (!session) {
        std::fprintf(stderr, "drawer_open_latency: no X session: %s\n", session.error().c_str());
        return 1;
    }
    const std::string home = session.value()->home();
    if (!fill_history(home + "/.local/share/com.quillfernapp.desktop", clips)) return 1;
    qf::bench::ConsoleApp app(*session.value(), kProgram, home);
    if (!app.started()) {
        std::fputs("drawer_open_latency: cannot start the app\n", stderr);
        return 1;
    }
    put_away_welcome(app, kGiveUp);
    const size_t before = opening_times(app.out()).size();
    for (int i = 0; i < kOpenings + kColdOpenings; ++i) {
        const size_t seen = before + static_cast<size_t>(i);
        if (i >= kOpenings) std::this_thread::sleep_for(g_hidden_for);
        app.key("ctrl+alt+v");
        if (!qf::test::eventually([&] { return opening_times(app.out()).size() > seen; }, kGiveUp)) {
            const std::string out = app.out();
            std::fprintf(stderr, "drawer_open_latency: opening %d was never drawn (%d clips; drawer %s); the app wrote:\n%s\n",
                         i + 1, clips, drawer_visible(app) ? "shown" : "hidden",
                         out.substr(out.size() > 2000 ? out.size() - 2000 : 0).c_str());
            return 1;
        }
        // Let the drawer settle, then put it away for the next opening.
        std::this_thread::sleep_for(300ms);
        app.key("ctrl+alt+v");
        if (!qf::test::eventually([&] { return !drawer_visible(app); }, kGiveUp)) {
            std::fprintf(stderr, "drawer_open_latency: the drawer did not hide (%d clips)\n", clips);
            return 1;
        }
        std::this_thread::sleep_for(200ms);
    }
    const auto ms = opening_times(app.out());
    const auto warm_end = ms.begin() + static_cast<long>(before) + kOpenings;
    report_openings(clips, 7, "clips", {ms.begin() + static_cast<long>(before), warm_end});
    report_cold(clips, {warm_end, ms.end()});
    return 0;
}

}  // namespace

// The history sizes may be given as arguments; 10,000 and 100,000 without.
// `--hidden S` leaves the drawer hidden S seconds before the last openings.
int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--hidden" && i + 1 < argc) g_hidden_for = std::chrono::seconds(std::atoi(argv[++i]));
        else sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {10'000, 100'000};
    for (int clips : sizes)
        if (clips <= 0 || measure(clips) != 0) return 1;
    return 0;
}
