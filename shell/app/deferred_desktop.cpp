// SPDX-License-Identifier: MIT
#include "app/deferred_desktop.h"

namespace qf {

namespace {

constexpr std::string_view kNoDesktop = "no web shell";
// real_if_up() answers this until the bring-up has ended, so also while the recorded calls are
// being replayed.
constexpr std::string_view kNoPageYet = "no page is loaded yet";

}  // namespace

template <class T, class F>
Result<T> DeferredDesktop::forward(F call) {
    auto desktop = real();
    if (!desktop) return Error{desktop.error()};
    return call(*desktop.value());
}

// Each stand-in passes its calls to the real piece through forward(), which
// brings the desktop up first (or waits for it); only what needs no desktop
// is answered on the spot.

class DeferredDesktop::MainThreadStandIn final : public MainThread {
public:
    explicit MainThreadStandIn(DeferredDesktop& owner) : m_owner(owner) {}

    void post(std::function<void()> fn) override {
        std::unique_lock lock(m_owner.m_mutex);
        // m_up is still false during the replay, so work posted then is queued too. bring_up()
        // hands the queue over in order: A then B posted early reach the real thread as A then B.
        if (!m_owner.m_up) {
            m_owner.m_posted.push_back(std::move(fn));
            return;
        }
        // m_real is empty after a failed bring-up; the work is then dropped, and post() has no
        // result to tell the caller so.
        MainThread* real = m_owner.m_real ? m_owner.m_real->main_thread : nullptr;
        lock.unlock();
        if (real) real->post(std::move(fn));
    }

    void quit() override {
        std::unique_lock lock(m_owner.m_mutex);
        if (!m_owner.m_up) {
            // A flag is enough: several early quits become one, passed on after the queued work.
            m_owner.m_quit = true;
            return;
        }
        MainThread* real = m_owner.m_real ? m_owner.m_real->main_thread : nullptr;
        lock.unlock();
        if (real) real->quit();
    }

private:
    DeferredDesktop& m_owner;
};

class DeferredDesktop::PagesStandIn final : public PageBridge {
public:
    explicit PagesStandIn(DeferredDesktop& owner) : m_owner(owner) {}

    void set_command_handler(CommandHandler handler) override {
        std::unique_lock lock(m_owner.m_mutex);
        if (!m_owner.m_up) {
            // There is room for one handler, so a second call before the replay replaces the first
            // and only the last is installed.
            m_owner.m_command_handler = std::move(handler);
            return;
        }
        PageBridge* real = m_owner.m_real ? m_owner.m_real->pages : nullptr;
        lock.unlock();
        if (real) real->set_command_handler(std::move(handler));
    }

    Result<void> register_scheme(std::string_view scheme, SchemeHandler handler) override {
        {
            // The inner scope frees the mutex before forward(), which locks it again through
            // real(). Only main-thread calls are recorded, since there forward() would start the
            // bring-up; a call from another thread waits for its end instead.
            std::lock_guard lock(m_owner.m_mutex);
            if (!m_owner.m_up && m_owner.on_main_thread()) {
                for (const auto& s : m_owner.m_schemes) {
                    // A duplicate is refused here because bring_up() discards the result of the
                    // replayed registration, so the caller would not hear of it later.
                    if (s.name == scheme)
                        return Error{"the scheme " + std::string(scheme) + " is already registered"};
                }
                m_owner.m_schemes.push_back({std::string(scheme), std::move(handler)});
                return {};
            }
        }
        // Reached only when nothing was recorded, so `handler` has not been moved from yet.
        return m_owner.forward<void>(
            [&](const Desktop& d) { return d.pages->register_scheme(scheme, std::move(handler)); });
    }

    // Events never wait for the desktop nor bring it up: before it is up no
    // page is loaded to take them (a page reads what it shows as it loads),
    // and the host's reader, which sends them, must keep delivering replies.
    Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        auto desktop = m_owner.real_if_up();
        if (!desktop) return Error{desktop.error()};
        return desktop.value()->pages->emit_to(label, event, payload);
    }
    Result<void> emit_all(std::string_view event, const Json& payload) override {
        auto desktop = m_owner.real_if_up();
        if (!desktop) return Error{desktop.error()};
        return desktop.value()->pages->emit_all(event, payload);
    }
    Result<bool> listens(std::string_view label, std::string_view event) override {
        auto desktop = m_owner.real_if_up();
        // With no page there is no listener, so the answer is a plain false where emit_to() gives
        // an error. A failed bring-up also ends here.
        if (!desktop) return false;
        return desktop.value()->pages->listens(label, event);
    }

private:
    DeferredDesktop& m_owner;
};

class DeferredDesktop::WindowsStandIn final : public AppWindows {
public:
    explicit WindowsStandIn(DeferredDesktop& owner) : m_owner(owner) {}

    void set_window_event_handler(WindowEventHandler handler) override {
        std::unique_lock lock(m_owner.m_mutex);
        if (!m_owner.m_up) {
            m_owner.m_window_event_handler = std::move(handler);
            return;
        }
        AppWindows* real = m_owner.m_real ? m_owner.m_real->windows : nullptr;
        lock.unlock();
        if (real) real->set_window_event_handler(std::move(handler));
    }

    Result<void> create_window(const WindowSpec& spec) override {
        {
            std::lock_guard lock(m_owner.m_mutex);
            if (!m_owner.m_up && m_owner.on_main_thread()) {
                for (const auto& w : m_owner.m_windows) {
                    // The replay ignores what the real create_window() answers, so a clash is
                    // caught now: with "main" recorded, a second "main" gets this error and the
                    // list keeps its one entry.
                    if (w.label == spec.label) return Error{"A window labelled " + spec.label + " already exists"};
                }
                // Success means recorded, not created: the caller is not told if the real window
                // fails at the replay.
                m_owner.m_windows.push_back(spec);
                return {};
            }
        }
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->create_window(spec); });
    }

    bool window_exists(std::string_view label) override {
        std::unique_lock lock(m_owner.m_mutex);
        // A recorded window counts as existing, whichever thread asks. The question neither starts
        // the bring-up nor waits for it.
        if (!m_owner.m_up) {
            for (const auto& w : m_owner.m_windows) {
                if (w.label == label) return true;
            }
            return false;
        }
        AppWindows* real = m_owner.m_real ? m_owner.m_real->windows : nullptr;
        lock.unlock();
        // After a failed bring-up `real` is null, so even a window that was recorded earlier is
        // answered as missing.
        return real && real->window_exists(label);
    }

    // This and the other plain forwards use d.windows without a null check. That holds because
    // bring_up() accepts a Desktop only when main_thread, pages, windows and screen are all set.
    Result<void> show(std::string_view label) override {
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->show(label); });
    }
    Result<void> hide(std::string_view label) override {
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->hide(label); });
    }
    Result<void> focus(std::string_view label) override {
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->focus(label); });
    }
    Result<void> unminimize(std::string_view label) override {
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->unminimize(label); });
    }
    // No window shows before the desktop is up: asking never brings it up
    // nor waits for it (keyword expansion asks this with the user's keys held).
    Result<bool> is_visible(std::string_view label) override {
        {
            std::lock_guard lock(m_owner.m_mutex);
            if (!m_owner.m_up && m_owner.m_failure.empty()) return false;
        }
        return m_owner.forward<bool>([&](const Desktop& d) { return d.windows->is_visible(label); });
    }
    Result<void> close(std::string_view label) override {
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->close(label); });
    }
    // `limit` bounds only the real call. Time spent bringing the desktop up, or waiting for that,
    // comes on top, so a first call with a limit of 500 ms can take longer.
    Result<bool> wait_until_loaded(std::string_view label, std::chrono::milliseconds limit) override {
        return m_owner.forward<bool>([&](const Desktop& d) { return d.windows->wait_until_loaded(label, limit); });
    }
    Result<Point> inner_position(std::string_view label) override {
        return m_owner.forward<Point>([&](const Desktop& d) { return d.windows->inner_position(label); });
    }
    Result<Point> outer_position(std::string_view label) override {
        return m_owner.forward<Point>([&](const Desktop& d) { return d.windows->outer_position(label); });
    }
    Result<Size> inner_size(std::string_view label) override {
        return m_owner.forward<Size>([&](const Desktop& d) { return d.windows->inner_size(label); });
    }
    Result<std::optional<Monitor>> current_monitor(std::string_view label) override {
        return m_owner.forward<std::optional<Monitor>>(
            [&](const Desktop& d) { return d.windows->current_monitor(label); });
    }
    Result<void> set_position(std::string_view label, Point outer) override {
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->set_position(label, outer); });
    }
    Result<void> set_size(std::string_view label, Size inner) override {
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->set_size(label, inner); });
    }
    Result<void> set_min_size(std::string_view label, Size inner) override {
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->set_min_size(label, inner); });
    }
    Result<void> set_max_size(std::string_view label, Size inner) override {
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->set_max_size(label, inner); });
    }
    Result<void> center(std::string_view label) override {
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->center(label); });
    }
    Result<void> begin_resize_drag(std::string_view label, ResizeEdge edge) override {
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->begin_resize_drag(label, edge); });
    }
    Result<void> set_ignore_cursor_events(std::string_view label, bool on) override {
        return m_owner.forward<void>(
            [&](const Desktop& d) { return d.windows->set_ignore_cursor_events(label, on); });
    }
    Result<void> set_content_protected(std::string_view label, bool on) override {
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->set_content_protected(label, on); });
    }
    Result<void> prevent_close(std::string_view label) override {
        return m_owner.forward<void>([&](const Desktop& d) { return d.windows->prevent_close(label); });
    }

private:
    DeferredDesktop& m_owner;
};

class DeferredDesktop::ScreenStandIn final : public Screen {
public:
    explicit ScreenStandIn(DeferredDesktop& owner) : m_owner(owner) {}

    Result<std::vector<Monitor>> monitors() override {
        return m_owner.forward<std::vector<Monitor>>([](const Desktop& d) { return d.screen->monitors(); });
    }
    Result<std::optional<Monitor>> primary_monitor() override {
        return m_owner.forward<std::optional<Monitor>>([](const Desktop& d) { return d.screen->primary_monitor(); });
    }
    Result<double> scale() override {
        return m_owner.forward<double>([](const Desktop& d) { return d.screen->scale(); });
    }
    Result<Point> cursor_position() override {
        return m_owner.forward<Point>([](const Desktop& d) { return d.screen->cursor_position(); });
    }
    Result<bool> mouse_buttons_down() override {
        return m_owner.forward<bool>([](const Desktop& d) { return d.screen->mouse_buttons_down(); });
    }
    // Even this const question can bring the desktop up or block on it. With no error to return, a
    // failed bring-up reads as not composited.
    bool is_composited() const override {
        auto real = m_owner.real();
        return real && real.value()->screen->is_composited();
    }

private:
    DeferredDesktop& m_owner;
};

// Uses reach_tray() and not forward(), because the tray comes from m_make_tray and can fail while
// the desktop itself works. Off the main thread, each call here blocks until the main thread has
// made its own first tray call.
class DeferredDesktop::TrayStandIn final : public Tray {
public:
    explicit TrayStandIn(DeferredDesktop& owner) : m_owner(owner) {}

    bool is_available() const override {
        auto tray = m_owner.reach_tray();
        return tray && tray.value()->is_available();
    }
    Result<void> create(const TrayIconSpec& icon, const std::vector<TrayItem>& menu, TrayMenuHandler on_menu,
                        TrayIconHandler on_icon) override {
        auto tray = m_owner.reach_tray();
        if (!tray) return Error{tray.error()};
        return tray.value()->create(icon, menu, std::move(on_menu), std::move(on_icon));
    }
    Result<void> set_text(std::string_view id, std::string_view text) override {
        auto tray = m_owner.reach_tray();
        if (!tray) return Error{tray.error()};
        return tray.value()->set_text(id, text);
    }
    Result<void> set_accelerator(std::string_view id, std::optional<std::string> text) override {
        auto tray = m_owner.reach_tray();
        if (!tray) return Error{tray.error()};
        return tray.value()->set_accelerator(id, std::move(text));
    }
    Result<void> set_checked(std::string_view id, bool checked) override {
        auto tray = m_owner.reach_tray();
        if (!tray) return Error{tray.error()};
        return tray.value()->set_checked(id, checked);
    }
    Result<void> set_submenu_items(std::string_view id, const std::vector<TrayItem>& items) override {
        auto tray = m_owner.reach_tray();
        if (!tray) return Error{tray.error()};
        return tray.value()->set_submenu_items(id, items);
    }

private:
    DeferredDesktop& m_owner;
};

// The pieces below have no calls that could be answered early: each brings
// the desktop up and passes the call on.

class DeferredDesktop::BackdropStandIn final : public WindowBackdrop {
public:
    explicit BackdropStandIn(DeferredDesktop& owner) : m_owner(owner) {}

    Result<void> clear_acrylic(std::string_view label) override {
        return pass<void>([&](WindowBackdrop& b) { return b.clear_acrylic(label); });
    }
    Result<void> clear_blur(std::string_view label) override {
        return pass<void>([&](WindowBackdrop& b) { return b.clear_blur(label); });
    }
    Result<void> apply_acrylic(std::string_view label, Tint tint) override {
        return pass<void>([&](WindowBackdrop& b) { return b.apply_acrylic(label, tint); });
    }
    Result<void> apply_blur(std::string_view label, Tint tint) override {
        return pass<void>([&](WindowBackdrop& b) { return b.apply_blur(label, tint); });
    }
    Result<void> set_corner_preference(std::string_view label, CornerPreference corners) override {
        return pass<void>([&](WindowBackdrop& b) { return b.set_corner_preference(label, corners); });
    }
    Result<WindowTheme> theme(std::string_view label) override {
        return pass<WindowTheme>([&](WindowBackdrop& b) { return b.theme(label); });
    }

private:
    // Adds the null check that forward() leaves out: a desktop may come up without a backdrop, and
    // then only these calls fail. The lambda names its return type because its two returns, an
    // Error and a Result<T>, would not deduce to one.
    template <class T, class F>
    Result<T> pass(F call) {
        return m_owner.forward<T>([&](const Desktop& d) -> Result<T> {
            if (!d.backdrop) return Error{"no window backdrop"};
            return call(*d.backdrop);
        });
    }
    DeferredDesktop& m_owner;
};

class DeferredDesktop::AppIconsStandIn final : public AppIcons {
public:
    explicit AppIconsStandIn(DeferredDesktop& owner) : m_owner(owner) {}

    std::optional<RgbaPicture> icon(const std::string& origin, uint32_t size) override {
        auto real = m_owner.real();
        // No desktop and a desktop without app icons look the same to the caller: no picture, and
        // no reason given.
        if (!real || !real.value()->app_icons) return std::nullopt;
        return real.value()->app_icons->icon(origin, size);
    }

private:
    DeferredDesktop& m_owner;
};

class DeferredDesktop::FileDragStandIn final : public FileDrag {
public:
    explicit FileDragStandIn(DeferredDesktop& owner) : m_owner(owner) {}

    Result<void> drag(std::string_view window_label, const std::string& path) override {
        return m_owner.forward<void>([&](const Desktop& d) -> Result<void> {
            // file_drag is optional in a Desktop, so bring_up() does not insist on it and it has
            // to be tested at the call.
            if (!d.file_drag) return Error{"no file drag"};
            return d.file_drag->drag(window_label, path);
        });
    }

private:
    DeferredDesktop& m_owner;
};

class DeferredDesktop::SpellingStandIn final : public Spelling {
public:
    explicit SpellingStandIn(DeferredDesktop& owner) : m_owner(owner) {}

    std::unique_ptr<SpellChecker> checker_for(const std::string& language) override {
        auto real = m_owner.real();
        // Callers must expect null: it stands for a failed bring-up as well as for a desktop
        // without spelling.
        if (!real || !real.value()->spelling) return nullptr;
        return real.value()->spelling->checker_for(language);
    }

private:
    DeferredDesktop& m_owner;
};

// ---------------------------------------------------------------------------

DeferredDesktop::DeferredDesktop(BringUp bring_up, MakeTray make_tray)
    : m_bring_up(std::move(bring_up)),
      m_main_thread_id(std::this_thread::get_id()),
      m_make_tray(std::move(make_tray)),
      m_main_thread_stand_in(std::make_unique<MainThreadStandIn>(*this)),
      m_pages_stand_in(std::make_unique<PagesStandIn>(*this)),
      m_windows_stand_in(std::make_unique<WindowsStandIn>(*this)),
      m_screen_stand_in(std::make_unique<ScreenStandIn>(*this)),
      m_tray_stand_in(std::make_unique<TrayStandIn>(*this)),
      m_backdrop_stand_in(std::make_unique<BackdropStandIn>(*this)),
      m_app_icons_stand_in(std::make_unique<AppIconsStandIn>(*this)),
      m_file_drag_stand_in(std::make_unique<FileDragStandIn>(*this)),
      m_spelling_stand_in(std::make_unique<SpellingStandIn>(*this)) {}

DeferredDesktop::~DeferredDesktop() = default;

MainThread& DeferredDesktop::main_thread() { return *m_main_thread_stand_in; }
PageBridge& DeferredDesktop::pages() { return *m_pages_stand_in; }
AppWindows& DeferredDesktop::windows() { return *m_windows_stand_in; }
Screen& DeferredDesktop::screen() { return *m_screen_stand_in; }
Tray& DeferredDesktop::tray() { return *m_tray_stand_in; }
WindowBackdrop& DeferredDesktop::backdrop() { return *m_backdrop_stand_in; }
AppIcons& DeferredDesktop::app_icons() { return *m_app_icons_stand_in; }
FileDrag& DeferredDesktop::file_drag() { return *m_file_drag_stand_in; }
Spelling& DeferredDesktop::spelling() { return *m_spelling_stand_in; }

// True once the attempt has ended, whether or not it gave a desktop.
bool DeferredDesktop::brought_up() const {
    std::lock_guard lock(m_mutex);
    return m_up;
}

// Works in three stages: make the desktop with no lock held, replay the record unlocked, then
// flush the posted work and set m_up in one locked step. m_real is filled before the replay, so
// readers must test m_up first; m_real alone does not mean ready.
void DeferredDesktop::bring_up() {
    {
        std::lock_guard lock(m_mutex);
        // A bring-up that reaches back here would wait for itself.
        if (m_bringing_up) return;
        // Not cleared again, so m_bring_up is called at most once: a later call returns above,
        // even after a failure.
        m_bringing_up = true;
    }
    auto made = m_bring_up ? m_bring_up() : Result<Desktop>(Error{std::string(kNoDesktop)});
    std::unique_lock lock(m_mutex);
    if (made && (!made.value().main_thread || !made.value().pages || !made.value().windows || !made.value().screen))
        made = Error{std::string(kNoDesktop)};
    if (!made) {
        m_failure = made.error();
        // m_up means the attempt is over, not that it worked. Without it here, threads waiting in
        // real() would sleep on; with it they wake, find m_real empty and return m_failure.
        m_up = true;
        // No main thread will come to run these, so the queued work is discarded.
        m_posted.clear();
        m_done.notify_all();
        return;
    }
    m_real = made.value();
    // A local copy of the pointers, for use in the replay while the mutex is released.
    const Desktop real = *m_real;
    // Replayed without the lock: the real desktop may call our handlers,
    // which may call back in here. Only the main thread records, and it is
    // here.
    auto command_handler = std::move(m_command_handler);
    auto window_event_handler = std::move(m_window_event_handler);
    auto schemes = std::move(m_schemes);
    // Copied: until the bring-up ends, window_exists still reads the record.
    const auto windows = m_windows;
    lock.unlock();
    if (command_handler) real.pages->set_command_handler(std::move(*command_handler));
    if (window_event_handler) real.windows->set_window_event_handler(std::move(*window_event_handler));
    // Schemes and both handlers go in before the windows, so they are in place by the time the
    // first recorded window is created.
    for (auto& scheme : schemes) (void)real.pages->register_scheme(scheme.name, std::move(scheme.handler));
    for (const auto& spec : windows) (void)real.windows->create_window(spec);
    lock.lock();
    // Under the lock, so work posted meanwhile keeps its place behind these.
    for (auto& fn : m_posted) real.main_thread->post(std::move(fn));
    m_posted.clear();
    // Sent after the queued work has been posted, so work recorded before an early quit is still
    // handed over first.
    if (m_quit) real.main_thread->quit();
    m_windows.clear();
    // Set only after the queue is empty and under the same lock. If it were set sooner, another
    // thread could post straight to the real main thread and overtake work still waiting in
    // m_posted.
    m_up = true;
    m_done.notify_all();
}

// Answers the real desktop, or the reason there is none. The pointer can be used after the lock is
// gone, because m_real is filled once, before m_up is set, and is not replaced.
Result<const Desktop*> DeferredDesktop::real() {
    {
        std::unique_lock lock(m_mutex);
        // Other threads only wait; they do not ask the main thread to start. The main thread must
        // not wait here, as it is the one that does the bring-up and would block itself.
        if (!m_up && !on_main_thread()) m_done.wait(lock, [&] { return m_up; });
        if (m_up) {
            if (!m_real) return Error{m_failure};
            return &*m_real;
        }
    }
    // Called after the scope above has released m_mutex, which bring_up() locks itself.
    bring_up();
    std::lock_guard lock(m_mutex);
    // Still not up means that bring_up() returned at once because one is already running. For
    // example, a handler called during the replay that asks to show a window gets this error and
    // does not wait for itself.
    if (!m_up) return Error{"the desktop is being brought up"};
    if (!m_real) return Error{m_failure};
    return &*m_real;
}

// The variant that neither waits nor starts anything, for callers that must not be held up.
Result<const Desktop*> DeferredDesktop::real_if_up() const {
    std::lock_guard lock(m_mutex);
    if (!m_up) return Error{std::string(kNoPageYet)};
    if (!m_real) return Error{m_failure};
    return &*m_real;
}

// Makes the tray on the main thread's first call and keeps the outcome, good or bad, for later
// calls. Other threads wait for that outcome.
Result<Tray*> DeferredDesktop::reach_tray() {
    std::unique_lock lock(m_tray_mutex);
    if (!m_tray_up) {
        if (!on_main_thread()) {
            m_tray_done.wait(lock, [&] { return m_tray_up; });
        } else {
            // Released so that real() and m_make_tray run without the tray mutex: both may take
            // long, and m_mutex is not taken while this one is held.
            lock.unlock();
            Result<std::unique_ptr<Tray>> made = Error{"no tray"};
            // The desktop has to be up before the tray is made. If it is not, m_make_tray is not
            // called and the desktop's error becomes the tray's.
            if (auto desktop = real(); !desktop) made = Error{desktop.error()};
            else if (m_make_tray) made = m_make_tray();
            lock.lock();
            // A maker that succeeds with a null tray counts as a failure, so m_tray is either
            // usable or accompanied by a reason in m_tray_failure.
            if (made && made.value()) m_tray = std::move(made.value());
            else m_tray_failure = made ? std::string("no tray") : made.error();
            // Set after a failure too, which wakes the waiting threads and rules out a second
            // attempt.
            m_tray_up = true;
            m_tray_done.notify_all();
        }
    }
    if (!m_tray) return Error{m_tray_failure};
    // m_tray keeps ownership; the caller gets a pointer that is valid as long as this object
    // lives.
    return m_tray.get();
}

}  // namespace qf
