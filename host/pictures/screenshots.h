// SPDX-License-Identifier: MIT
// The folders whose screenshots become clips: the host keeps the list, the
// shell watches them.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_screenshot_methods(MethodTable& table);

}  // namespace qf::host
