// SPDX-License-Identifier: MIT
// The user's own folders: where exports are written, where screenshots are
// looked for at first.
#pragma once

#include <filesystem>

namespace qf::host {

// The user's documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs, else
// ~/Documents.
std::filesystem::path documents_dir();

// The user's pictures folder: XDG_PICTURES_DIR, else ~/Pictures.
std::filesystem::path pictures_dir();

}  // namespace qf::host
