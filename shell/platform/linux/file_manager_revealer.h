// SPDX-License-Identifier: MIT
// Showing a file selected through the freedesktop file manager interface:
// org.freedesktop.FileManager1.ShowItems on the session bus, which Nautilus,
// Nemo, Caja, Dolphin and Thunar answer. The call is not waited for; when it
// fails (no file manager offers the interface) the file's folder is opened
// in the default application for folders instead. With no session bus at
// all the folder is opened at once, and only that failure is reported.
// Main thread (the answer arrives on the main loop).
#pragma once

#include "platform/file_revealer.h"

namespace qf {

class FileManagerRevealer final : public FileRevealer {
public:
    Result<void> reveal(const std::string& path) override;
};

}  // namespace qf
