// SPDX-License-Identifier: MIT
// The page command `redact_picture`: a copy of a stored picture with opaque
// black boxes over the given areas, each grown by a margin, put on the
// clipboard as a picture. The stored file and its clip stay as they are and
// nothing is written to disk. The clipboard write stamps the own-write
// picture time first, so the copy does not come back as a clip of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/rgba_picture.h"
#include "core/app.h"
#include "core/command.h"

namespace qf {

inline constexpr std::string_view kPictureNotReadText = "The picture could not be read";

// A box on the full-size stored picture, in its pixels, origin top-left.
// Any values are taken (negative, zero, fractional, outside the picture):
// painting clamps them.
struct Area {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
};

// One area from the page: an object with the numbers `x`, `y`, `w` and `h`
// (other keys ignored), or an array of exactly four numbers in that order.
std::optional<Area> area_from_json(const Json& value);

// The margin around each box: max(2, 0.004 x the shorter side), in 32-bit
// floating point.
float redaction_margin(uint32_t width, uint32_t height);

// Paints each area, grown by the margin and cut at the picture's edges,
// opaque black (alpha too). Precondition: `picture.rgba` holds width x
// height x 4 bytes.
void paint_areas(RgbaPicture& picture, const std::vector<Area>& areas);

// The blocking work: loads the picture at `path`, paints, and puts it on the
// clipboard. Fails with "The picture could not be read" or the clipboard's
// reason.
Result<void> redact_picture_areas(const AppHandle& app, const std::string& path, const std::vector<Area>& areas);

// Page command (pool): null once the picture is on the clipboard.
Result<Json> command_redact_picture(const AppHandle& app, const CommandCaller&, const Json& args);

}  // namespace qf
