// SPDX-License-Identifier: MIT
// Files the app replaces whole, so that a reader never sees half a file: the
// files that hold secrets (the control endpoint's token), written so that no
// other user can read them at any moment, and the user's own settings files
// (the desktop's list of default applications), written as the user keeps
// them. The Linux class (platform/linux/posix/linux_private_files.h) writes a
// temporary file beside the target and renames it over the target.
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

    // Replaces the contents of the user's own file `path` with `bytes`. A
    // symbolic link (as dotfile managers make) is followed and stays a link:
    // its final target is written. An existing file keeps its mode; a new one
    // gets the mode the user's umask gives (the one the app was started with,
    // not its own owner-only one). The folder must exist. On failure
    // the old file, if any, is left as it was.
    virtual Result<void> replace_user_file(const std::string& path, std::string_view bytes) = 0;
};

}  // namespace qf
