// SPDX-License-Identifier: MIT
// The page command `app_icon`: the icon of the application a clip came
// from, as a PNG data URL, for the corner of its card. The pages know an
// application only by its display name; the host answers the origin stored
// with that name (`appOrigin`), and the platform finds the icon, 48 x 48.
//
// Every answer, a missing icon included, is kept for the life of the
// process in one map keyed by the exact name, so each name costs one host
// request and one lookup. The one outcome not kept is a failed host request:
// the next call for that name asks again. The map's lock is held only to
// look up and to store, never across the host request or the lookup; two
// calls for the same new name may both do the work, and the later store wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "core/command.h"

namespace qf {

inline constexpr uint32_t kAppIconPixels = 48;

// "data:image/png;base64," followed by `png` in standard Base64 with padding
// and no line breaks.
std::string png_data_url(std::string_view png);

// The data URL of `name`'s icon, or nothing; from the process-wide map when
// the name has been answered before. Blocks for the host request; never on
// the main thread.
std::optional<std::string> app_icon(const AppHandle& app, const std::string& name);

// Page command (pool): the data URL as a string, or null. No error of its own.
Result<Json> command_app_icon(const AppHandle& app, const CommandCaller&, const Json& args);

}  // namespace qf
