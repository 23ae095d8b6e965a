// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "platform/private_files.h"

namespace qf {

// The end of every replacement by rename: writes `bytes` to `fd` (a new file
// at `temp`), syncs and closes it and renames it over `path`; on any failure
// removes `temp`. Answers 0, or the errno of the step that failed.
int finish_replacement(int fd, const std::string& temp, const std::string& path, std::string_view bytes);

// Writes a uniquely named temporary file (O_EXCL, so an existing file or link
// is never reused) beside the file to replace, syncs it, and renames it over
// that file; the temporary file is removed on any failure.
// write_atomically: mode 0600, the path itself (a link there is replaced).
// replace_user_file: the final target of the path's links, with the old
// file's mode (and owner, where the system allows), or 0666 less the umask.
class LinuxPrivateFiles final : public PrivateFiles {
public:
    Result<void> write_atomically(const std::string& path, std::string_view bytes) override;
    Result<void> replace_user_file(const std::string& path, std::string_view bytes) override;
};

}  // namespace qf
