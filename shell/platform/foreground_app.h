// SPDX-License-Identifier: MIT
// The program in front: which process owns the active window, where its
// executable lives and what the desktop calls it. Naming rules (fallbacks,
// length, caching) live in shell/clipboard/source_app; this layer only asks
// the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qf {

class ForegroundApp {
public:
    virtual ~ForegroundApp() = default;

    // The process id of the active window's owner; nothing when there is no
    // active window or its process cannot be told. 0 is never answered.
    virtual std::optional<int64_t> front_process_id() = 0;

    // This process's own id (its windows are never a copy's source).
    virtual int64_t own_process_id() = 0;

    // The full path of the process's executable; nothing when it cannot be read.
    virtual std::optional<std::string> executable_path(int64_t pid) = 0;

    // The display name the desktop gives the program at `path`, as found
    // (untrimmed); nothing when the desktop has none.
    virtual std::optional<std::string> display_name(const std::string& path) = 0;
};

}  // namespace qf
