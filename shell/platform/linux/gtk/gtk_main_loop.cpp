// SPDX-License-Identifier: MIT
// GtkMainLoop: see the header.
#include "platform/linux/gtk/gtk_main_loop.h"

#include <atomic>

#include <gtk/gtk.h>

namespace qf {

void post_idle(std::function<void()> fn) {
    struct Posted {
        std::function<void()> fn;
        // GLib hands the work over under locks ThreadSanitizer cannot see;
        // this flag (set after the work is built, read before it runs) makes
        // the hand-over one it sees. It costs nothing otherwise.
        std::atomic<bool> published{false};
    };
    auto* posted = new Posted{std::move(fn)};
    posted->published.store(true, std::memory_order_release);
    // Sources of equal priority run in the order they were added, which keeps posted work in
    // sequence. Returning G_SOURCE_REMOVE makes each run once, and the destroy notify then frees
    // its Posted.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* work = static_cast<Posted*>(data);
            (void)work->published.load(std::memory_order_acquire);
            work->fn();
            return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<Posted*>(data); });
}

Result<std::unique_ptr<GtkMainLoop>> GtkMainLoop::open() {
    // Unlike gtk_init(), which ends the process without a display, this reports the failure to the
    // caller.
    if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
    return std::unique_ptr<GtkMainLoop>(new GtkMainLoop());
}

void GtkMainLoop::run() {
    // gtk_main_quit() has no effect on a loop that has not begun, so an earlier quit() on the main
    // thread is remembered in the flag and the loop is skipped.
    if (!m_quit_requested) gtk_main();
    std::vector<std::shared_ptr<Waiter>> waiting;
    {
        std::lock_guard lock(m_mutex);
        // Set under the same lock that guards m_waiters: a caller either registered before this
        // and is released below, or sees m_stopped and fails without waiting.
        m_stopped = true;
        for (auto& weak : m_waiters) {
            if (auto waiter = weak.lock()) waiting.push_back(waiter);
        }
        m_waiters.clear();
    }
    // Work posted after the loop ended never runs; release whoever waits for it.
    for (auto& waiter : waiting) {
        std::lock_guard lock(waiter->mutex);
        // With ran still false, the woken caller returns an error instead of success.
        waiter->done = true;
        waiter->done_cv.notify_all();
    }
}

void GtkMainLoop::post(std::function<void()> fn) { post_idle(std::move(fn)); }

void GtkMainLoop::quit() {
    if (is_main_thread()) {
        m_quit_requested = true;
        if (gtk_main_level() > 0) gtk_main_quit();
        return;
    }
    // Posted because m_quit_requested is unsynchronised and belongs to the main thread.
    post([] {
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

Result<void> GtkMainLoop::run_on_main_and_wait(std::function<void()> fn) {
    if (is_main_thread()) return Error{"run_on_main_and_wait called on the main thread"};
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped) return Error{"the shell has stopped"};
        // Finished calls leave expired entries behind; dropping them here keeps the list from
        // growing with every call.
        std::erase_if(m_waiters, [](const std::weak_ptr<Waiter>& w) { return w.expired(); });
        m_waiters.push_back(waiter);
    }
    post([waiter, fn = std::move(fn)] {
        fn();
        std::lock_guard lock(waiter->mutex);
        waiter->ran = true;
        waiter->done = true;
        waiter->done_cv.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    // The predicate covers work that finished before this wait began, as well as spurious wakeups.
    waiter->done_cv.wait(lock, [&] { return waiter->done; });
    if (!waiter->ran) return Error{"the shell has stopped"};
    return {};
}

bool GtkMainLoop::stopped() const {
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

void GtkMainLoop::stop() {
    std::lock_guard lock(m_mutex);
    // Turns away later run_on_main_and_wait() calls only; those already waiting are released by
    // run().
    m_stopped = true;
}

}  // namespace qf
