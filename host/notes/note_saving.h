// SPDX-License-Identifier: MIT
// Saving notes: a note's title and text (whole, or an edit of the text the
// page holds), with the versions kept as it goes; its pin, favourite, icon
// and tags; and its kept versions.
#pragma once

#include <cstdint>
#include <string_view>

#include "notes/note_rows.h"
#include "protocol/host.h"

namespace qf::host::notes {

// Writes a note's new title and text with what follows from them, raising
// its revision. Runs inside the caller's savepoint.
int64_t write_text(Host& host, const NoteRow& note, std::string_view title, std::string_view body, bool force);

void register_note_saving_methods(MethodTable& table);

}  // namespace qf::host::notes
