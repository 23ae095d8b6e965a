// SPDX-License-Identifier: MIT
// What one read of the clipboard yields (`CapturedContent`): a private copy
// (nothing of it read), a file list, a text, a picture, or nothing.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "common/rgba_picture.h"

namespace qf {

struct CapturedContent {
    struct Private {};
    struct Files {
        std::vector<std::string> paths;  // in the copy's order, at least one
    };
    struct Text {
        std::string text;  // as read: UTF-8, non-empty, untrimmed
    };
    struct Picture {
        RgbaPicture pixels;
        // The PNG file the copy offered, from which `pixels` were decoded;
        // empty when it came as a bitmap. Stored as it came when nothing
        // changes the picture, since it is as small as its maker made it.
        std::string png;
    };
    struct Nothing {};

    std::variant<Nothing, Private, Files, Text, Picture> value;
};

}  // namespace qf
