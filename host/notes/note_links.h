// SPDX-License-Identifier: MIT
// Links between notes: a note's [[links]], the notes that link to it and
// those that name it; a link opened (its note, made when there is none yet)
// and the notes a link being written may name.
#pragma once

#include "notes/note_rows.h"
#include "protocol/host.h"

namespace qf::host::notes {

// The links of a note as its reader shows them: to, from and mentioned in.
Json links_of(Host& host, const NoteRow& note);

void register_note_link_methods(MethodTable& table);

}  // namespace qf::host::notes
