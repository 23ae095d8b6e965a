// SPDX-License-Identifier: MIT
#pragma once

#include "platform/random.h"

namespace qf {

// Random bytes from getrandom(2), which blocks only until the kernel's pool
// has been seeded once after boot.
class LinuxRandom final : public Random {
public:
    Result<void> fill(void* out, size_t size) override;
};

}  // namespace qf
