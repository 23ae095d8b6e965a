// SPDX-License-Identifier: MIT
#include "windows/placement.h"

#include <cmath>
#include <limits>

namespace qf {

uint32_t round_to_u32(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    double r = std::round(v);
    if (r >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(r);
}

int32_t trunc_to_i32(double v) {
    if (std::isnan(v)) return 0;
    double t = std::trunc(v);
    if (t <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(t);
}

int32_t add_i32(int64_t a, int64_t b) {
    int64_t sum = a + b;
    if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(sum);
}

int to_pixels(uint32_t v) {
    return v > static_cast<uint32_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                      : static_cast<int>(v);
}

std::optional<Monitor> monitor_containing(const std::vector<Monitor>& monitors, double x, double y) {
    for (const Monitor& m : monitors) {
        const Rect& r = m.bounds;
        if (x >= r.x && y >= r.y && x < static_cast<double>(r.x) + r.width && y < static_cast<double>(r.y) + r.height)
            return m;
    }
    return std::nullopt;
}

}  // namespace qf
