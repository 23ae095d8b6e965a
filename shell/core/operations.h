// SPDX-License-Identifier: MIT
// Operations that one module offers to the others, reached through the app
// handle. Set-up fills each slot with its module's function; tests fill them
// with recorders. A slot that is still empty (its module is not in this
// build) is skipped by `run_op`, so callers need no checks of their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qf {

struct App;
using AppHandle = std::shared_ptr<App>;

struct Operations {
    // Windows, tray and look.
    std::function<void(const AppHandle&)> refresh_tray_status;
    // Main thread: each translatable tray item shows `localize` of its English text.
    std::function<void(const AppHandle&)> relabel_tray_items;
    std::function<void(const AppHandle&, std::string text)> spawn_hud_notice;
    std::function<void(const AppHandle&, bool on)> show_quick_palette;
    std::function<void(const AppHandle&, bool on)> post_apply_glass;
    std::function<void(const AppHandle&, bool on)> set_picker_content_protected;
    // The drawer: open or hide it; open it (or focus it) on a view.
    std::function<void(const AppHandle&)> toggle_picker;
    std::function<void(const AppHandle&, std::string view)> open_picker_view;
    // The tray item that shows the shortcut of `action` ("open", "undo"): set
    // its accelerator label from an accelerator text such as "Ctrl+Alt+V", or
    // clear it with none (also when the text is not a valid accelerator). Does
    // nothing before the tray is built. Waits for the main thread.
    std::function<void(const AppHandle&, std::string action, std::optional<std::string> accelerator)>
        set_tray_accelerator;
    // Shortcuts, slots and expansion.
    std::function<void(const AppHandle&)> apply_hotkeys;
    // The page command `pause_hotkeys`.
    std::function<void(const AppHandle&, bool paused)> pause_hotkeys;
    // A named shortcut's action, by its name ("open", "undo", ...).
    std::function<void(const AppHandle&, const std::string& action)> run_shortcut_action;
    // Slots and the paste stack; each blocks on the host, so callers run them
    // on a thread of their own.
    std::function<void(const AppHandle&)> restore_previous;
    std::function<void(const AppHandle&)> paste_stack_next;
    std::function<void(const AppHandle&, int slot)> paste_slot;
    std::function<void(const AppHandle&, std::string scheme, int slot)> save_to_slot;
    std::function<void(const AppHandle&, std::optional<std::string> mode)> apply_slot_keys;
    std::function<void(const AppHandle&)> load_keywords;
    std::function<void(const AppHandle&, bool on)> start_keyword_listener;
    // Pictures: wake the picture-text worker (`pictures_waiting`).
    std::function<void(const AppHandle&)> wake_picture_text;
};

// Calls `op` with `args` when the slot is filled; does nothing otherwise.
template <class Op, class... Args>
void run_op(const Op& op, Args&&... args) {
    if (op) op(std::forward<Args>(args)...);
}

}  // namespace qf
