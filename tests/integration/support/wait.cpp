// SPDX-License-Identifier: MIT
#include "integration/support/wait.h"

#include <thread>

namespace qf::test {

constexpr std::chrono::milliseconds kPollInterval{2};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

}  // namespace qf::test
