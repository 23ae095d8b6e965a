// SPDX-License-Identifier: MIT
// Drawings of a note's `chart` and `mermaid` code blocks, in the colours the
// page sends (accent, canvas, text, secondary, hairline as "#rrggbb"), as
// self-contained SVG image addresses (data: URLs).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host.h"

namespace qf::host {

// The drawing of a code block, or nothing for a language that has none or a
// text that draws nothing.
// The text with & < > " ' written as entities, for SVG and HTML alike.
std::string markup_escaped(std::string_view text);

// An SVG drawing as an image address: a Base64 data: URL.
std::string svg_data_url(const std::string& svg);

std::optional<std::string> note_picture(std::string_view language, std::string_view code, const Json& colors);

}  // namespace qf::host
