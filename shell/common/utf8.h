// SPDX-License-Identifier: MIT
// UTF-8 checks and the Unicode White_Space trim. Text from the host, the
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

// One code point and the length in bytes of its UTF-8 sequence.
struct CodePoint {
    char32_t cp;
    size_t length;
};

// The code point whose well-formed UTF-8 sequence starts at byte `pos` of
// `text`; nothing when the bytes there are not one. Precondition: pos < size.
std::optional<CodePoint> code_point_at(std::string_view text, size_t pos);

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
