// SPDX-License-Identifier: MIT
#include "platform/linux/posix/linux_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qf {

// Fills the buffer with kernel random bytes, looping because getrandom may be interrupted or give
// fewer than asked; on an error the buffer may already be partly filled.
Result<void> LinuxRandom::fill(void* out, size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = ::getrandom(bytes, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{std::string("getrandom: ") + std::strerror(errno)};
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

}  // namespace qf
