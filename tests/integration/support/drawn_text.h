// SPDX-License-Identifier: MIT
// A picture of text for the recognition tests, drawn with cairo and pango:
// the words of kDrawnWords in one line of black Sans, with where pango put
// each word.
#pragma once

#include <pango/pango.h>

#include <vector>

#include "common/rgba_picture.h"

namespace qf::test {

inline constexpr const char* kDrawnWords[] = {"Invoice", "total", "4217", "due", "Monday"};
inline constexpr const char* kDrawnLine = "Invoice total 4217 due Monday";

struct DrawnText {
    RgbaPicture picture;                // straight RGBA, as the store keeps pictures
    std::vector<PangoRectangle> words;  // each word's logical box, in pixels
};

// The line on white, or on a clear ground (alpha 0 around the letters),
// drawn `scale` times the size of a 32-pixel font on a 700-pixel width.
DrawnText draw_words(bool clear_ground, double scale);

}  // namespace qf::test
