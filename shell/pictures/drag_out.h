// SPDX-License-Identifier: MIT
// The page command `drag_out`: a system drag of a picture clip's stored file
// ("image") or of a file clip's file ("file") out of the calling window, so
// it can be dropped into another application. The page's call settles once
// the user drops or cancels; the main thread keeps handling the windows'
// events meanwhile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "core/command.h"

namespace qf {

inline constexpr std::string_view kNothingToDragText = "Nothing to drag";

// The file a drag of `kind` carries: for "image" the stored picture of `id`
// (1 to 64 ASCII letters, digits and hyphens), for "file" `path`, which must
// be absolute. Fails with "Nothing to drag" for any other kind, a bad id, a
// missing or relative path, no items folder, or nothing at the chosen path
// (a folder passes).
Result<std::string> drag_out_file(const App& app, std::string_view kind, std::string_view id,
                                  const std::optional<std::string>& path);

// Page command (main thread; blocks it for the whole drag).
Result<Json> command_drag_out(const AppHandle& app, const CommandCaller& caller, const Json& args);

}  // namespace qf
