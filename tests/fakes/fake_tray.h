// SPDX-License-Identifier: MIT
// FakeTray: keeps the menu as TrayItem records in memory so tests can read
// the structure back, logs every change as one text line, and lets tests
// choose items and send icon events as the platform would (on the calling
// thread; there is no main thread). Failures can be injected per operation,
// or for one item id. It does not parse accelerator texts: what it is given
// is what it stores. Thread-safe.
#pragma once

#include <mutex>
#include <set>

#include "platform/tray.h"

namespace qf {

class FakeTray final : public Tray {
public:
    bool available = true;
    bool fail_create = false;
    // Operations on these ids fail ("set_text", "set_accelerator", ...).
    std::set<std::string, std::less<>> failing_ids;

    bool is_available() const override { return available; }

    Result<void> create(const TrayIconSpec& icon, const std::vector<TrayItem>& menu, TrayMenuHandler on_menu,
                        TrayIconHandler on_icon) override {
        std::lock_guard lock(m_mutex);
        m_log.push_back("create");
        if (fail_create) return Error{"cannot make the tray icon (injected)"};
        if (m_created) return Error{"the tray exists already"};
        m_created = true;
        m_icon = icon;
        m_menu = menu;
        m_on_menu = std::move(on_menu);
        m_on_icon = std::move(on_icon);
        return {};
    }

    Result<void> set_text(std::string_view id, std::string_view text) override {
        return change("set_text", id, std::string(text), [&](TrayItem& item) { item.text = text; });
    }
    Result<void> set_accelerator(std::string_view id, std::optional<std::string> text) override {
        return change("set_accelerator", id, text.value_or("<none>"),
                      [&](TrayItem& item) { item.accelerator = text; });
    }
    Result<void> set_checked(std::string_view id, bool checked) override {
        return change("set_checked", id, checked ? "true" : "false",
                      [&](TrayItem& item) { item.checked = checked; });
    }
    Result<void> set_submenu_items(std::string_view id, const std::vector<TrayItem>& items) override {
        return change("set_submenu_items", id, std::to_string(items.size()), [&](TrayItem& item) {
            item.children = items;
        });
    }

    // What the platform would do when the user acts.
    void choose(const std::string& id) {
        TrayMenuHandler handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_on_menu;
        }
        if (handler) handler(id);
    }
    void send(const TrayIconEvent& event) {
        TrayIconHandler handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_on_icon;
        }
        if (handler) handler(event);
    }

    std::vector<TrayItem> menu() const {
        std::lock_guard lock(m_mutex);
        return m_menu;
    }
    TrayIconSpec icon() const {
        std::lock_guard lock(m_mutex);
        return m_icon;
    }
    bool created() const {
        std::lock_guard lock(m_mutex);
        return m_created;
    }
    // A copy of the item `id` anywhere in the menu, or none.
    std::optional<TrayItem> item(std::string_view id) const {
        std::lock_guard lock(m_mutex);
        const TrayItem* found = find(const_cast<std::vector<TrayItem>&>(m_menu), id);
        if (!found) return std::nullopt;
        return *found;
    }
    // One line per change: "<operation> <id> <value>".
    std::vector<std::string> log() const {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    template <class Fn>
    Result<void> change(const char* op, std::string_view id, const std::string& value, Fn fn) {
        std::lock_guard lock(m_mutex);
        m_log.push_back(std::string(op) + " " + std::string(id) + " " + value);
        if (failing_ids.count(id)) return Error{std::string(op) + " failed for " + std::string(id) + " (injected)"};
        TrayItem* item = find(m_menu, id);
        if (!item) return Error{"no tray item " + std::string(id)};
        fn(*item);
        return {};
    }

    static TrayItem* find(std::vector<TrayItem>& items, std::string_view id) {
        for (auto& item : items) {
            if (!item.id.empty() && item.id == id) return &item;
            if (TrayItem* inner = find(item.children, id)) return inner;
        }
        return nullptr;
    }

    mutable std::mutex m_mutex;
    bool m_created = false;
    TrayIconSpec m_icon;
    std::vector<TrayItem> m_menu;
    TrayMenuHandler m_on_menu;
    TrayIconHandler m_on_icon;
    std::vector<std::string> m_log;
};

}  // namespace qf
