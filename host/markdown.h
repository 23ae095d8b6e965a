// SPDX-License-Identifier: MIT
// The Markdown block cutter: a text cut into the blocks the pages draw
// (heading, text, blank, item, quote, code, rule, image, table, properties,
// toc, maths), each with its line and its inline spans; and the same text
// with its marks read away. The drawer's Markdown preview uses it, and so
// does the notes reader.
#pragma once

#include <string>
#include <string_view>

#include "host.h"

namespace qf::host {

// The blocks of `text`, in order. Every block carries `line` (from 0).
Json markdown_blocks(std::string_view text);

// The inline spans of one line of Markdown: `text` with the marks `bold`,
// `italic`, `strike`, `code`, `highlight`, `link` and `note` it holds.
Json markdown_spans(std::string_view line);

// The text with its Markdown marks read away, one line per block.
std::string markdown_plain(std::string_view text);

void register_markdown_methods(MethodTable& table);

}  // namespace qf::host
