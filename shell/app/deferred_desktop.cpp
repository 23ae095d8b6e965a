// SPDX-License-Identifier: MIT
#include "app/deferred_desktop.h"

namespace qf {

DeferredWebShell::DeferredWebShell(BringUp bring_up)
    : m_bring_up(std::move(bring_up)), m_main_thread(std::this_thread::get_id()) {}

DeferredWebShell::~DeferredWebShell() = default;

bool DeferredWebShell::brought_up() const {
    std::lock_guard lock(m_mutex);
    return m_up;
}

void DeferredWebShell::bring_up() {
    {
        std::lock_guard lock(m_mutex);
        // A bring-up that reaches back here would wait for itself.
        if (m_bringing_up) return;
        m_bringing_up = true;
    }
    auto made = m_bring_up ? m_bring_up() : Result<std::unique_ptr<WebShell>>(Error{"no web shell"});
    std::unique_lock lock(m_mutex);
    if (!made || !made.value()) {
        m_failure = made ? std::string("no web shell") : made.error();
        m_up = true;
        m_posted.clear();
        m_done.notify_all();
        return;
    }
    m_real = std::move(made.value());
    WebShell& real = *m_real;
    // Replayed without the lock: the real shell may call our handlers, which
    // may call back in here. Only the main thread records, and it is here.
    auto command_handler = std::move(m_command_handler);
    auto window_event_handler = std::move(m_window_event_handler);
    auto schemes = std::move(m_schemes);
    // Copied: until the bring-up ends, window_exists still reads the record.
    const auto windows = m_windows;
    lock.unlock();
    if (command_handler) real.set_command_handler(std::move(*command_handler));
    if (window_event_handler) real.set_window_event_handler(std::move(*window_event_handler));
    for (auto& scheme : schemes) (void)real.register_scheme(scheme.name, std::move(scheme.handler));
    for (const auto& spec : windows) (void)real.create_window(spec);
    lock.lock();
    // Under the lock, so work posted meanwhile keeps its place behind these.
    for (auto& fn : m_posted) real.post(std::move(fn));
    m_posted.clear();
    if (m_quit) real.quit();
    m_windows.clear();
    m_up = true;
    m_done.notify_all();
}

Result<WebShell*> DeferredWebShell::real() {
    {
        std::unique_lock lock(m_mutex);
        if (!m_up && !on_main_thread()) m_done.wait(lock, [&] { return m_up; });
        if (m_up) {
            if (!m_real) return Error{m_failure};
            return m_real.get();
        }
    }
    bring_up();
    std::lock_guard lock(m_mutex);
    if (!m_up) return Error{"the web shell is being brought up"};
    if (!m_real) return Error{m_failure};
    return m_real.get();
}

template <class T, class F>
Result<T> DeferredWebShell::forward(F call) {
    auto shell = real();
    if (!shell) return Error{shell.error()};
    return call(*shell.value());
}

void DeferredWebShell::post(std::function<void()> fn) {
    std::unique_lock lock(m_mutex);
    if (!m_up) {
        m_posted.push_back(std::move(fn));
        return;
    }
    WebShell* shell = m_real.get();
    lock.unlock();
    if (shell) shell->post(std::move(fn));
}

void DeferredWebShell::quit() {
    std::unique_lock lock(m_mutex);
    if (!m_up) {
        m_quit = true;
        return;
    }
    WebShell* shell = m_real.get();
    lock.unlock();
    if (shell) shell->quit();
}

void DeferredWebShell::set_command_handler(CommandHandler handler) {
    std::unique_lock lock(m_mutex);
    if (!m_up) {
        m_command_handler = std::move(handler);
        return;
    }
    WebShell* shell = m_real.get();
    lock.unlock();
    if (shell) shell->set_command_handler(std::move(handler));
}

void DeferredWebShell::set_window_event_handler(WindowEventHandler handler) {
    std::unique_lock lock(m_mutex);
    if (!m_up) {
        m_window_event_handler = std::move(handler);
        return;
    }
    WebShell* shell = m_real.get();
    lock.unlock();
    if (shell) shell->set_window_event_handler(std::move(handler));
}

Result<void> DeferredWebShell::register_scheme(std::string_view scheme, SchemeHandler handler) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_up && on_main_thread()) {
            for (const auto& s : m_schemes) {
                if (s.name == scheme) return Error{"the scheme " + std::string(scheme) + " is already registered"};
            }
            m_schemes.push_back({std::string(scheme), std::move(handler)});
            return {};
        }
    }
    return forward<void>([&](WebShell& s) { return s.register_scheme(scheme, std::move(handler)); });
}

Result<void> DeferredWebShell::create_window(const WindowSpec& spec) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_up && on_main_thread()) {
            for (const auto& w : m_windows) {
                if (w.label == spec.label) return Error{"A window labelled " + spec.label + " already exists"};
            }
            m_windows.push_back(spec);
            return {};
        }
    }
    return forward<void>([&](WebShell& s) { return s.create_window(spec); });
}

bool DeferredWebShell::window_exists(std::string_view label) {
    std::unique_lock lock(m_mutex);
    if (!m_up) {
        for (const auto& w : m_windows) {
            if (w.label == label) return true;
        }
        return false;
    }
    WebShell* shell = m_real.get();
    lock.unlock();
    return shell && shell->window_exists(label);
}

Result<void> DeferredWebShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    return forward<void>([&](WebShell& s) { return s.emit_to(label, event, payload); });
}
Result<void> DeferredWebShell::emit_all(std::string_view event, const Json& payload) {
    return forward<void>([&](WebShell& s) { return s.emit_all(event, payload); });
}
Result<void> DeferredWebShell::run_on_main_and_wait(std::function<void()> fn) {
    return forward<void>([&](WebShell& s) { return s.run_on_main_and_wait(std::move(fn)); });
}
Result<void> DeferredWebShell::show(std::string_view label) {
    return forward<void>([&](WebShell& s) { return s.show(label); });
}
Result<void> DeferredWebShell::hide(std::string_view label) {
    return forward<void>([&](WebShell& s) { return s.hide(label); });
}
Result<void> DeferredWebShell::focus(std::string_view label) {
    return forward<void>([&](WebShell& s) { return s.focus(label); });
}
Result<void> DeferredWebShell::unminimize(std::string_view label) {
    return forward<void>([&](WebShell& s) { return s.unminimize(label); });
}
Result<bool> DeferredWebShell::listens(std::string_view label, std::string_view event) {
    return forward<bool>([&](WebShell& s) { return s.listens(label, event); });
}
Result<bool> DeferredWebShell::is_visible(std::string_view label) {
    return forward<bool>([&](WebShell& s) { return s.is_visible(label); });
}
Result<void> DeferredWebShell::close(std::string_view label) {
    return forward<void>([&](WebShell& s) { return s.close(label); });
}
Result<Point> DeferredWebShell::position(std::string_view label) {
    return forward<Point>([&](WebShell& s) { return s.position(label); });
}
Result<void> DeferredWebShell::set_position(std::string_view label, Point position) {
    return forward<void>([&](WebShell& s) { return s.set_position(label, position); });
}
Result<Size> DeferredWebShell::size(std::string_view label) {
    return forward<Size>([&](WebShell& s) { return s.size(label); });
}
Result<void> DeferredWebShell::set_size(std::string_view label, Size size) {
    return forward<void>([&](WebShell& s) { return s.set_size(label, size); });
}
Result<void> DeferredWebShell::set_min_size(std::string_view label, Size size) {
    return forward<void>([&](WebShell& s) { return s.set_min_size(label, size); });
}
Result<void> DeferredWebShell::begin_resize_drag(std::string_view label, ResizeEdge edge) {
    return forward<void>([&](WebShell& s) { return s.begin_resize_drag(label, edge); });
}
Result<void> DeferredWebShell::begin_move_drag(std::string_view label, std::optional<Point> pressed_at) {
    return forward<void>([&](WebShell& s) { return s.begin_move_drag(label, pressed_at); });
}
std::vector<Monitor> DeferredWebShell::monitors() {
    auto shell = real();
    return shell ? shell.value()->monitors() : std::vector<Monitor>{};
}
Result<Point> DeferredWebShell::cursor_position() {
    return forward<Point>([&](WebShell& s) { return s.cursor_position(); });
}
Result<std::vector<Monitor>> DeferredWebShell::monitors_px() {
    return forward<std::vector<Monitor>>([&](WebShell& s) { return s.monitors_px(); });
}
Result<Point> DeferredWebShell::cursor_position_px() {
    return forward<Point>([&](WebShell& s) { return s.cursor_position_px(); });
}
Result<std::optional<Monitor>> DeferredWebShell::current_monitor_px(std::string_view label) {
    return forward<std::optional<Monitor>>([&](WebShell& s) { return s.current_monitor_px(label); });
}
Result<std::optional<Monitor>> DeferredWebShell::primary_monitor_px() {
    return forward<std::optional<Monitor>>([&](WebShell& s) { return s.primary_monitor_px(); });
}
Result<Point> DeferredWebShell::inner_position_px(std::string_view label) {
    return forward<Point>([&](WebShell& s) { return s.inner_position_px(label); });
}
Result<Point> DeferredWebShell::outer_position_px(std::string_view label) {
    return forward<Point>([&](WebShell& s) { return s.outer_position_px(label); });
}
Result<Size> DeferredWebShell::inner_size_px(std::string_view label) {
    return forward<Size>([&](WebShell& s) { return s.inner_size_px(label); });
}
Result<void> DeferredWebShell::set_position_px(std::string_view label, Point outer) {
    return forward<void>([&](WebShell& s) { return s.set_position_px(label, outer); });
}
Result<void> DeferredWebShell::set_size_px(std::string_view label, Size inner) {
    return forward<void>([&](WebShell& s) { return s.set_size_px(label, inner); });
}
Result<void> DeferredWebShell::set_min_size_px(std::string_view label, Size inner) {
    return forward<void>([&](WebShell& s) { return s.set_min_size_px(label, inner); });
}
Result<void> DeferredWebShell::set_max_size_px(std::string_view label, Size inner) {
    return forward<void>([&](WebShell& s) { return s.set_max_size_px(label, inner); });
}
Result<void> DeferredWebShell::center(std::string_view label) {
    return forward<void>([&](WebShell& s) { return s.center(label); });
}
Result<void> DeferredWebShell::set_ignore_cursor_events(std::string_view label, bool on) {
    return forward<void>([&](WebShell& s) { return s.set_ignore_cursor_events(label, on); });
}
Result<void> DeferredWebShell::set_content_protected(std::string_view label, bool on) {
    return forward<void>([&](WebShell& s) { return s.set_content_protected(label, on); });
}
Result<void> DeferredWebShell::prevent_close(std::string_view label) {
    return forward<void>([&](WebShell& s) { return s.prevent_close(label); });
}
Result<bool> DeferredWebShell::mouse_buttons_down() {
    return forward<bool>([&](WebShell& s) { return s.mouse_buttons_down(); });
}
bool DeferredWebShell::is_composited() const {
    auto shell = const_cast<DeferredWebShell*>(this)->real();
    return shell && shell.value()->is_composited();
}

// ---------------------------------------------------------------------------

DeferredTray::DeferredTray(BringUp bring_up) : m_bring_up(std::move(bring_up)), m_main_thread(std::this_thread::get_id()) {}

DeferredTray::~DeferredTray() = default;

Result<Tray*> DeferredTray::reach() const {
    std::unique_lock lock(m_mutex);
    if (!m_up) {
        if (std::this_thread::get_id() != m_main_thread) {
            m_done.wait(lock, [&] { return m_up; });
        } else {
            lock.unlock();
            auto made = m_bring_up ? m_bring_up() : Result<std::unique_ptr<Tray>>(Error{"no tray"});
            lock.lock();
            if (made && made.value()) m_real = std::move(made.value());
            else m_failure = made ? std::string("no tray") : made.error();
            m_up = true;
            m_done.notify_all();
        }
    }
    if (!m_real) return Error{m_failure};
    return m_real.get();
}

bool DeferredTray::is_available() const {
    auto tray = reach();
    return tray && tray.value()->is_available();
}

Result<void> DeferredTray::create(const TrayIconSpec& icon, const std::vector<TrayItem>& menu, TrayMenuHandler on_menu,
                                  TrayIconHandler on_icon) {
    auto tray = reach();
    if (!tray) return Error{tray.error()};
    return tray.value()->create(icon, menu, std::move(on_menu), std::move(on_icon));
}

Result<void> DeferredTray::set_text(std::string_view id, std::string_view text) {
    auto tray = reach();
    if (!tray) return Error{tray.error()};
    return tray.value()->set_text(id, text);
}

Result<void> DeferredTray::set_accelerator(std::string_view id, std::optional<std::string> text) {
    auto tray = reach();
    if (!tray) return Error{tray.error()};
    return tray.value()->set_accelerator(id, std::move(text));
}

Result<void> DeferredTray::set_checked(std::string_view id, bool checked) {
    auto tray = reach();
    if (!tray) return Error{tray.error()};
    return tray.value()->set_checked(id, checked);
}

Result<void> DeferredTray::set_submenu_items(std::string_view id, const std::vector<TrayItem>& items) {
    auto tray = reach();
    if (!tray) return Error{tray.error()};
    return tray.value()->set_submenu_items(id, items);
}

}  // namespace qf
