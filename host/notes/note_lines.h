// SPDX-License-Identifier: MIT
// Changes addressed by a note's line, made by what its blocks do: a task
// ticked, a fold opened or shut, a table's tick box, a form's answers added to
// its table, a button's lines written; and the forms and buttons a note can
// start from.
#pragma once

#include "protocol/host.h"

namespace qf::host::notes {

void register_note_line_methods(MethodTable& table);

}  // namespace qf::host::notes
