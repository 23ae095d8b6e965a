// SPDX-License-Identifier: MIT
// A picture put on the clipboard by the shell itself: its encodings and the
// own-write stamp that keeps the picture plan from taking it in as a copy.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "common/rgba_picture.h"
#include "core/app.h"

namespace qf {

// What a write says when a picture or text cannot be put in a clipboard format.
inline constexpr std::string_view kConversionFailed =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";

// The encodings a picture is put on the clipboard in: PNG (8-bit RGBA) and a
// BITMAPV5 header with its pixels (BGRA, bottom row first, straight alpha).
Result<std::string> encode_png(const RgbaPicture& picture);
std::string bitmap_v5_of(const RgbaPicture& picture);

// The picture as PNG and as a bitmap; moves the own-write stamp first, even
// when the write then fails.
Result<void> set_clipboard_picture(const AppHandle& app, const RgbaPicture& picture);

}  // namespace qf
