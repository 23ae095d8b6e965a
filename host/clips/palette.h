// SPDX-License-Identifier: MIT
// The Quick Palette's rows: the pinned clips, then the ones copied most.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_palette_methods(MethodTable& table);

}  // namespace qf::host
