// SPDX-License-Identifier: MIT
// FakeAppIcons: icons the test hands out by origin, and a log of the origins
// and sizes asked for. An origin without a scripted icon has none. Touches no
// system; thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/app_icons.h"

namespace qf {

class FakeAppIcons final : public AppIcons {
public:
    void set(const std::string& origin, RgbaPicture icon) {
        std::lock_guard lock(m_mutex);
        m_icons[origin] = std::move(icon);
    }

    std::vector<std::pair<std::string, uint32_t>> asked() const {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

    std::optional<RgbaPicture> icon(const std::string& origin, uint32_t size) override {
        std::lock_guard lock(m_mutex);
        m_asked.emplace_back(origin, size);
        auto it = m_icons.find(origin);
        if (it == m_icons.end()) return std::nullopt;
        return it->second;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, RgbaPicture> m_icons;
    std::vector<std::pair<std::string, uint32_t>> m_asked;
};

}  // namespace qf
