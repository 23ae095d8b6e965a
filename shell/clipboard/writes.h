// SPDX-License-Identifier: MIT
// Everything the shell itself puts on the clipboard: a clip's text, picture
// or files (`write_clipboard`, behind the commands `copy` and `paste`), plain
// text (`set_clipboard_text`), a picture (`set_clipboard_picture`), the clear
// and the delayed clear of a secret (`clear_clipboard_later`). Failures
// answer the texts the pages show as they stand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/rgba_picture.h"
#include "core/app.h"
#include "core/command.h"
#include "pictures/picture_writes.h"
#include "platform/clipboard.h"

namespace qf {

inline constexpr std::string_view kNoSuchPicture = "No such picture";
inline constexpr std::string_view kPictureUnreadable = "The picture could not be read";
// A picture id names <items folder>/<id>.png.
inline constexpr size_t kMaxPictureIdLength = 64;

// The text, or (when `picture` is given) only the picture, or (when `files`
// is a non-empty list) the files that still exist, resolved to their real
// paths. The clipboard is emptied first in every case.
Result<void> write_clipboard(const AppHandle& app, std::string_view text, const std::optional<std::string>& picture,
                             const std::optional<std::vector<std::string>>& files);

// Plain text, no markers.
Result<void> set_clipboard_text(const AppHandle& app, std::string_view text);
// Text with the markers that keep clipboard monitors away.
Result<void> set_clipboard_text_excluded(const AppHandle& app, std::string_view text, Clipboard::Exclusions exclusions);
Result<void> clear_clipboard(const AppHandle& app);

// Thread body: after `seconds`, clears the clipboard when it still holds
// exactly `text`; otherwise leaves it alone.
void clear_clipboard_later(const AppHandle& app, std::string text, uint64_t seconds);

// The path of the picture file `id` names, or nothing when the id is not
// 1..kMaxPictureIdLength ASCII letters, digits and hyphens or the items
// folder is unknown.
std::optional<std::string> picture_file_path(const AppHandle& app, std::string_view id);

// Page commands.
Result<Json> command_copy(const AppHandle& app, const CommandCaller&, const Json& args);
Result<Json> command_read_clipboard(const AppHandle& app, const CommandCaller&, const Json& args);

// Reads the optional `picture` and `files` arguments of `copy` and `paste`.
std::optional<std::string> optional_picture_arg(const Json& args);
std::optional<std::vector<std::string>> optional_files_arg(const Json& args);

}  // namespace qf
