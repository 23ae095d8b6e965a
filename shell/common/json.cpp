// SPDX-License-Identifier: MIT
#include "common/json.h"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

namespace qf {
namespace {

// Whether no point of `text` lies inside more than `max_depth` arrays and
// objects. Brackets are counted outside strings only, which is exact for any
// text the parser accepts; a text it refuses may be miscounted harmlessly.
bool nesting_within(std::string_view text, size_t max_depth) {
    size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // The character after a backslash is passed over whatever it is, so an escaped quote
            // does not end the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With max_depth 1, "[[" reaches depth 2 at the second bracket and is refused; a depth
            // equal to the bound passes.
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth test above keeps a stray closing bracket from wrapping the unsigned count;
            // the parser refuses such a text later.
            --depth;
        }
    }
    return true;
}

// Checks a text as it is parsed, building nothing: the nesting bound and keys
// given twice in one object.
class CheckingSax final : public nlohmann::json_sax<Json> {
public:
    explicit CheckingSax(size_t max_depth) : m_max_depth(max_depth) {}

    // Answering true tells the parser to go on. Plain values affect neither the depth nor the
    // keys, so these callbacks do nothing else.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        if (!open()) return false;
        // Levels are kept and cleared, not freed, so a text of many small
        // objects does not allocate for each.
        if (m_objects == m_keys.size()) m_keys.emplace_back();
        // m_objects counts the open objects, so the innermost one's keys sit at m_objects - 1.
        // Clearing drops the keys of an earlier object at the same level, which would otherwise
        // show up as repeats.
        m_keys[m_objects++].clear();
        return true;
    }
    bool key(string_t& name) override {
        // Arrays add depth but no key level: in {"a":[{"b":1}]} the key b is checked against
        // m_keys[1], at depth 3.
        std::vector<std::string>& keys = m_keys[m_objects - 1];
        // Objects here hold a handful of keys; a long one is checked once
        // sorted instead of one key against all the others.
        if (keys.size() < kLinearKeys) {
            for (const std::string& k : keys)
                if (k == name) return note(name);
        } else {
            // The first 16 keys stand in order of arrival. The 17th sorts them, and later ones are
            // inserted in place, so the binary search below can rely on the order.
            if (keys.size() == kLinearKeys) std::sort(keys.begin(), keys.end());
            auto at = std::lower_bound(keys.begin(), keys.end(), name);
            if (at != keys.end() && *at == name) return note(name);
            keys.insert(at, name);
            return true;
        }
        keys.push_back(name);
        return true;
    }
    bool end_object() override {
        --m_objects;
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override {
        --m_depth;
        return true;
    }
    // False ends the parse, and json_outline then answers nothing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    std::optional<std::string> repeated;

private:
    static constexpr size_t kLinearKeys = 16;

    bool open() { return ++m_depth <= m_max_depth; }
    // A repeat is recorded without stopping the parse, and only the first one found is kept.
    bool note(const std::string& name) {
        if (!repeated) repeated = name;
        return true;
    }

    size_t m_max_depth;
    size_t m_depth = 0;
    size_t m_objects = 0;
    std::vector<std::vector<std::string>> m_keys;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(std::string_view text, size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

// Past the string that opens at `at`, in a text known to be valid JSON.
size_t skip_string(std::string_view text, size_t at) {
    for (size_t i = at + 1;;) {
        i = text.find_first_of("\"\\", i);
        if (i == std::string_view::npos) return text.size();
        if (text[i] == '"') return i + 1;
        i += 2;
    }
}

// Past the value that starts at `at`, in a text known to be valid JSON.
size_t skip_value(std::string_view text, size_t at) {
    const char first = text[at];
    if (first == '"') return skip_string(text, at);
    // A number, true, false or null has no closing mark of its own, so it ends at white space, a
    // comma or a closing bracket.
    if (first != '{' && first != '[') {
        while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
        return at;
    }
    // One count serves both bracket kinds, since valid JSON pairs them properly. It starts at 0
    // and the first character raises it to 1, so coming back to 0 marks the end of this value.
    size_t depth = 0;
    for (size_t i = at; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            i = skip_string(text, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return text.size();
}

// The pointer leads into `object` and holds only while that value lives and is not changed. A
// missing key and a value that is not an object both give null.
const Json* find_key(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::string json_dump(const Json& value) {
    // Invalid UTF-8 is written as the replacement character; the default handler would throw. The
    // indent of -1 keeps the output on one line.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> json_parse(std::string_view text, size_t max_depth) {
    // Runs before the parser, so a text nested too deep is refused before any value is built.
    if (!nesting_within(text, max_depth)) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<Json> json_parse_noting_repeats(std::string_view text, std::optional<std::string>& repeated_key,
                                              size_t max_depth) {
    if (!nesting_within(text, max_depth)) return std::nullopt;
    // A stack with one key set for each open object, so the same key in an outer and an inner
    // object is no repeat.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> repeated;
    const Json::parser_callback_t note = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == Json::parse_event_t::key && !open_objects.empty() && parsed.is_string()) {
            if (!open_objects.back().insert(parsed.get<std::string>()).second && !repeated)
                repeated = parsed.get<std::string>();
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), note, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    // Written only after a successful parse that met a repeat; otherwise the caller's value stays
    // as it was.
    if (repeated) repeated_key = std::move(repeated);
    return value;
}

std::optional<std::string_view> JsonOutline::member(std::string_view key) const {
    // Searches from the back, so the last of several equal keys wins: {"a":1,"a":2} answers 2 for
    // a.
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->first == key) return it->second;
    return std::nullopt;
}

std::optional<JsonOutline> json_outline(std::string_view text, size_t max_depth) {
    CheckingSax sax(max_depth);
    // Must come first: the skipping below does not check the grammar and relies on a text that
    // parsed.
    if (!Json::sax_parse(text.begin(), text.end(), &sax)) return std::nullopt;
    JsonOutline outline;
    outline.repeated_key = std::move(sax.repeated);
    size_t at = skip_space(text, 0);
    // Any other valid value, such as a list, gives an outline with is_object unset and no members.
    if (text[at] != '{') return outline;
    outline.is_object = true;
    at = skip_space(text, at + 1);
    // For {} the next character is the closing brace, so the loop does not run.
    while (text[at] == '"') {
        const size_t key_end = skip_string(text, at);
        const std::string_view quoted = text.substr(at, key_end - at);
        std::string key;
        // A key without a backslash is copied from between its quotes; only one with escapes needs
        // the parser to decode it.
        if (quoted.find('\\') == std::string_view::npos) {
            key = quoted.substr(1, quoted.size() - 2);
        } else if (auto decoded = json_parse(quoted); decoded && decoded->is_string()) {
            key = decoded->get<std::string>();
        }
        // In {"a": 1} the key ends at 4, where the colon is; one past it is 5, and skipping the
        // space puts the value at 6.
        const size_t value_at = skip_space(text, skip_space(text, key_end) + 1);  // past the colon
        const size_t value_end = skip_value(text, value_at);
        outline.members.emplace_back(std::move(key), text.substr(value_at, value_end - value_at));
        at = skip_space(text, value_end);
        if (text[at] != ',') break;
        at = skip_space(text, at + 1);
    }
    return outline;
}

std::optional<std::string> json_string(const Json& object, std::string_view key) {
    const Json* v = find_key(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> json_bool(const Json& object, std::string_view key) {
    const Json* v = find_key(object, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<int64_t> json_int(const Json& object, std::string_view key) {
    const Json* v = find_key(object, key);
    if (!v) return std::nullopt;
    // The library counts unsigned numbers as integers too, so they are sorted out here and checked
    // against the int64_t range below. 9223372036854775808 gives nothing, as does 1.0, which is
    // stored as a float.
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
    if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(v->get<uint64_t>());
    return std::nullopt;
}

std::optional<uint64_t> json_uint(const Json& object, std::string_view key) {
    const Json* v = find_key(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    // A signed number can still be zero or more when the value was built in code instead of
    // parsed.
    if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
    return std::nullopt;
}

std::string json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "a list";
        case Json::value_t::object: return "an object";
        // Goes by how the number is stored, so a parsed 2.0 or 1e3 lands here as well.
        case Json::value_t::number_float: return "a number with a fraction";
        case Json::value_t::number_integer: return value.get<int64_t>() < 0 ? "a negative number" : "a number";
        case Json::value_t::number_unsigned: return "a number";
        default: return "an unreadable value";
    }
}

}  // namespace qf
