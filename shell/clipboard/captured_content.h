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
        // A copy offered as a bitmap: its pixels. One offered as PNG: only
        // its size (`rgba` empty), the file having been found to decode whole;
        // it is decoded again only where a step needs its pixels, at that
        // step's own size, so a small file of a huge picture is never held
        // widened while it waits or travels.
        RgbaPicture pixels;
        // The PNG file the copy offered; empty when it came as a bitmap.
        // Stored as it came when nothing changes the picture, since it is as
        // small as its maker made it.
        std::string png;
    };
    struct Nothing {};

    std::variant<Nothing, Private, Files, Text, Picture> value;
};

}  // namespace qf
