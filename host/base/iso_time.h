// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace qf::host {

// "2026-12-14T06:23:14.123Z" for Unix milliseconds (UTC), years 1970-9999.
std::string iso_time(int64_t unix_ms);

}  // namespace qf::host
