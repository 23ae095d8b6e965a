// SPDX-License-Identifier: MIT
// Backups of the whole store, their restore, and the history's export.
#pragma once

#include "protocol/host.h"

namespace qf::host {

void register_backup_methods(MethodTable& table);

}  // namespace qf::host
