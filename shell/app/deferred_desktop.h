// SPDX-License-Identifier: MIT
// Stand-ins for the desktop half of the platform while its library is not
// loaded yet: the main thread, the pages, the windows and the screen of the
// web shell, the tray, and the window backdrop, application icons, file
// drag and spelling service the same library makes. The app
// is assembled and its set-up starts the host and the control server before
// that library is loaded, which is most of the start's cost; the real
// desktop is brought up on the main thread when it first needs it (in
// set-up, the tray), so the command line answers meanwhile.
//
// Before the bring-up, what needs no desktop is answered here: the main
// thread's registrations (command and window-event handlers, schemes,
// windows) are recorded, and posted work and a quit are queued; the bring-up
// hands them to the real desktop in their order. Any other call on the main
// thread brings the real desktop up first; a call on another thread waits
// until the main thread has brought it up. When the bring-up fails, every
// later call fails with its text. The tray is made after the bring-up, on
// the main thread, by the first call that needs it.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_icons.h"
#include "platform/app_windows.h"
#include "platform/file_drag.h"
#include "platform/main_thread.h"
#include "platform/page_bridge.h"
#include "platform/screen.h"
#include "platform/spelling.h"
#include "platform/tray.h"
#include "platform/window_backdrop.h"

namespace qf {

// The real desktop as the bring-up hands it over. Whoever made it keeps the
// pieces alive for as long as the stand-ins.
struct Desktop {
    MainThread* main_thread = nullptr;
    PageBridge* pages = nullptr;
    AppWindows* windows = nullptr;
    Screen* screen = nullptr;
    WindowBackdrop* backdrop = nullptr;
    AppIcons* app_icons = nullptr;
    FileDrag* file_drag = nullptr;
    Spelling* spelling = nullptr;
};

class DeferredDesktop {
public:
    using BringUp = std::function<Result<Desktop>()>;
    using MakeTray = std::function<Result<std::unique_ptr<Tray>>()>;

    // The calling thread is the main thread. `bring_up` makes the real
    // desktop and `make_tray` its tray, once it is up; each runs at most
    // once, on the main thread.
    DeferredDesktop(BringUp bring_up, MakeTray make_tray);
    ~DeferredDesktop();
    DeferredDesktop(const DeferredDesktop&) = delete;
    DeferredDesktop& operator=(const DeferredDesktop&) = delete;

    // The real desktop: brought up now on the main thread; elsewhere, waited
    // for. Fails as the bring-up failed.
    Result<const Desktop*> real();
    // The real desktop when it is up; never waits nor brings it up. Any thread.
    Result<const Desktop*> real_if_up() const;
    // Whether the bring-up has run (well or not). Any thread.
    bool brought_up() const;

    // The stand-ins, alive as long as this.
    MainThread& main_thread();
    PageBridge& pages();
    AppWindows& windows();
    Screen& screen();
    Tray& tray();
    WindowBackdrop& backdrop();
    AppIcons& app_icons();
    FileDrag& file_drag();
    Spelling& spelling();

private:
    class MainThreadStandIn;
    class PagesStandIn;
    class WindowsStandIn;
    class ScreenStandIn;
    class TrayStandIn;
    class BackdropStandIn;
    class AppIconsStandIn;
    class FileDragStandIn;
    class SpellingStandIn;

    bool on_main_thread() const { return std::this_thread::get_id() == m_main_thread_id; }
    // Brings the real desktop up (main thread) and hands it what was recorded.
    void bring_up();
    // Runs `call` on the real desktop, or fails as its bring-up did.
    template <class T, class F>
    Result<T> forward(F call);
    // The real tray: made on the main thread, waited for elsewhere.
    Result<Tray*> reach_tray();

    // Everything below up to the tray's part is guarded by m_mutex.
    struct Scheme {
        std::string name;
        SchemeHandler handler;
    };
    BringUp m_bring_up;
    std::thread::id m_main_thread_id;
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_up = false;
    bool m_bringing_up = false;
    std::optional<Desktop> m_real;
    std::string m_failure;
    std::optional<CommandHandler> m_command_handler;
    std::optional<WindowEventHandler> m_window_event_handler;
    std::vector<Scheme> m_schemes;
    std::vector<WindowSpec> m_windows;
    std::vector<std::function<void()>> m_posted;
    bool m_quit = false;

    // The tray's part, guarded by m_tray_mutex.
    MakeTray m_make_tray;
    std::mutex m_tray_mutex;
    std::condition_variable m_tray_done;
    bool m_tray_up = false;
    std::unique_ptr<Tray> m_tray;
    std::string m_tray_failure;

    std::unique_ptr<MainThreadStandIn> m_main_thread_stand_in;
    std::unique_ptr<PagesStandIn> m_pages_stand_in;
    std::unique_ptr<WindowsStandIn> m_windows_stand_in;
    std::unique_ptr<ScreenStandIn> m_screen_stand_in;
    std::unique_ptr<TrayStandIn> m_tray_stand_in;
    std::unique_ptr<BackdropStandIn> m_backdrop_stand_in;
    std::unique_ptr<AppIconsStandIn> m_app_icons_stand_in;
    std::unique_ptr<FileDragStandIn> m_file_drag_stand_in;
    std::unique_ptr<SpellingStandIn> m_spelling_stand_in;
};

}  // namespace qf
