// SPDX-License-Identifier: MIT
#include "platform/linux/posix/private_umask.h"

#include <sys/stat.h>

#include <atomic>

namespace qf {
namespace {

// -1 until make_new_files_private() ran.
std::atomic<int> g_umask_before{-1};

}  // namespace

void make_new_files_private() {
    const mode_t before = ::umask(S_IRWXG | S_IRWXO);
    int expected = -1;
    // A second call must not take 077 for the user's own.
    (void)g_umask_before.compare_exchange_strong(expected, static_cast<int>(before));
}

std::optional<mode_t> umask_before_private_files() {
    const int before = g_umask_before.load();
    if (before < 0) return std::nullopt;
    return static_cast<mode_t>(before);
}

}  // namespace qf
