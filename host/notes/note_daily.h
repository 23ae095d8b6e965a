// SPDX-License-Identifier: MIT
// Daily notes (noteDaily): today's note, made when there is none yet, and
// the tasks still open on the latest earlier day carried over when asked.
#pragma once

#include "protocol/host.h"

namespace qf::host::notes {

void register_note_daily_methods(MethodTable& table);

}  // namespace qf::host::notes
