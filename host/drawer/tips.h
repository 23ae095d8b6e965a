// SPDX-License-Identifier: MIT
// The drawer's header tips: the facts a tip is chosen by, the last one shown,
// the ones retired.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_tip_methods(MethodTable& table);

}  // namespace qf::host
