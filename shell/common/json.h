// SPDX-License-Identifier: MIT
// JSON on the host link, the control connection and the page commands.
// nlohmann::json keeps object keys in a std::map, so output is already in
// ascending byte order; these helpers add the compact form and make sure no
// input, however broken, throws out of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qf {

using Json = nlohmann::json;

// Compact text (no white space, keys in ascending byte order, non-ASCII as
// UTF-8). Invalid UTF-8 inside strings is written as U+FFFD instead of
// throwing.
std::string json_dump(const Json& value);

// How many arrays and objects a parsed text may open inside one another (1:
// a top-level array or object), as the host's reader allows. A text nested
// deeper is refused before any value is built: each level costs memory, and
// a line of a few megabytes could otherwise hold millions of them.
inline constexpr size_t kJsonMaxDepth = 256;

// Parses exactly one JSON value (white space around it allowed, nothing else
// after it). Answers nothing for any malformed input, invalid UTF-8 included,
// and for a text nested deeper than `max_depth`.
std::optional<Json> json_parse(std::string_view text, size_t max_depth = kJsonMaxDepth);

// json_parse, also naming the first key that one object of the text gives
// twice (the value keeps only the last of them, so a strict reader can learn
// of it only here): `repeated_key` is set to it, and left as it was when no
// key repeats.
std::optional<Json> json_parse_noting_repeats(std::string_view text, std::optional<std::string>& repeated_key,
                                              size_t max_depth = kJsonMaxDepth);

// What one pass over a JSON text tells without building its value, so a
// text of megabytes can be checked and handed on as it is.
struct JsonOutline {
    // The first key that one object of the text gives twice.
    std::optional<std::string> repeated_key;
    bool is_object = false;
    // A top-level object's own members in their order: each key (unescaped)
    // with its value's text as it stands in the scanned text.
    std::vector<std::pair<std::string, std::string_view>> members;

    // The text of the last member named `key`; nothing when none is.
    std::optional<std::string_view> member(std::string_view key) const;
};

// Answers what json_parse would accept (one value, no text after it, valid
// UTF-8, nested no deeper than `max_depth`) with its outline, and nothing for
// what it would refuse. The members' texts point into `text`.
std::optional<JsonOutline> json_outline(std::string_view text, size_t max_depth = kJsonMaxDepth);

// Typed reads of one key of an object; nothing when `object` is not an object,
// the key is absent, or the value has another type. A JSON integer never reads
// as a bool, nor a bool as a number.
std::optional<std::string> json_string(const Json& object, std::string_view key);
std::optional<bool> json_bool(const Json& object, std::string_view key);
std::optional<int64_t> json_int(const Json& object, std::string_view key);
std::optional<uint64_t> json_uint(const Json& object, std::string_view key);

// What `value` is, for an error text: "null", "a boolean", "a string", "a
// list", "an object", "a number", "a negative number" (an integer below 0) or
// "a number with a fraction".
std::string json_kind(const Json& value);

}  // namespace qf
