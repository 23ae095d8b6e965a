// SPDX-License-Identifier: MIT
// Points, sizes and rectangles on the screen, in the units the interface
// that hands them over names.
#pragma once

namespace qf {

struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

}  // namespace qf
