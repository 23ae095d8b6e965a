// SPDX-License-Identifier: MIT
#include "windows/palette.h"

#include <utility>

#include "common/log.h"
#include "windows/placement.h"

namespace qf {
namespace {

constexpr std::string_view kTag = "palette";
constexpr std::string_view kNoHost = "The host process is not running: the host was not started";

Result<Json> call_host(const AppHandle& app, std::string_view method, Json params) {
    if (!app->host) return Error{std::string(kNoHost)};
    return app->host->call(method, std::move(params));
}

void set_check_mark(const AppHandle& app, bool on) {
    auto item = app->tray_records.quick_palette_item();
    if (!item || !app->platform.tray) return;
    auto ignored = app->platform.tray->set_checked(item->item_id, on);
    (void)ignored;
}

// Whether `at` lies in `area` with the margin kept free before its right and
// bottom edges. An area narrower than the margin holds nothing.
bool holds_with_margin(const Rect& area, Point at) {
    const int64_t right = static_cast<int64_t>(area.x) + area.width - kPaletteEdgeMarginPx;
    const int64_t bottom = static_cast<int64_t>(area.y) + area.height - kPaletteEdgeMarginPx;
    return at.x >= area.x && at.x < right && at.y >= area.y && at.y < bottom;
}

}  // namespace

WindowSpec palette_window_spec() {
    WindowSpec spec;
    spec.label = std::string(kPaletteLabel);
    spec.page = std::string(kPalettePage);
    spec.title = std::string(kPaletteTitle);
    spec.size = {static_cast<int>(kPaletteWidthLogical), static_cast<int>(kPaletteStartHeightLogical)};
    spec.visible = true;
    spec.decorations = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.resizable = false;
    spec.focus_on_show = false;
    spec.accept_focus = false;
    return spec;
}

std::optional<Point> saved_palette_position(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto x = reply.find("x");
    auto y = reply.find("y");
    if (x == reply.end() || y == reply.end() || !x->is_number() || !y->is_number()) return std::nullopt;
    return Point{trunc_to_i32(x->get<double>()), trunc_to_i32(y->get<double>())};
}

std::optional<Point> palette_position(const std::optional<Point>& saved, const std::vector<Monitor>& monitors,
                                      const std::optional<Monitor>& primary) {
    if (saved) {
        for (const Monitor& m : monitors) {
            if (holds_with_margin(m.work_area, *saved)) return saved;
        }
    }
    if (!primary) return std::nullopt;
    const Rect& area = primary->work_area;
    const double s = primary->scale;
    return Point{add_i32(static_cast<int64_t>(area.x) + area.width, -static_cast<int64_t>(trunc_to_i32(kPaletteRightInsetLogical * s))),
                 add_i32(area.y, trunc_to_i32(kPaletteTopInsetLogical * s))};
}

void show_quick_palette(const AppHandle& app, bool on) {
    set_check_mark(app, on);
    AppWindows* windows = app->platform.windows;
    if (!windows) return;
    const bool exists = windows->window_exists(kPaletteLabel);
    if (!on) {
        // Destroyed at once: no close request a handler could refuse.
        if (exists) {
            auto ignored = windows->close(kPaletteLabel);
            (void)ignored;
        }
        return;
    }
    if (exists) return;  // neither shown, focused nor moved again
    if (auto built = windows->create_window(palette_window_spec()); !built) {
        log_line(kTag, built.error());
        return;
    }
    std::optional<Point> saved;
    if (auto reply = call_host(app, "palettePosition", Json::object()); reply) saved = saved_palette_position(reply.value());
    Screen* screen = app->platform.screen;
    std::vector<Monitor> monitors;
    if (screen) {
        if (auto listed = screen->monitors(); listed.ok()) monitors = std::move(listed.value());
    }
    // The primary monitor is asked only when the saved place does not do.
    std::optional<Point> place = palette_position(saved, monitors, std::nullopt);
    if (!place && screen) {
        if (auto primary = screen->primary_monitor(); primary.ok()) place = palette_position(std::nullopt, {}, primary.value());
    }
    if (place) {
        auto ignored = windows->set_position(kPaletteLabel, *place);
        (void)ignored;
    }
}

void toggle_quick_palette_task(AppHandle app) {
    bool current = false;
    if (auto record = call_host(app, "settings", Json::object()); record && record.value().is_object()) {
        auto it = record.value().find(kPaletteSetting);
        current = it != record.value().end() && *it == Json(true);
    }
    auto written = call_host(app, "setSetting", Json{{"key", kPaletteSetting}, {"value", !current}});
    if (!written) {
        log_line(kTag, written.error());
        set_check_mark(app, current);
    }
    // Written: the host reports quickPaletteChanged, and show_quick_palette
    // opens or closes the window and sets the mark.
}

void palette_moved(const AppHandle& app, Point outer) {
    PendingPalettePosition& pending = app->feature<PendingPalettePosition>();
    std::lock_guard lock(pending.mutex);
    const bool waiting = pending.position.has_value();
    pending.position = outer;
    if (waiting) return;  // the waiting task sends the newer position
    auto started = start_thread(*app, "palette position", [app] { save_palette_position_task(app); });
    if (!started) {
        // No task will take it: let the next move start one.
        pending.position.reset();
        log_line(kTag, started.error());
    }
}

void save_palette_position_task(AppHandle app) {
    Clock& clock = *app->platform.clock;
    clock.sleep_for(kPalettePositionSaveDelayMs);
    std::optional<Point> position;
    {
        std::lock_guard lock(app->feature<PendingPalettePosition>().mutex);
        position = std::exchange(app->feature<PendingPalettePosition>().position, std::nullopt);
    }
    if (!position) return;
    auto saved = call_host(app, "setPalettePosition", Json{{"x", position->x}, {"y", position->y}});
    if (!saved) log_line(kTag, saved.error());
}

Result<Json> command_palette_resize(const AppHandle& app, const CommandCaller& caller, const Json& args) {
    AppWindows* windows = app->platform.windows;
    if (!windows) return Json(nullptr);
    const double height =
        std::min(kPaletteMaxHeightLogical, std::max(kPaletteMinHeightLogical, args.at("height").get<double>()));
    // Logical pixels reach the desktop at the scale of the window's monitor,
    // so a fractional height is not lost to an early rounding.
    double scale = 1.0;
    if (auto monitor = windows->current_monitor(caller.window); monitor.ok() && monitor.value())
        scale = monitor.value()->scale;
    auto ignored = windows->set_size(caller.window, {to_pixels(round_to_u32(kPaletteWidthLogical * scale)),
                                                      to_pixels(round_to_u32(height * scale))});
    (void)ignored;
    // A failed question leaves the window as it is.
    if (auto visible = windows->is_visible(caller.window); visible.ok() && !visible.value()) {
        ignored = windows->show(caller.window);
    }
    return Json(nullptr);
}

}  // namespace qf
