// SPDX-License-Identifier: MIT
// FakePrivateFiles: keeps written files in a map (path -> bytes) instead of on
// disk, or fails every write on demand. It checks neither folders nor modes,
// and follows no links: both kinds of write land in the same map.
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "platform/private_files.h"

namespace qf {

class FakePrivateFiles final : public PrivateFiles {
public:
    std::optional<std::string> failure;  // set: every write fails with it

    Result<void> write_atomically(const std::string& path, std::string_view bytes) override {
        std::lock_guard lock(m_mutex);
        if (failure) return Error{*failure};
        m_files[path] = std::string(bytes);
        return {};
    }

    Result<void> replace_user_file(const std::string& path, std::string_view bytes) override {
        return write_atomically(path, bytes);
    }

    std::map<std::string, std::string> files() const {
        std::lock_guard lock(m_mutex);
        return m_files;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
};

}  // namespace qf
