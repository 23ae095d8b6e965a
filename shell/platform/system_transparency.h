// SPDX-License-Identifier: MIT
// The two system values that decide whether the system look turns the glass
// backdrop on by default: the Windows build number and the user's switch for
// transparency effects, both read from the registry
// (HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\CurrentBuildNumber and
// HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize\EnableTransparency).
//
// Linux: LinuxSystemTransparency (platform/linux/) has no registry and
// answers "not available" for both; tests: FakeSystemTransparency.
// Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace qf {

// The build number text holds at most this many UTF-16 code units, its
// terminating NUL included; a longer value fails to read.
inline constexpr size_t kBuildNumberBufferUnits = 32;

class SystemTransparency {
public:
    virtual ~SystemTransparency() = default;

    // The code units the read returned, the terminating NUL included, as a
    // REG_SZ value. Fails when the value is missing, of another type or too
    // long for the buffer.
    virtual Result<std::u16string> build_number() = 0;
    // EnableTransparency as a REG_DWORD. Fails when missing or of another type.
    virtual Result<uint32_t> enable_transparency() = 0;
};

}  // namespace qf
