// SPDX-License-Identifier: MIT
// Files that arrive in folders: written and closed there, or moved in. The
// Linux class asks inotify; FakeFolderWatch (tests/fakes/) is handed paths by
// the test.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qf {

class FolderWatch {
public:
    virtual ~FolderWatch() = default;

    // Watches exactly `folders` from now on (an empty list: none) and answers
    // those that cannot be watched (not a folder, not readable). A folder
    // that does not exist yet, or is deleted later, is watched from the moment
    // it is made. Any thread.
    virtual std::vector<std::string> watch(const std::vector<std::string>& folders) = 0;

    // Waits up to `timeout` for files that arrived in a watched folder since
    // the last call and answers their paths, in the order they arrived; empty
    // when none came. A folder that has just appeared adds the files already
    // closed in it by then. One thread at a time.
    virtual std::vector<std::string> wait(std::chrono::milliseconds timeout) = 0;
};

}  // namespace qf
