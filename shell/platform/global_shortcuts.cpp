// SPDX-License-Identifier: MIT
#include "platform/global_shortcuts.h"

namespace qf {

std::string to_string(const KeyCombo& combo) {
    std::string out;
    if (combo.modifiers & mods::kCtrl) out += "ctrl+";
    if (combo.modifiers & mods::kAlt) out += "alt+";
    if (combo.modifiers & mods::kShift) out += "shift+";
    if (combo.modifiers & mods::kSuper) out += "super+";
    switch (combo.key) {
    case KeyCombo::Key::Letter: out += static_cast<char>(combo.value - 'A' + 'a'); break;
    case KeyCombo::Key::Digit: out += static_cast<char>(combo.value); break;
    // Appended in two steps: GCC 12 at -O3 misreads "f" + std::to_string(...)
    // as an overlapping copy (-Wrestrict) and the Release build fails.
    case KeyCombo::Key::Function:
        out += 'f';
        out += std::to_string(combo.value);
        break;
    case KeyCombo::Key::Space: out += "space"; break;
    }
    return out;
}

namespace {
const char* owner_words(ShortcutOwner owner) {
    return owner == ShortcutOwner::SlotKey ? "a clipboard slot key" : "a named shortcut";
}
}  // namespace

Result<void> GlobalShortcuts::register_combo(const KeyCombo& combo, ShortcutOwner owner, ShortcutHandler handler) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_table.find(combo); it != m_table.end())
        return Error{to_string(combo) + " is already held by " + owner_words(it->second.owner) + " of this program"};
    if (auto grabbed = grab(combo); !grabbed) return grabbed;
    m_table.emplace(combo, Entry{owner, std::make_shared<ShortcutHandler>(std::move(handler))});
    return {};
}

Result<void> GlobalShortcuts::unregister(const KeyCombo& combo, ShortcutOwner owner) {
    std::lock_guard lock(m_mutex);
    auto it = m_table.find(combo);
    if (it == m_table.end()) return Error{to_string(combo) + " is not registered"};
    if (it->second.owner != owner)
        return Error{to_string(combo) + " is held by " + owner_words(it->second.owner) + ", not by its caller"};
    // The entry goes even when the system release fails: the handler must not
    // outlive its registration, and a stale grab only swallows the keys.
    m_table.erase(it);
    return ungrab(combo);
}

std::optional<ShortcutOwner> GlobalShortcuts::holder(const KeyCombo& combo) const {
    std::lock_guard lock(m_mutex);
    auto it = m_table.find(combo);
    if (it == m_table.end()) return std::nullopt;
    return it->second.owner;
}

void GlobalShortcuts::deliver(const KeyCombo& combo, ShortcutState state) {
    if (state == ShortcutState::Pressed && m_post) {
        m_post([this, combo] { invoke(combo, ShortcutState::Pressed); });
        return;
    }
    invoke(combo, state);
}

void GlobalShortcuts::invoke(const KeyCombo& combo, ShortcutState state) {
    std::shared_ptr<ShortcutHandler> handler;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_table.find(combo);
        if (it == m_table.end()) return;
        handler = it->second.handler;
    }
    // Called outside the lock: a handler may register or unregister.
    if (*handler) (*handler)(combo, state);
}

}  // namespace qf
