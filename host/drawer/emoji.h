// SPDX-License-Identifier: MIT
// The emoji the user pasted lately, for the drawer's Emoji view.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_emoji_methods(MethodTable& table);

}  // namespace qf::host
