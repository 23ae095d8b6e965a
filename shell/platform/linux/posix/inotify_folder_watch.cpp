// SPDX-License-Identifier: MIT
#include "platform/linux/posix/inotify_folder_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qf {

namespace {

// One mask for every watch: adding a watch again replaces the mask of its
// folder, and a folder may be both listed and the parent of one awaited.
constexpr uint32_t kEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Each round of re-arming goes at least one folder down a path; deeper paths
// than this are taken up at the next change.
constexpr int kMaxRearmRounds = 64;
// File times may lag the clock by a tick; a file made just as the folder was
// found missing still counts as new.
constexpr int64_t kNewFileSlackSeconds = 2;

enum class Kind { Folder, Missing, Other };

Kind kind_of(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    return errno == ENOENT ? Kind::Missing : Kind::Other;
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

int64_t wall_seconds() {
    return static_cast<int64_t>(::time(nullptr));
}

// Whether no process has the file open for writing: a read lease is refused
// while a writer holds it. The file is opened, never read.
bool closed_by_its_writer(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool closed = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (closed) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return closed;
}

int64_t mtime_ns(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The files of a folder that has just appeared, made since `since` and no
// longer being written (those still open arrive when they are closed). Each
// is noted in `found` with its time, to know its close again if that was
// already queued when the folder was looked at.
void add_new_files(const std::string& folder, int64_t since, std::vector<std::string>& arrived,
                   std::map<std::string, int64_t>& found) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    size_t seen = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (++seen > kMaxEntriesOfANewFolder) break;
        const std::string path = folder + "/" + entry->d_name;
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (static_cast<int64_t>(st.st_mtim.tv_sec) < since - kNewFileSlackSeconds) continue;
        if (!closed_by_its_writer(path)) continue;
        arrived.push_back(path);
        found[path] = mtime_ns(st);
    }
    ::closedir(dir);
}

}  // namespace

InotifyFolderWatch::InotifyFolderWatch()
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_drained(wall_seconds()) {}

InotifyFolderWatch::~InotifyFolderWatch() {
    if (m_fd >= 0) ::close(m_fd);
}

std::vector<std::string> InotifyFolderWatch::watch(const std::vector<std::string>& folders) {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) return folders;
    m_folders = folders;
    for (auto it = m_awaited.begin(); it != m_awaited.end();) {
        it = std::find(folders.begin(), folders.end(), it->first) == folders.end() ? m_awaited.erase(it) : std::next(it);
    }
    // Files already in a listed folder are not new: only those in a folder
    // that appears later are looked for.
    std::vector<std::string> ignored;
    return rearm(ignored);
}

std::vector<std::string> InotifyFolderWatch::rearm(std::vector<std::string>& arrived) {
    std::vector<std::string> failed;
    std::map<std::string, bool> wanted;  // directory -> whether it is a listed folder
    for (int round = 0; round < kMaxRearmRounds; ++round) {
        failed.clear();
        std::map<std::string, bool> now;
        std::map<std::string, std::vector<std::string>> awaiting;  // parent -> the missing folders below it
        for (const auto& folder : m_folders) {
            switch (kind_of(folder)) {
            case Kind::Folder:
                now[folder] = true;
                break;
            case Kind::Other:
                failed.push_back(folder);
                break;
            case Kind::Missing: {
                m_awaited.try_emplace(folder, wall_seconds());
                std::string parent = parent_of(folder);
                while (!parent.empty() && kind_of(parent) == Kind::Missing) parent = parent_of(parent);
                if (parent.empty() || kind_of(parent) != Kind::Folder) {
                    failed.push_back(folder);
                } else {
                    now.try_emplace(parent, false);
                    awaiting[parent].push_back(folder);
                }
                break;
            }
            }
        }
        std::map<int, Watched> watches;
        for (const auto& [path, listed] : now) {
            const int wd = ::inotify_add_watch(m_fd, path.c_str(), kEvents);
            if (wd < 0) {
                if (errno == ENOENT) continue;  // gone meanwhile: seen at the next round
                if (listed) failed.push_back(path);
                const auto& below = awaiting[path];
                failed.insert(failed.end(), below.begin(), below.end());
                continue;
            }
            Watched& watched = watches[wd];
            if (watched.path.empty() || (listed && !watched.folder)) watched = Watched{path, listed};
        }
        for (const auto& [wd, watched] : m_watches) {
            if (!watches.contains(wd)) ::inotify_rm_watch(m_fd, wd);
        }
        m_watches = std::move(watches);
        for (const auto& [wd, watched] : m_watches) {
            auto awaited = m_awaited.find(watched.path);
            if (!watched.folder || awaited == m_awaited.end()) continue;
            add_new_files(watched.path, awaited->second, arrived, m_found);
            m_awaited.erase(awaited);
        }
        // A folder made between looking and watching is found by looking again.
        if (now == wanted) break;
        wanted = std::move(now);
    }
    std::vector<std::string> once;
    for (auto& folder : failed) {
        if (std::find(once.begin(), once.end(), folder) == once.end()) once.push_back(std::move(folder));
    }
    return once;
}

std::vector<std::string> InotifyFolderWatch::wait(std::chrono::milliseconds timeout) {
    std::vector<std::string> arrived;
    if (m_fd < 0) return arrived;
    pollfd ready{m_fd, POLLIN, 0};
    const int64_t before_poll = wall_seconds();
    if (::poll(&ready, 1, static_cast<int>(std::max<int64_t>(0, timeout.count()))) <= 0) {
        std::lock_guard lock(m_mutex);
        m_drained = before_poll;
        return arrived;
    }
    alignas(inotify_event) char buffer[16 * 1024];
    bool changed = false;
    std::lock_guard lock(m_mutex);
    // Whatever is queued now happened after the queue was last found empty.
    const int64_t since = m_drained;
    for (;;) {
        const int64_t before_read = wall_seconds();
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got <= 0) {
            m_drained = before_read;
            break;
        }
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            at += ssize_t(sizeof(inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                changed = true;
                continue;
            }
            auto watched = m_watches.find(event.wd);
            if (watched == m_watches.end()) continue;  // a folder no longer watched
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // A listed folder made again is new from when it went.
                if (watched->second.folder) m_awaited.try_emplace(watched->second.path, since);
                changed = true;
                continue;
            }
            if (event.mask & IN_ISDIR) {
                changed = changed || (!m_awaited.empty() && (event.mask & (IN_CREATE | IN_MOVED_TO)));
                continue;
            }
            if (event.len == 0 || !watched->second.folder || !(event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO))) continue;
            std::string path = watched->second.path + "/" + std::string(name, ::strnlen(name, event.len));
            if (auto found = m_found.find(path); found != m_found.end()) {
                struct stat st{};
                const bool same = ::lstat(path.c_str(), &st) == 0 && mtime_ns(st) == found->second;
                m_found.erase(found);
                if (same) continue;  // taken already when its folder appeared
            }
            arrived.push_back(std::move(path));
        }
    }
    // What was queued when a folder was looked at has now been read.
    m_found.clear();
    if (changed) (void)rearm(arrived);
    return arrived;
}

}  // namespace qf
