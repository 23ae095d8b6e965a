// SPDX-License-Identifier: MIT
// The user's named global shortcuts: the fixed actions with their titles,
// details and default combos, the user's own combo per action, label
// shortcuts (from the labelHotkeys setting), and the shell's last report of
// which combos it could register.
#pragma once

#include "host.h"

namespace qf::host {

void register_hotkey_methods(MethodTable& table);

}  // namespace qf::host
