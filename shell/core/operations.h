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
    // Shortcuts, slots and expansion.
    std::function<void(const AppHandle&)> apply_hotkeys;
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
