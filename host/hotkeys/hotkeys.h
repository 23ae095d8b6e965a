// SPDX-License-Identifier: MIT
// The user's named global shortcuts: the fixed actions with their titles,
// details and default combos, the user's own combo per action, label
// shortcuts (from the labelHotkeys setting), and the shell's last report of
// which combos it could register.
#pragma once

#include <optional>
#include <string>

#include "protocol/host.h"

namespace qf::host {

void register_hotkey_methods(MethodTable& table);

// Why `action` may not hold `combo`, or nothing when it may: the words of a
// combo that does not parse or has no Ctrl, Alt or Super, or "taken:" and the
// title of the shortcut that holds the same keys. `action` may be one that
// does not exist yet (a label about to get its first shortcut).
std::optional<std::string> hotkey_refusal(Host& host, const std::string& action, const std::string& combo);

// Whether every shortcut a store about to be restored holds is one setHotkey
// would have let in: nothing when they are, else what is wrong, as the end of
// a sentence.
std::optional<std::string> check_kept_hotkeys(sqlite3* db);

}  // namespace qf::host
