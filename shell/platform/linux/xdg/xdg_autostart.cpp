// SPDX-License-Identifier: MIT
#include "platform/linux/xdg/xdg_autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/linux/posix/linux_private_files.h"

namespace qf {
namespace {

// Reads, replaces and deletes one file in the user's autostart folder. Each operation asks
// folder() for the directory first and stops when that is empty. Writing and removing tell two
// failures apart: a folder that cannot be used, and a system call that failed, whose errno goes
// along in the result. Reading has no such detail and answers nothing on failure.
constexpr const char* kEntryName = "com.quillfernapp.desktop.desktop";
// An entry is a handful of lines; anything far larger is not ours to read.
constexpr off_t kMaxEntryBytes = 1 << 20;

AutostartChange folder_unusable() { return {AutostartChange::Outcome::FolderUnusable, 0}; }
AutostartChange refused(int code) { return {AutostartChange::Outcome::Refused, code}; }

bool writable_folder(const std::string& folder) {
    struct stat st {};
    // Creating, renaming or unlinking a file needs write and search permission on its folder,
    // whatever the file's own mode is.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string XdgAutostart::folder() const {
    // A relative value is passed over and HOME is tried instead.
    if (auto config = m_env.get("XDG_CONFIG_HOME"); config && config->starts_with('/')) return *config + "/autostart";
    if (auto home = m_env.get("HOME"); home && !home->empty()) return *home + "/.config/autostart";
    return "";
}

std::optional<std::string> XdgAutostart::read_entry() {
    const std::string dir = folder();
    if (dir.empty()) return std::nullopt;
    const int fd = ::open((dir + "/" + kEntryName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> entry;
    // Checking the open descriptor, not the path, ties type and size to the very file that is
    // read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxEntryBytes) {
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // The file may have shrunk since fstat, so the unread zero bytes are cut off.
        bytes.resize(got);
        entry = std::move(bytes);
    }
    ::close(fd);
    return entry;
}

AutostartChange XdgAutostart::write_entry(std::string_view bytes) {
    const std::string dir = folder();
    if (dir.empty()) return folder_unusable();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !writable_folder(dir)) return folder_unusable();

    const std::string path = dir + "/" + kEntryName;
    const std::string temp = dir + "/." + kEntryName + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return refused(errno);
    if (const int err = finish_replacement(fd, temp, path, bytes); err != 0) return refused(err);
    return {};
}

AutostartChange XdgAutostart::remove_entry() {
    const std::string dir = folder();
    if (dir.empty()) return folder_unusable();
    const std::string path = dir + "/" + kEntryName;
    struct stat st {};
    // lstat does not follow links, so a dangling link still counts as an entry and gets removed.
    if (::lstat(path.c_str(), &st) != 0) {
        // No entry (or no folder to hold one): already off.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return refused(errno);
    }
    // Tested only now, so a missing entry in a read-only folder still succeeds.
    if (!writable_folder(dir)) return folder_unusable();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return refused(errno);
    return {};
}

}  // namespace qf
