// SPDX-License-Identifier: MIT
// FakeRandom: a Random that hands out a counting byte pattern (0, 1, 2, ...
// continuing across calls), or fails on demand. Predictable on purpose; it
// gives no unpredictability at all and counts its calls.
#pragma once

#include <atomic>

#include "platform/random.h"

namespace qf {

class FakeRandom final : public Random {
public:
    std::atomic<bool> fails{false};
    std::atomic<int> calls{0};

    Result<void> fill(void* out, size_t size) override {
        ++calls;
        if (fails) return Error{"getrandom: injected failure"};
        auto* bytes = static_cast<unsigned char*>(out);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(m_next++);
        return {};
    }

private:
    std::atomic<unsigned> m_next{0};
};

}  // namespace qf
