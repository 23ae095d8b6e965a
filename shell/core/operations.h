// SPDX-License-Identifier: MIT
// Operations that one module offers to the others, reached through the app
// handle. Set-up fills each slot with its module's function; tests fill them
// with recorders. A slot that is still empty (its module is not in this
// build) is skipped by `run_op`, so callers need no checks of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/json.h"
#include "common/rgba_picture.h"
#include "common/result.h"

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
    // The drawer: shows it hidden (or unreadable), hides it visible.
    std::function<void(const AppHandle&)> toggle_picker;
    // Opens the drawer on `view` (focus + `picker-view`, or shown + `picker-opened`).
    std::function<void(const AppHandle&, std::string view)> open_picker_view;
    // The Quick Palette window moved to (x, y), physical pixels; main thread.
    std::function<void(const AppHandle&, int x, int y)> palette_moved;
    // Thread bodies the tray starts: the Notes window, the Quick Palette switch.
    std::function<void(const AppHandle&)> open_notes_task;
    std::function<void(const AppHandle&)> toggle_quick_palette_task;
    // A chosen status row of the tray (pause, stack and slot rows); runs on a
    // thread of its own.
    std::function<void(const AppHandle&, std::string id)> handle_tray_action;
    // Ends the event loop; the process exits with `code`.
    std::function<void(const AppHandle&, int code)> exit_app;
    // Shortcuts, slots and expansion.
    std::function<void(const AppHandle&)> apply_hotkeys;
    // Slots and the paste stack; each blocks on the host, so callers run them
    // on a thread of their own.
    std::function<void(const AppHandle&)> restore_previous;
    std::function<void(const AppHandle&)> paste_stack_next;
    std::function<void(const AppHandle&, uint64_t slot)> paste_slot;
    std::function<void(const AppHandle&, std::string scheme, uint64_t slot)> save_to_slot;
    std::function<void(const AppHandle&, std::optional<std::string> mode)> apply_slot_keys;
    std::function<void(const AppHandle&)> load_keywords;
    std::function<void(const AppHandle&, bool on)> start_keyword_listener;
    // A named shortcut action ("undo", "stackNext", ...), as a key press runs it.
    std::function<void(const AppHandle&, std::string action)> run_shortcut_action;
    // The accelerator text registered for the `stackNext` action, or none.
    std::function<std::optional<std::string>()> stack_next_shortcut_text;
    // Platform services: opens a web address, mail link or path with the
    // desktop's default handler, without waiting for it.
    std::function<Result<void>(const AppHandle&, std::string target)> shell_open;
    // Pictures: wake the picture-text worker (`pictures_waiting`).
    std::function<void(const AppHandle&)> wake_picture_text;
    // Pictures: take in a copied picture with its source keys (`plan_copied_picture`).
    std::function<void(const AppHandle&, RgbaPicture picture, Json source)> plan_copied_picture;
    // Pictures: make the thumbnail of a copied file (`make_file_thumbnail`):
    // clip id, the file's path, the thumbnail's path.
    std::function<void(const AppHandle&, std::string id, std::string file, std::string thumbnail)>
        make_file_thumbnail;
    // Pictures: the items folder (`items_dir`); nothing when it cannot be found.
    std::function<std::optional<std::string>(const AppHandle&)> items_dir;
    // Take in a picture file the GNOME Shell extension handed over (path, source).
    std::function<void(const AppHandle&, std::string path, std::string source)> take_gnome_picture;
    // Shows the drawer on its default view (never hides it).
    std::function<void(const AppHandle&)> show_picker;
    // Clipboard: put plain text on the clipboard.
    std::function<Result<void>(const AppHandle&, std::string text)> write_clipboard_text;
    // Paste: Ctrl+V into the application in front from a thread of its own,
    // at once (`paste_now`) or once a shortcut's modifiers are up
    // (`paste_when_keys_released`).
    std::function<void(const AppHandle&)> paste_now;
    std::function<void(const AppHandle&)> paste_when_keys_released;
};

// Calls `op` with `args` when the slot is filled; does nothing otherwise.
template <class Op, class... Args>
void run_op(const Op& op, Args&&... args) {
    if (op) op(std::forward<Args>(args)...);
}

}  // namespace qf
