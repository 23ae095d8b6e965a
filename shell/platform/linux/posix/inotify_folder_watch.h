// SPDX-License-Identifier: MIT
// FolderWatch over inotify: one descriptor, a watch per folder for files
// closed after writing and files moved in (a tool that writes under a
// temporary name and renames counts once, at the rename). A folder that is
// missing is awaited through a watch on its nearest existing parent, moved
// down the path as the folders below are made; a folder deleted or moved away
// goes back to being awaited.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/folder_watch.h"

namespace qf {

// A folder that appears is searched this far for files made while it was
// awaited, as a folder moved in may be large.
inline constexpr size_t kMaxEntriesOfANewFolder = 1000;

class InotifyFolderWatch final : public FolderWatch {
public:
    InotifyFolderWatch();
    ~InotifyFolderWatch() override;
    InotifyFolderWatch(const InotifyFolderWatch&) = delete;
    InotifyFolderWatch& operator=(const InotifyFolderWatch&) = delete;

    std::vector<std::string> watch(const std::vector<std::string>& folders) override;
    std::vector<std::string> wait(std::chrono::milliseconds timeout) override;

private:
    struct Watched {
        std::string path;
        bool folder = false;  // one of the list, not only a parent of one awaited
    };

    // Brings the watches in line with the list and the folders as they are
    // now; files in folders that have just appeared go to `arrived`.
    std::vector<std::string> rearm(std::vector<std::string>& arrived);

    int m_fd = -1;
    std::mutex m_mutex;
    std::vector<std::string> m_folders;       // as last listed
    std::map<int, Watched> m_watches;         // by watch descriptor
    std::map<std::string, int64_t> m_awaited;  // missing folder -> when it was found missing (s, wall clock)
    int64_t m_drained = 0;                     // when the queue was last found empty (s, wall clock)
    std::map<std::string, int64_t> m_found;    // file taken from a folder that appeared -> its time (ns)
};

}  // namespace qf
