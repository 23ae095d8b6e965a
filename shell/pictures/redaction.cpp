// SPDX-License-Identifier: MIT
#include "pictures/redaction.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/picture_codec.h"
#include "pictures/picture_store.h"
#include "pictures/picture_writes.h"

namespace qf {
namespace {

// Blacks out areas of a stored picture and puts the painted copy on the clipboard. The page's JSON
// areas become Area values, the stored picture is loaded into memory, and paint_areas overwrites
// its pixels in place before they are handed on. Box edges stay floats while the margin is added,
// then become pixel indexes through one saturating conversion and are cut to the picture.
constexpr float kMinMarginPx = 2.0f;
constexpr float kMarginPerShortSide = 0.004f;

// A pixel index from a float: negative and NaN give 0, too large the largest.
size_t saturating_index(float value) {
    // NaN compares false with everything, so the negated test catches it as well.
    if (!(value > 0.0f)) return 0;
    // Casting a float outside the range of size_t is undefined, so the limit is tested first.
    if (value >= float(std::numeric_limits<size_t>::max())) return std::numeric_limits<size_t>::max();
    return size_t(value);
}

// A JSON number as a 32-bit float; beyond the float range it becomes an
// infinity rather than an undefined conversion.
float to_float(const Json& number) {
    const double d = number.get<double>();
    if (d > double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    if (d < -double(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    return float(d);
}

}  // namespace

std::optional<Area> area_from_json(const Json& value) {
    if (value.is_array()) {
        if (value.size() != 4) return std::nullopt;
        for (const Json& n : value)
            if (!n.is_number()) return std::nullopt;
        return Area{to_float(value[0]), to_float(value[1]), to_float(value[2]), to_float(value[3])};
    }
    if (!value.is_object()) return std::nullopt;
    float out[4];
    // The keys follow the order of Area's fields, since the values are passed on by position.
    const char* keys[4] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
        auto it = value.find(keys[i]);
        if (it == value.end() || !it->is_number()) return std::nullopt;
        out[i] = to_float(*it);
    }
    return Area{out[0], out[1], out[2], out[3]};
}

float redaction_margin(uint32_t width, uint32_t height) {
    const float shorter = float(std::min(width, height));
    // The two terms meet at a shorter side of 500 pixels: 300 pixels give 2, 1080 give 4.32.
    return std::max(kMinMarginPx, shorter * kMarginPerShortSide);
}

void paint_areas(RgbaPicture& picture, const std::vector<Area>& areas) {
    const float pad = redaction_margin(picture.width, picture.height);
    const size_t width = picture.width, height = picture.height;
    for (const Area& area : areas) {
        // Floor here and ceil below round outwards, so a partly covered pixel is painted whole.
        // With a pad of 4.32, x = 10 and w = 20 give left 5 and right 35, a run of 30.
        const size_t left = saturating_index(std::floor(area.x - pad));
        const size_t top = saturating_index(std::floor(area.y - pad));
        const size_t right = std::min(saturating_index(std::ceil((area.x + area.w) + pad)), width);
        size_t bottom = std::min(saturating_index(std::ceil((area.y + area.h) + pad)), height);
        if (bottom < top) bottom = top;
        // right is cut at the width but left is not, so a box beyond the right edge has right
        // below left; a plain unsigned subtraction would wrap to a huge run.
        const size_t run = right > left ? right - left : 0;
        if (run == 0) continue;
        for (size_t y = top; y < bottom; ++y) {
            uint8_t* p = picture.rgba.data() + (y * width + left) * 4;
            for (size_t i = 0; i < run; ++i, p += 4) {
                p[0] = 0;
                p[1] = 0;
                p[2] = 0;
                p[3] = 255;
            }
        }
    }
}

Result<void> redact_picture_areas(const AppHandle& app, const std::string& path, const std::vector<Area>& areas) {
    auto picture = load_picture_rgba(path);
    if (!picture) return Error{std::string(kPictureNotReadText)};
    paint_areas(*picture, areas);
    return set_clipboard_picture(app, *picture);
}

Result<Json> command_redact_picture(const AppHandle& app, const CommandCaller&, const Json& args) {
    // The command table has checked every area's shape before the body runs.
    std::vector<Area> areas;
    for (const Json& value : args.at("areas"))
        if (auto area = area_from_json(value)) areas.push_back(*area);
    auto path = picture_path(*app, args.at("id").get<std::string>());
    if (!path) return Error{path.error()};
    auto done = redact_picture_areas(app, path.value(), areas);
    if (!done) return Error{done.error()};
    return Json(nullptr);
}

}  // namespace qf
