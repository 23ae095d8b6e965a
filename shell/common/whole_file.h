// SPDX-License-Identifier: MIT
// Writing a file whole: through a new temporary file beside it that is then
// renamed over it, so no reader (the host, a web view, the tray) ever sees
// half a file, and a crash leaves the old file or none.
//
// Nothing is written through a link planted beside the file or in its
// place. The temporary file is made exclusively (a name already taken, by a
// file or by a symbolic link, dangling or not, is never opened), trying the
// next name when one is taken, so a planted name costs the write nothing;
// the rename replaces whatever entry stands at the file's own name (a link
// there is replaced, its target untouched). Plain C++ and C stdio: the
// exclusive mode is C's "x", which the C library opens with O_EXCL.
//
// The file gets the mode the process's umask gives (the app and the host
// run with 077: the user's alone). Any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace qf {

// The most temporary names tried beside one file before the write gives up.
inline constexpr int kMaxTemporaryNames = 64;

// Writes `bytes` to `path` through `.<name>.<k>.part` beside it (k from 0,
// the first name free), renamed over `path`; the temporary file is removed
// on failure. The folder must exist. Fails with the system's reason, or
// when every temporary name is taken.
Result<void> write_file_whole(const std::string& path, std::string_view bytes);

}  // namespace qf
