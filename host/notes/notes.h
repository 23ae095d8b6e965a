// SPDX-License-Identifier: MIT
// The notes store: notes with their tags, icons and favourites, [[links]]
// between them by title, kept versions, daily notes, templates and a search
// over them. Every change of a note's text raises its revision; a save or a
// line-addressed change made from an older revision is refused, so one
// writer never overwrites another's change unseen. A delete only marks the
// note, so that its undo brings it back whole (same id, icon and versions).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/private_files.h"
// safe_file_name, for the files a note or a diagram is exported to.
#include "notes/note_file_name.h"
#include "protocol/host.h"

namespace qf::host {

// Makes a note and answers its id. The caller raises notesChanged.
int64_t create_note(Host& host, std::string_view title, std::string_view body, const std::vector<std::string>& tags);

// A live note as a web page's parts: its title, its text and its blocks as
// the HTML of "Export as web page" (escaped, no script); for a Diagrams item
// the HTML is its drawing, as a picture of the host's own SVG. Nothing when
// the note is gone.
struct NoteCopy {
    std::string title;
    std::string body;
    std::string html;
    bool diagram = false;
};
std::optional<NoteCopy> note_copy(Host& host, int64_t id);

// Timed work: notes deleted more than a day ago (past their undo) leave the
// store, looked for at the first tick after start and then once a minute.
void notes_tick(Host& host);

void register_note_methods(MethodTable& table);

}  // namespace qf::host
