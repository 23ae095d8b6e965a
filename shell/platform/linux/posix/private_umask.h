// SPDX-License-Identifier: MIT
// What the app writes is its user's alone: from make_new_files_private() on,
// every file and folder the process creates gives group and others nothing
// (umask 077), wherever it is made and by whichever library. Programs the
// app starts for the user (a link or a file opened in the user's own
// application) get back the umask the process was started with.
#pragma once

#include <sys/types.h>

#include <optional>

namespace qf {

// Sets the process's umask to 077 and keeps the one it replaces. Once, before
// any thread runs: the umask belongs to the whole process.
void make_new_files_private();

// The umask the process had before make_new_files_private(); nothing when
// that was not called (the umask is then still the one it was started with).
std::optional<mode_t> umask_before_private_files();

}  // namespace qf
