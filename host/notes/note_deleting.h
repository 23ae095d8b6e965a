// SPDX-License-Identifier: MIT
// Deleting notes: a delete only marks the note, so that its undo brings it
// back whole; a day later the purge removes it for good.
#pragma once

#include "protocol/host.h"

namespace qf::host::notes {

// Removes the notes deleted more than a day ago, with their versions, links
// and tags. Their freed pages are overwritten, so the words a user deleted
// leave the store's file too and not only its tables.
void purge_deleted_notes(Host& host);

void register_note_deleting_methods(MethodTable& table);

}  // namespace qf::host::notes
