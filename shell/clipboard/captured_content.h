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
    using Picture = RgbaPicture;
    struct Nothing {};

    std::variant<Nothing, Private, Files, Text, Picture> value;
};

}  // namespace qf
