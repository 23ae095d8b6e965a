// SPDX-License-Identifier: MIT
// Reading and writing notes: a note's row, its tags and [[links]], a new
// note, and the note a change names at the revision it was made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/host.h"

namespace qf::host::notes {

struct NoteRow {
    int64_t id = 0;
    std::string title, body, icon;
    bool favorite = false, pinned = false;
    int64_t revision = 0, created = 0, updated = 0, version_ms = 0, open = 0, done = 0;
};

// The live note of that id; nothing when there is none or it is deleted.
std::optional<NoteRow> load_note(Db& db, int64_t id);

std::vector<std::string> tags_of(Db& db, int64_t id);

// The id of the live note of that title (any case), the oldest first.
std::optional<int64_t> note_titled(Db& db, std::string_view title);

void write_links(Db& db, int64_t id, const std::vector<std::string>& links);

void write_tags(Db& db, int64_t id, const std::vector<std::string>& tags);

// Writes a new note with what follows from its text; the caller holds the savepoint.
int64_t insert_note(Host& host, std::string_view title, std::string_view body, const std::vector<std::string>& tags,
                    const std::optional<std::string>& daily);

// A request that names a note and, optionally, the revision it was made
// from: the note, or the refusal.
std::optional<NoteRow> note_for_change(Host& host, const Json& params, Outcome& refusal);

// The stored diagram of a Diagrams item; nothing for any other note.
std::optional<std::string> diagram_text(Db& db, int64_t id);

}  // namespace qf::host::notes
