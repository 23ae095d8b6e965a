// SPDX-License-Identifier: MIT
// File opening: hands a file or a link to the program the desktop chose for
// it, as a double click or a click on a link would. The neutral code decides
// what may be opened (services/files.h); this only starts the program. The
// Linux class (platform/linux/gio_file_opener.h) asks GIO for the default
// handler; tests use FakeFileOpener (tests/fakes/fake_file_opener.h).
#pragma once

#include <string>

#include "common/result.h"

namespace qf {

class FileOpener {
public:
    virtual ~FileOpener() = default;

    // Opens `target`: an absolute path, or a URL with its scheme. Returns once
    // the handling program has started, without waiting for it. Fails with
    // the system's text when no program handles the target or it cannot be
    // started; what the program does afterwards is not seen here.
    virtual Result<void> open(const std::string& target) = 0;
};

}  // namespace qf
