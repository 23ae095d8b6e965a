// SPDX-License-Identifier: MIT
// The nine clipboard slots and the slot keys in force.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_slot_methods(MethodTable& table);

}  // namespace qf::host
