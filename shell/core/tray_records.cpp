// SPDX-License-Identifier: MIT
#include "core/tray_records.h"

#include "core/app.h"

namespace qf {

namespace {

template <class T>
void keep_first(std::mutex& mutex, std::optional<T>& slot, T value) {
    std::lock_guard lock(mutex);
    if (!slot) slot = std::move(value);
}

template <class T>
std::optional<T> read(std::mutex& mutex, const std::optional<T>& slot) {
    std::lock_guard lock(mutex);
    return slot;
}

}  // namespace

void TrayRecords::register_shortcut_items(ShortcutMenuItems items) {
    keep_first(m_mutex, m_shortcut_items, std::move(items));
}
void TrayRecords::register_quick_palette_item(QuickPaletteMenuItem item) {
    keep_first(m_mutex, m_quick_palette_item, std::move(item));
}
void TrayRecords::register_translatable_items(std::vector<TranslatableMenuItem> items) {
    keep_first(m_mutex, m_translatable_items, std::move(items));
}
void TrayRecords::register_submenus(TraySubmenus submenus) {
    keep_first(m_mutex, m_submenus, std::move(submenus));
}

std::optional<ShortcutMenuItems> TrayRecords::shortcut_items() const { return read(m_mutex, m_shortcut_items); }
std::optional<QuickPaletteMenuItem> TrayRecords::quick_palette_item() const {
    return read(m_mutex, m_quick_palette_item);
}
std::optional<std::vector<TranslatableMenuItem>> TrayRecords::translatable_items() const {
    return read(m_mutex, m_translatable_items);
}
std::optional<TraySubmenus> TrayRecords::submenus() const { return read(m_mutex, m_submenus); }

}  // namespace qf
