// SPDX-License-Identifier: MIT
#include "platform/linux/linux_private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace qf {
namespace {

std::string system_text(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

}  // namespace

Result<void> LinuxPrivateFiles::write_atomically(const std::string& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) return Error{system_text("open", errno)};
    // The mode given to open() is narrowed by the umask only, never widened;
    // set it explicitly so the file is 0600 whatever the umask.
    int err = 0;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) err = errno;
    while (err == 0 && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno != EINTR) err = errno;
            continue;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return Error{system_text("write", err)};
    }
    return {};
}

}  // namespace qf
