// SPDX-License-Identifier: MIT
// The slow actions on a clip at the capture limit, in the real app
// (WebKitGTK, all windows in one web process) under a private X session with
// openbox, keys and clicks from xdotool, what shows read through the
// accessibility service as a screen reader reads it (polled, so each time
// carries up to one poll's delay, some tens of milliseconds):
// - Compare of 7,900,000 characters in 109,723 lines with a short clip: from
//   Ctrl+Shift+X to the second clip's first row shown, then from Escape and
//   a typed search to the search reaching the host;
// - Fix spelling of 7,900,000 characters with 400 misspelled words among the
//   words it checks: from Return on the action bar's chip to anything shown
//   (the panel saying it works, or the result), and to the result;
// - a click on that clip pinned in the Quick Palette: to the first word of
//   the title line after the click ("Copying…" or "Copied"), and to "Copied".
// Each is run in a new app a few times; prints each run, the medians and the
// machine's load. Run (after a build):
//   build/bin/big_clip_webkit        (3 runs)
//   build/bin/big_clip_webkit 5
#include <atspi/atspi-constants.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "integration/support/big_clip.h"
#include "integration/support/running_app.h"
#include "integration/support/screen_reader.h"
#include "integration/support/x_session.h"

namespace {

using namespace std::chrono_literals;
using qf::Json;
using namespace qf::test;
using Clock = std::chrono::steady_clock;

constexpr auto kGiveUp = 300s;

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double ms_since(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

Json copied(const std::string& text) { return Json{{"method", "copied"}, {"params", {{"text", text}}}}; }

// One app on a store seeded with `seeds`, its drawer opened when `drawer`.
struct App {
    std::unique_ptr<XSession> session;
    std::unique_ptr<RunningApp> app;

    bool start(const std::vector<Json>& seeds, bool drawer) {
        auto started = XSession::start(XSessionOptions::typing_desktop());
        if (!started.ok()) return fail(started.error());
        session = std::move(started.value());
        std::vector<Json> requests = {welcome_seen_request()};
        requests.insert(requests.end(), seeds.begin(), seeds.end());
        if (auto seeded = seed_store(*session, requests); !seeded.ok()) return fail(seeded.error());
        auto running = RunningApp::start_in(session->home(), accessible_environment(*session));
        if (!running.ok()) return fail(running.error());
        app = std::move(running.value());
        if (!app->wait_until_serving()) return fail("no cli.json");
        if (!drawer) return true;
        if (app->client({"open"}).exit_code != 0 || !eventually([&] { return app->drawer_visible(); }, kGiveUp)) {
            return fail("no drawer");
        }
        return find_text_on_screen(*session, "The quick brown fox", kGiveUp) ? true : fail("no card");
    }
    bool fail(const std::string& why) {
        std::fprintf(stderr, "cannot start: %s\n", why.c_str());
        return false;
    }
    bool run(const std::vector<std::string>& argv) const {
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        return run_program(argv, options).exit_code == 0;
    }
    bool key(const std::string& keys) const { return run({"xdotool", "key", "--clearmodifiers", keys}); }
    bool type(const std::string& text) const { return run({"xdotool", "type", "--delay", "40", text}); }
    bool shows(const std::string& text, std::chrono::milliseconds limit = kGiveUp) const {
        return find_text_on_screen(*session, text, limit).has_value();
    }
    bool asked(const std::string& what) const { return app->to_host().find(what) != std::string::npos; }
};

// The first of `texts` to show, or -1 within kGiveUp.
int first_shown(const App& a, const std::vector<std::string>& texts) {
    int found = -1;
    eventually(
        [&] {
            for (size_t i = 0; i < texts.size() && found < 0; ++i) {
                if (a.shows(texts[i], 0ms)) found = static_cast<int>(i);
            }
            return found >= 0;
        },
        kGiveUp);
    return found;
}

struct Series {
    const char* name;
    std::vector<double> values;
};

void add(Series& s, double value) {
    s.values.push_back(value);
    std::printf("  %s: %.0f ms\n", s.name, value);
    std::fflush(stdout);
}

void compare_run(std::vector<Series>& out) {
    App a;
    if (!a.start({copied(big_text(0, true)), copied("a short riverbank note")}, true)) return;
    // The short clip is the first row: mark it and the long one under it.
    a.key("ctrl+m");
    a.key("Down");
    a.key("ctrl+m");
    const auto began = Clock::now();
    a.key("ctrl+shift+x");
    if (!a.shows("+ The quick brown fox")) return;
    add(out[0], ms_since(began));
    const auto typed = Clock::now();
    a.key("Escape");
    a.type("riverbank");
    if (!eventually([&] { return a.asked(R"("query":"riverbank")"); }, kGiveUp)) return;
    add(out[1], ms_since(typed));
}

void spelling_run(std::vector<Series>& out) {
    App a;
    if (!a.start({copied(big_text(400))}, true)) return;
    a.key("ctrl+k");
    if (!find_on_screen(*a.session, ATSPI_ROLE_DIALOG, "Actions", kGiveUp)) return;
    a.type("fix spelling");
    const auto began = Clock::now();
    a.key("Return");
    if (first_shown(a, {"Working\u2026", "Spelling fixed"}) < 0) return;
    add(out[2], ms_since(began));
    if (!find_on_screen(*a.session, ATSPI_ROLE_DIALOG, "Spelling fixed", kGiveUp)) return;
    add(out[3], ms_since(began));
}

void palette_run(std::vector<Series>& out) {
    App a;
    if (!a.start({copied(big_text()), Json{{"method", "pin"}, {"params", {{"id", "1"}, {"on", true}}}},
                  Json{{"method", "setSetting"}, {"params", {{"key", "quickPalette"}, {"value", true}}}}},
                 false)) {
        return;
    }
    const auto row = find_on_screen(*a.session, ATSPI_ROLE_PUSH_BUTTON, "The quick brown fox", kGiveUp);
    if (!row) return;
    a.run({"xdotool", "mousemove", std::to_string(row->centre_x()), std::to_string(row->centre_y())});
    const auto began = Clock::now();
    a.run({"xdotool", "click", "1"});
    if (first_shown(a, {"Copying\u2026", "Copied. Press Ctrl V to paste"}) < 0) return;
    add(out[4], ms_since(began));
    if (!a.shows("Copied. Press Ctrl V to paste")) return;
    add(out[5], ms_since(began));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<Series> series = {
        {"Compare: key to the rows shown", {}},      {"Compare: Escape and a search to the host", {}},
        {"Fix spelling: Return to anything shown", {}}, {"Fix spelling: Return to the result", {}},
        {"Palette: click to the title's first word", {}}, {"Palette: click to Copied", {}},
    };
    std::printf("clip of %zu characters, %d runs; load %s\n", kBigChars, runs, load().c_str());
    for (int run = 0; run < runs; ++run) {
        std::printf("run %d\n", run + 1);
        compare_run(series);
        spelling_run(series);
        palette_run(series);
    }
    for (auto& s : series) {
        if (s.values.empty()) {
            std::printf("%s: no figure\n", s.name);
            continue;
        }
        std::sort(s.values.begin(), s.values.end());
        std::printf("%s: median %.0f ms, worst %.0f ms (%zu runs)\n", s.name, s.values[s.values.size() / 2],
                    s.values.back(), s.values.size());
    }
    std::printf("load after: %s\n", load().c_str());
    return 0;
}
