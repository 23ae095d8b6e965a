// SPDX-License-Identifier: MIT
// What the drawer-opening benchmarks read from a ConsoleApp (console_app.h):
// whether the drawer shows, each opening's times the drawer page notes on its
// console, and their report.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "console_app.h"
#include "integration/support/wait.h"

namespace qf::bench {

inline bool drawer_visible(const ConsoleApp& app) {
    const auto found = app.run({"xdotool", "search", "--onlyvisible", "--name", "^Quillfern$"});
    return found.exit_code == 0 && !found.out.empty();
}

// Each opening's two times: its rows in the page, and the frame after they were drawn.
inline std::vector<std::pair<double, double>> opening_times(const std::string& out) {
    static const std::regex timed(R"(\[drawer\] opening rows in ([0-9.]+) ms, drawn in ([0-9.]+) ms)");
    std::vector<std::pair<double, double>> ms;
    for (std::sregex_iterator it(out.begin(), out.end(), timed), end; it != end; ++it)
        ms.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    return ms;
}

// The page loads hidden at start; its opening listener is in place once the
// first-run welcome has shown the drawer (or at once on later runs). That
// opening's times come first, whenever it is drawn; the drawer is then put away.
inline void put_away_welcome(const ConsoleApp& app, std::chrono::milliseconds give_up) {
    if (qf::test::eventually([&] { return drawer_visible(app); }, give_up)) {
        qf::test::eventually([&] { return !opening_times(app.out()).empty(); }, give_up);
        app.key("ctrl+alt+v");
        qf::test::eventually([&] { return !drawer_visible(app); }, give_up);
    }
}

// Prints the first opening's times apart from the median and worst of the
// rest; `count` of `what` (in a field `width` wide) is what the store held.
inline void report_openings(int count, int width, const char* what,
                            const std::vector<std::pair<double, double>>& openings) {
    const auto line = [&](const char* times, double first, std::vector<double> rest) {
        std::sort(rest.begin(), rest.end());
        std::printf("%*d %s, %s: first opening %.1f ms; next %zu openings: median %.1f ms, worst %.1f ms\n", width,
                    count, what, times, first, rest.size(), rest[rest.size() / 2], rest.back());
    };
    std::vector<double> rows, drawn;
    for (size_t i = 1; i < openings.size(); ++i) {
        rows.push_back(openings[i].first);
        drawn.push_back(openings[i].second);
    }
    line("rows in the page", openings.front().first, rows);
    line("rows drawn", openings.front().second, drawn);
}

}  // namespace qf::bench
