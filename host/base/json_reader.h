// SPDX-License-Identifier: MIT
// Reads one JSON text the way the line protocol needs it: in one pass without
// recursion (a line nested 65,000 levels deep is read like any other), with
// a depth past which no value is built, and keeping the exact text of a
// top-level "id" so a reply can echo it byte for byte. A text that breaks a
// rule inside a string or a number is still read to its end, so the id is
// found wherever it stands and the caller can answer with an error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qf::host {

struct JsonRead {
    nlohmann::json value;
    // Empty when the text is one JSON value within the limits; else the first
    // thing wrong with it, in words for the caller. `value` is then unusable.
    std::string problem;
    // The exact text of the "id" value of a top-level object, when that value
    // is itself well-formed (so it can be echoed as it came).
    std::optional<std::string> id_text;
    // The strings read in place (read_json_in_place): each node holds an
    // empty string, and its text is the view, inside the text that was read.
    std::vector<std::pair<nlohmann::json*, std::string_view>> in_place;
};

// Values nested deeper than `max_depth` (1: the top-level value) make the
// problem "nested too deeply" and are not built.
JsonRead read_json(std::string_view text, size_t max_depth);

// The same, but the strings of an object's members that take at least
// `in_place_bytes` in the text are decoded where they stand in `text` (which
// the views then point into) rather than copied into the tree: a 10 MB text
// is not written out a second time.
JsonRead read_json_in_place(char* text, size_t size, size_t max_depth, size_t in_place_bytes);

// True when `text` is one well-formed JSON value, at any depth. Builds nothing.
bool is_json(std::string_view text);

}  // namespace qf::host
