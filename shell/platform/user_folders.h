// SPDX-License-Identifier: MIT
// The user's own folders, as the desktop names them. Looked up anew at each
// call, so a changed setting takes effect at once. The Linux class reads the
// XDG user directories; FakeUserFolders (tests/fakes/) answers what the test
// sets.
#pragma once

#include <optional>
#include <string>

namespace qf {

class UserFolders {
public:
    virtual ~UserFolders() = default;

    // The absolute path of the user's Pictures folder, whether or not it
    // exists yet; nothing when the desktop names none. Any thread.
    virtual std::optional<std::string> pictures() = 0;
};

}  // namespace qf
