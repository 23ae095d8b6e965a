// SPDX-License-Identifier: MIT
// What a named shortcut does, by its action name: open or hide the drawer,
// open it on a view, restore the previous clipboard, or paste the next item
// of the paste stack. The set of names is fixed; any other name does nothing.
#pragma once

#include <optional>
#include <string_view>

#include "core/app.h"
#include "platform/global_shortcuts.h"

namespace qf {

// Runs the action `action` (compared byte for byte, case-sensitively): "open",
// "snippets", "emoji" and "label:<id>" on the caller's thread; "undo" and
// "stackNext" on a new thread of their own, not waited for. `held`: the
// combination whose press runs it (none from the tray); a paste waits for
// its keys to go up.
void run_shortcut_action(const AppHandle& app, std::string_view action,
                         const std::optional<KeyCombo>& held = std::nullopt);

}  // namespace qf
