// SPDX-License-Identifier: MIT
// Quick unlock of the Vault with a device key (none on Linux: see
// docs/linux.md).
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_vault_quick_methods(MethodTable& table);

}  // namespace qf::host
