// SPDX-License-Identifier: MIT
// The notes list (notesList): the items of a filter and a search in the
// chosen order, read without any note's text, with the filters' counts and
// the tags; and the order kept for the next time.
#pragma once

#include "protocol/host.h"

namespace qf::host::notes {

void register_note_list_methods(MethodTable& table);

}  // namespace qf::host::notes
