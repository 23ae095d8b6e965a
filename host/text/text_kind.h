// SPDX-License-Identifier: MIT
// What a copied text is (plain, long, a link, JSON) and the character-level
// helpers the rows need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qf::host {

// More characters than this makes a text `long`.
constexpr size_t kLongTextChars = 1000;

// `text`, `long`, `url` or `json`.
std::string classify_text(std::string_view text);

// Unicode scalar values in valid UTF-8 (continuation bytes are not counted).
size_t count_chars(std::string_view text);

// The first `limit` characters, never cutting a character in two.
std::string first_chars(std::string_view text, size_t limit);

// The longest start of `text` of at most `bytes` bytes that cuts no character
// in two.
std::string_view utf8_prefix(std::string_view text, size_t bytes);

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
