// SPDX-License-Identifier: MIT
// Drawings of a note's `chart` and `mermaid` code blocks, in the colours the
// page sends (accent, canvas, text, secondary, hairline as "#rrggbb"), as
// self-contained SVG image addresses (data: URLs).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/host.h"

namespace qf::host {

// The page's colours a drawing is made in; one missing or not "#rrggbb"
// keeps its default.
struct Palette {
    std::string accent = "#3b82f6", canvas = "#ffffff", text = "#1f2328", secondary = "#6e7781", hairline = "#d0d7de";
    bool dark = false;
};
Palette palette_of(const Json& colors);

// The lines of a text, cut at "\n" (a "\r" before it dropped); an empty text
// is one empty line.
std::vector<std::string_view> lines_of(std::string_view text);

// The text with & < > " ' written as entities, for SVG and HTML alike, and
// what XML cannot hold left out: C0 controls other than tab, line feed and
// carriage return become spaces, U+FFFE and U+FFFF the replacement character.
std::string markup_escaped(std::string_view text);

// An SVG drawing as an image address: a Base64 data: URL.
std::string svg_data_url(const std::string& svg);

// The drawing of a code block, or nothing for a language that has none or a
// text that draws nothing.
std::optional<std::string> note_picture(std::string_view language, std::string_view code, const Json& colors);

}  // namespace qf::host
