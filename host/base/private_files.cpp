// SPDX-License-Identifier: MIT
#include "base/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qf::host {

namespace fs = std::filesystem;

namespace {

std::string why(const fs::path& path, int error) { return path.string() + ": " + std::strerror(error); }

// Renames without replacing; a file system without RENAME_NOREPLACE gets a
// hard link and an unlink, which never replace either.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL comes from a file system that lacks the flag, ENOSYS from a kernel that lacks the
    // call; other errors, EEXIST among them, go to the caller in errno.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // link fails with EEXIST on a taken name, so callers read errno the same way on both paths.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

bool make_private_folder(const fs::path& folder, std::string& problem) {
    std::error_code ec;
    // ec is not looked at: when a parent could not be made, mkdir fails below and reports it.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = "cannot make the folder " + why(folder, errno);
        return false;
    }
    // Opened without following a link, and changed through that handle: a
    // link planted in the folder's place is refused, its target untouched.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problem = errno == ELOOP || errno == ENOTDIR ? folder.string() + " is not a folder"
                                                     : "cannot open the folder " + why(folder, errno);
        return false;
    }
    struct stat info {};
    // Ownership is asked of the open handle, so the folder checked is the one fchmod then changes.
    bool fine = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    if (!fine) problem = folder.string() + " is not this user's own folder";
    else if (::fchmod(fd, 0700) != 0) {
        problem = "cannot make the folder private: " + why(folder, errno);
        fine = false;
    }
    ::close(fd);
    return fine;
}

std::optional<NewFile> NewFile::create(const fs::path& dir, const NameFor& name_for, std::string& problem) {
    for (int n = 1; n <= kMaxNewFileNames; ++n) {
        fs::path path = dir / name_for(n);
        // O_EXCL makes looking and creating one step, so two processes cannot both create the same
        // name; the loser sees EEXIST and tries the next one.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return NewFile(fd, std::move(path));
        if (errno != EEXIST) {
            problem = "cannot write " + why(path, errno);
            return std::nullopt;
        }
    }
    problem = "too many files named " + name_for(1) + " in " + dir.string();
    return std::nullopt;
}

NewFile::NewFile(NewFile&& other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_failed(other.m_failed), m_finished(other.m_finished) {
    // The moved-from object must neither close the descriptor nor remove the file: -1 stops the
    // first, m_finished the second.
    other.m_fd = -1;
    other.m_finished = true;
}

NewFile::~NewFile() {
    if (m_fd >= 0) ::close(m_fd);
    // Also runs after a finish that failed, which leaves m_finished false; this is what removes
    // the file then.
    if (!m_finished) ::unlink(m_path.c_str());
}

bool NewFile::write(std::string_view bytes) {
    while (!m_failed && !bytes.empty()) {
        const ssize_t wrote = ::write(m_fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        // An answer of 0 counts as a failure too, or the loop might never end. A short write goes
        // on with the rest: 4 of 10 bytes written leave 6.
        if (wrote <= 0) m_failed = true;
        else bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    return !m_failed;
}

bool NewFile::finish(std::string& problem) {
    // close can be the first to report a write that failed late. The descriptor is given up either
    // way, hence the -1, which keeps the destructor from closing it twice. Call finish once.
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (m_failed || !closed) {
        problem = "cannot write " + m_path.string();
        return false;
    }
    m_finished = true;
    return true;
}

std::optional<std::string> write_new_file(const fs::path& dir, const std::string& base, const std::string& extension,
                                          std::string_view text, std::string& problem) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        problem = "cannot make the folder " + dir.string() + ": " + ec.message();
        return std::nullopt;
    }
    // A base of "note" with the extension ".md" gives "note.md", then "note 2.md".
    auto file = NewFile::create(
        dir, [&](int n) { return (n == 1 ? base : base + " " + std::to_string(n)) + extension; }, problem);
    if (!file) return std::nullopt;
    // The answer can be dropped: a failed write is remembered in m_failed, and finish reports it.
    file->write(text);
    if (!file->finish(problem)) return std::nullopt;
    return file->path().string();
}

std::optional<fs::path> rename_to_new_name(const fs::path& from, const fs::path& dir, const NameFor& name_for,
                                           std::string& problem) {
    // Each name is tried by renaming to it, with no separate look beforehand. Both folders must be
    // on one file system; otherwise EXDEV ends the search at the first name.
    for (int n = 1; n <= kMaxNewFileNames; ++n) {
        fs::path path = dir / name_for(n);
        if (rename_no_replace(from, path) == 0) return path;
        if (errno != EEXIST) {
            problem = "cannot name " + why(path, errno);
            return std::nullopt;
        }
    }
    problem = "too many files named " + name_for(1) + " in " + dir.string();
    return std::nullopt;
}

}  // namespace qf::host
