// SPDX-License-Identifier: MIT
#include "windows/hud.h"

#include <algorithm>
#include <utility>

#include "common/log.h"
#include "common/utf8.h"
#include "windows/placement.h"

namespace qf {
namespace {

constexpr std::string_view kTag = "hud";

bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string hud_label(uint64_t n) { return "hud-" + std::to_string(n); }

std::string hud_fragment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_ascii_alnum(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

Point hud_position(const Monitor& monitor) {
    const Rect& area = monitor.work_area;
    const double s = monitor.scale;
    const int32_t x = add_i32(area.x, trunc_to_i32(static_cast<double>(area.width) / 2 - kHudHalfWidthLogical * s));
    const int32_t y = add_i32(add_i32(area.y, area.height), -static_cast<int64_t>(trunc_to_i32(kHudRiseLogical * s)));
    return {x, y};
}

WindowSpec hud_window_spec(uint64_t n, std::string_view text) {
    WindowSpec spec;
    spec.label = hud_label(n);
    spec.page = std::string(kHudPage);
    spec.fragment = hud_fragment(text);
    spec.title = std::string(kHudTitle);
    spec.size = kHudSizeLogical;
    spec.visible = false;  // shown once placed
    spec.decorations = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.resizable = false;
    spec.focus_on_show = false;
    spec.accept_focus = false;
    return spec;
}

Clock::Duration hud_reading_time(std::string_view text) {
    const auto chars = static_cast<int64_t>(count_chars(text));
    return std::max(kHudLifetimeMs, kHudReadingBase + kHudReadingPerChar * chars);
}

void show_hud(const AppHandle& app, std::string text, Clock::Duration lifetime) {
    AppWindows* windows = app->platform.windows;
    if (!windows) return;
    const uint64_t n = app->feature<NoticeCards>().shown.fetch_add(1) + 1;
    // Destroyed at once: no close request a handler could refuse.
    auto ignored = windows->close(hud_label(n - 1));
    auto built = windows->create_window(hud_window_spec(n, text));
    if (!built) {
        log_line(kTag, built.error());
        return;
    }
    const std::string label = hud_label(n);
    Screen* screen = app->platform.screen;
    if (auto monitors = screen ? screen->monitors() : Error{"no screen"}; monitors.ok()) {
        std::optional<Monitor> chosen;
        if (auto cursor = screen->cursor_position(); cursor.ok())
            chosen = monitor_containing(monitors.value(), cursor.value().x, cursor.value().y);
        if (!chosen) {
            if (auto primary = screen->primary_monitor(); primary.ok()) chosen = primary.value();
        }
        // With no monitor the card shows where the desktop put it.
        if (chosen) ignored = windows->set_position(label, hud_position(*chosen));
    }
    // Shown once its page has loaded: on a busy machine the page can take
    // longer than the card's life, which would then pass with nothing drawn.
    // A page that never loads still gets its card, late rather than never.
    if (auto loaded = windows->wait_until_loaded(label, kHudLoadLimitMs); loaded.ok() && !loaded.value())
        log_line(kTag, "the notice's page did not load in time");
    ignored = windows->show(label);
    ignored = windows->set_ignore_cursor_events(label, true);
    Clock& clock = *app->platform.clock;
    clock.sleep_for(lifetime);
    ignored = windows->close(label);  // already gone when a later notice took its place
    (void)ignored;
}

void spawn_hud_notice(const AppHandle& app, std::string text, Clock::Duration lifetime) {
    auto started = start_thread(*app, "notice", [app, text = std::move(text), lifetime]() mutable {
        show_hud(app, std::move(text), lifetime);
    });
    if (!started) log_line(kTag, started.error());
}

}  // namespace qf
