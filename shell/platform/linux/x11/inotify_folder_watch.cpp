// SPDX-License-Identifier: MIT
#include "platform/linux/x11/inotify_folder_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace qf {

namespace {

// Turns inotify events into full paths of files that have arrived. watch() makes the kernel's
// watches match a folder list and keeps each descriptor's folder in m_folders, where wait() looks
// it up to rebuild the path. wait() takes the mutex only after a read, so watch() can change the
// list while another thread is blocked in poll().
constexpr uint32_t kArrivals = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR;

}  // namespace

InotifyFolderWatch::InotifyFolderWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

InotifyFolderWatch::~InotifyFolderWatch() {
    if (m_fd >= 0) ::close(m_fd);
}

std::vector<std::string> InotifyFolderWatch::watch(const std::vector<std::string>& folders) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> failed;
    // Without an inotify descriptor no folder can be watched, so the whole list counts as failed.
    if (m_fd < 0) return folders;
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (std::find(folders.begin(), folders.end(), it->second) == folders.end()) {
            ::inotify_rm_watch(m_fd, it->first);
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& folder : folders) {
        // Adding a folder again answers the watch it has.
        const int wd = ::inotify_add_watch(m_fd, folder.c_str(), kArrivals);
        if (wd < 0) {
            failed.push_back(folder);
            continue;
        }
        // Two spellings of one directory share a descriptor; the later one then prefixes the paths
        // from wait().
        m_folders[wd] = folder;
    }
    return failed;
}

std::vector<std::string> InotifyFolderWatch::wait(std::chrono::milliseconds timeout) {
    std::vector<std::string> arrived;
    if (m_fd < 0) return arrived;
    pollfd ready{m_fd, POLLIN, 0};
    // A negative timeout would make poll() wait forever, so it becomes 0.
    if (::poll(&ready, 1, static_cast<int>(std::max<int64_t>(0, timeout.count()))) <= 0) return arrived;
    alignas(inotify_event) char buffer[16 * 1024];
    // The descriptor is non-blocking: reading goes on until the queue is empty.
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got <= 0) break;
        std::lock_guard lock(m_mutex);
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            // len counts the NUL padding too: for "a.txt" with len 16, this moves on by 32 bytes,
            // while strnlen() below keeps 5.
            at += ssize_t(sizeof(inotify_event) + event.len);
            // Events without a name, such as IN_IGNORED after a watch is removed, concern no file
            // inside the folder.
            if (event.len == 0 || (event.mask & IN_ISDIR)) continue;
            auto folder = m_folders.find(event.wd);
            if (folder == m_folders.end()) continue;  // a folder no longer watched
            arrived.push_back(folder->second + "/" + std::string(name, ::strnlen(name, event.len)));
        }
    }
    return arrived;
}

}  // namespace qf
