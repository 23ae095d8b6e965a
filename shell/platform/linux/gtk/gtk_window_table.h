// SPDX-License-Identifier: MIT
// What the web shell's windows and pages share: each window's record (its
// GTK window, its web view and what both sides keep of it) by label, the
// labels and loaded pages that other threads read, and the heap trim once
// the windows settle. Only the shell's own GTK classes include this header.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/result.h"
#include "platform/geometry.h"

namespace qf {

class GtkAppWindows;
class GtkPageBridge;

// One window and its web view. Main thread only. The signal handlers of the
// window and of its view are handed the record and reach their side
// through it.
struct WebWindow {
    GtkAppWindows* windows = nullptr;
    GtkPageBridge* pages = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    bool close_prevented = false;  // set by prevent_close() during a close request
    bool ignores_cursor = false;   // its input shape is empty
    std::multiset<std::string, std::less<>> listening;  // events the page listens to
    std::optional<Point> last_position;
    std::optional<Size> last_size;
    std::optional<Point> primary_pressed_at;  // screen point of the last primary press in the view
    bool choosing_file = false;               // its page's file chooser is open
};

Error no_window(std::string_view label);

class GtkWindowTable {
public:
    GtkWindowTable() = default;
    ~GtkWindowTable();
    GtkWindowTable(const GtkWindowTable&) = delete;
    GtkWindowTable& operator=(const GtkWindowTable&) = delete;

    // Main thread.
    WebWindow* find(std::string_view label);
    // The view a new one is related to: the first window by label; null
    // when there is none.
    WebWindow* first();
    WebWindow& add(std::unique_ptr<WebWindow> window);
    // Takes the window's label out of what other threads read; its record
    // stays until erase().
    void forget(const WebWindow& window);
    void erase(const WebWindow& window);
    // Every window, for the teardown.
    std::vector<GtkWidget*> widgets() const;
    void clear();
    // The shell is being torn down: the signal handlers of its windows
    // reach nothing more.
    void begin_teardown() { m_tearing_down = true; }
    bool tearing_down() const { return m_tearing_down; }

    // Gives the heap's free pages back to the system a moment after the
    // windows settle (a page loaded, a window hidden or closed): the pages'
    // loads and messages leave megabytes free that malloc would keep.
    void windows_settled();

    // Any thread.
    bool exists(std::string_view label) const;
    std::vector<std::string> labels() const;
    // Whether the page of `label` has finished loading; a change wakes
    // wait_until_loaded(). Main thread.
    void set_loaded(const std::string& label, bool loaded);
    Result<bool> wait_until_loaded(std::string_view label, std::chrono::milliseconds limit);

private:
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> m_windows;  // main thread only
    bool m_tearing_down = false;
    unsigned m_trim_source = 0;  // the pending trim's GLib source, main thread only

    mutable std::mutex m_mutex;
    std::set<std::string, std::less<>> m_labels;
    std::set<std::string, std::less<>> m_loaded;
    std::condition_variable m_load_changed;
};

}  // namespace qf
