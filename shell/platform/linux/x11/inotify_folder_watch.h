// SPDX-License-Identifier: MIT
// FolderWatch over inotify: one descriptor, a watch per folder for files
// closed after writing and files moved in (a tool that writes under a
// temporary name and renames counts once, at the rename).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/folder_watch.h"

namespace qf {

class InotifyFolderWatch final : public FolderWatch {
public:
    InotifyFolderWatch();
    ~InotifyFolderWatch() override;
    InotifyFolderWatch(const InotifyFolderWatch&) = delete;
    InotifyFolderWatch& operator=(const InotifyFolderWatch&) = delete;

    std::vector<std::string> watch(const std::vector<std::string>& folders) override;
    std::vector<std::string> wait(std::chrono::milliseconds timeout) override;

private:
    int m_fd = -1;
    std::mutex m_mutex;
    std::map<int, std::string> m_folders;  // by watch descriptor
};

}  // namespace qf
