// SPDX-License-Identifier: MIT
// FakeWebShell: the web shell's four faces (main thread, pages, windows,
// screen) in one fake, where GtkWebShell has one part for each; install()
// puts it in a Platform. It records every emitted event and runs posted work
// when the test calls run_posted() (there is no main loop). emit failures can
// be injected. Thread-safe.
// Windows are records (spec, visible, position, size, minimum size) that the
// window operations change; every window call is logged in calls() as
// "<operation> <label>", and `fail_window_ops` makes them all fail.
// Commands and scheme requests are driven by the test through call_command()
// and request_scheme(). It shows no page, runs no script and checks no grant.
// A window's outer position is `position`; its inner position is that plus
// `frame`. Its current monitor is the first scripted monitor whose rectangle
// holds its outer position. Content protection is recorded, never refused,
// unless `fail_content_protection` is set.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qf {

class FakeWebShell : public MainThread, public PageBridge, public AppWindows, public Screen {
public:
    struct Emitted {
        std::string label;  // empty: every window
        std::string event;
        Json payload;
        // How many window calls were made before it: its place among them.
        size_t after_calls = 0;
    };

    void post(std::function<void()> fn) override {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(fn));
    }

    Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        std::lock_guard lock(m_mutex);
        if (fail_emits) return Error{"emit failed (injected)"};
        m_emitted.push_back({std::string(label), std::string(event), payload, m_calls.size()});
        return {};
    }

    Result<void> emit_all(std::string_view event, const Json& payload) override { return emit_to("", event, payload); }

    // Pages listen to every event unless a test says otherwise.
    Result<bool> listens(std::string_view label, std::string_view event) override {
        std::lock_guard lock(m_mutex);
        return !m_deaf.count(std::string(label) + "/" + std::string(event));
    }
    void set_listens(std::string_view label, std::string_view event, bool on) {
        std::lock_guard lock(m_mutex);
        const std::string key = std::string(label) + "/" + std::string(event);
        if (on) m_deaf.erase(key);
        else m_deaf.insert(key);
    }

    void quit() override {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }

    void set_command_handler(CommandHandler handler) override {
        std::lock_guard lock(m_mutex);
        m_command_handler = std::move(handler);
    }

    void set_window_event_handler(WindowEventHandler handler) override {
        std::lock_guard lock(m_mutex);
        m_window_event_handler = std::move(handler);
    }

    Result<void> register_scheme(std::string_view scheme, SchemeHandler handler) override {
        std::lock_guard lock(m_mutex);
        if (m_schemes.count(std::string(scheme))) return Error{"the scheme " + std::string(scheme) + " is already registered"};
        m_schemes[std::string(scheme)] = std::move(handler);
        return {};
    }

    struct FakeWindow {
        WindowSpec spec;
        bool visible = false;
        bool minimized = false;
        Point position;
        Size size;
        std::optional<Size> min_size;
        std::optional<Size> max_size;
        Point frame;  // inner position minus outer position
        bool content_protected = false;
        bool ignores_cursor = false;
        bool close_prevented = false;
    };

    Result<void> create_window(const WindowSpec& spec) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("create_window " + spec.label);
        if (fail_window_ops) return Error{"window operation failed (injected)"};
        if (m_windows.count(spec.label)) return Error{"A window labelled " + spec.label + " already exists"};
        FakeWindow window;
        window.spec = spec;
        window.visible = spec.visible;
        window.size = spec.size;
        window.min_size = spec.min_size;
        m_windows[spec.label] = window;
        m_made.push_back(spec);
        return {};
    }
    // Every window made so far, closed or not, in order.
    std::vector<WindowSpec> windows_made() const {
        std::lock_guard lock(m_mutex);
        return m_made;
    }

    bool window_exists(std::string_view label) override {
        std::lock_guard lock(m_mutex);
        return m_windows.count(std::string(label)) > 0;
    }

    Result<void> show(std::string_view label) override {
        return with_window("show", label, [](FakeWindow& w) { w.visible = true; });
    }
    Result<void> hide(std::string_view label) override {
        return with_window("hide", label, [](FakeWindow& w) { w.visible = false; });
    }
    Result<void> focus(std::string_view label) override {
        return with_window("focus", label, [](FakeWindow&) {});
    }
    Result<void> unminimize(std::string_view label) override {
        return with_window("unminimize", label, [](FakeWindow& w) { w.minimized = false; });
    }
    Result<bool> is_visible(std::string_view label) override {
        bool visible = false;
        auto found = with_window("is_visible", label, [&](FakeWindow& w) { visible = w.visible; });
        if (!found.ok()) return Error{found.error()};
        return visible;
    }
    Result<void> close(std::string_view label) override {
        auto found = with_window("close", label, [](FakeWindow&) {});
        if (found.ok()) {
            std::lock_guard lock(m_mutex);
            m_windows.erase(std::string(label));
        }
        return found;
    }
    // Answers at once: whether pages load (`pages_load`), without waiting.
    Result<bool> wait_until_loaded(std::string_view label, std::chrono::milliseconds) override {
        auto found = with_window("wait_until_loaded", label, [](FakeWindow&) {});
        if (!found.ok()) return Error{found.error()};
        return pages_load;
    }
    Result<void> begin_resize_drag(std::string_view label, ResizeEdge) override {
        return with_window("begin_resize_drag", label, [](FakeWindow&) {});
    }

    Result<Point> cursor_position() override {
        std::lock_guard lock(m_mutex);
        if (!scripted_cursor) return Error{"no pointer (scripted)"};
        return *scripted_cursor;
    }

    Result<std::vector<Monitor>> monitors() override {
        std::lock_guard lock(m_mutex);
        if (fail_monitors) return Error{"no monitors (injected)"};
        return scripted_monitors;
    }
    Result<std::optional<Monitor>> current_monitor(std::string_view label) override {
        Point at;
        auto found = with_window("current_monitor", label, [&](FakeWindow& w) { at = w.position; });
        if (!found.ok()) return Error{found.error()};
        std::lock_guard lock(m_mutex);
        if (fail_monitors) return Error{"no monitors (injected)"};
        for (const Monitor& m : scripted_monitors) {
            if (at.x >= m.bounds.x && at.y >= m.bounds.y && at.x < m.bounds.x + m.bounds.width &&
                at.y < m.bounds.y + m.bounds.height)
                return std::optional<Monitor>{m};
        }
        return std::optional<Monitor>{};
    }
    Result<std::optional<Monitor>> primary_monitor() override {
        std::lock_guard lock(m_mutex);
        if (fail_monitors) return Error{"no monitors (injected)"};
        return scripted_primary;
    }
    Result<Point> inner_position(std::string_view label) override {
        Point point;
        auto found = with_window("inner_position", label, [&](FakeWindow& w) {
            point = {w.position.x + w.frame.x, w.position.y + w.frame.y};
        });
        if (!found.ok()) return Error{found.error()};
        return point;
    }
    Result<Point> outer_position(std::string_view label) override {
        Point point;
        auto found = with_window("outer_position", label, [&](FakeWindow& w) { point = w.position; });
        if (!found.ok()) return Error{found.error()};
        return point;
    }
    Result<Size> inner_size(std::string_view label) override {
        Size size;
        auto found = with_window("inner_size", label, [&](FakeWindow& w) { size = w.size; });
        if (!found.ok()) return Error{found.error()};
        return size;
    }
    Result<void> set_position(std::string_view label, Point outer) override {
        return with_window("set_position", label, [&](FakeWindow& w) { w.position = outer; });
    }
    Result<void> set_size(std::string_view label, Size inner) override {
        return with_window("set_size", label, [&](FakeWindow& w) { w.size = inner; });
    }
    Result<void> set_min_size(std::string_view label, Size inner) override {
        return with_window("set_min_size", label, [&](FakeWindow& w) { w.min_size = inner; });
    }
    Result<void> set_max_size(std::string_view label, Size inner) override {
        return with_window("set_max_size", label, [&](FakeWindow& w) { w.max_size = inner; });
    }
    Result<void> center(std::string_view label) override {
        return with_window("center", label, [](FakeWindow&) {});
    }
    Result<void> set_ignore_cursor_events(std::string_view label, bool on) override {
        return with_window("set_ignore_cursor_events", label, [&](FakeWindow& w) { w.ignores_cursor = on; });
    }
    Result<void> set_content_protected(std::string_view label, bool on) override {
        auto found = with_window("set_content_protected", label, [&](FakeWindow& w) {
            if (!fail_content_protection) w.content_protected = on;
        });
        if (found.ok() && fail_content_protection) return Error{"not available (injected)"};
        return found;
    }
    Result<void> prevent_close(std::string_view label) override {
        return with_window("prevent_close", label, [](FakeWindow& w) { w.close_prevented = true; });
    }
    Result<bool> mouse_buttons_down() override {
        std::lock_guard lock(m_mutex);
        return scripted_buttons_down.load();
    }
    Result<double> scale() override {
        std::lock_guard lock(m_mutex);
        return scripted_scale;
    }

    // Test side.

    // Puts this fake in each of the platform's places for the web shell.
    void install(Platform& platform) {
        platform.main_thread = this;
        platform.pages = this;
        platform.windows = this;
        platform.screen = this;
    }

    // What a page's command call got: the answer's JSON text, or the
    // rejection text; nothing while unanswered.
    struct CommandOutcome {
        std::mutex mutex;
        std::optional<bool> ok;
        std::string text;
    };

    // Calls the registered command handler as a page of `label` would and
    // answers the shared outcome the responder fills.
    std::shared_ptr<CommandOutcome> call_command(const std::string& label, const std::string& name, Json args) {
        CommandHandler handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_command_handler;
        }
        auto outcome = std::make_shared<CommandOutcome>();
        CommandReply responder([outcome](bool ok, std::string text) {
            std::lock_guard lock(outcome->mutex);
            outcome->ok = ok;
            outcome->text = std::move(text);
        });
        if (handler) handler(label, name, std::move(args), std::move(responder));
        return outcome;
    }

    // Sends `path` to the scheme's handler; `answer` receives its response.
    bool request_scheme(const std::string& scheme, const std::string& path,
                        std::function<void(SchemeResponse)> answer) {
        SchemeHandler handler;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_schemes.find(scheme);
            if (it == m_schemes.end()) return false;
            handler = it->second;
        }
        handler(SchemeRequest{scheme + "://localhost" + path, path}, SchemeResponder(std::move(answer)));
        return true;
    }

    // Sends a window event to the registered handler.
    void send_window_event(const WindowEvent& event) {
        WindowEventHandler handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_window_event_handler;
        }
        if (handler) handler(event);
    }

    std::optional<FakeWindow> window(const std::string& label) const {
        std::lock_guard lock(m_mutex);
        auto it = m_windows.find(label);
        if (it == m_windows.end()) return std::nullopt;
        return it->second;
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    bool quit_called() const {
        std::lock_guard lock(m_mutex);
        return m_quit;
    }

    bool is_composited() const override { return composited; }

    // Runs what was posted so far, in order; answers how many ran.
    size_t run_posted() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(m_mutex);
            work.swap(m_posted);
        }
        for (auto& fn : work) fn();
        return work.size();
    }

    std::vector<Emitted> emitted() const {
        std::lock_guard lock(m_mutex);
        return m_emitted;
    }

    bool fail_emits = false;
    bool fail_window_ops = false;
    bool pages_load = true;
    std::vector<Monitor> scripted_monitors;
    std::optional<Point> scripted_cursor;
    std::optional<Monitor> scripted_primary;
    std::atomic<bool> scripted_buttons_down{false};
    double scripted_scale = 1.0;
    bool fail_monitors = false;
    bool fail_content_protection = false;
    bool composited = true;

    // Changes a window record directly (as the desktop would), without a log
    // line; answers false when there is no such window.
    bool change_window(const std::string& label, const std::function<void(FakeWindow&)>& change) {
        std::lock_guard lock(m_mutex);
        auto it = m_windows.find(label);
        if (it == m_windows.end()) return false;
        change(it->second);
        return true;
    }

    // Clears the log of window calls.
    void clear_calls() {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

protected:
    template <class F>
    Result<void> with_window(std::string_view op, std::string_view label, F change) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::string(op) + " " + std::string(label));
        if (fail_window_ops) return Error{"window operation failed (injected)"};
        auto it = m_windows.find(std::string(label));
        if (it == m_windows.end()) return Error{"No window labelled " + std::string(label)};
        change(it->second);
        return {};
    }

    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_posted;
    std::vector<Emitted> m_emitted;
    std::set<std::string> m_deaf;  // "label/event" pairs no page listens to
    std::map<std::string, FakeWindow> m_windows;
    std::vector<WindowSpec> m_made;
    std::vector<std::string> m_calls;
    std::map<std::string, SchemeHandler> m_schemes;
    CommandHandler m_command_handler;
    WindowEventHandler m_window_event_handler;
    bool m_quit = false;
};

}  // namespace qf
