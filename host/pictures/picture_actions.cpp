// SPDX-License-Identifier: MIT
// What the drawer's picture actions ask of the host: the items to act on in
// a picture's text (smartActions, by the clip or by the text itself), and
// the boxes to cover before a picture is shared (redactionAreas).
#include "pictures/picture_actions.h"

#include <cmath>

#include "protocol/host.h"
#include "text/picture_finds.h"

namespace qf::host {

namespace {

// A picture's text is at most what the picture-text worker stores; a text
// sent by a page is read as far as that too.
constexpr size_t kMaxTextBytes = 256 * 1024;
constexpr size_t kMaxItems = 100;
// A scan of a huge picture holds a few thousand words; more is no scan.
constexpr size_t kMaxLines = 10'000;
constexpr size_t kMaxWords = 100'000;
constexpr size_t kMaxFaces = 1'000;

Json items_json(std::string_view text) {
    Json items = Json::array();
    for (SmartItem& item : smart_items(text.substr(0, kMaxTextBytes), kMaxItems)) {
        Json one{{"kind", item.kind}, {"value", item.value}, {"target", nullptr}};
        if (item.target) one["target"] = *item.target;
        if (!item.iso.empty()) {
            one["iso"] = item.iso;
            one["timed"] = item.timed;
        }
        items.push_back(std::move(one));
    }
    return items;
}

// With an id: the text the picture-text worker or a scan reported, or null
// while none was reported yet.
Outcome handle_smart_actions(Host& host, const Json& params) {
    if (auto text = param_string(params, "text")) return ok(items_json(*text));
    auto id = param_string(params, "id");
    if (!id) return fail("smartActions needs id or text");
    int64_t rowid = 0;
    try {
        size_t used = 0;
        rowid = std::stoll(*id, &used);
        if (used != id->size()) throw std::invalid_argument(*id);
    } catch (...) {
        return fail("No picture clip with the id " + *id);
    }
    Stmt read(host.db().handle(),
              "SELECT c.text, EXISTS (SELECT 1 FROM pictures_read r WHERE r.clip = c.rowid) FROM clips c "
              "WHERE c.rowid = ? AND c.kind = 'image'");
    read.bind(1, rowid);
    if (!read.step()) return fail("No picture clip with the id " + *id);
    if (read.int_at(1) == 0) return ok();
    return ok(items_json(read.is_null(0) ? std::string() : read.text_at(0)));
}

std::optional<Box> box_of(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    Box box;
    for (auto [key, field] : {std::pair{"x", &box.x}, {"y", &box.y}, {"w", &box.w}, {"h", &box.h}}) {
        auto it = value.find(key);
        if (it == value.end() || !it->is_number()) return std::nullopt;
        *field = it->get<double>();
        if (!std::isfinite(*field)) return std::nullopt;
    }
    return box;
}

Outcome handle_redaction_areas(Host&, const Json& params) {
    const Json* lines = params.is_object() && params.contains("lines") ? &params["lines"] : nullptr;
    const Json* faces = params.is_object() && params.contains("faces") ? &params["faces"] : nullptr;
    if (!lines || !lines->is_array() || (faces && !faces->is_array()))
        return fail("redactionAreas needs lines (and faces), as a scan answers them");
    if (lines->size() > kMaxLines || (faces && faces->size() > kMaxFaces)) return fail("redactionAreas: too many lines or faces");
    std::vector<ScanLine> scan;
    size_t total = 0;
    for (const Json& line : *lines) {
        if (!line.is_object() || !line.contains("words") || !line["words"].is_array())
            return fail("redactionAreas: a line needs its words");
        ScanLine read;
        for (const Json& word : line["words"]) {
            auto box = box_of(word);
            if (!box || !word.contains("text") || !word["text"].is_string())
                return fail("redactionAreas: a word needs its text and x, y, w, h");
            if (++total > kMaxWords) return fail("redactionAreas: too many words");
            read.words.push_back({word["text"].get<std::string>(), *box});
        }
        scan.push_back(std::move(read));
    }
    std::vector<Box> boxes;
    if (faces) {
        for (const Json& face : *faces) {
            auto box = box_of(face);
            if (!box) return fail("redactionAreas: a face needs x, y, w, h");
            boxes.push_back(*box);
        }
    }
    Json areas = Json::array();
    for (const Cover& cover : redaction_covers(scan, boxes)) {
        areas.push_back({{"x", cover.box.x}, {"y", cover.box.y}, {"w", cover.box.w}, {"h", cover.box.h}, {"reason", cover.reason}});
    }
    return ok(std::move(areas));
}

}  // namespace

void register_picture_action_methods(MethodTable& table) {
    table["smartActions"] = handle_smart_actions;
    table["redactionAreas"] = handle_redaction_areas;
}

}  // namespace qf::host
