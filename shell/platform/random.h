// SPDX-License-Identifier: MIT
// The system's random source, for secrets such as the control token's keys.
// The Linux class (platform/linux/posix/linux_random.h) reads getrandom(2).
#pragma once

#include <cstddef>

#include "common/result.h"

namespace qf {

class Random {
public:
    virtual ~Random() = default;

    // Fills `size` bytes at `out` with unpredictable bytes; fails when the
    // source cannot give them (nothing partial is promised then).
    virtual Result<void> fill(void* out, size_t size) = 0;
};

}  // namespace qf
