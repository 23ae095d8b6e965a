// SPDX-License-Identifier: MIT
// The main thread over GTK: the thread that opens GTK and runs its loop,
// where every GTK and WebKit call of the web shell happens. Work posted from
// elsewhere runs there in order, as GLib idle sources that own their work.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/result.h"
#include "platform/main_thread.h"

namespace qf {

// Queues `fn` on GLib's default main context. Thread-safe, and independent
// of any shell object, so a late answer from a pool thread never touches a
// shell that is gone.
void post_idle(std::function<void()> fn);

class GtkMainLoop final : public MainThread {
public:
    // Opens the display for GTK; the calling thread becomes the main thread,
    // the one that must call run(). Fails when there is no display.
    static Result<std::unique_ptr<GtkMainLoop>> open();
    GtkMainLoop(const GtkMainLoop&) = delete;
    GtkMainLoop& operator=(const GtkMainLoop&) = delete;

    // Runs the event loop until quit(). Main thread.
    void run();

    void post(std::function<void()> fn) override;
    void quit() override;

    // Runs `fn` on the main thread and waits for it to end. Fails without
    // running it when called on the main thread (it would wait for itself) or
    // when the loop has stopped. Any other thread.
    Result<void> run_on_main_and_wait(std::function<void()> fn);
    // Runs `fn` here when on the main thread, else there, waiting for it.
    template <class T>
    Result<T> on_main(std::function<Result<T>()> fn);

    bool is_main_thread() const { return std::this_thread::get_id() == m_main_thread; }
    // The loop has ended, or the shell is being torn down: work posted now
    // would never run. Any thread.
    bool stopped() const;
    // Marks the loop stopped before the shell is torn down. Main thread.
    void stop();

private:
    GtkMainLoop() : m_main_thread(std::this_thread::get_id()) {}

    struct Waiter {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        bool ran = false;
    };

    std::thread::id m_main_thread;
    bool m_quit_requested = false;  // quit() on the main thread before run()
    mutable std::mutex m_mutex;
    bool m_stopped = false;
    std::vector<std::weak_ptr<Waiter>> m_waiters;
};

template <class T>
Result<T> GtkMainLoop::on_main(std::function<Result<T>()> fn) {
    if (is_main_thread()) return fn();
    std::optional<Result<T>> result;
    auto ran = run_on_main_and_wait([&] { result.emplace(fn()); });
    if (!ran.ok()) return Error{ran.error()};
    return std::move(*result);
}

}  // namespace qf
