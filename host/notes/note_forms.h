// SPDX-License-Identifier: MIT
// Forms and buttons written into a note as code blocks, and the text they
// write back into it. A form block:
//
//   ```form
//   title: Visit log
//   intro: One row per visit.
//   Name*: text
//   Mood: choice(Good, Fine, Bad)
//   ```
//
// ("*" marks a required field; the kinds are those of FormField.) Its answers
// become a row of the table under the block. A button block:
//
//   ```button
//   title: Log a call
//   - [ ] Call on {{date}} at {{time}}: {{clipboard}}
//   ```
//
// Pressing it puts its lines under the block with the date, the time and the
// clipboard's text filled in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/host.h"

namespace qf::host {

struct FormField {
    std::string label;
    std::string kind;
    std::vector<std::string> options;
    bool required = false;
};

struct FormSpec {
    std::string title;
    std::vector<std::string> intro;
    std::vector<FormField> fields;
};

// The form a `form` code block's text describes; nothing when it holds no
// field.
std::optional<FormSpec> read_form(std::string_view code);
Json form_json(const FormSpec& form);

// The first problem with `answers` (texts in field order), or nothing.
std::optional<std::string> form_problem(const FormSpec& form, const std::vector<std::string>& answers);

// A text made safe for one cell of a Markdown table: a backslash, "|" and a
// backtick are escaped, line breaks become spaces.
std::string table_cell_text(std::string_view text);

// A button block's title, and the lines it puts under itself.
struct ButtonSpec {
    std::string title;
    std::vector<std::string> lines;
};
ButtonSpec read_button(std::string_view code);

// `line` with {{date}}, {{time}} and {{clipboard}} filled in for the local
// time `now_ms`; the clipboard's text goes in as a table cell's.
std::string fill_button_line(std::string_view line, int64_t now_ms, std::string_view clipboard);

// The ready-made blocks of the editor's Insert menu: {forms, buttons}, each a
// list of {title, block}.
Json form_and_button_templates();

}  // namespace qf::host
