// SPDX-License-Identifier: MIT
// What the drawer does with several marked clips: join them, compare two.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_mark_methods(MethodTable& table);

}  // namespace qf::host
