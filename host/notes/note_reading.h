// SPDX-License-Identifier: MIT
// The note as the page reads it (noteGet): its text, its blocks or the
// changes to the blocks the page holds, headings, links, counts, and a
// Diagrams item's drawing; and the blocks of a text not saved (notePreview).
#pragma once

#include "protocol/host.h"

namespace qf::host::notes {

void register_note_reading_methods(MethodTable& table);

}  // namespace qf::host::notes
