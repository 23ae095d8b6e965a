// SPDX-License-Identifier: MIT
// What a copied text is (plain, long, a link, JSON) and the character-level
// helpers the rows need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// count_chars, first_chars and utf8_prefix, which the rows use beside these.
#include "common/utf8.h"

namespace qf::host {

// More characters than this makes a text `long`.
constexpr size_t kLongTextChars = 1000;

// `text`, `long`, `url` or `json`.
std::string classify_text(std::string_view text);

// The text up to its first line break.
std::string first_line(std::string_view text);

// Whether the text looks like a secret that should not be shown at a glance
// (an access token, an API key, a private key): one word of at least 20
// characters drawn from the token alphabet, mixing upper case, lower case
// and digits, or 32 or more hex digits (letters among them), or a private
// key block.
bool looks_sensitive(std::string_view text);

// 64-bit FNV-1a: finds candidates for "the same content"; the text itself is
// compared before a clip counts as the same.
uint64_t content_hash(std::string_view kind, std::string_view text);

}  // namespace qf::host
