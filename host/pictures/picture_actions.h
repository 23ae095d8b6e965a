// SPDX-License-Identifier: MIT
// What the drawer's picture actions ask: the items in a picture's text, the
// boxes to cover.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_picture_action_methods(MethodTable& table);

}  // namespace qf::host
