// SPDX-License-Identifier: MIT
// FakeThumbnailer: thumbnails the test hands out by file path, and a log of
// the files and sizes asked for. A path without a scripted picture has no
// thumbnail. Touches no system.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/thumbnailer.h"

namespace qf {

class FakeThumbnailer final : public Thumbnailer {
public:
    void set(const std::string& path, RgbaPicture picture) {
        std::lock_guard lock(m_mutex);
        m_pictures[path] = std::move(picture);
    }

    std::vector<std::pair<std::string, uint32_t>> asked() const {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

    std::optional<RgbaPicture> thumbnail(const std::string& path, uint32_t size) override {
        std::lock_guard lock(m_mutex);
        m_asked.emplace_back(path, size);
        auto it = m_pictures.find(path);
        if (it == m_pictures.end()) return std::nullopt;
        return it->second;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, RgbaPicture> m_pictures;
    std::vector<std::pair<std::string, uint32_t>> m_asked;
};

}  // namespace qf
