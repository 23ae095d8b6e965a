// SPDX-License-Identifier: MIT
// Saving a picture clip into the user's Pictures folder, and showing such a
// saved file in the file manager: the page commands `save_picture` and
// `show_saved_picture`. A saved picture is a byte-for-byte copy of the stored
// file named "Clip-<id>.png", or "Clip-<id> <n>.png" (n = 2, 3, ...) when
// that name is taken. The new file is created exclusively, so a file that
// appears under the chosen name between the check and the copy is never
// overwritten: the next free name is taken instead.
//
// Both run on the main thread; neither keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "core/command.h"

namespace qf {

inline constexpr std::string_view kUnknownPathText = "unknown path";
inline constexpr std::string_view kNotASavedPictureText = "Not a saved picture";

// The n-th name for saving picture `id`: "Clip-<id>.png" for n = 1, else
// "Clip-<id> <n>.png".
std::string saved_picture_name(std::string_view id, uint64_t n);

// Copies picture `id` to the first free name in the Pictures folder (made
// when missing) and answers the new file's full path. Fails with "No such
// picture" for a refused id, "unknown path" when the desktop names no
// Pictures folder, or the system's reason (no stored picture, no room, no
// access); a copy that fails part way leaves no file behind.
Result<std::string> save_picture(const App& app, std::string_view id);

// Shows `path` selected in the file manager when it is an existing file
// directly inside the Pictures folder whose name begins with "Clip-" and
// ends with ".png"; otherwise "Not a saved picture" ("unknown path" when
// there is no Pictures folder).
Result<void> show_saved_picture(const App& app, const std::string& path);

// Page commands (main thread).
Result<Json> command_save_picture(const AppHandle& app, const CommandCaller&, const Json& args);
Result<Json> command_show_saved_picture(const AppHandle& app, const CommandCaller&, const Json& args);

}  // namespace qf
