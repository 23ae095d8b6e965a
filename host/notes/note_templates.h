// SPDX-License-Identifier: MIT
// Templates: the built-in ones and the user's notes tagged "template", and a
// new note made from one.
#pragma once

#include "protocol/host.h"

namespace qf::host::notes {

void register_note_template_methods(MethodTable& table);

}  // namespace qf::host::notes
