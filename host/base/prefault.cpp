// SPDX-License-Identifier: MIT
#include "base/prefault.h"

#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace qf::host {

namespace {

// The allocator keeps each block's size in front of it, 16 bytes so the
// block stays aligned as malloc aligns.
constexpr size_t kHeader = 16;

// The header sits in front of what SQLite sees: 100 bytes asked for take 116, the first 8 holding
// the number 100.
void* block_malloc(int bytes) {
    auto* raw = static_cast<char*>(std::malloc(static_cast<size_t>(bytes) + kHeader));
    if (!raw) return nullptr;
    *reinterpret_cast<int64_t*>(raw) = bytes;
    prefault(raw + kHeader, static_cast<size_t>(bytes));
    return raw + kHeader;
}

void block_free(void* block) {
    if (block) std::free(static_cast<char*>(block) - kHeader);
}

// When realloc fails, the old block and its stored size stay as they were, so SQLite can go on
// using it.
void* block_realloc(void* block, int bytes) {
    auto* raw = static_cast<char*>(std::realloc(static_cast<char*>(block) - kHeader, static_cast<size_t>(bytes) + kHeader));
    if (!raw) return nullptr;
    *reinterpret_cast<int64_t*>(raw) = bytes;
    prefault(raw + kHeader, static_cast<size_t>(bytes));
    return raw + kHeader;
}

int block_size(void* block) { return static_cast<int>(*reinterpret_cast<int64_t*>(static_cast<char*>(block) - kHeader)); }

// SQLite wants sizes in multiples of 8: 13 gives 20 & ~7, which is 16.
int block_roundup(int bytes) { return (bytes + 7) & ~7; }

int block_init(void*) { return SQLITE_OK; }

void block_shutdown(void*) {}

}  // namespace

void prefault(void* data, size_t bytes) {
    if (bytes < kPrefaultBytes) return;
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounded inwards, so no page shared with a neighbour is touched: with 4096-byte pages, 262144
    // bytes at address 4112 give 8192 to 266240, 63 pages.
    uintptr_t start = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    if (end <= start) return;
#ifdef MADV_POPULATE_WRITE
    // The result is ignored: a page not populated here is simply faulted in on its first touch.
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#endif
}

bool use_prefaulting_sqlite_allocator() {
    // The last field is handed to block_init and block_shutdown, which ignore it.
    static sqlite3_mem_methods methods = {block_malloc, block_free,     block_realloc, block_size,
                                          block_roundup, block_init, block_shutdown, nullptr};
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}

}  // namespace qf::host
