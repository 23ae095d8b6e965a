// SPDX-License-Identifier: MIT
// Arithmetic shared by the windows that are placed on a monitor's work area
// (the drawer, the notice cards): saturating roundings and the monitor
// under a point. All in physical pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/screen.h"

namespace qf {

// v rounded to the nearest integer, halves away from zero, saturated into
// 0..4,294,967,295 (negative and NaN give 0).
uint32_t round_to_u32(double v);

// v truncated toward zero, saturated into the signed 32-bit range (NaN gives 0).
int32_t trunc_to_i32(double v);

// a + b in 64 bits, saturated into the signed 32-bit range.
int32_t add_i32(int64_t a, int64_t b);

// A pixel count as the web shell takes it (int), saturated.
int to_pixels(uint32_t v);

// The first monitor, in the list's order, whose rectangle holds (x, y): the
// left and top edges belong to it, the right and bottom edges do not.
std::optional<Monitor> monitor_containing(const std::vector<Monitor>& monitors, double x, double y);

}  // namespace qf
