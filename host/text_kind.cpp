// SPDX-License-Identifier: MIT
#include "text_kind.h"

#include "json_reader.h"

namespace qf::host {

namespace {

// Sorts copied text into link, JSON, long or plain, and provides character counts, cut-offs, first
// lines and a content hash. Characters are counted as the UTF-8 bytes that do not continue an
// earlier one, so the text is neither decoded nor checked. The functions share no state, and only
// classification trims the text before looking at its shape.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool looks_like_link(std::string_view text) {
    for (char c : text) {
        if (is_blank(c)) return false;
    }
    for (std::string_view scheme : {"https://", "http://", "ftp://", "www."}) {
        if (starts_with_ci(text, scheme) && text.size() > scheme.size()) return true;
    }
    return false;
}

bool looks_like_json(std::string_view text) {
    if (text.size() < 2) return false;
    bool object = text.front() == '{' && text.back() == '}';
    bool array = text.front() == '[' && text.back() == ']';
    if (!object && !array) return false;
    return is_json(text);
}

}  // namespace

std::string classify_text(std::string_view text) {
    std::string_view trimmed = trim(text);
    if (looks_like_link(trimmed)) return "url";
    if (looks_like_json(trimmed)) return "json";
    // Counting stops once the text is known to be long.
    size_t chars = 0;
    for (unsigned char c : text) {
        // Exactly 1000 characters is still plain; the 1001st ends the loop.
        if ((c & 0xC0) != 0x80 && ++chars > kLongTextChars) return "long";
    }
    return "text";
}

size_t count_chars(std::string_view text) {
    size_t count = 0;
    for (unsigned char c : text) {
        // Continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9, and only C3
        // counts.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::string first_chars(std::string_view text, size_t limit) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // The cut falls where the next character starts, so none is split: with "héllo" and a
        // limit of 2 it is at byte 3, after the two bytes of "é".
        if (seen == limit) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

std::string first_line(std::string_view text) {
    // Either break character ends the line, so "\r\n" leaves no stray "\r" behind.
    size_t end = text.find_first_of("\r\n");
    return std::string(end == std::string_view::npos ? text : text.substr(0, end));
}

uint64_t content_hash(std::string_view kind, std::string_view text) {
    uint64_t hash = 14695981039346656037ULL;
    auto mix = [&](std::string_view part) {
        // Bytes are taken as unsigned so that those above 127 are not sign-extended into the hash.
        for (unsigned char c : part) {
            hash ^= c;
            hash *= 1099511628211ULL;
        }
    };
    mix(kind);
    mix(std::string_view("\0", 1));
    mix(text);
    return hash;
}

}  // namespace qf::host
