// SPDX-License-Identifier: MIT
// GtkWindowTable: see the header.
#include "platform/linux/gtk/gtk_window_table.h"

#include <malloc.h>

namespace qf {

namespace {
// How long the windows must stay quiet before the heap is trimmed.
constexpr unsigned kMemoryTrimDelayMs = 2000;
}  // namespace

Error no_window(std::string_view label) { return Error{"No window labelled " + std::string(label)}; }

// A pending trim holds a pointer to this table and would run on it after its end.
GtkWindowTable::~GtkWindowTable() {
    if (m_trim_source) g_source_remove(m_trim_source);
}

WebWindow* GtkWindowTable::find(std::string_view label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

WebWindow* GtkWindowTable::first() { return m_windows.empty() ? nullptr : m_windows.begin()->second.get(); }

// The label must not be in the table yet: emplace keeps the record it already has, and the new
// one, which the returned reference names, would be destroyed.
WebWindow& GtkWindowTable::add(std::unique_ptr<WebWindow> window) {
    WebWindow& added = *window;
    {
        std::lock_guard lock(m_mutex);
        m_labels.insert(window->label);
    }
    m_windows.emplace(window->label, std::move(window));
    return added;
}

// Removing the label also ends a wait_until_loaded() on it, which then answers with no_window()
// instead of running to its limit.
void GtkWindowTable::forget(const WebWindow& window) {
    {
        std::lock_guard lock(m_mutex);
        m_labels.erase(window.label);
        m_loaded.erase(window.label);
    }
    m_load_changed.notify_all();
}

// The record is compared as well as the label, so another window's record under that label is left
// alone. On a match `window` is destroyed here and must not be used afterwards.
void GtkWindowTable::erase(const WebWindow& window) {
    auto it = m_windows.find(window.label);
    if (it != m_windows.end() && it->second.get() == &window) m_windows.erase(it);
}

// A copy of the pointers, so the caller can destroy windows while records leave the map.
std::vector<GtkWidget*> GtkWindowTable::widgets() const {
    std::vector<GtkWidget*> widgets;
    for (const auto& [label, window] : m_windows) widgets.push_back(window->window);
    return widgets;
}

void GtkWindowTable::clear() { m_windows.clear(); }

// Each call starts the delay afresh: calls at 0 and 1500 ms give one trim, at 3500 ms.
void GtkWindowTable::windows_settled() {
    if (m_tearing_down) return;
    if (m_trim_source) g_source_remove(m_trim_source);
    m_trim_source = g_timeout_add(
        kMemoryTrimDelayMs,
        [](gpointer data) -> gboolean {
            // Returning G_SOURCE_REMOVE ends this source, so its id is cleared; it would otherwise
            // be passed to g_source_remove() later.
            static_cast<GtkWindowTable*>(data)->m_trim_source = 0;
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        this);
}

bool GtkWindowTable::exists(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    return m_labels.count(label) > 0;
}

std::vector<std::string> GtkWindowTable::labels() const {
    std::lock_guard lock(m_mutex);
    return {m_labels.begin(), m_labels.end()};
}

void GtkWindowTable::set_loaded(const std::string& label, bool loaded) {
    {
        std::lock_guard lock(m_mutex);
        if (loaded) m_loaded.insert(label);
        else m_loaded.erase(label);
    }
    m_load_changed.notify_all();
}

// Returns true once loaded, false at the limit. Not for the main thread, where set_loaded() runs:
// blocking it would hold back the very change awaited.
Result<bool> GtkWindowTable::wait_until_loaded(std::string_view label, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_load_changed.wait_for(lock, limit, [&] { return m_loaded.count(label) > 0 || m_labels.count(label) == 0; });
    if (!m_labels.count(label)) return no_window(label);
    return m_loaded.count(label) > 0;
}

}  // namespace qf
