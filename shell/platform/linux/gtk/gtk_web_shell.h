// SPDX-License-Identifier: MIT
// The web shell over GTK3 and WebKitGTK 4.1. GTK runs on the thread that
// calls create() and run(): the main thread. Every window has its own web
// view (one shared web context) and its own content manager, so a page's
// message names its window; the app's pages come from the setup's page
// source under the app scheme, with the policy header on every response.
// Navigation to any other origin is refused.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_windows.h"
#include "platform/main_thread.h"
#include "platform/page_bridge.h"
#include "platform/screen.h"

namespace qf {

// One object for the four faces of the web shell: the main thread, the
// pages, the windows and the screen.
class GtkWebShell final : public MainThread, public PageBridge, public AppWindows, public Screen {
public:
    // Opens the display and prepares the shared web context. Call once, on
    // the thread that will run the loop. Fails when there is no display.
    static Result<std::unique_ptr<GtkWebShell>> create(WebShellSetup setup);
    ~GtkWebShell() override;
    GtkWebShell(const GtkWebShell&) = delete;
    GtkWebShell& operator=(const GtkWebShell&) = delete;

    // Runs the event loop until quit(). Main thread.
    void run();

    // MainThread.
    void post(std::function<void()> fn) override;
    void quit() override;

    // PageBridge.
    void set_command_handler(CommandHandler handler) override;
    Result<void> register_scheme(std::string_view scheme, SchemeHandler handler) override;
    Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    Result<void> emit_all(std::string_view event, const Json& payload) override;
    Result<bool> listens(std::string_view label, std::string_view event) override;

    // AppWindows.
    void set_window_event_handler(WindowEventHandler handler) override;
    Result<void> create_window(const WindowSpec& spec) override;
    bool window_exists(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> focus(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Result<bool> wait_until_loaded(std::string_view label, std::chrono::milliseconds limit) override;
    Result<void> close(std::string_view label) override;
    Result<Point> inner_position(std::string_view label) override;
    Result<Point> outer_position(std::string_view label) override;
    Result<Size> inner_size(std::string_view label) override;
    Result<std::optional<Monitor>> current_monitor(std::string_view label) override;
    Result<void> set_position(std::string_view label, Point outer) override;
    Result<void> set_size(std::string_view label, Size inner) override;
    Result<void> set_min_size(std::string_view label, Size inner) override;
    Result<void> set_max_size(std::string_view label, Size inner) override;
    Result<void> center(std::string_view label) override;
    Result<void> begin_resize_drag(std::string_view label, ResizeEdge edge) override;
    Result<void> set_ignore_cursor_events(std::string_view label, bool on) override;
    Result<void> set_content_protected(std::string_view label, bool on) override;
    Result<void> prevent_close(std::string_view label) override;

    // Screen.
    Result<std::vector<Monitor>> monitors() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    Result<double> scale() override;
    Result<Point> cursor_position() override;
    Result<bool> mouse_buttons_down() override;
    bool is_composited() const override { return m_composited.load(); }

    // For the GTK classes that act on the shell's windows (and their tests).

    // Runs `fn` on the main thread and waits for it to end. Fails without
    // running it when called on the main thread (it would wait for itself) or
    // when the loop has stopped. Any other thread.
    Result<void> run_on_main_and_wait(std::function<void()> fn);
    // Whether the views paint with accelerated compositing, which the
    // see-through glass needs: only where a compositor ran at create().
    bool paints_accelerated() const { return m_accelerated; }
    // Whether the views' spell checking is on: from the first window whose
    // page asks for it (WindowSpec::spell_checking). Main thread.
    bool spell_checking_enabled() const;

    // The platform window id (an X11 window) of `label`, for tests; 0 when
    // it has none. Main thread.
    unsigned long native_window_id(std::string_view label);
    // The GtkWindow (a GtkWidget*) of `label`, for the platform classes that
    // draw on the app's windows; null when there is none. Main thread.
    void* gtk_window(std::string_view label);
    bool is_main_thread() const { return on_main_thread(); }

    // The web view (a GtkWidget*) of `label`, for the Linux classes that act
    // on a window's view (dragging out); null when there is none. Main thread.
    void* web_view_widget(std::string_view label);

    struct Window;  // one window and its web view; defined in the .cpp

private:
    explicit GtkWebShell(WebShellSetup setup);

    bool on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }
    // Runs `fn` here when on the main thread, else there, waiting for it.
    template <class T>
    Result<T> on_main(std::function<Result<T>()> fn);
    Window* find(std::string_view label);
    // Gives the window's minimum and maximum size hints (logical) to GTK and
    // the window manager together: each call replaces both.
    void apply_size_hints(Window* window);
    // A window's minimum size in logical pixels, as its spec gives it; a
    // window smaller than it grows to it. Main thread.
    void apply_min_size(Window* window, Size size);
    // Hands the window to the window manager's move loop, driven by the
    // pointer whose button is down now; fails once the button is up. The
    // move follows the pointer from `pressed_at` (screen, in logical pixels:
    // where the button went down) when given, so a request handled late
    // still keeps the window under the point that was pressed.
    Result<void> begin_move_drag(std::string_view label, std::optional<Point> pressed_at);
    // Runs `body(window, gtk_window)` on the main thread for the window
    // `label`; fails when there is none.
    template <class F>
    Result<void> with_window(std::string_view label, F body);

    // Called from the GTK signal handlers (main thread).
    friend struct GtkWebShellCallbacks;
    void window_destroyed(Window* window);
    void window_event(const WindowEvent& event);
    void page_message(Window* window, const std::string& message_json, CommandReply responder);
    // Gives the heap's free pages back to the system a moment after the
    // windows settle (a page loaded, a window hidden or closed): the pages'
    // loads and messages leave megabytes free that malloc would keep.
    void schedule_memory_trim();
    void enable_spell_checking();

    struct Waiter;

    WebShellSetup m_setup;
    std::thread::id m_main_thread;
    void* m_context = nullptr;  // WebKitWebContext*
    void* m_settings = nullptr;  // WebKitSettings*, shared by every view
    std::string m_origin;       // "<app_scheme>://localhost"
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;  // main thread only
    CommandHandler m_command_handler;
    WindowEventHandler m_window_event_handler;
    std::set<std::string, std::less<>> m_schemes;
    bool m_destroying = false;
    bool m_spell_checking = false;  // the context's languages are set (enable_spell_checking)
    bool m_quit_requested = false;  // quit() on the main thread before run()
    unsigned m_trim_source = 0;     // the pending trim's GLib source, main thread only
    // Kept by the main thread (screen's composited-changed) for any reader.
    std::atomic<bool> m_composited{false};
    bool m_accelerated = true;  // the views paint with accelerated compositing; set once at create

    // Read from any thread.
    mutable std::mutex m_mutex;
    std::set<std::string, std::less<>> m_labels;
    // Windows whose page has finished loading; changes wake m_load_changed.
    std::set<std::string, std::less<>> m_loaded;
    std::condition_variable m_load_changed;
    bool m_stopped = false;
    std::vector<std::weak_ptr<Waiter>> m_waiters;
};

}  // namespace qf
