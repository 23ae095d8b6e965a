// SPDX-License-Identifier: MIT
// The system look's two values on Linux: there is no registry, and no
// desktop setting stands for the Windows build or its switch for
// transparency effects, so both are not available. The glass default of the
// system look is then off (see docs/linux.md).
#pragma once

#include "platform/system_transparency.h"

namespace qf {

class LinuxSystemTransparency final : public SystemTransparency {
public:
    Result<std::u16string> build_number() override { return Error{"There is no Windows build number on Linux"}; }
    Result<uint32_t> enable_transparency() override { return Error{"There is no transparency setting on Linux"}; }
};

}  // namespace qf
