// SPDX-License-Identifier: MIT
// The update check: once a day while `checkUpdates` is on, and whenever the
// user asks.
#pragma once

#include "protocol/host.h"

namespace qf::host {

// Starts the daily check when it is due (Host::tick).
void updates_tick(Host& host);

void register_update_methods(MethodTable& table);

}  // namespace qf::host
