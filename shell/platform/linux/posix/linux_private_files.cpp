// SPDX-License-Identifier: MIT
#include "platform/linux/posix/linux_private_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/linux/posix/private_umask.h"

namespace qf {
namespace {

// Links followed at most on the way to a user file's target, as the kernel
// allows in one path lookup.
constexpr int kMaxLinkHops = 40;

std::string system_text(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

std::string temporary_name(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// The old file's mode and owner to carry over; nothing for a new file.
struct Keep {
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

// Writes `bytes` to a new temporary file beside `path` and renames it over
// `path`. `create_mode` is narrowed by the umask; `keep` then sets the mode
// (and, where allowed, the owner) of the file it replaces.
Result<void> replace(const std::string& path, std::string_view bytes, mode_t create_mode, std::optional<Keep> keep) {
    const std::string temp = temporary_name(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode);
    if (fd < 0) return Error{system_text("open", errno)};
    if (keep) {
        // Only root may give a file away; anyone else already owns it.
        if (keep->uid != ::geteuid() || keep->gid != ::getegid()) (void)::fchown(fd, keep->uid, keep->gid);
        if (::fchmod(fd, keep->mode) != 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return Error{system_text("write", err)};
        }
    }
    if (const int err = finish_replacement(fd, temp, path, bytes); err != 0) return Error{system_text("write", err)};
    return {};
}

// The path at the end of `path`'s chain of symbolic links: an existing file
// that is not a link, or the (missing) file a dangling link names.
Result<std::string> final_target(std::string path) {
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return Error{system_text("stat", errno)};
        }
        if (!S_ISLNK(st.st_mode)) return path;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
        if (n < 0) return Error{system_text("readlink", errno)};
        if (static_cast<size_t>(n) >= sizeof link) return Error{system_text("readlink", ENAMETOOLONG)};
        std::string next(link, static_cast<size_t>(n));
        if (next.empty() || next[0] != '/') {
            const size_t slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
        }
        path = std::move(next);
    }
    return Error{system_text("stat", ELOOP)};
}

}  // namespace

int finish_replacement(int fd, const std::string& temp, const std::string& path, std::string_view bytes) {
    int err = 0;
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
    if (err != 0) ::unlink(temp.c_str());
    return err;
}

Result<void> LinuxPrivateFiles::write_atomically(const std::string& path, std::string_view bytes) {
    // The mode given to open() is narrowed by the umask only, never widened;
    // set it explicitly so the file is 0600 whatever the umask.
    return replace(path, bytes, S_IRUSR | S_IWUSR, Keep{S_IRUSR | S_IWUSR, ::geteuid(), ::getegid()});
}

Result<void> LinuxPrivateFiles::replace_user_file(const std::string& path, std::string_view bytes) {
    auto target = final_target(path);
    if (!target) return Error{target.error()};
    struct stat st {};
    std::optional<Keep> keep;
    if (::stat(target.value().c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return Error{target.value() + " is not a file"};
        keep = Keep{static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
    } else if (errno != ENOENT) {
        return Error{system_text("stat", errno)};
    }
    constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    // A new one is as the user's umask makes it, not as the app's own files.
    if (!keep) {
        if (const auto user_umask = umask_before_private_files())
            keep = Keep{static_cast<mode_t>(kNewFileMode & ~*user_umask), ::geteuid(), ::getegid()};
    }
    return replace(target.value(), bytes, kNewFileMode, keep);
}

}  // namespace qf
