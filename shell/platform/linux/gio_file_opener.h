// SPDX-License-Identifier: MIT
#pragma once

#include "platform/file_opener.h"

namespace qf {

// The desktop's default handler through GIO (g_app_info_launch_default_for_uri):
// the program that mimeapps.list and the desktop entries name for a URL's
// scheme or a file's type, as `gio open` finds it. An absolute path is turned
// into a file:// URI first. Any thread; no main loop needed.
class GioFileOpener final : public FileOpener {
public:
    Result<void> open(const std::string& target) override;
};

}  // namespace qf
