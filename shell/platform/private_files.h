// SPDX-License-Identifier: MIT
// Files that hold secrets (the control endpoint's token): written so that no
// other user can read them at any moment, and replaced whole so that a reader
// never sees half a file. The Linux class (platform/linux/linux_private_files.h)
// creates a temporary file with mode 0600 beside the target and renames it.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace qf {

class PrivateFiles {
public:
    virtual ~PrivateFiles() = default;

    // Creates or replaces `path` with `bytes`, readable and writable by the
    // owner only. The folder must exist; it is not created. On failure the old
    // file, if any, is left as it was.
    virtual Result<void> write_atomically(const std::string& path, std::string_view bytes) = 0;
};

}  // namespace qf
