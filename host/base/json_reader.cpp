// SPDX-License-Identifier: MIT
#include "base/json_reader.h"

#include "common/utf8.h"
#include "base/prefault.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace qf::host {

namespace {

using Json = nlohmann::json;

constexpr const char* kNotJson = "The request is not JSON";
constexpr const char* kNotUtf8 = "The request is not valid UTF-8";
constexpr const char* kLoneSurrogate = "The request holds a lone UTF-16 surrogate (\\ud800 to \\udfff)";
constexpr const char* kOutOfRange = "The request holds a number out of range";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes a string may hold as they are: printable ASCII but the quote and the
// backslash. Everything else goes through the slower checks.
struct PlainBytes {
    bool plain[256] = {};
    constexpr PlainBytes() {
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainBytes kPlain;

// Appends the character of a \u escape (a string, or one decoded in place).
template <typename Out>
void append_escaped(Out& out, uint32_t code) {
    char bytes[kMaxUtf8Bytes];
    out.append(bytes, encode_utf8(code, bytes));
}

locale_t c_numeric_locale() {
    static locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Where a string decoded in place goes: back into the text it was read
// from, at its first byte. Decoding never lengthens a string, so what is
// written stays behind what is still to be read.
struct InPlace {
    char* base;
    size_t size = 0;
    void append(const char* from, size_t bytes) {
        if (from != base + size) std::memmove(base + size, from, bytes);
        size += bytes;
    }
    void push_back(char c) { base[size++] = c; }
};

class Reader {
public:
    Reader(std::string_view text, size_t max_depth, bool build)
        : m_text(text), m_max_depth(max_depth), m_build(build) {}
    // Reads `text`, decoding the strings of an object's members that take
    // `in_place_bytes` or more in place (JsonRead::in_place).
    Reader(char* text, size_t size, size_t max_depth, size_t in_place_bytes)
        : m_text(text, size), m_max_depth(max_depth), m_build(true), m_writable(text), m_in_place_bytes(in_place_bytes) {}

    JsonRead run() {
        Json root;
        Json* target = m_build ? &root : nullptr;
        while (value(target)) {
            target = climb();
            if (m_broken || m_stack.empty()) break;
        }
        if (!m_broken) {
            skip_space();
            if (m_at != m_text.size()) broken();
        }
        JsonRead out;
        out.value = std::move(root);
        out.problem = std::move(m_problem);
        out.id_text = std::move(m_id_text);
        out.in_place = std::move(m_in_place);
        return out;
    }

private:
    struct Frame {
        Json* node;  // null while nothing is built (too deep, or not building)
        bool object;
    };

    void note(const std::string& problem) {
        if (m_problem.empty()) m_problem = problem;
        ++m_problems;
    }
    void broken() {
        note(kNotJson);
        m_broken = true;
    }
    void skip_space() {
        while (m_at < m_text.size() && is_space(m_text[m_at])) ++m_at;
    }

    // Reads one value into `target` (dropped when null). A container is only
    // opened: its members follow through climb(). False when the text broke.
    bool value(Json* target) {
        skip_space();
        if (m_id_due) {
            m_id_due = false;
            m_id_open = true;
            m_id_start = m_at;
            m_id_problems = m_problems;
        }
        if (m_at >= m_text.size()) {
            broken();
            return false;
        }
        char c = m_text[m_at];
        if (c == '{' || c == '[') return open(target, c == '{');
        if (c == '"') {
            // An object's member keeps its place in the tree (a list's may
            // move as the list grows); the id is echoed from the text as it came.
            // Decoded where it stands, then copied into the tree unless it is big:
            // no pass goes first to find how long it is.
            if (target && m_writable && !m_id_open && !m_stack.empty() && m_stack.back().object) {
                InPlace decoded{m_writable + m_at + 1};
                if (!string(&decoded)) return false;
                const std::string_view text(decoded.base, decoded.size);
                if (text.size() >= m_in_place_bytes) {
                    *target = std::string();
                    m_in_place.emplace_back(target, text);
                } else {
                    *target = std::string(text);
                }
                m_done = true;
                return true;
            }
            std::string text;
            if (!string(target ? &text : static_cast<std::string*>(nullptr))) return false;
            if (target) *target = std::move(text);
            m_done = true;
            return true;
        }
        if (c == '-' || is_digit(c)) {
            m_done = true;
            return number(target);
        }
        m_done = true;
        if (c == 't') return literal("true", target, Json(true));
        if (c == 'f') return literal("false", target, Json(false));
        if (c == 'n') return literal("null", target, Json(nullptr));
        broken();
        return false;
    }

    bool open(Json* target, bool object) {
        ++m_at;
        Json* node = nullptr;
        if (m_stack.size() + 1 > m_max_depth) {
            note("The request is nested more than " + std::to_string(m_max_depth) + " levels deep");
        } else if (target) {
            *target = object ? Json::object() : Json::array();
            node = target;
        }
        m_stack.push_back({node, object});
        skip_space();
        if (m_at < m_text.size() && m_text[m_at] == (object ? '}' : ']')) {
            ++m_at;
            m_stack.pop_back();
            m_done = true;
            return true;
        }
        m_done = false;
        m_next = member();
        return !m_broken;
    }

    // After a value: closes every container it completes and answers where
    // the next value goes. Stops at the end of the top-level value.
    Json* climb() {
        if (!m_done) return m_next;
        for (;;) {
            value_finished();
            if (m_stack.empty()) return nullptr;
            skip_space();
            if (m_at >= m_text.size()) {
                broken();
                return nullptr;
            }
            char c = m_text[m_at];
            const bool closes = c == (m_stack.back().object ? '}' : ']');
            if (c == ',' || closes) {
                // The id counts once a separator shows where it ends.
                if (m_id_read && m_stack.size() == 1) m_id_text = std::move(m_id_read);
                m_id_read.reset();
            }
            if (c == ',') {
                ++m_at;
                return member();
            }
            if (closes) {
                ++m_at;
                m_stack.pop_back();
                continue;
            }
            broken();
            return nullptr;
        }
    }

    // Starts the next member of the innermost container: its key for an
    // object. Answers the slot its value goes in.
    Json* member() {
        Frame& frame = m_stack.back();
        if (!frame.object) {
            if (!frame.node) return nullptr;
            frame.node->push_back(nullptr);
            return &frame.node->back();
        }
        skip_space();
        if (m_at >= m_text.size() || m_text[m_at] != '"') {
            broken();
            return nullptr;
        }
        std::string key;
        if (!string(&key)) return nullptr;
        skip_space();
        if (m_at >= m_text.size() || m_text[m_at] != ':') {
            broken();
            return nullptr;
        }
        ++m_at;
        if (m_stack.size() == 1 && key == "id") {
            m_id_due = true;
            m_id_text.reset();
        }
        return frame.node ? &(*frame.node)[key] : nullptr;
    }

    void value_finished() {
        if (!m_id_open || m_stack.size() != 1) return;
        m_id_open = false;
        if (m_problems == m_id_problems) m_id_read = std::string(m_text.substr(m_id_start, m_at - m_id_start));
    }

    bool literal(std::string_view word, Json* target, Json value) {
        if (m_text.substr(m_at, word.size()) != word) {
            broken();
            return false;
        }
        m_at += word.size();
        if (target) *target = std::move(value);
        return true;
    }

    bool number(Json* target) {
        const size_t start = m_at;
        const size_t end = m_text.size();
        auto digits = [&] {
            if (m_at >= end || !is_digit(m_text[m_at])) return false;
            while (m_at < end && is_digit(m_text[m_at])) ++m_at;
            return true;
        };
        bool integer = true;
        if (m_text[m_at] == '-') ++m_at;
        if (m_at < end && m_text[m_at] == '0') {
            ++m_at;
        } else if (!digits()) {
            broken();
            return false;
        }
        if (m_at < end && m_text[m_at] == '.') {
            integer = false;
            ++m_at;
            if (!digits()) {
                broken();
                return false;
            }
        }
        if (m_at < end && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            integer = false;
            ++m_at;
            if (m_at < end && (m_text[m_at] == '+' || m_text[m_at] == '-')) ++m_at;
            if (!digits()) {
                broken();
                return false;
            }
        }
        std::string_view token = m_text.substr(start, m_at - start);
        // Whole numbers keep their exact value while they fit 64 bits, as
        // nlohmann's own reader keeps them; the rest are doubles.
        if (integer) {
            const char* first = token.data();
            const char* last = token.data() + token.size();
            if (token.front() == '-') {
                int64_t whole = 0;
                auto [ptr, ec] = std::from_chars(first, last, whole);
                if (ec == std::errc() && ptr == last) {
                    if (target) *target = whole;
                    return true;
                }
            } else {
                uint64_t whole = 0;
                auto [ptr, ec] = std::from_chars(first, last, whole);
                if (ec == std::errc() && ptr == last) {
                    if (target) *target = whole;
                    return true;
                }
            }
        }
        std::string copy(token);
        double real = strtod_l(copy.c_str(), nullptr, c_numeric_locale());
        if (std::isinf(real)) {
            note(kOutOfRange);
            return true;
        }
        if (target) *target = real;
        return true;
    }

    // At the opening quote. Appends the decoded text to `out` when given.
    template <typename Out>
    bool string(Out* out) {
        ++m_at;
        const size_t end = m_text.size();
        // A long string is sized once: growing a 10 MB one step by step
        // costs more than finding its closing quote first.
        if constexpr (std::is_same_v<Out, std::string>) {
            if (out) {
            const size_t held = out->size();
            const size_t length = raw_length(m_at);
            if (length >= kPrefaultBytes) {
                out->reserve(held + length);
                prefault(out->data() + held, length);
            }
            }
        }
        for (;;) {
            size_t run = m_at;
            while (m_at < end && kPlain.plain[static_cast<unsigned char>(m_text[m_at])]) ++m_at;
            if (out && m_at > run) out->append(m_text.data() + run, m_at - run);
            if (m_at >= end) {
                broken();
                return false;
            }
            unsigned char c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c == '\\') {
                if (!escape(out)) return false;
                continue;
            }
            if (c < 0x20) {
                note(kNotJson);
                ++m_at;
                continue;
            }
            // Only well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF).
            const size_t from = m_at;
            if (next_code_point(m_text, m_at, Utf8Errors::kStrict) == kNotACodePoint) {
                note(kNotUtf8);
                continue;
            }
            if (out) out->append(m_text.data() + from, m_at - from);
        }
    }

    // The bytes from `from` up to the quote that ends the string (or to the
    // end of the text): an upper bound of the decoded length.
    size_t raw_length(size_t from) const {
        const char* begin = m_text.data() + from;
        const char* end = m_text.data() + m_text.size();
        for (const char* at = begin; at < end;) {
            const void* quote = std::memchr(at, '"', static_cast<size_t>(end - at));
            if (!quote) break;
            const char* q = static_cast<const char*>(quote);
            size_t slashes = 0;
            while (q - slashes > begin && q[-1 - static_cast<std::ptrdiff_t>(slashes)] == '\\') ++slashes;
            if (slashes % 2 == 0) return static_cast<size_t>(q - begin);
            at = q + 1;
        }
        return static_cast<size_t>(end - begin);
    }

    // Four hex digits at text[at], or nothing.
    std::optional<uint32_t> hex4(size_t at) const {
        if (at + 4 > m_text.size()) return std::nullopt;
        uint32_t value = 0;
        for (size_t k = 0; k < 4; ++k) {
            char c = m_text[at + k];
            uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
            value = value * 16 + digit;
        }
        return value;
    }

    template <typename Out>
    bool escape(Out* out) {
        if (m_at + 1 >= m_text.size()) {
            broken();
            return false;
        }
        char kind = m_text[m_at + 1];
        m_at += 2;
        char plain = 0;
        switch (kind) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default:
                // Not an escape JSON knows; the string reads on from here.
                note(kNotJson);
                return true;
        }
        if (kind != 'u') {
            if (out) out->push_back(plain);
            return true;
        }
        auto code = hex4(m_at);
        if (!code) {
            note(kNotJson);
            return true;
        }
        m_at += 4;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            std::optional<uint32_t> low;
            if (m_at + 1 < m_text.size() && m_text[m_at] == '\\' && m_text[m_at + 1] == 'u') low = hex4(m_at + 2);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                m_at += 6;
                if (out) append_escaped(*out, 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00));
                return true;
            }
            note(kLoneSurrogate);
            return true;
        }
        if (*code >= 0xDC00 && *code <= 0xDFFF) {
            note(kLoneSurrogate);
            return true;
        }
        if (out) append_escaped(*out, *code);
        return true;
    }

    std::string_view m_text;
    size_t m_at = 0;
    size_t m_max_depth;
    bool m_build;
    std::string m_problem;
    size_t m_problems = 0;
    bool m_broken = false;
    std::vector<Frame> m_stack;
    bool m_done = false;      // the last value() finished a value (else it opened a container)
    Json* m_next = nullptr;   // where the first member of a just-opened container goes
    bool m_id_due = false;    // the next value is the top-level "id"
    bool m_id_open = false;   // reading the top-level "id" value
    size_t m_id_start = 0;
    size_t m_id_problems = 0;
    std::optional<std::string> m_id_read;  // read, not yet followed by "," or "}"
    std::optional<std::string> m_id_text;
    char* m_writable = nullptr;
    size_t m_in_place_bytes = SIZE_MAX;
    std::vector<std::pair<Json*, std::string_view>> m_in_place;
};

}  // namespace

JsonRead read_json(std::string_view text, size_t max_depth) { return Reader(text, max_depth, true).run(); }

JsonRead read_json_in_place(char* text, size_t size, size_t max_depth, size_t in_place_bytes) {
    return Reader(text, size, max_depth, in_place_bytes).run();
}

bool is_json(std::string_view text) { return Reader(text, SIZE_MAX, false).run().problem.empty(); }

}  // namespace qf::host
