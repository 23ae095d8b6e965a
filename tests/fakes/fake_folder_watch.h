// SPDX-License-Identifier: MIT
// FakeFolderWatch: records each list of folders it is told to watch and
// refuses those the test names; arrivals are handed to it by the test.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder_watch.h"

namespace qf {

class FakeFolderWatch final : public FolderWatch {
public:
    void refuse(std::string folder) {
        std::lock_guard lock(m_mutex);
        m_refused.push_back(std::move(folder));
    }
    void arrive(std::string path) {
        std::lock_guard lock(m_mutex);
        m_arrived.push_back(std::move(path));
    }
    std::vector<std::vector<std::string>> watched() const {
        std::lock_guard lock(m_mutex);
        return m_watched;
    }

    std::vector<std::string> watch(const std::vector<std::string>& folders) override {
        std::lock_guard lock(m_mutex);
        m_watched.push_back(folders);
        std::vector<std::string> failed;
        for (const auto& folder : folders)
            if (std::find(m_refused.begin(), m_refused.end(), folder) != m_refused.end()) failed.push_back(folder);
        return failed;
    }
    std::vector<std::string> wait(std::chrono::milliseconds) override {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_arrived, {});
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_refused;
    std::vector<std::string> m_arrived;
    std::vector<std::vector<std::string>> m_watched;
};

}  // namespace qf
