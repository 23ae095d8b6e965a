// SPDX-License-Identifier: MIT
#include "common/utf8.h"

#include <cstdint>
#include <optional>

namespace qf {
namespace {

// The last well-formed sequence ending at `end`, if there is one.
std::optional<CodePoint> decode_before(std::string_view s, size_t end) {
    for (size_t len = 1; len <= 4 && len <= end; ++len) {
        const size_t start = end - len;
        if (auto d = code_point_at(s, start); d && d->length == len) return d;
    }
    return std::nullopt;
}

// The length of the longest prefix of a well-formed sequence at `pos`, at
// least 1: the bytes one U+FFFD stands for (Unicode's "maximal subpart").
size_t broken_prefix_length(std::string_view s, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = byte(pos);
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    size_t have = 1;
    for (size_t i = 1; i <= need && pos + i < s.size(); ++i) {
        const uint8_t c = byte(pos + i);
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) break;
        ++have;
    }
    return have;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        // ASCII runs are the common case on the host link.
        if (static_cast<uint8_t>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        auto d = code_point_at(bytes, pos);
        if (!d) return false;
        pos += d->length;
    }
    return true;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::optional<CodePoint> code_point_at(std::string_view text, size_t pos) {
    size_t end = pos;
    const char32_t cp = next_code_point(text, end, Utf8Errors::kStrict);
    if (cp == kNotACodePoint) return std::nullopt;
    return CodePoint{cp, end - pos};
}

size_t encode_utf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp > 0x1FFFFF) return encode_utf8(0xFFFD, out);
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void append_utf8(std::string& out, char32_t cp) {
    char bytes[kMaxUtf8Bytes];
    out.append(bytes, encode_utf8(cp, bytes));
}

std::string replace_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t pos = 0; pos < bytes.size();) {
        if (auto d = code_point_at(bytes, pos)) {
            out.append(bytes.substr(pos, d->length));
            pos += d->length;
        } else {
            out += "\xEF\xBF\xBD";
            pos += broken_prefix_length(bytes, pos);
        }
    }
    return out;
}

TrimParts split_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        auto d = code_point_at(text, begin);
        if (!d || !is_white_space(d->cp)) break;
        begin += d->length;
    }
    size_t end = text.size();
    while (end > begin) {
        auto d = decode_before(text, end);
        if (!d || !is_white_space(d->cp)) break;
        end -= d->length;
    }
    return {text.substr(0, begin), text.substr(begin, end - begin), text.substr(end)};
}

std::string collapse_white_space(std::string_view text, size_t max_chars) {
    std::string out;
    size_t kept = 0;
    bool blank_pending = false;
    for (size_t pos = 0; pos < text.size() && kept < max_chars;) {
        const auto d = code_point_at(text, pos);
        const size_t length = d ? d->length : 1;
        if (d && is_white_space(d->cp)) {
            blank_pending = !out.empty();
        } else {
            if (blank_pending) {
                out += ' ';
                blank_pending = false;
                if (++kept == max_chars) break;
            }
            out.append(text.substr(pos, length));
            ++kept;
        }
        pos += length;
    }
    return out;
}

size_t count_chars(std::string_view text) {
    size_t count = 0;
    for (const char c : text) count += starts_character(c);
    return count;
}

bool has_more_chars_than(std::string_view text, size_t limit) {
    size_t count = 0;
    for (const char c : text)
        if (starts_character(c) && ++count > limit) return true;
    return false;
}

size_t first_chars_size(std::string_view text, size_t max_chars) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!starts_character(text[i])) continue;
        if (seen == max_chars) return i;
        ++seen;
    }
    return text.size();
}

std::string_view utf8_prefix(std::string_view text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t cut = bytes;
    while (cut > 0 && !starts_character(text[cut])) --cut;
    return text.substr(0, cut);
}

size_t utf16_units(std::string_view text) {
    size_t units = 0;
    for (const char c : text) {
        if (!starts_character(c)) continue;
        units += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
    }
    return units;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace qf
