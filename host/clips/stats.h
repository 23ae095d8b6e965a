// SPDX-License-Identifier: MIT
// What the history says about the user's day, and its sittings.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_stats_methods(MethodTable& table);

}  // namespace qf::host
