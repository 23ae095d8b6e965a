// SPDX-License-Identifier: MIT
// Application icons from the desktop: the origin's desktop entry (the entry
// whose Exec or TryExec program is the executable, for a path; the entry
// "<id>.desktop" of the XDG data folders, for an application id), its Icon
// looked up in the user's icon theme (falling back to hicolor) and rendered
// at the size asked for. GTK's icon theme is main-thread only, so the lookup
// and rendering run there; finding the entry runs on the calling thread.
#pragma once

#include "platform/app_icons.h"

namespace qf {

class GtkMainLoop;

class GtkAppIcons final : public AppIcons {
public:
    explicit GtkAppIcons(GtkMainLoop& loop) : m_loop(loop) {}

    std::optional<RgbaPicture> icon(const std::string& origin, uint32_t size) override;

private:
    GtkMainLoop& m_loop;
};

}  // namespace qf
