// SPDX-License-Identifier: MIT
#include "clipboard/listener.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "clipboard/capture.h"
#include "clipboard/reading.h"
#include "clipboard/source_app.h"
#include "common/log.h"

namespace qf {
namespace {

// Change reports from the clipboard's own thread to the listener thread. It
// is shared, so a report that arrives after the listener has gone is harmless.
struct ChangeReports {
    std::mutex mutex;
    std::condition_variable_any wake;
    int pending = 0;
    bool stopped = false;

    void post() {
        std::lock_guard lock(mutex);
        ++pending;
        wake.notify_one();
    }
    void stop() {
        std::lock_guard lock(mutex);
        stopped = true;
        wake.notify_one();
    }
};

void capture_once(const AppHandle& app, SourceCache& cache) {
    CapturedContent content = read_clipboard_content(*app->platform.clipboard);
    std::optional<SourceApp> source;
    if (app->platform.foreground_app) source = foreground_app_info(*app->platform.foreground_app, cache);
    capture_clipboard(app, std::move(content), std::move(source));
}

void poll_for_changes(const AppHandle& app, Clock& clock, SourceCache& cache, const std::stop_token& stop) {
    Clipboard& clipboard = *app->platform.clipboard;
    ChangeTest test(clipboard.sequence_number());
    while (!stop.stop_requested()) {
        clock.sleep_for(kPollIntervalMs);
        if (stop.stop_requested()) return;
        if (test.is_change(clipboard.sequence_number())) capture_once(app, cache);
    }
}

const char* watch_failure_line(Clipboard::WatchFailure failure) {
    switch (failure) {
        case Clipboard::WatchFailure::NoWindowClass: return "cannot register the listener's window class";
        case Clipboard::WatchFailure::NoWindow: return "cannot make the listener's window";
        case Clipboard::WatchFailure::ListenerRefused: return "Windows refused the clipboard listener";
    }
    return "cannot make the listener's window";
}

}  // namespace

void clipboard_listener(AppHandle app) { run_clipboard_listener(app, std::stop_token{}); }

void run_clipboard_listener(const AppHandle& app, std::stop_token stop) {
    if (!app->platform.clipboard) return;
    Clipboard& clipboard = *app->platform.clipboard;
    Clock& clock = app->platform.clock ? *app->platform.clock : system_clock();
    SourceCache cache;

    auto reports = std::make_shared<ChangeReports>();
    if (auto failure = clipboard.watch([reports] { reports->post(); }, [reports] { reports->stop(); })) {
        log_line("clipboard", watch_failure_line(*failure));
        poll_for_changes(app, clock, cache, stop);
        return;
    }

    ChangeTest test(clipboard.sequence_number());
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(reports->mutex);
            reports->wake.wait(lock, stop, [&] { return reports->pending > 0 || reports->stopped; });
            if (stop.stop_requested()) return;
            if (reports->pending == 0) {
                log_line("clipboard", "the clipboard listener stopped; checking every 250 ms from now on");
                lock.unlock();
                poll_for_changes(app, clock, cache, stop);
                return;
            }
        }
        // Every report that arrives during the pause belongs to this change.
        clock.sleep_for(kCoalesceDelayMs);
        {
            std::lock_guard lock(reports->mutex);
            reports->pending = 0;
        }
        if (test.is_change(clipboard.sequence_number())) capture_once(app, cache);
    }
}

}  // namespace qf
