// SPDX-License-Identifier: MIT
// The drawer's glass backdrop: the drawer window asks the desktop for a
// see-through backdrop with a light or dark tint (acrylic, else blur) and for
// round corners, and its page clears its own background so the desktop shows
// through. What was achieved is kept process-wide as a `Glass`, answered by
// the page command `glass_state` and sent to the drawer as the event "glass"
// after every attempt, so the page paints its look and corners from the two
// flags. Switched on at start by the settings and on or off by the host's
// `glassChanged`; the choice itself (`glassMode`) is the host's.
//
// Also here: the system look's glass default (`default_on`) and its
// build-number parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "core/command.h"
#include "platform/system_transparency.h"
#include "platform/window_backdrop.h"
#include "windows/glass_state.h"

namespace qf {

inline constexpr std::string_view kGlassEvent = "glass";
inline constexpr Tint kLightGlassTint{243, 243, 243, 96};
inline constexpr Tint kDarkGlassTint{32, 32, 32, 96};
// The first build with the system backdrops the glass is made for.
inline constexpr uint32_t kGlassDefaultMinBuild = 22621;

// The JSON form of a Glass: {"on":…,"rounded":…}, the two members in this
// order (the compact dump is exactly that text).
Json glass_json(const Glass& glass);

// Posts apply_glass(on) to the main thread and returns at once. Any thread.
void post_apply_glass(const AppHandle& app, bool on);

// Clears the drawer's backdrop effects and, for `on`, applies acrylic (else
// blur) with the theme's tint and asks for round corners; stores the outcome
// and emits "glass" with it to the drawer. Without a drawer: nothing at all.
// Main thread.
void apply_glass(const AppHandle& app, bool on);

// A copy of the glass state.
Glass glass_state(App& app);

// Page command: the glass state's JSON form.
Result<Json> command_glass_state(const AppHandle& app, const CommandCaller& caller, const Json& args);

// The build number a registry text holds: `units` are the code units read,
// the terminating NUL included (none when empty). Decoded from UTF-16
// (unpaired surrogates become U+FFFD), trimmed of Unicode white space, then
// an optional "+" and ASCII digits that fit in 32 bits; none otherwise.
std::optional<uint32_t> parse_build_number(std::u16string_view units);

// Whether the system look turns the glass on by default: the build number
// is at least 22621 and transparency effects are not switched off (only a
// read value of 0 counts as off). Both values are read every time, the
// build number first. Without a source (no such registry): false.
bool default_on(SystemTransparency* source);

}  // namespace qf
