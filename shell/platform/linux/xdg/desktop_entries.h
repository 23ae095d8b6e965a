// SPDX-License-Identifier: MIT
// Finding the name a desktop gives a program: the `Name` of the desktop entry
// (a `.desktop` file under an `applications` folder of the XDG data
// directories) whose `Exec` or `TryExec` program is that executable. The
// first matching entry in folder order wins, as for desktop file ids. The
// same search finds the entry whose icon stands for the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qf {

// The `applications` folders to search, most important first: those of
// $XDG_DATA_HOME (else ~/.local/share) and of $XDG_DATA_DIRS (else
// /usr/local/share:/usr/share).
std::vector<std::string> desktop_entry_dirs();

// The unlocalised `Name` of the first entry in `dirs` (searched with their
// sub-folders) that starts `executable` (an absolute path); nothing when no
// entry does. Entries marked `Hidden=true` are skipped. Programs named
// without a folder in `Exec` are looked up in `path_dirs`.
std::optional<std::string> desktop_entry_name(const std::string& executable, const std::vector<std::string>& dirs,
                                              const std::vector<std::string>& path_dirs);

// The file of that same entry, for what else it says (its icon).
std::optional<std::string> desktop_entry_file(const std::string& executable, const std::vector<std::string>& dirs,
                                              const std::vector<std::string>& path_dirs);

// The folders of $PATH (else /usr/local/bin:/usr/bin:/bin), for `path_dirs`.
std::vector<std::string> program_search_dirs();

}  // namespace qf
