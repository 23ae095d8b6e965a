// SPDX-License-Identifier: MIT
#include "windows/notes_window.h"

#include "common/log.h"
#include "windows/drawer.h"
#include "windows/placement.h"

namespace qf {
namespace {

constexpr std::string_view kTag = "notes";

}  // namespace

WindowSpec notes_window_spec() {
    WindowSpec spec;
    spec.label = std::string(kNotesLabel);
    spec.page = std::string(kNotesPage);
    spec.title = std::string(kNotesTitle);
    spec.size = kNotesSizeLogical;
    spec.min_size = kNotesMinSizeLogical;
    spec.visible = false;  // shown once its page has drawn
    return spec;
}

Point centred_position(const Monitor& monitor, Size size_logical) {
    const Rect& area = monitor.work_area;
    const double s = monitor.scale;
    const int64_t width = round_to_u32(size_logical.width * s);
    const int64_t height = round_to_u32(size_logical.height * s);
    return {add_i32(area.x, (static_cast<int64_t>(area.width) - width) / 2),
            add_i32(area.y, (static_cast<int64_t>(area.height) - height) / 2)};
}

void show_and_focus_window(WebShell& shell, std::string_view label) {
    auto ignored = shell.show(label);
    ignored = shell.focus(label);
    (void)ignored;
}

void open_notes_window(const AppHandle& app) {
    WebShell* shell = app->platform.web_shell;
    if (!shell) return;
    if (shell->window_exists(kNotesLabel)) {
        // Raised even while it still waits for its page.
        auto ignored = shell->unminimize(kNotesLabel);
        (void)ignored;
        show_and_focus_window(*shell, kNotesLabel);
        return;
    }
    if (auto built = shell->create_window(notes_window_spec()); !built) {
        log_line(kTag, built.error());
        return;
    }
    if (auto primary = shell->primary_monitor_px(); primary.ok() && primary.value()) {
        auto ignored = shell->set_position_px(kNotesLabel, centred_position(*primary.value(), kNotesSizeLogical));
        (void)ignored;
    }
    auto started = start_thread(*app, "notes fallback", [app] { notes_show_fallback_task(app); });
    if (!started) {
        // Without the fallback a page that never reports would leave the
        // window hidden for good: show it now.
        log_line(kTag, started.error());
        show_and_focus_window(*shell, kNotesLabel);
    }
}

void notes_show_fallback_task(AppHandle app) {
    Clock& clock = app->platform.clock ? *app->platform.clock : system_clock();
    clock.sleep_for(kNotesShowFallbackMs);
    WebShell* shell = app->platform.web_shell;
    if (!shell) return;
    if (auto visible = shell->is_visible(kNotesLabel); visible.ok() && !visible.value())
        show_and_focus_window(*shell, kNotesLabel);
}

void open_notes_task(AppHandle app) { open_notes_window(app); }

Result<Json> command_open_notes(const AppHandle& app, const CommandCaller&, const Json&) {
    hide_picker(app);
    auto started = start_thread(*app, "open notes", [app] { open_notes_task(app); });
    if (!started) log_line(kTag, started.error());
    return Json(nullptr);
}

Result<Json> command_notes_ready(const AppHandle& app, const CommandCaller& caller, const Json&) {
    WebShell* shell = app->platform.web_shell;
    if (!shell || caller.window != kNotesLabel) return Json(nullptr);
    if (auto visible = shell->is_visible(kNotesLabel); visible.ok() && !visible.value())
        show_and_focus_window(*shell, kNotesLabel);
    return Json(nullptr);
}

}  // namespace qf
