// SPDX-License-Identifier: MIT
// Opening the Snippets view in the real app: with 5,000 snippets of about
// 1 KB each (other counts as arguments), the time from the drawer page's
// `picker-opened` to its rows being in the page and to the frame after they
// were drawn, over a series of openings by the real Open Snippets key
// (Ctrl+Alt+N, pressed with xdotool). Starts its own private X session
// (Xvfb, openbox, D-Bus, a scratch home), so no display is needed:
//   build/bin/snippets_view_latency          (5,000 snippets)
//   build/bin/snippets_view_latency 1000     (other counts)
// The snippets are written beforehand by the host code itself into the
// app's data folder, half of them in groups; the page notes each opening's
// times on its console, which the app writes out under
// QUILLFERN_PAGE_CONSOLE=1 (console_app.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console_app.h"
#include "drawer_openings.h"
#include "protocol/host.h"
#include "registry.h"

namespace {

using namespace std::chrono_literals;
using qf::host::Json;
using qf::host::open_host;
using qf::bench::drawer_visible;
using qf::bench::opening_times;
using qf::bench::put_away_welcome;
using qf::bench::report_openings;

constexpr int kOpenings = 12;
constexpr auto kGiveUp = 60s;
const std::string kProgram = std::string(QF_BIN_DIR) + "/quillfern";

bool fill_snippets(const std::string& data_dir, int count) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    std::string error;
    auto host = open_host({data_dir, "bench", nullptr}, error);
    if (!host) {
        std::fprintf(stderr, "snippets_view_latency: cannot open the store: %s\n", error.c_str());
        return false;
    }
    static const char* words[] = {"regards", "meeting", "address", "invoice", "thanks", "follow", "up", "schedule"};
    host->db().exec("BEGIN");
    for (int i = 0; i < count; ++i) {
        std::string body;
        while (body.size() < 1000) body += std::string(words[(i + body.size()) % 8]) + " ";
        const std::string n = std::to_string(i);
        host->call("saveSnippet", {{"name", "Snippet " + n}, {"keyword", ";k" + n},
                                   {"group", i % 2 == 0 ? "" : "Group " + std::to_string(i % 20)}, {"body", body + n}});
    }
    host->db().exec("COMMIT");
    host->take_events();
    return true;
}

int measure(int count) {
    auto session = qf::test::XSession::start(qf::test::XSessionOptions::desktop());
    if (!session) {
        std::fprintf(stderr, "snippets_view_latency: no X session: %s\n", session.error().c_str());
        return 1;
    }
    const std::string home = session.value()->home();
    if (!fill_snippets(home + "/.local/share/com.quillfernapp.desktop", count)) return 1;
    qf::bench::ConsoleApp app(*session.value(), kProgram, home);
    if (!app.started()) {
        std::fputs("snippets_view_latency: cannot start the app\n", stderr);
        return 1;
    }
    put_away_welcome(app, kGiveUp);
    const size_t before = opening_times(app.out()).size();
    for (int i = 0; i < kOpenings; ++i) {
        app.key("ctrl+alt+n");
        if (!qf::test::eventually([&] { return opening_times(app.out()).size() > before + static_cast<size_t>(i); }, kGiveUp)) {
            const std::string out = app.out();
            std::fprintf(stderr, "snippets_view_latency: opening %d was never drawn; the app wrote:\n%s\n", i + 1,
                         out.substr(out.size() > 2000 ? out.size() - 2000 : 0).c_str());
            return 1;
        }
        std::this_thread::sleep_for(300ms);
        app.key("ctrl+alt+v");
        if (!qf::test::eventually([&] { return !drawer_visible(app); }, kGiveUp)) {
            std::fputs("snippets_view_latency: the drawer did not hide\n", stderr);
            return 1;
        }
        std::this_thread::sleep_for(200ms);
    }
    const auto ms = opening_times(app.out());
    report_openings(count, 6, "snippets", {ms.begin() + static_cast<long>(before), ms.end()});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {5000};
    for (int count : counts)
        if (count <= 0 || measure(count) != 0) return 1;
    return 0;
}
