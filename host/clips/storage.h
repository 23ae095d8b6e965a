// SPDX-License-Identifier: MIT
// The history's room on disk and its limits (storage.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "protocol/host.h"

namespace qf::host {

// 1234567 as "1,234,567".
std::string grouped(int64_t value);
// A size in words: "512 bytes", "34 KB", "1.5 MB", "2.0 GB".
std::string size_text(int64_t bytes);
// Trims the history to the limits in force (after a copy, a new limit or a
// restore). Deleted clips raise clipsChanged.
void enforce_limits(Host& host);
// The timed work's share: clips older than the days to keep go.
void storage_tick(Host& host);

void register_storage_methods(MethodTable& table);

}  // namespace qf::host
