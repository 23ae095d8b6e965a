// SPDX-License-Identifier: MIT
#pragma once

#include "platform/file_opener.h"

namespace qf {

// The desktop's default handler through GIO (g_app_info_launch_default_for_uri):
// the program that mimeapps.list and the desktop entries name for a URL's
// scheme or a file's type, as `gio open` finds it. An absolute path is turned
// into a file:// URI first. The program started gets the umask the app was
// started with (platform/linux/posix/private_umask.h), not the app's own.
//
// A file is shown selected through the file manager's D-Bus interface
// (`org.freedesktop.FileManager1.ShowItems` on the session bus), which
// Nautilus, Nemo, Caja, Dolphin, Thunar and PCManFM offer. The call is sent
// only when that name is owned or can be started by the bus, and without
// waiting for a reply: a file manager that starts cold may take seconds, and
// the show-picture command runs on the main thread. Any thread; no main loop
// needed.
class GioFileOpener final : public FileOpener {
public:
    Result<void> open(const std::string& target) override;

protected:
    Result<void> show_items(const std::string& path) override;
};

}  // namespace qf
