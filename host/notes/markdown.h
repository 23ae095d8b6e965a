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
#include <vector>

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

// Where one block starts (its line and the toggles open there) and what it
// adds to the whole: a heading's level and title, a table of contents, a
// note shown inside (which can change without this text changing).
struct BlockMark {
    size_t line = 0;
    int toggles = 0;
    int level = 0;
    std::string title;
    bool toc = false;
    bool embed = false;
};

// Blocks [at, at + remove) of a cut give way to `blocks`; the blocks after
// them move `shift` lines (theirs and their rows' `lines`).
struct BlockSplice {
    size_t at = 0;
    size_t remove = 0;
    Json blocks;
    int64_t shift = 0;
};

// The blocks of `text`, in order. Every block carries `line` (from 0). Code
// blocks carry their coloured pieces (`spans`, positions in UTF-16 units);
// table blocks the raw text of their cells and the line of each row; a
// closed toggle leaves its body out.
// With `marks`, also where each block starts, for markdown_blocks_again.
Json markdown_blocks(std::string_view text, const NoteBlockContext* notes = nullptr,
                     std::vector<BlockMark>* marks = nullptr);

// The blocks of `text`, an edit of `old`, as a change to `old`'s blocks: only
// the blocks from just before the changed lines to the first one after them
// that starts as it did are cut again, so an edit to a text of megabytes
// costs what it touched. `marks` are `old`'s and become `text`'s. A table of
// contents among the new blocks lists every heading; the ones kept keep
// theirs (toc_headings gives the new list).
BlockSplice markdown_blocks_again(std::string_view old, std::string_view text, std::vector<BlockMark>& marks,
                                  const NoteBlockContext* notes = nullptr);

// The headings a table of contents lists ({level, title, line}), from a cut's marks.
Json toc_headings(const std::vector<BlockMark>& marks);

// The coloured pieces of a code block's text: [{start, end, tone}].
Json code_spans(std::string_view language, std::string_view code);

// The inline spans of one line of Markdown: `text` with the marks `bold`,
// `italic`, `strike`, `code`, `highlight`, `link` and `note` it holds.
Json markdown_spans(std::string_view line);

// The text with its Markdown marks read away, one line per block.
std::string markdown_plain(std::string_view text);

void register_markdown_methods(MethodTable& table);

}  // namespace qf::host
