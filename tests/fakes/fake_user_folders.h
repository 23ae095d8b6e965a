// SPDX-License-Identifier: MIT
// FakeUserFolders: the Pictures folder is whatever the test sets (none at
// first). Touches no system.
#pragma once

#include "platform/user_folders.h"

namespace qf {

class FakeUserFolders final : public UserFolders {
public:
    std::optional<std::string> pictures_folder;

    std::optional<std::string> pictures() override { return pictures_folder; }
};

}  // namespace qf
