// SPDX-License-Identifier: MIT
// File opening: hands a file or a link to the program the desktop chose for
// it, as a double click or a click on a link would, and shows a file selected
// in the desktop's file manager. The neutral code decides what may be opened
// (services/files.h); this only starts the program. The Linux class
// (platform/linux/gio/gio_file_opener.h) asks GIO for the default handler and
// the file manager's D-Bus interface; tests use FakeFileOpener
// (tests/fakes/fake_file_opener.h).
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

    // Shows the file or folder `path` (absolute) selected in a window of the
    // file manager. When no file manager offers that, opens the folder that
    // holds `path` with `open` instead, so the user still lands beside it.
    // Answers success once the request is on its way; fails only with the
    // folder's `open` failure. Any thread.
    Result<void> reveal(const std::string& path);

protected:
    // Asks the desktop's file manager to show `path` selected, without
    // waiting for it to do so. Fails when no file manager offers to show
    // files (then `reveal` falls back to the folder).
    virtual Result<void> show_items(const std::string& path) = 0;
};

}  // namespace qf
