// SPDX-License-Identifier: MIT
// FakeKeyboardLayout: answers what a key types with Ctrl+Alt (and Shift) from
// a table the test fills; keys not in the table type nothing. Logs every key
// it was asked about. It models no real layout.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/keyboard_layout.h"

namespace qf {

class FakeKeyboardLayout final : public KeyboardLayout {
public:
    void set(uint32_t virtual_key, bool shift, KeyTranslation t) {
        std::lock_guard lock(m_mutex);
        m_table[{virtual_key, shift}] = t;
    }

    KeyTranslation translate_ctrl_alt(uint32_t virtual_key, bool shift) override {
        std::lock_guard lock(m_mutex);
        m_asked.emplace_back(virtual_key, shift);
        auto it = m_table.find({virtual_key, shift});
        return it == m_table.end() ? KeyTranslation{} : it->second;
    }

    std::vector<std::pair<uint32_t, bool>> asked() const {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<uint32_t, bool>, KeyTranslation> m_table;
    std::vector<std::pair<uint32_t, bool>> m_asked;
};

}  // namespace qf
