// SPDX-License-Identifier: MIT
#include "cli/gnome.h"

#include <chrono>

#include "common/utf8.h"

namespace qf {
namespace {

int64_t monotonic_ms(const App& app) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(app.platform.clock->now().time_since_epoch())
        .count();
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

bool is_wayland(const Environment& env) {
    const auto type = env.get("XDG_SESSION_TYPE");
    return type && is_valid_utf8(*type) && ascii_equal_ignoring_case(*type, "wayland");
}

std::optional<std::string> gnome_extension_dir(const Environment& env) {
    std::string data_home;
    if (auto xdg = env.get("XDG_DATA_HOME"); xdg && !xdg->empty()) {
        data_home = *xdg;
    } else if (auto home = env.get("HOME")) {
        data_home = *home + "/.local/share";
    } else {
        return std::nullopt;
    }
    if (data_home.empty() || data_home.back() != '/') data_home += '/';
    return data_home + "gnome-shell/extensions/" + std::string(kGnomeExtensionUuid);
}

void record_gnome_hello(App& app) {
    app.gnome_hello_ms.exchange(monotonic_ms(app));
}

bool gnome_extension_connected(const App& app) {
    if (!is_wayland(*app.platform.environment)) return false;
    const int64_t stamp = app.gnome_hello_ms.load();
    if (stamp == kNoGnomeHello) return false;
    return monotonic_ms(app) - stamp < kGnomeHelloWindowMs;
}

}  // namespace qf
