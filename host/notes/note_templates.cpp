// SPDX-License-Identifier: MIT
#include "notes/note_templates.h"

#include "notes/note_common.h"
#include "notes/note_forms.h"
#include "notes/note_rows.h"
#include "store/search.h"
#include "text/text_kind.h"

namespace qf::host::notes {

namespace {

// Offers starting texts for notes from two sources, a fixed table and the user's own tagged notes,
// merged into one list that is built anew on each request. Listing filters that list by a search
// text, while creating looks up an id in it, fills in the body line by line and inserts the result
// as an ordinary note. Both go through the same list, so whatever can be listed can also be
// created from.
struct Template {
    const char* id;
    const char* title;
    const char* summary;
    const char* body;
};

// The "builtin-" ids cannot clash with the "note-" ids of the user's templates. Listing returns a
// body as written here, marks such as {{date}} included; lines pass through fill_button_line only
// when a note is made.
constexpr Template kTemplates[] = {
    {"builtin-meeting", "Meeting notes", "Attendees, agenda, notes and actions",
     "## Attendees\n- \n\n## Agenda\n1. \n\n## Notes\n\n## Actions\n- [ ] \n"},
    {"builtin-project", "Project plan", "Goal, milestones, risks and open questions",
     "## Goal\n\n## Milestones\n| Milestone | Date | Done |\n| --- | --- | --- |\n|  |  | [ ] |\n\n## Risks\n- \n\n"
     "## Open questions\n- \n"},
    {"builtin-weekly", "Weekly review", "What went well, what did not, next week's focus",
     "## Went well\n- \n\n## Did not go well\n- \n\n## Next week\n- [ ] \n"},
    {"builtin-journal", "Journal entry", "A dated entry with mood and gratitude",
     "Date: {{date}}\n\n## Today\n\n## Grateful for\n- \n"},
    {"builtin-checklist", "Checklist", "A plain list of tasks", "- [ ] \n- [ ] \n- [ ] \n"},
    {"builtin-bug", "Bug report", "Steps, expected and actual behaviour",
     "## Steps to reproduce\n1. \n\n## Expected\n\n## Actual\n\n## Notes\n"},
};

struct TemplateEntry {
    std::string id, title, summary, origin, body;
    std::vector<std::string> tags;
};

// Built-in entries come first, in table order, then at most 200 of the user's notes by title. A
// note's preview serves as its summary.
std::vector<TemplateEntry> templates(Host& host) {
    std::vector<TemplateEntry> out;
    for (const Template& t : kTemplates) out.push_back({t.id, t.title, t.summary, "Built in", t.body, {}});
    // A note of the user's tagged "template" is one too.
    Stmt s(host.db().handle(),
           "SELECT id, title, preview, body FROM notes WHERE deleted_ms IS NULL AND id IN "
           "(SELECT note FROM note_tags WHERE name = 'template' COLLATE NOCASE) ORDER BY title COLLATE NOCASE LIMIT 200");
    while (s.step()) {
        std::vector<std::string> tags;
        // The "template" tag is left out, in any case, or each note made from a template would
        // become a template itself.
        for (std::string& tag : tags_of(host.db(), s.int_at(0)))
            if (lower_ascii(tag) != "template") tags.push_back(std::move(tag));
        out.push_back({"note-" + std::to_string(s.int_at(0)), s.text_at(1), s.text_at(2), "Your notes", s.text_at(3), tags});
    }
    return out;
}

Outcome handle_note_templates(Host& host, const Json& params) {
    // Cut to 400 bytes, trimmed and folded, so case does not matter. An empty query keeps every
    // entry; otherwise the title or the summary must contain it.
    const std::string query = fold_case(trim(utf8_prefix(param_string(params, "query").value_or(""), 400)));
    Json out = Json::array();
    for (const TemplateEntry& t : templates(host)) {
        if (!query.empty() && fold_case(t.title).find(query) == std::string::npos &&
            fold_case(t.summary).find(query) == std::string::npos)
            continue;
        out.push_back({{"id", t.id}, {"title", t.title}, {"summary", t.summary}, {"origin", t.origin}, {"body", t.body}});
    }
    return ok(std::move(out));
}

// The new note takes the template's title and remaining tags.
Outcome handle_note_from_template(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("noteFromTemplate needs {id}");
    for (const TemplateEntry& t : templates(host)) {
        if (t.id != *id) continue;
        std::string body;
        for (const std::string& line : split_lines(t.body)) {
            if (!body.empty()) body += '\n';
            body += fill_button_line(line, host.now_ms(), "");
        }
        // Opened only once the body is ready, so that the note, its links and its tags are written
        // together.
        Savepoint sp(host.db());
        const int64_t note = insert_note(host, t.title, body, t.tags, std::nullopt);
        sp.release();
        host.emit("notesChanged");
        return ok(Json{{"id", std::to_string(note)}});
    }
    // An id that matches no template gets an empty success: no note is made and no event is sent.
    return ok();
}

}  // namespace

void register_note_template_methods(MethodTable& table) {
    table["noteTemplates"] = handle_note_templates;
    table["noteFromTemplate"] = handle_note_from_template;
}

}  // namespace qf::host::notes
