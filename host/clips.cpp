// SPDX-License-Identifier: MIT
#include "host.h"

namespace qf::host {
void register_clip_methods(MethodTable&) {}
}  // namespace qf::host
