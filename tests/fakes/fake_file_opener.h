// SPDX-License-Identifier: MIT
// FakeFileOpener: records each target it is asked to open, starts nothing,
// and fails every call with `failure` when that is set.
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

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

}  // namespace qf
