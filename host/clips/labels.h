// SPDX-License-Identifier: MIT
// The user's labels and the drawer's labels row.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_label_methods(MethodTable& table);

}  // namespace qf::host
