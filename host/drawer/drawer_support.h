// SPDX-License-Identifier: MIT
// What the drawer asks beside its rows: the searches it remembers and saves,
// and the routine offers.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_drawer_methods(MethodTable& table);

}  // namespace qf::host
