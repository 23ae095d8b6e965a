// SPDX-License-Identifier: MIT
#include "common/json.h"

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
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

const Json* find_key(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::string json_dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> json_parse(std::string_view text, size_t max_depth) {
    if (!nesting_within(text, max_depth)) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<Json> json_parse_noting_repeats(std::string_view text, std::optional<std::string>& repeated_key,
                                              size_t max_depth) {
    if (!nesting_within(text, max_depth)) return std::nullopt;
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
    if (repeated) repeated_key = std::move(repeated);
    return value;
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
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
    if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(v->get<uint64_t>());
    return std::nullopt;
}

std::optional<uint64_t> json_uint(const Json& object, std::string_view key) {
    const Json* v = find_key(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
    return std::nullopt;
}

}  // namespace qf
