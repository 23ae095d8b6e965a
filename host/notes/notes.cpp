// SPDX-License-Identifier: MIT
#include "notes/notes.h"

#include "notes/diagrams.h"
#include "notes/note_blocks.h"
#include "notes/note_daily.h"
#include "notes/note_deleting.h"
#include "notes/note_export.h"
#include "notes/note_lines.h"
#include "notes/note_links.h"
#include "notes/note_list.h"
#include "notes/note_pictures.h"
#include "notes/note_reading.h"
#include "notes/note_rows.h"
#include "notes/note_saving.h"
#include "notes/note_templates.h"

namespace qf::host {

using notes::blocks_of;
using notes::diagram_text;
using notes::html_blocks;
using notes::insert_note;
using notes::load_note;
using notes::purge_deleted_notes;

namespace {

// When the deleted notes were last looked for: their undo is long past.
struct PurgeCheck {
    int64_t last_ms = 0;
};
constexpr int64_t kPurgeCheckMs = 60 * 1000;

}  // namespace

std::optional<NoteCopy> note_copy(Host& host, int64_t id) {
    auto note = load_note(host.db(), id);
    if (!note) return std::nullopt;
    if (auto stored = diagram_text(host.db(), note->id)) {
        // An image rather than inline markup: whatever the shapes' words
        // hold, a picture cannot run anything on the page that shows it.
        std::string html;
        const Json value = Json::parse(*stored, nullptr, false);
        auto diagram = value.is_discarded() ? std::nullopt : diagram_from_json(value);
        auto drawing = diagram ? draw_diagram(*diagram, Json::object()) : std::nullopt;
        if (drawing)
            html = "<p><img alt=\"" + markup_escaped(note->title) + "\" src=\"" + svg_data_url(drawing->svg) + "\"></p>\n";
        return NoteCopy{std::move(note->title), std::move(note->body), std::move(html), true};
    }
    std::string html = html_blocks(blocks_of(host, note->body, note->id, Json::object()));
    return NoteCopy{std::move(note->title), std::move(note->body), std::move(html), false};
}

int64_t create_note(Host& host, std::string_view title, std::string_view body, const std::vector<std::string>& tags) {
    Savepoint sp(host.db());
    const int64_t id = insert_note(host, title, body, tags, std::nullopt);
    sp.release();
    return id;
}

void notes_tick(Host& host) {
    auto& check = host.state<PurgeCheck>();
    const int64_t now = host.now_ms();
    // The first tick comes right after start; a clock set back starts the wait again.
    if (check.last_ms != 0 && now >= check.last_ms && now - check.last_ms < kPurgeCheckMs) return;
    check.last_ms = now;
    purge_deleted_notes(host);
}

void register_note_methods(MethodTable& table) {
    notes::register_note_list_methods(table);
    notes::register_note_reading_methods(table);
    notes::register_note_saving_methods(table);
    notes::register_note_deleting_methods(table);
    notes::register_note_line_methods(table);
    notes::register_note_link_methods(table);
    notes::register_note_daily_methods(table);
    notes::register_note_template_methods(table);
    notes::register_note_export_methods(table);
}

}  // namespace qf::host
