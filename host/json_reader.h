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
};

// Values nested deeper than `max_depth` (1: the top-level value) make the
// problem "nested too deeply" and are not built.
JsonRead read_json(std::string_view text, size_t max_depth);

// True when `text` is one well-formed JSON value, at any depth. Builds nothing.
bool is_json(std::string_view text);

}  // namespace qf::host
