// SPDX-License-Identifier: MIT
#include "text/text_kind.h"

#include "base/json_reader.h"
#include "text/secret_shapes.h"

namespace qf::host {

namespace {

// Sorts copied text into link, JSON, long or plain, judges whether it looks like a secret, and
// provides its first line and a content hash. The functions keep no state and can be called in any
// order. Classification and the secret check first trim blanks from the ends, since their shape
// tests look at how the text begins and ends.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// `prefix` must be in lower case, since only the text's ASCII letters are folded.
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
    // The cheap look at the brackets comes first, so the parser runs only on text shaped like an
    // object or array; a bare 42 or "abc" does not count.
    bool object = text.front() == '{' && text.back() == '}';
    bool array = text.front() == '[' && text.back() == ']';
    if (!object && !array) return false;
    return is_json(text);
}

bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '+' || c == '/' || c == '=' || c == '~';
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool looks_sensitive(std::string_view text) {
    const std::string_view word = trim(text);
    // A key block has spaces in it and would fail the one-word test below, so it is recognised
    // first.
    if (word.starts_with("-----BEGIN ") && word.find("PRIVATE KEY-----") != std::string_view::npos) return true;
    constexpr size_t kMinTokenChars = 20;
    constexpr size_t kMinHexChars = 32;
    if (word.size() < kMinTokenChars) return false;
    bool upper = false, lower = false, digit = false, hex_letter = false, all_hex = true;
    for (char c : word) {
        if (!is_token_char(c)) return false;
        upper |= c >= 'A' && c <= 'Z';
        lower |= c >= 'a' && c <= 'z';
        digit |= c >= '0' && c <= '9';
        all_hex &= is_hex(c);
        hex_letter |= is_hex(c) && !(c >= '0' && c <= '9');
    }
    // Paths and links are words of this alphabet too, but name what they are.
    if (word.front() == '/' || word.front() == '.' || word.find("//") != std::string_view::npos ||
        word.find("www.") != std::string_view::npos)
        return false;
    // A digest or key in hex; a long number alone is no secret.
    if (all_hex) return word.size() >= kMinHexChars && digit && hex_letter;
    // A name made of words is no token ("getUserAccountBalance2024").
    return upper && lower && digit && !looks_like_identifier(word);
}

std::string classify_text(std::string_view text) {
    std::string_view trimmed = trim(text);
    // The order decides: a link or JSON of over 1000 characters keeps its own kind, and only the
    // rest is measured, with its outer blanks counted.
    if (looks_like_link(trimmed)) return "url";
    if (looks_like_json(trimmed)) return "json";
    return has_more_chars_than(text, kLongTextChars) ? "long" : "text";
}

std::string first_line(std::string_view text) {
    size_t end = text.find_first_of("\r\n");
    return std::string(end == std::string_view::npos ? text : text.substr(0, end));
}

uint64_t content_hash(std::string_view kind, std::string_view text) {
    uint64_t hash = 14695981039346656037ULL;
    auto mix = [&](std::string_view part) {
        for (unsigned char c : part) {
            hash ^= c;
            hash *= 1099511628211ULL;
        }
    };
    mix(kind);
    // The zero byte keeps the pair apart, so "ab" with "c" and "a" with "bc" feed in different
    // bytes. The length is given because a plain "\0" literal would make an empty view.
    mix(std::string_view("\0", 1));
    mix(text);
    return hash;
}

}  // namespace qf::host
