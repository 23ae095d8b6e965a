// SPDX-License-Identifier: MIT
// UTF-8 checks, the one decoder and the one encoder, and the Unicode White_Space trim. Text from the host, the
// clipboard and the pages is UTF-8; these helpers never throw and never read
// past the end of their input, whatever bytes it holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// True for the Unicode White_Space code points.
bool is_white_space(char32_t cp);

// A value no code point has: what a strict read gives for a byte that begins
// no well-formed sequence.
constexpr char32_t kNotACodePoint = 0xFFFFFFFF;

// How next_code_point reads bytes that are not well-formed UTF-8.
enum class Utf8Errors {
    // Only a well-formed sequence is a code point: any other byte (a stray
    // continuation, a truncated sequence's lead, an overlong form's, a
    // surrogate's, one past U+10FFFF's) is read alone, as kNotACodePoint.
    kStrict,
    // A lead byte followed by all its continuation bytes is read as the value
    // its bits spell, an overlong form, a surrogate or a value up to U+1FFFFF
    // too (encode_utf8 writes such a value back in the same bytes); any other
    // byte is read alone, as its own value (U+0080..U+00FF).
    kAsSpelled,
};

// The one decoder: the code point whose UTF-8 sequence begins at byte `pos` of
// `text`, moving `pos` past it; a byte that begins no sequence is read as
// `errors` says and moves `pos` one byte. Precondition: pos < text.size().
// Inline: the word search decodes every letter it folds with it.
inline char32_t next_code_point(std::string_view text, size_t& pos, Utf8Errors errors) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    // How many continuation bytes the lead byte asks for, and the least value
    // that needs them (below it, the form is overlong).
    const size_t extra = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    const char32_t least = extra == 3 ? 0x10000 : extra == 2 ? 0x800 : 0x80;
    bool whole = extra > 0 && extra < text.size() - pos;
    char32_t cp = lead & (0x3Fu >> extra);
    for (size_t k = 1; whole && k <= extra; ++k) {
        const unsigned char next = byte(pos + k);
        whole = (next & 0xC0) == 0x80;
        cp = (cp << 6) | (next & 0x3F);
    }
    const bool strict = errors == Utf8Errors::kStrict;
    if (!whole || (strict && (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))) {
        ++pos;
        return strict ? kNotACodePoint : lead;
    }
    pos += extra + 1;
    return cp;
}

// One code point and the length in bytes of its UTF-8 sequence.
struct CodePoint {
    char32_t cp;
    size_t length;
};

// The code point whose well-formed UTF-8 sequence starts at byte `pos` of
// `text`; nothing when the bytes there are not one (a strict next_code_point).
// Precondition: pos < size.
std::optional<CodePoint> code_point_at(std::string_view text, size_t pos);

// Counting and cutting by characters. A character is what a byte that is
// not a continuation byte (10xxxxxx) begins: a continuation byte goes with the
// character before it, so a cut never splits a sequence.
constexpr bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// The characters of `text`.
size_t count_chars(std::string_view text);

// Whether `text` has more than `limit` characters; counting stops there.
bool has_more_chars_than(std::string_view text, size_t limit);

// The bytes of the first `max_chars` characters of `text` (all of it when it
// has no more).
size_t first_chars_size(std::string_view text, size_t max_chars);

// The first `max_chars` characters of `text`.
inline std::string first_chars(std::string_view text, size_t max_chars) {
    return std::string(text.substr(0, first_chars_size(text, max_chars)));
}

// The longest start of `text` of at most `bytes` bytes that cuts no character
// in two.
std::string_view utf8_prefix(std::string_view text, size_t bytes);

// The UTF-16 units `text` takes, as a page counts its characters: two for a
// character beyond the Basic Multilingual Plane (a four-byte lead), one for
// any other.
size_t utf16_units(std::string_view text);

// The most bytes one code point takes in UTF-8.
constexpr size_t kMaxUtf8Bytes = 4;

// Writes the UTF-8 form of `cp` at `out`, which has room for kMaxUtf8Bytes,
// and answers how many bytes it wrote. A surrogate or a value above U+10FFFF
// is no character, yet is written in the same bit pattern (three bytes, four
// up to U+1FFFFF), so that a reader taking ill-formed bytes for the value they
// spell writes back what it read. A value past U+1FFFFF, which four bytes
// cannot spell, becomes U+FFFD.
size_t encode_utf8(char32_t cp, char* out);

// Appends the UTF-8 form of `cp` to `out`, as encode_utf8 writes it.
void append_utf8(std::string& out, char32_t cp);

// `bytes` as UTF-8 text: each broken sequence becomes one U+FFFD (the longest
// prefix of a well-formed sequence counts as one, a byte that begins none as
// one); everything else is kept as it is. The one repair rule of the shell.
std::string replace_invalid_utf8(std::string_view bytes);

// `text` split into its leading white space, its trimmed core and its trailing
// white space; the three views concatenate back to `text`. A text made only of
// white space has an empty core and all of it as `leading`. Bytes that are not
// valid UTF-8 are never white space, so a trim stops at them.
struct TrimParts {
    std::string_view leading;
    std::string_view core;
    std::string_view trailing;
};
TrimParts split_white_space(std::string_view text);

inline std::string_view trim_white_space(std::string_view text) {
    return split_white_space(text).core;
}

// `text` with each run of white space made one blank and none left at the
// ends, cut to its first `max_chars` characters (code points; a byte that is
// not valid UTF-8 counts as one character and is kept as it is). Nothing marks
// a cut. The one-line previews and snippets of notices and menus.
std::string collapse_white_space(std::string_view text, size_t max_chars);

// The value of an ASCII hexadecimal digit (either case), or -1.
int hex_digit_value(char c);

}  // namespace qf
