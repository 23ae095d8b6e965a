// SPDX-License-Identifier: MIT
// Pictures in the store: the plan for a copied picture, its hand-off file, its
// thumbnails.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_picture_methods(MethodTable& table);

}  // namespace qf::host
