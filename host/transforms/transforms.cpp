// SPDX-License-Identifier: MIT
#include "transforms/transforms.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cwctype>
#include <locale.h>
#include <unordered_set>

#include "common/utf8.h"
#include "protocol/host.h"
#include "store/search.h"

namespace qf::host {

namespace {

// ---- Characters ----

locale_t utf8_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

char32_t upper(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    const locale_t l = utf8_locale();
    return l ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l)) : c;
}

char32_t lower(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    const locale_t l = utf8_locale();
    return l ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l)) : c;
}

bool is_letter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const locale_t l = utf8_locale();
    return l && iswalpha_l(static_cast<wint_t>(c), l);
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// White space as Unicode counts it, the byte-order mark included (it often
// rides along at the start of a copied text).
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// Each character through `map`; invalid bytes stay as they are.
template <typename Map>
std::string map_chars(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        const char32_t c = next_code_point(text, i, Utf8Errors::kStrict);
        if (c == kNotACodePoint) out += text[at];
        else append_utf8(out, map(c));
    }
    return out;
}

// ---- Case ----

std::optional<std::string> to_upper(const std::string& text) { return map_chars(text, upper); }
std::optional<std::string> to_lower(const std::string& text) { return map_chars(text, lower); }

// Each word's first letter in capitals, the rest small. An apostrophe inside
// a word does not start a new one ("don't" stays one word).
std::optional<std::string> to_title_case(const std::string& text) {
    bool word_start = true;
    return map_chars(text, [&](char32_t c) {
        if (is_letter(c)) {
            const char32_t mapped = word_start ? upper(c) : lower(c);
            word_start = false;
            return mapped;
        }
        if (is_digit(c)) word_start = false;
        else if (c != '\'' && c != 0x2019) word_start = true;
        return c;
    });
}

// Small letters, with a capital at the start of the text, of every sentence
// (after ".", "!" or "?" and a blank, closing quotes and brackets between)
// and after a blank line.
std::optional<std::string> to_sentence_case(const std::string& text) {
    bool capital = true;
    bool sentence_ended = false;
    int line_breaks = 0;
    return map_chars(text, [&](char32_t c) {
        if (is_letter(c) || is_digit(c)) {
            const char32_t mapped = !is_letter(c) ? c : capital ? upper(c) : lower(c);
            capital = sentence_ended = false;
            line_breaks = 0;
            return mapped;
        }
        if (is_space(c)) {
            if (sentence_ended) capital = true;
            if (c == '\n' && ++line_breaks >= 2) capital = true;
            return c;
        }
        line_breaks = 0;
        if (c == '.' || c == '!' || c == '?') sentence_ended = true;
        else if (c != '"' && c != '\'' && c != ')' && c != ']' && c != 0x201D && c != 0x2019) sentence_ended = false;
        return c;
    });
}

// ---- Trim ----

std::string_view trimmed(std::string_view text) {
    size_t start = text.size();
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        const char32_t c = next_code_point(text, i, Utf8Errors::kStrict);
        if (c == kNotACodePoint || !is_space(c)) {
            start = std::min(start, at);
            end = i;
        }
    }
    return start < end ? text.substr(start, end - start) : std::string_view();
}

std::optional<std::string> trim_whitespace(const std::string& text) { return std::string(trimmed(text)); }

// ---- Lines ----

// A text's lines without their breaks. The breaks are written back as the
// text had them ("\r\n" when it has any), and a break at the very end stays
// at the end.
struct Lines {
    std::vector<std::string_view> lines;
    std::string_view line_break;
    bool final_break = false;
};

Lines split_lines(std::string_view text) {
    Lines out;
    out.line_break = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (end == text.size() && start == end && start > 0) {
            out.final_break = true;
            break;
        }
        out.lines.push_back(line);
        start = end + 1;
    }
    return out;
}

std::string join_lines(const Lines& lines) {
    std::string out;
    for (size_t i = 0; i < lines.lines.size(); ++i) {
        if (i > 0) out += lines.line_break;
        out += lines.lines[i];
    }
    if (lines.final_break) out += lines.line_break;
    return out;
}

std::optional<std::string> trim_each_line(const std::string& text) {
    Lines lines = split_lines(text);
    for (auto& line : lines.lines) line = trimmed(line);
    return join_lines(lines);
}

// Lines in alphabetical order without regard to case; lines that differ
// only in case keep a fixed order between them.
std::optional<std::string> sort_lines(const std::string& text, bool descending) {
    Lines lines = split_lines(text);
    std::vector<std::pair<std::string, std::string_view>> keyed;
    keyed.reserve(lines.lines.size());
    for (auto line : lines.lines) keyed.emplace_back(fold_case(line), line);
    std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
        return descending ? b < a : a < b;
    });
    for (size_t i = 0; i < keyed.size(); ++i) lines.lines[i] = keyed[i].second;
    return join_lines(lines);
}

std::optional<std::string> sort_lines_ascending(const std::string& text) { return sort_lines(text, false); }
std::optional<std::string> sort_lines_descending(const std::string& text) { return sort_lines(text, true); }

// Keeps the first of each set of equal lines, in their order.
std::optional<std::string> remove_duplicate_lines(const std::string& text) {
    Lines lines = split_lines(text);
    std::unordered_set<std::string_view> seen;
    std::vector<std::string_view> kept;
    for (auto line : lines.lines) {
        if (seen.insert(line).second) kept.push_back(line);
    }
    lines.lines = std::move(kept);
    return join_lines(lines);
}

// ---- Base64 ----

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<std::string> base64_encode(const std::string& text) {
    std::string out;
    out.reserve((text.size() + 2) / 3 * 4);
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[k])); };
    size_t i = 0;
    for (; i + 3 <= text.size(); i += 3) {
        const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift : {18, 12, 6, 0}) out += kBase64Alphabet[(v >> shift) & 0x3F];
    }
    if (const size_t left = text.size() - i; left > 0) {
        const uint32_t v = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
        out += kBase64Alphabet[(v >> 18) & 0x3F];
        out += kBase64Alphabet[(v >> 12) & 0x3F];
        out += left == 2 ? kBase64Alphabet[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;  // the standard and the URL-safe alphabet
    if (c == '/' || c == '_') return 63;
    return -1;
}

// Standard or URL-safe Base64, padded or not, with line breaks anywhere and
// blank space around it; the bytes must make a text (valid UTF-8).
std::optional<std::string> base64_decode(const std::string& text) {
    std::string digits;
    size_t padding = 0;
    for (char c : trimmed(text)) {
        if (c == '\n' || c == '\r') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0 || base64_value(c) < 0) return std::nullopt;
        digits += c;
    }
    if (digits.empty() || padding > 2 || digits.size() % 4 == 1) return std::nullopt;
    if (padding > 0 && (digits.size() + padding) % 4 != 0) return std::nullopt;
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : digits) {
        bits = bits << 6 | static_cast<uint32_t>(base64_value(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
}

// ---- URL encoding ----

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every byte but the unreserved characters (letters, digits, "-._~") as %XX.
std::optional<std::string> url_encode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

// %XX becomes its byte and "+" a blank (as in query strings); a percent sign
// not followed by two hexadecimal digits stays. The bytes must make a text.
std::optional<std::string> url_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c == '+' ? ' ' : c;
        }
    }
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
}

// ---- JSON ----

// Indentation grows with depth times lines: a deep 1 MB text would indent
// into gigabytes. Past this size Format JSON does not apply.
constexpr size_t kMaxJsonOutputBytes = 64u << 20;

// Rewrites valid JSON's layout only: strings and numbers are copied as they
// are written, so keys keep their order and big or precise numbers their
// digits. Pretty output indents by two blanks and keeps empty {} and [].
std::optional<std::string> relayout_json(const std::string& text, bool pretty) {
    if (!Json::accept(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    size_t depth = 0;
    bool too_big = false;
    const auto new_line = [&] {
        if (out.size() + depth * 2 >= kMaxJsonOutputBytes) {
            too_big = true;
            return;
        }
        out += '\n';
        out.append(depth * 2, ' ');
    };
    const auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    for (size_t i = 0; i < text.size() && !too_big; ++i) {
        const char c = text[i];
        if (is_ws(c)) continue;
        if (c == '"') {
            const size_t start = i;
            for (++i; text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            out.append(text, start, i - start + 1);
        } else if (c == '{' || c == '[') {
            size_t next = i + 1;
            while (is_ws(text[next])) ++next;
            if (text[next] == (c == '{' ? '}' : ']')) {
                out += c;
                out += text[next];
                i = next;
                continue;
            }
            out += c;
            ++depth;
            if (pretty) new_line();
        } else if (c == '}' || c == ']') {
            --depth;
            if (pretty) new_line();
            out += c;
        } else if (c == ',') {
            out += c;
            if (pretty) new_line();
        } else if (c == ':') {
            out += pretty ? ": " : ":";
        } else {
            const size_t start = i;
            while (i + 1 < text.size() && !is_ws(text[i + 1]) && text[i + 1] != ',' && text[i + 1] != '}' &&
                   text[i + 1] != ']') {
                ++i;
            }
            out.append(text, start, i - start + 1);
        }
    }
    if (too_big) return std::nullopt;
    return out;
}

std::optional<std::string> format_json(const std::string& text) { return relayout_json(text, true); }
std::optional<std::string> minify_json(const std::string& text) { return relayout_json(text, false); }

// ---- Hashes ----

// The digest of the text's UTF-8 bytes in small hexadecimal digits.
std::optional<std::string> hex_digest(const std::string& text, const EVP_MD* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!md || EVP_Digest(text.data(), text.size(), digest, &size, md, nullptr) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int k = 0; k < size; ++k) {
        out += kHex[digest[k] >> 4];
        out += kHex[digest[k] & 0x0F];
    }
    return out;
}

std::optional<std::string> md5(const std::string& text) { return hex_digest(text, EVP_md5()); }
std::optional<std::string> sha1(const std::string& text) { return hex_digest(text, EVP_sha1()); }
std::optional<std::string> sha256(const std::string& text) { return hex_digest(text, EVP_sha256()); }
std::optional<std::string> sha512(const std::string& text) { return hex_digest(text, EVP_sha512()); }

// ---- The table ----

struct Transform {
    const char* title;
    std::optional<std::string> (*run)(const std::string& text);
};

// Titles hold no comma: `recipe` separates them with commas.
constexpr Transform kTransforms[] = {
    {"UPPERCASE", to_upper},
    {"lowercase", to_lower},
    {"Title Case", to_title_case},
    {"Sentence case", to_sentence_case},
    {"Trim whitespace", trim_whitespace},
    {"Trim each line", trim_each_line},
    {"Base64 encode", base64_encode},
    {"Base64 decode", base64_decode},
    {"URL encode", url_encode},
    {"URL decode", url_decode},
    {"Format JSON", format_json},
    {"Minify JSON", minify_json},
    {"MD5 hash", md5},
    {"SHA-1 hash", sha1},
    {"SHA-256 hash", sha256},
    {"SHA-512 hash", sha512},
    {"Sort lines A to Z", sort_lines_ascending},
    {"Sort lines Z to A", sort_lines_descending},
    {"Remove duplicate lines", remove_duplicate_lines},
};

const Transform* transform_named(std::string_view title) {
    for (const Transform& t : kTransforms) {
        if (title == t.title) return &t;
    }
    return nullptr;
}

Outcome handle_transforms(Host&, const Json&) { return ok(transform_titles()); }

Outcome handle_transform(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    auto title = param_string(params, "title");
    if (!id || !title) return fail("transform needs a clip id and a transform title");
    auto known = find_transform(*title);
    if (!known) return fail("Unknown transform: " + *title);
    Outcome text = host.call("content", Json{{"id", *id}});
    if (text.error) return text;
    if (!text.result.is_string()) return ok();  // the clip is gone
    // A transform's work grows with the text (hashing or sorting 10 MB):
    // it runs with the host's lock let go, so other requests are answered.
    std::optional<std::string> out;
    const std::string& whole = text.result.get_ref<const std::string&>();
    host.run_unlocked([&](Db&, const WriteTurn&) { out = apply_transform(*known, whole); });
    return ok(out ? Json(std::move(*out)) : Json(nullptr));
}

}  // namespace

const std::vector<std::string>& transform_titles() {
    static const std::vector<std::string> titles = [] {
        std::vector<std::string> t;
        for (const Transform& transform : kTransforms) t.emplace_back(transform.title);
        return t;
    }();
    return titles;
}

std::optional<std::string> find_transform(std::string_view name) {
    if (const Transform* t = transform_named(name)) return t->title;
    const std::string folded = fold_case(name);
    for (const Transform& t : kTransforms) {
        if (fold_case(t.title) == folded) return t.title;
    }
    return std::nullopt;
}

std::optional<std::string> apply_transform(std::string_view title, const std::string& text) {
    const Transform* t = transform_named(title);
    if (!t || text.empty()) return std::nullopt;
    auto out = t->run(text);
    if (!out || *out == text) return std::nullopt;
    return out;
}

void register_transform_methods(MethodTable& table) {
    table["transforms"] = handle_transforms;
    table["transform"] = Method{handle_transform, Lane::Aside};
}

}  // namespace qf::host
