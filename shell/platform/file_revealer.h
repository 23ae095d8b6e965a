// SPDX-License-Identifier: MIT
// Showing a file selected in the desktop's file manager. Like any launcher it
// reports only whether the request went out: what the file manager then does
// is not seen. The Linux class asks org.freedesktop.FileManager1 on the
// session bus and falls back to opening the file's folder;
// FakeFileRevealer (tests/fakes/) records the paths.
#pragma once

#include <string>

#include "common/result.h"

namespace qf {

class FileRevealer {
public:
    virtual ~FileRevealer() = default;

    // Shows the file at `path` (absolute) selected in its folder. Fails with
    // the system's reason when nothing could be asked to show it. Does not
    // wait for the file manager. Main thread.
    virtual Result<void> reveal(const std::string& path) = 0;
};

}  // namespace qf
