// SPDX-License-Identifier: MIT
// The tray menu: its layout, the items whose texts follow the language, and
// building the tray icon with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/app.h"
#include "core/tray_records.h"
#include "platform/tray.h"

namespace qf {

// The menu at start, top to bottom: 14 entries, English texts, the default
// accelerators, the check item unchecked, the three status submenus empty.
std::vector<TrayItem> tray_menu_layout();

// The 15 items whose text follows the language, in their fixed order.
std::vector<TranslatableMenuItem> translatable_menu_items();

// Registers the four records and creates the tray icon with the menu and its
// two handlers, on the main thread during set-up. `icon_path` is the app's
// default window icon (none: the icon has no image). Fails when there is no
// tray or the tray cannot be made; set-up then fails.
Result<void> build_tray(const AppHandle& app, std::optional<std::string> icon_path);

// Sets each translatable item's text to `localize` of its English text.
// Entries of another kind, and texts the tray refuses, are skipped. Does
// nothing before the records exist. Main thread (`set_language`).
void relabel_tray_items(const AppHandle& app);

}  // namespace qf
