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

#include "common/json.h"
#include "common/rgba_picture.h"

namespace qf {

struct App;
using AppHandle = std::shared_ptr<App>;

struct Operations {
    // Windows, tray and look.
    std::function<void(const AppHandle&)> refresh_tray_status;
    std::function<void(const AppHandle&, std::string text)> spawn_hud_notice;
    std::function<void(const AppHandle&, bool on)> show_quick_palette;
    std::function<void(const AppHandle&, bool on)> post_apply_glass;
    std::function<void(const AppHandle&, bool on)> set_picker_content_protected;
    // Shortcuts, slots and expansion.
    std::function<void(const AppHandle&)> apply_hotkeys;
    std::function<void(const AppHandle&, std::optional<std::string> mode)> apply_slot_keys;
    std::function<void(const AppHandle&)> load_keywords;
    std::function<void(const AppHandle&, bool on)> start_keyword_listener;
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
    // GNOME connector: whether the GNOME Shell extension is connected
    // (`gnome_extension_connected`); an empty slot reads as not connected.
    std::function<bool(const AppHandle&)> gnome_extension_connected;
};

// Calls `op` with `args` when the slot is filled; does nothing otherwise.
template <class Op, class... Args>
void run_op(const Op& op, Args&&... args) {
    if (op) op(std::forward<Args>(args)...);
}

}  // namespace qf
