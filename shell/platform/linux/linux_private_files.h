// SPDX-License-Identifier: MIT
#pragma once

#include "platform/private_files.h"

namespace qf {

// Writes a uniquely named temporary file created with mode 0600 (O_EXCL, so
// an existing file or link is never reused), syncs it, and renames it over the
// target; the temporary file is removed on any failure.
class LinuxPrivateFiles final : public PrivateFiles {
public:
    Result<void> write_atomically(const std::string& path, std::string_view bytes) override;
};

}  // namespace qf
