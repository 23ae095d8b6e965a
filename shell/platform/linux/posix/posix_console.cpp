// SPDX-License-Identifier: MIT
#include "platform/linux/posix/posix_console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qf {
namespace {

// Puts console input and output straight on descriptors 0, 1 and 2, with no buffer of its own.
// Both writers go through write_all, which carries on after short or interrupted writes and drops
// the rest of the text on another failure.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // Zero stops it too, or a descriptor that takes nothing would spin here.
        if (n <= 0) return;
        text.remove_prefix(size_t(n));
    }
}

}  // namespace

bool PosixConsole::stdin_is_terminal() const { return ::isatty(0) == 1; }
bool PosixConsole::stdout_is_terminal() const { return ::isatty(1) == 1; }
bool PosixConsole::stderr_is_terminal() const { return ::isatty(2) == 1; }

Result<size_t> PosixConsole::read_stdin(char* buffer, size_t max) {
    while (true) {
        ssize_t n = ::read(0, buffer, max);
        if (n >= 0) return size_t(n);
        if (errno == EINTR) continue;
        return Error{std::strerror(errno)};
    }
}

void PosixConsole::write_stdout(std::string_view text) { write_all(1, text); }
void PosixConsole::write_stderr(std::string_view text) { write_all(2, text); }

}  // namespace qf
