// SPDX-License-Identifier: MIT
// The user's own folders, where exports are written.
#pragma once

#include <filesystem>

namespace qf::host {

// The user's documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs, else
// ~/Documents.
std::filesystem::path documents_dir();

}  // namespace qf::host
