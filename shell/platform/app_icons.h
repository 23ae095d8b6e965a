// SPDX-License-Identifier: MIT
// The icon of an application, for the corner of a clip's card. The
// application is named by the origin stored with its clips: the full path of
// its executable (a copy read from the desktop), or an application id (a copy
// the GNOME Shell extension reported). The Linux class finds the desktop
// entry and its icon in the icon theme; FakeAppIcons (tests/fakes/) hands out
// scripted pictures. Caching is the caller's (pictures/app_icons.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/rgba_picture.h"

namespace qf {

class AppIcons {
public:
    virtual ~AppIcons() = default;

    // The icon of the application `origin` names, `size` x `size` pixels;
    // nothing when no icon is known for it or it cannot be read. Blocks; any
    // thread except the main thread.
    virtual std::optional<RgbaPicture> icon(const std::string& origin, uint32_t size) = 0;
};

}  // namespace qf
