// SPDX-License-Identifier: MIT
#include "clipboard/listener.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "clipboard/capture.h"
#include "clipboard/reading.h"
#include "clipboard/source_app.h"
#include "common/log.h"

namespace qf {
namespace {

// Change reports from the clipboard's own thread to the listener thread. It
// is shared, so a report that arrives after the listener has gone is harmless.
struct ChangeReports {
    explicit ChangeReports(Clock& clock) : clock(clock) {}

    Clock& clock;
    std::mutex mutex;
    std::condition_variable_any wake;
    // When the oldest report not yet taken up came.
    std::optional<Clock::Instant> first;
    bool stopped = false;

    void post() {
        std::lock_guard lock(mutex);
        if (!first) first = clock.now();
        wake.notify_one();
    }
    void stop() {
        std::lock_guard lock(mutex);
        stopped = true;
        wake.notify_one();
    }
};

// Captures the copy that sequence number `seq` stands for.
void capture_once(const AppHandle& app, Clock& clock, SourceCache& cache, uint32_t seq) {
    Clipboard& clipboard = *app->platform.clipboard;
    ClipboardRead read = read_copy(clipboard);
    for (int attempt = 1; read.failure && attempt < kReadAttempts; ++attempt) {
        clock.sleep_for(kReadRetryMs);
        // A newer copy has replaced this one; it gets a capture of its own.
        if (clipboard.sequence_number() != seq) return;
        read = read_copy(clipboard);
    }
    if (read.failure) log_line("clipboard", "the copy could not be read: " + *read.failure);
    std::optional<SourceApp> source;
    if (app->platform.foreground_app) source = foreground_app_info(*app->platform.foreground_app, cache);
    capture_clipboard(app, std::move(read.content), std::move(source));
}

void poll_for_changes(const AppHandle& app, Clock& clock, SourceCache& cache, const std::stop_token& stop) {
    Clipboard& clipboard = *app->platform.clipboard;
    ChangeTest test(clipboard.sequence_number());
    while (!stop.stop_requested()) {
        clock.sleep_for(kPollIntervalMs);
        if (stop.stop_requested()) return;
        const uint32_t n = clipboard.sequence_number();
        if (test.is_change(n)) capture_once(app, clock, cache, n);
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

    auto reports = std::make_shared<ChangeReports>(clock);
    if (auto failure = clipboard.watch([reports] { reports->post(); }, [reports] { reports->stop(); })) {
        log_line("clipboard", watch_failure_line(*failure));
        poll_for_changes(app, clock, cache, stop);
        return;
    }

    ChangeTest test(clipboard.sequence_number());
    while (!stop.stop_requested()) {
        Clock::Instant first;
        {
            std::unique_lock lock(reports->mutex);
            reports->wake.wait(lock, stop, [&] { return reports->first.has_value() || reports->stopped; });
            if (stop.stop_requested()) return;
            if (!reports->first) {
                log_line("clipboard", "the clipboard listener stopped; checking every 250 ms from now on");
                lock.unlock();
                poll_for_changes(app, clock, cache, stop);
                return;
            }
            first = *reports->first;
        }
        // Every report within the delay of the first belongs to this change.
        // The delay counts from that report, not from when the thread gets to
        // it: a capture that ran meanwhile must not fold the next copy, made
        // more than the delay later, into the one after it.
        const auto left = [&] { return std::chrono::ceil<Clock::Duration>(first + kCoalesceDelayMs - clock.now()); };
        if (left().count() > 0) {
            // What the copy offers is asked for while the pause runs (on X11
            // a round trip to the program that copied, half of a read).
            clipboard.prepare_read();
            if (const auto rest = left(); rest.count() > 0) clock.sleep_for(rest);
        }
        {
            std::lock_guard lock(reports->mutex);
            reports->first.reset();
        }
        // Taken before the read: a change during the read is reported anew
        // and captured after this one, never counted as handled by it.
        const uint32_t n = clipboard.sequence_number();
        if (test.is_change(n)) capture_once(app, clock, cache, n);
    }
}

}  // namespace qf
