// SPDX-License-Identifier: MIT
// A note's blocks: its Markdown cut with what notes add (other notes shown
// inside it, forms, buttons, drawings), and the cut of the note read last,
// which follows each write so that a reader gets only the blocks it changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/markdown.h"
#include "notes/note_rows.h"
#include "protocol/host.h"

namespace qf::host::notes {

Json blocks_of(Host& host, std::string_view body, std::optional<int64_t> self, const Json& colors,
               std::vector<BlockMark>* marks = nullptr);

// The cut of the note read last, kept while the host runs and cut again
// where each write changes the note, so that the page, reading the note again
// after its own edits, gets only the blocks those edits changed: a note of
// megabytes is not cut and sent whole to leave its editor.
struct LastCut {
    int64_t id = 0;
    // The revision the reader's blocks were cut at; `edits`, in order, turn them into `body`'s.
    int64_t base = -1;
    int64_t revision = -1;
    Json colors;
    std::string colors_key;
    std::string body;
    std::vector<BlockMark> marks;
    Json edits = Json::array();
};

bool shows_notes(const LastCut& last);

// Cuts the kept cut again for `body`, the note's text now, and keeps the change for the reader.
void cut_again(Host& host, LastCut& last, std::string_view body);

// Follows a write of `note` (now `body` at `revision`) in the kept cut, when it is the note read last.
void cut_follows_write(Host& host, const NoteRow& note, std::string_view body, int64_t revision);

}  // namespace qf::host::notes
