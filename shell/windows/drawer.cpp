// SPDX-License-Identifier: MIT
#include "windows/drawer.h"

#include <cmath>
#include <utility>

#include "common/log.h"
#include "windows/notes_window.h"
#include "windows/palette.h"
#include "windows/placement.h"

namespace qf {
namespace {

constexpr std::string_view kTag = "drawer";
constexpr std::string_view kNoHost = "The host process is not running: the host was not started";

Clock& clock_of(App& app) { return *app.platform.clock; }

AppWindows* windows_with_picker(const AppHandle& app) {
    AppWindows* windows = app->platform.windows;
    if (!windows || !windows->window_exists(kPickerLabel)) return nullptr;
    return windows;
}

// A failed visibility question counts as hidden.
bool picker_visible(AppWindows& windows) {
    auto visible = windows.is_visible(kPickerLabel);
    return visible.ok() && visible.value();
}

std::optional<Monitor> monitor_under_pointer(AppWindows& windows, Screen* screen) {
    if (screen) {
        if (auto cursor = screen->cursor_position(); cursor.ok()) {
            if (auto monitors = screen->monitors(); monitors.ok()) {
                if (auto found = monitor_containing(monitors.value(), cursor.value().x, cursor.value().y)) return found;
            }
        }
    }
    if (auto current = windows.current_monitor(kPickerLabel); current.ok() && current.value()) return current.value();
    if (screen) {
        if (auto primary = screen->primary_monitor(); primary.ok() && primary.value()) return primary.value();
    }
    return std::nullopt;
}

void emit_to_every_page(const AppHandle& app, std::string_view event, const Json& payload) {
    if (PageBridge* pages = app->platform.pages) {
        auto ignored = pages->emit_all(event, payload);
        (void)ignored;
    }
}

Json view_payload(const std::optional<std::string>& view) {
    return Json{{"view", view ? Json(*view) : Json(nullptr)}};
}

// Waits for the drawer's page to listen to `event`, then hands it `view`
// unless the drawer was hidden or another view named meanwhile.
void deliver_view_task(const AppHandle& app, const std::string& event, const std::string& view, uint64_t ticket) {
    const auto still_wanted = [&] {
        AppWindows* windows = windows_with_picker(app);
        return app->feature<DrawerState>().views_named.load() == ticket && windows && picker_visible(*windows);
    };
    bool timed_out = false;
    if (!wait_for_picker_listening(app, event, kViewListenWait, still_wanted, &timed_out)) {
        if (timed_out) log_line(kTag, "the drawer's page did not listen for its view in time");
        return;
    }
    if (still_wanted()) emit_to_every_page(app, event, view_payload(view));
}

// Sends `event` with `view` now, when the page can hear it (without a view
// the page's own first opening is the same opening): true then. Either way
// it is the newest view named, by `ticket`.
bool emit_view_if_heard(const AppHandle& app, std::string_view event, const std::optional<std::string>& view,
                        uint64_t& ticket) {
    ticket = ++app->feature<DrawerState>().views_named;
    PageBridge* pages = app->platform.pages;
    auto heard = pages ? pages->listens(kPickerLabel, event) : Result<bool>(true);
    if (view && heard.ok() && !heard.value()) return false;
    emit_to_every_page(app, event, view_payload(view));
    return true;
}

// Soon after the start the drawer's page may still be loading, and a view
// named to it before it listens would be lost: the drawer would open on its
// list. Such a view waits for the page on a thread of its own.
void deliver_view_later(const AppHandle& app, std::string_view event, std::string view, uint64_t ticket) {
    auto started = start_thread(*app, "the drawer's view", [app, name = std::string(event), view = std::move(view), ticket] {
        deliver_view_task(app, name, view, ticket);
    });
    if (!started) log_line(kTag, started.error());
}

void emit_view(const AppHandle& app, std::string_view event, const std::optional<std::string>& view) {
    uint64_t ticket = 0;
    if (!emit_view_if_heard(app, event, view, ticket)) deliver_view_later(app, event, *view, ticket);
}

// A Resized event of the drawer: its new inner height in physical pixels.
void drawer_height_changed(const AppHandle& app, int height_px) {
    AppWindows* windows = windows_with_picker(app);
    // The drawer's own placement while hidden never changes the fraction.
    if (!windows || !picker_visible(*windows)) return;
    // Nor does its placement while shown, which clamps the height to the
    // monitor at hand: only a resize the user drives with the grip counts,
    // so the height the user chose is not overwritten by a clamped one.
    DrawerState& state = app->feature<DrawerState>();
    if (!state.resizing.load()) return;
    auto monitor = windows->current_monitor(kPickerLabel);
    if (!monitor.ok() || !monitor.value() || monitor.value()->work_area.height <= 0) return;
    const double f =
        normalize_drawer_fraction(static_cast<double>(height_px) / static_cast<double>(monitor.value()->work_area.height));
    {
        std::lock_guard lock(state.last_resize_mutex);
        state.last_resize = clock_of(*app).now();
    }
    {
        std::lock_guard lock(state.fraction_mutex);
        if (std::fabs(f - state.fraction) < kDrawerFractionStep) return;
        state.fraction = f;
    }
    std::lock_guard lock(state.pending_mutex);
    const bool waiting = state.pending_fraction.has_value();
    state.pending_fraction = f;
    if (waiting) return;  // the waiting task sends the newer value
    auto started = start_thread(*app, "drawer height", [app] { save_drawer_fraction_task(app); });
    if (!started) {
        // No task will take it: let the next change start one.
        state.pending_fraction.reset();
        log_line(kTag, started.error());
    }
}

}  // namespace

bool wait_for_picker_listening(const AppHandle& app, std::string_view event, std::chrono::milliseconds limit,
                               const std::function<bool()>& still_wanted, bool* timed_out) {
    PageBridge* pages = app->platform.pages;
    if (!pages) return false;
    Clock& clock = clock_of(*app);
    const Clock::Instant end = clock.now() + limit;
    for (;;) {
        if (!still_wanted()) return false;
        auto heard = pages->listens(kPickerLabel, event);
        if (!heard) return false;  // the window is gone
        if (heard.value()) return true;
        if (clock.now() >= end) {
            if (timed_out) *timed_out = true;
            return false;
        }
        clock.sleep_for(kPageListenPoll);
    }
}

double normalize_drawer_fraction(double value) {
    if (!std::isfinite(value)) return kDefaultDrawerFraction;
    return std::min(kMaxDrawerFraction, std::max(kMinDrawerFraction, value));
}

void set_drawer_fraction(App& app, double value) {
    std::lock_guard lock(app.feature<DrawerState>().fraction_mutex);
    app.feature<DrawerState>().fraction = normalize_drawer_fraction(value);
}

double drawer_fraction(App& app) {
    std::lock_guard lock(app.feature<DrawerState>().fraction_mutex);
    return app.feature<DrawerState>().fraction;
}

DrawerPlacement drawer_placement(const Monitor& monitor, double fraction) {
    const Rect& area = monitor.work_area;
    const double s = monitor.scale;
    const double width = area.width < 0 ? 0 : area.width;
    const double height = area.height < 0 ? 0 : area.height;
    const uint32_t max_h = round_to_u32(kMaxDrawerFraction * height);
    const uint32_t min_h = std::min(round_to_u32(std::max(kDrawerMinHeightLogical * s, kMinDrawerFraction * height)), max_h);
    const uint32_t min_w = std::min(round_to_u32(kDrawerMinWidthLogical * s), static_cast<uint32_t>(width));
    const uint32_t h = std::min(std::max(round_to_u32(height * fraction), min_h), max_h);
    DrawerPlacement placement;
    placement.min_size = {to_pixels(min_w), to_pixels(min_h)};
    placement.max_size = {static_cast<int>(width), to_pixels(max_h)};
    placement.size = {static_cast<int>(width), to_pixels(h)};
    placement.position = {area.x, add_i32(static_cast<int64_t>(area.y) + static_cast<int64_t>(height), -static_cast<int64_t>(h))};
    return placement;
}

void picker_geometry(const AppHandle& app, const Monitor& monitor) {
    AppWindows* windows = windows_with_picker(app);
    if (!windows) return;
    const DrawerPlacement placement = drawer_placement(monitor, drawer_fraction(*app));
    // Each step runs whatever the one before it answered.
    auto ignored = windows->set_min_size(kPickerLabel, placement.min_size);
    ignored = windows->set_max_size(kPickerLabel, placement.max_size);
    ignored = windows->set_size(kPickerLabel, placement.size);
    ignored = windows->set_position(kPickerLabel, placement.position);
    // The client area, not the frame, belongs at that point.
    auto inner = windows->inner_position(kPickerLabel);
    auto outer = windows->outer_position(kPickerLabel);
    if (inner.ok() && outer.ok()) {
        ignored = windows->set_position(
            kPickerLabel, {add_i32(static_cast<int64_t>(placement.position.x) - inner.value().x, outer.value().x),
                           add_i32(static_cast<int64_t>(placement.position.y) - inner.value().y, outer.value().y)});
    }
    (void)ignored;
}

void show_picker(const AppHandle& app, std::optional<std::string> view) {
    AppWindows* windows = windows_with_picker(app);
    if (!windows) return;
    if (auto monitor = monitor_under_pointer(*windows, app->platform.screen)) {
        picker_geometry(app, *monitor);
    } else {
        auto ignored = windows->center(kPickerLabel);
        (void)ignored;
    }
    // Told before it shows, so the keys typed into the new window reach the
    // page after its opening (search cleared, first card selected), which
    // would otherwise undo them. A page not listening yet hears once shown.
    uint64_t ticket = 0;
    const bool told = emit_view_if_heard(app, kPickerOpenedEvent, view, ticket);
    auto ignored = windows->show(kPickerLabel);
    ignored = windows->focus(kPickerLabel);
    (void)ignored;
    if (!told) deliver_view_later(app, kPickerOpenedEvent, *view, ticket);
}

void toggle_picker(const AppHandle& app) {
    AppWindows* windows = windows_with_picker(app);
    if (!windows) return;
    if (picker_visible(*windows)) {
        auto ignored = windows->hide(kPickerLabel);
        (void)ignored;
        return;
    }
    show_picker(app, std::nullopt);
}

void open_picker_view(const AppHandle& app, std::string view) {
    AppWindows* windows = windows_with_picker(app);
    if (!windows) return;
    if (picker_visible(*windows)) {
        auto ignored = windows->focus(kPickerLabel);
        (void)ignored;
        emit_view(app, kPickerViewEvent, view);
        return;
    }
    show_picker(app, std::move(view));
}

void hide_picker(const AppHandle& app) {
    if (AppWindows* windows = windows_with_picker(app)) {
        auto ignored = windows->hide(kPickerLabel);
        (void)ignored;
    }
}

void set_picker_content_protected(const AppHandle& app, bool on) {
    AppWindows* windows = windows_with_picker(app);
    if (!windows) return;
    // Where the desktop has no such mechanism (Linux) the window stays as it is.
    auto ignored = windows->set_content_protected(kPickerLabel, on);
    (void)ignored;
}

void on_window_event(const AppHandle& app, const WindowEvent& event) {
    if (event.label == kNotesLabel) {
        notes_window_event(app, event);
        return;
    }
    if (event.label == "palette") {
        if (event.kind == WindowEventKind::Moved) palette_moved(app, event.position);
        return;
    }
    if (event.label != kPickerLabel) return;
    AppWindows* windows = app->platform.windows;
    if (!windows) return;
    switch (event.kind) {
        case WindowEventKind::Resized:
            drawer_height_changed(app, event.size.height);
            break;
        case WindowEventKind::CloseRequested: {
            auto ignored = windows->prevent_close(kPickerLabel);
            ignored = windows->hide(kPickerLabel);
            (void)ignored;
            break;
        }
        case WindowEventKind::FocusLost:
            if (!app->feature<DrawerState>().resizing.load()) {
                auto ignored = windows->hide(kPickerLabel);
                (void)ignored;
            }
            break;
        case WindowEventKind::Moved:
            break;
    }
}

void finish_drawer_resize_task(AppHandle app) {
    Clock& clock = clock_of(*app);
    Screen* screen = app->platform.screen;
    const Clock::Instant start = clock.now();
    // When the buttons came up; meaningless while `up` is false. (Not an
    // optional: GCC 12 then warns of a read of it before it is set.)
    bool up = false;
    Clock::Instant released = start;
    for (;;) {
        clock.sleep_for(kResizePollMs);
        const Clock::Instant now = clock.now();
        auto down = screen ? screen->mouse_buttons_down() : Result<bool>(Error{"no screen"});
        bool quiet = false;
        if (down.ok() && down.value()) {
            up = false;
        } else {
            if (!up) released = now;
            up = true;
            quiet = now - released >= kButtonsQuietMs;
        }
        Clock::Instant last = start;
        {
            std::lock_guard lock(app->feature<DrawerState>().last_resize_mutex);
            if (app->feature<DrawerState>().last_resize) last = *app->feature<DrawerState>().last_resize;
        }
        if (quiet && now - last >= kResizeQuietMs) break;
        if (now - start >= kResizeLimitMs) break;
    }
    app->feature<DrawerState>().resizing.store(false);

    AppWindows* windows = windows_with_picker(app);
    if (!windows || !picker_visible(*windows)) return;
    auto monitor = windows->current_monitor(kPickerLabel);
    auto inner = windows->inner_position(kPickerLabel);
    auto size = windows->inner_size(kPickerLabel);
    if (monitor.ok() && monitor.value() && inner.ok() && size.ok()) {
        const Rect& area = monitor.value()->work_area;
        const int64_t bottom = static_cast<int64_t>(inner.value().y) + size.value().height;
        const int64_t area_bottom = static_cast<int64_t>(area.y) + area.height;
        if (std::llabs(bottom - area_bottom) >= kDrawerBottomSlackPx) picker_geometry(app, *monitor.value());
    }
    auto ignored = windows->focus(kPickerLabel);
    (void)ignored;
}

void save_drawer_fraction_task(AppHandle app) {
    clock_of(*app).sleep_for(kFractionSaveDelayMs);
    std::optional<double> value;
    {
        std::lock_guard lock(app->feature<DrawerState>().pending_mutex);
        value = std::exchange(app->feature<DrawerState>().pending_fraction, std::nullopt);
    }
    if (!value) return;
    if (!app->host) {
        log_line(kTag, kNoHost);
        return;
    }
    auto saved = app->host->call("setSetting", Json{{"key", kDrawerFractionSetting}, {"value", *value}});
    if (!saved) log_line(kTag, saved.error());
}

Result<Json> command_open_view(const AppHandle& app, const CommandCaller&, const Json& args) {
    const std::string view = args.at("view").get<std::string>();
    if (view == "welcome" || view == "snippets") open_picker_view(app, view);
    return Json(nullptr);
}

Result<Json> command_hide_picker(const AppHandle& app, const CommandCaller&, const Json&) {
    hide_picker(app);
    return Json(nullptr);
}

Result<Json> command_drawer_resize(const AppHandle& app, const CommandCaller& caller, const Json&) {
    DrawerState& state = app->feature<DrawerState>();
    state.resizing.store(true);
    {
        std::lock_guard lock(state.last_resize_mutex);
        state.last_resize = clock_of(*app).now();
    }
    AppWindows* windows = app->platform.windows;
    auto began = windows ? windows->begin_resize_drag(caller.window, ResizeEdge::North) : Result<void>(Error{"no web shell"});
    if (!began) {
        log_line(kTag, began.error());
        state.resizing.store(false);
        return Json(nullptr);
    }
    auto started = start_thread(*app, "drawer resize", [app] { finish_drawer_resize_task(app); });
    if (!started) {
        // Without a watcher nothing would clear the flag, and the drawer
        // would never hide on focus loss again.
        log_line(kTag, started.error());
        state.resizing.store(false);
    }
    return Json(nullptr);
}

Result<Json> command_drawer_resizable(const AppHandle&, const CommandCaller&, const Json&) { return Json(true); }

}  // namespace qf
