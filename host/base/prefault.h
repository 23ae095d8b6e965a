// SPDX-License-Identifier: MIT
// Big buffers filled in bulk. On the virtual machines the host runs on,
// each first touch of a page can cost tens of microseconds, so a 10 MB text
// passing through a few fresh buffers spent most of its time faulting pages
// in one by one; asking the kernel to populate a buffer in one call costs a
// small fraction of that.
#pragma once

#include <cstddef>

namespace qf::host {

// Buffers from this size on are populated in one call.
constexpr size_t kPrefaultBytes = 256 * 1024;

// Populates the whole pages inside [data, data + bytes) as writable; their
// contents stay as they are. Does nothing for a small range or where the
// kernel cannot.
void prefault(void* data, size_t bytes);

// Makes SQLite allocate through malloc with prefault() for big blocks (a
// 10 MB text read from the store, or a record being built). Call before the
// first connection is opened; answers false when SQLite refuses.
bool use_prefaulting_sqlite_allocator();

}  // namespace qf::host
