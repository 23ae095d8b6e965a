// SPDX-License-Identifier: MIT
// Stand-ins for the desktop half of the platform (the web shell and the
// tray) while its libraries are not loaded yet. The app is assembled and its
// set-up starts the host and the control server before the desktop libraries
// are loaded, which are most of the start's cost; the real shell and tray are
// brought up on the main thread when it first needs them (in set-up, the
// tray), so the command line answers meanwhile.
//
// Before the bring-up, the main thread's registrations (command and
// window-event handlers, schemes, windows) are recorded and posted work is
// queued; the bring-up hands them to the real shell in their order. Any other
// call on the main thread brings the real shell up first; a call on another
// thread waits until the main thread has brought it up. When the bring-up
// fails, every later call fails with its text.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tray.h"
#include "platform/web_shell.h"

namespace qf {

class DeferredWebShell final : public WebShell {
public:
    using BringUp = std::function<Result<std::unique_ptr<WebShell>>()>;

    // The calling thread is the main thread. `bring_up` makes the real shell;
    // it runs at most once, on the main thread.
    explicit DeferredWebShell(BringUp bring_up);
    ~DeferredWebShell() override;
    DeferredWebShell(const DeferredWebShell&) = delete;
    DeferredWebShell& operator=(const DeferredWebShell&) = delete;

    // The real shell: brought up now on the main thread; elsewhere, waited
    // for. Fails as the bring-up failed.
    Result<WebShell*> real();
    // Whether the bring-up has run (well or not). Any thread.
    bool brought_up() const;

    void post(std::function<void()> fn) override;
    Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    Result<void> emit_all(std::string_view event, const Json& payload) override;
    Result<void> run_on_main_and_wait(std::function<void()> fn) override;
    void quit() override;

    void set_command_handler(CommandHandler handler) override;
    void set_window_event_handler(WindowEventHandler handler) override;
    Result<void> register_scheme(std::string_view scheme, SchemeHandler handler) override;

    Result<void> create_window(const WindowSpec& spec) override;
    bool window_exists(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> focus(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Result<bool> listens(std::string_view label, std::string_view event) override;
    Result<void> close(std::string_view label) override;
    Result<Point> position(std::string_view label) override;
    Result<void> set_position(std::string_view label, Point position) override;
    Result<Size> size(std::string_view label) override;
    Result<void> set_size(std::string_view label, Size size) override;
    Result<void> set_min_size(std::string_view label, Size size) override;
    Result<void> begin_resize_drag(std::string_view label, ResizeEdge edge) override;
    Result<void> begin_move_drag(std::string_view label, std::optional<Point> pressed_at) override;

    std::vector<Monitor> monitors() override;
    Result<Point> cursor_position() override;
    Result<std::vector<Monitor>> monitors_px() override;
    Result<Point> cursor_position_px() override;
    Result<std::optional<Monitor>> current_monitor_px(std::string_view label) override;
    Result<std::optional<Monitor>> primary_monitor_px() override;
    Result<Point> inner_position_px(std::string_view label) override;
    Result<Point> outer_position_px(std::string_view label) override;
    Result<Size> inner_size_px(std::string_view label) override;
    Result<void> set_position_px(std::string_view label, Point outer) override;
    Result<void> set_size_px(std::string_view label, Size inner) override;
    Result<void> set_min_size_px(std::string_view label, Size inner) override;
    Result<void> set_max_size_px(std::string_view label, Size inner) override;
    Result<void> center(std::string_view label) override;
    Result<void> set_ignore_cursor_events(std::string_view label, bool on) override;
    Result<void> set_content_protected(std::string_view label, bool on) override;
    Result<void> prevent_close(std::string_view label) override;
    Result<bool> mouse_buttons_down() override;
    bool is_composited() const override;

private:
    bool on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }
    // Brings the real shell up (main thread) and hands it what was recorded.
    void bring_up();
    template <class T, class F>
    Result<T> forward(F call);

    // Everything below is guarded by m_mutex.
    struct Scheme {
        std::string name;
        SchemeHandler handler;
    };
    BringUp m_bring_up;
    std::thread::id m_main_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_done;
    bool m_up = false;
    bool m_bringing_up = false;
    std::unique_ptr<WebShell> m_real;
    std::string m_failure;
    std::optional<CommandHandler> m_command_handler;
    std::optional<WindowEventHandler> m_window_event_handler;
    std::vector<Scheme> m_schemes;
    std::vector<WindowSpec> m_windows;
    std::vector<std::function<void()>> m_posted;
    bool m_quit = false;
};

// The tray, made once the real web shell is up (its toolkit must be).
class DeferredTray final : public Tray {
public:
    using BringUp = std::function<Result<std::unique_ptr<Tray>>()>;

    // The calling thread is the main thread; `bring_up` runs on it, once.
    explicit DeferredTray(BringUp bring_up);
    ~DeferredTray() override;

    bool is_available() const override;
    Result<void> create(const TrayIconSpec& icon, const std::vector<TrayItem>& menu, TrayMenuHandler on_menu,
                        TrayIconHandler on_icon) override;
    Result<void> set_text(std::string_view id, std::string_view text) override;
    Result<void> set_accelerator(std::string_view id, std::optional<std::string> text) override;
    Result<void> set_checked(std::string_view id, bool checked) override;
    Result<void> set_submenu_items(std::string_view id, const std::vector<TrayItem>& items) override;

private:
    // The real tray: brought up on the main thread, waited for elsewhere.
    Result<Tray*> reach() const;

    BringUp m_bring_up;
    std::thread::id m_main_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_done;
    mutable bool m_up = false;
    mutable std::unique_ptr<Tray> m_real;
    mutable std::string m_failure;
};

}  // namespace qf
