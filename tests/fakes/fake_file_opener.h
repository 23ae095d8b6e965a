// SPDX-License-Identifier: MIT
// FakeFileOpener: records each target it is asked to open and each path the
// file manager is asked to show, starts nothing, and fails every `open` with
// `failure` when that is set. With `no_file_manager` set, showing a file
// fails as it does on a desktop without a file manager, so `reveal` falls
// back to opening the folder.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_opener.h"

namespace qf {

class FakeFileOpener final : public FileOpener {
public:
    std::optional<std::string> failure;
    bool no_file_manager = false;

    Result<void> open(const std::string& target) override {
        std::lock_guard lock(m_mutex);
        m_opened.push_back(target);
        if (failure) return Error{*failure};
        return {};
    }

    std::vector<std::string> opened() const {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }

    // Paths the file manager was asked to show selected.
    std::vector<std::string> shown() const {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

protected:
    Result<void> show_items(const std::string& path) override {
        std::lock_guard lock(m_mutex);
        if (no_file_manager) return Error{"No file manager offers to show files"};
        m_shown.push_back(path);
        return {};
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened;
    std::vector<std::string> m_shown;
};

}  // namespace qf
