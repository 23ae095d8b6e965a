// SPDX-License-Identifier: MIT
// The Markdown block cutter: a text cut into the blocks the pages draw
// (heading, text, blank, item, quote, toggle, code, rule, image, table,
// properties, toc, maths, embed), each with its line and its inline spans; and the same text
// with its marks read away. The drawer's Markdown preview uses it, and so
// does the notes reader.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/host.h"

namespace qf::host {

// What the notes reader adds to the cutter: notes embedded with "![[Title]]",
// forms and buttons in code blocks, and drawings of charts and flowcharts.
struct NoteBlockContext {
    // The fields of an embed block (title, id, message, blocks) for a link
    // text.
    std::function<Json(std::string_view target)> embed;
    // The image address of a code block's drawing, or nothing.
    std::function<std::optional<std::string>(std::string_view language, std::string_view code)> picture;
};

// The blocks of `text`, in order. Every block carries `line` (from 0). Code
// blocks carry their coloured pieces (`spans`, positions in UTF-16 units);
// table blocks the raw text of their cells and the line of each row; a
// closed toggle leaves its body out.
Json markdown_blocks(std::string_view text, const NoteBlockContext* notes = nullptr);

// The coloured pieces of a code block's text: [{start, end, tone}].
Json code_spans(std::string_view language, std::string_view code);

// The inline spans of one line of Markdown: `text` with the marks `bold`,
// `italic`, `strike`, `code`, `highlight`, `link` and `note` it holds.
Json markdown_spans(std::string_view line);

// The text with its Markdown marks read away, one line per block.
std::string markdown_plain(std::string_view text);

void register_markdown_methods(MethodTable& table);

}  // namespace qf::host
