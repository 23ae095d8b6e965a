// SPDX-License-Identifier: MIT
// Launch at login: the one entry that makes the desktop start the app when
// the user signs in. The neutral code (services/launch_at_login.h) decides
// what the entry says and whether it counts as on; this only reads, writes
// and removes it. The Linux class (platform/linux/xdg/xdg_autostart.h) keeps it
// as a desktop entry in the user's XDG autostart folder; tests use
// FakeAutostart (tests/fakes/fake_autostart.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qf {

// How a change of the entry ended.
struct AutostartChange {
    enum class Outcome {
        Done,
        FolderUnusable,  // the folder of the entry cannot be made or written in
        Refused,         // the system refused the write or the removal: see `code`
    };
    Outcome outcome = Outcome::Done;
    int code = 0;  // the system's error number, with Refused

    bool done() const { return outcome == Outcome::Done; }
};

class Autostart {
public:
    virtual ~Autostart() = default;

    // The entry's bytes; nothing when there is no entry or it cannot be read.
    virtual std::optional<std::string> read_entry() = 0;

    // Creates or replaces the entry whole with `bytes`, making its folder
    // when missing. A reader never sees half an entry.
    virtual AutostartChange write_entry(std::string_view bytes) = 0;

    // Removes the entry; an entry that is already gone counts as done.
    virtual AutostartChange remove_entry() = 0;
};

}  // namespace qf
