// SPDX-License-Identifier: MIT
// The user's folders from the XDG user directories: XDG_PICTURES_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), read
// afresh at each call. A value is "$HOME/..." or an absolute path; anything
// else is ignored. Without a usable entry the folder is ~/Pictures, the
// name the XDG defaults give it; without a home folder there is none.
// Stateless; any thread.
#pragma once

#include "platform/environment.h"
#include "platform/user_folders.h"

namespace qf {

class XdgUserFolders final : public UserFolders {
public:
    explicit XdgUserFolders(const Environment& environment) : m_environment(environment) {}

    std::optional<std::string> pictures() override;

private:
    const Environment& m_environment;
};

}  // namespace qf
