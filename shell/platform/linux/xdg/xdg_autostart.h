// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "platform/autostart.h"
#include "platform/environment.h"

namespace qf {

// The app's entry in the user's XDG autostart folder,
// `$XDG_CONFIG_HOME/autostart/com.quillfernapp.desktop.desktop` (else under
// `~/.config`), which desktops following the XDG autostart rules start at
// sign-in. The folder is found anew at each call. A write goes through a
// temporary file renamed over the entry. The folder counts as unusable when
// no home is known, it cannot be made, or it cannot be written in. Any thread.
class XdgAutostart final : public Autostart {
public:
    explicit XdgAutostart(const Environment& env) : m_env(env) {}

    std::optional<std::string> read_entry() override;
    AutostartChange write_entry(std::string_view bytes) override;
    AutostartChange remove_entry() override;

    // The autostart folder; empty when neither XDG_CONFIG_HOME (absolute)
    // nor HOME names one.
    std::string folder() const;

private:
    const Environment& m_env;
};

}  // namespace qf
