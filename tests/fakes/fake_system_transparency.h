// SPDX-License-Identifier: MIT
// FakeSystemTransparency: answers the two scripted registry values (none:
// the read fails, as for a missing value) and counts the reads in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/system_transparency.h"

namespace qf {

class FakeSystemTransparency final : public SystemTransparency {
public:
    Result<std::u16string> build_number() override {
        reads.push_back("build");
        if (!build) return Error{"value not found (scripted)"};
        return *build;
    }
    Result<uint32_t> enable_transparency() override {
        reads.push_back("transparency");
        if (!transparency) return Error{"value not found (scripted)"};
        return *transparency;
    }

    // The code units a read returns, its terminating NUL included.
    std::optional<std::u16string> build;
    std::optional<uint32_t> transparency;
    std::vector<std::string> reads;
};

}  // namespace qf
