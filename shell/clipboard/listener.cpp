// SPDX-License-Identifier: MIT
#include "clipboard/listener.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "clipboard/capture.h"
#include "clipboard/capture_queue.h"
#include "clipboard/reading.h"
#include "clipboard/source_app.h"
#include "common/log.h"

namespace qf {
namespace {

// Change reports from the clipboard's own thread to the listener thread. It
// is shared, so a report that arrives after the listener has gone is harmless.
struct ChangeReports {
    explicit ChangeReports(Clock& clock) : clock(clock) {}

    struct Report {
        Clock::Instant at;  // when it came
        uint32_t sequence;  // the sequence number the change left
    };

    Clock& clock;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::deque<Report> waiting;  // not yet taken up, oldest first
    bool stopped = false;

    void post(uint32_t sequence) {
        std::lock_guard lock(mutex);
        waiting.push_back({clock.now(), sequence});
        wake.notify_one();
    }
    void stop() {
        std::lock_guard lock(mutex);
        stopped = true;
        wake.notify_one();
    }
};

// A copy read before its pause ended, and the sequence number it was read at.
struct EarlyRead {
    uint32_t sequence;
    CapturedContent content;
};

// Where a copy that has been read goes: to the store's queue, or straight
// to the store when there is none.
struct Capturer {
    SourceCache cache;
    CaptureQueue* queue = nullptr;
};

// Reports a copy that has been read, with the program in front now.
void capture_content(const AppHandle& app, Capturer& capturer, CapturedContent content) {
    std::optional<SourceApp> source;
    if (app->platform.foreground_app) source = foreground_app_info(*app->platform.foreground_app, capturer.cache);
    if (capturer.queue) capturer.queue->push({std::move(content), std::move(source)});
    else capture_clipboard(app, std::move(content), std::move(source));
}

// Reads and captures the copy that sequence number `seq` stands for.
void capture_once(const AppHandle& app, Clock& clock, Capturer& capturer, uint32_t seq) {
    Clipboard& clipboard = *app->platform.clipboard;
    ClipboardRead read = read_copy(clipboard);
    for (int attempt = 1; read.failure && attempt < kReadAttempts; ++attempt) {
        clock.sleep_for(kReadRetryMs);
        // A newer copy has replaced this one; it gets a capture of its own.
        if (clipboard.sequence_number() != seq) return;
        read = read_copy(clipboard);
    }
    if (read.failure) log_line("clipboard", "the copy could not be read: " + *read.failure);
    // A newer copy came before the read got its answer, so what was read may
    // be that one: it is reported anew and captured once, on its own.
    if (!read.failure && clipboard.sequence_number() != seq) return;
    capture_content(app, capturer, std::move(read.content));
}

void poll_for_changes(const AppHandle& app, Clock& clock, Capturer& capturer, const std::stop_token& stop) {
    Clipboard& clipboard = *app->platform.clipboard;
    ChangeTest test(clipboard.sequence_number());
    while (!stop.stop_requested()) {
        clock.sleep_for(kPollIntervalMs);
        if (stop.stop_requested()) return;
        const uint32_t n = clipboard.sequence_number();
        if (test.is_change(n)) capture_once(app, clock, capturer, n);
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

void clipboard_listener(AppHandle app, std::optional<uint32_t> counted_from, std::shared_ptr<CaptureQueue> queue) {
    run_clipboard_listener(app, std::stop_token{}, counted_from, queue.get());
    if (queue) queue->close();
}

void run_clipboard_listener(const AppHandle& app, std::stop_token stop, std::optional<uint32_t> counted_from,
                            CaptureQueue* queue) {
    if (!app->platform.clipboard) return;
    Clipboard& clipboard = *app->platform.clipboard;
    Clock& clock = app->platform.clock ? *app->platform.clock : system_clock();
    Capturer capturer;
    capturer.queue = queue;

    auto reports = std::make_shared<ChangeReports>(clock);
    if (auto failure = clipboard.watch([reports](uint32_t sequence) { reports->post(sequence); },
                                       [reports] { reports->stop(); })) {
        log_line("clipboard", watch_failure_line(*failure));
        poll_for_changes(app, clock, capturer, stop);
        return;
    }

    ChangeTest test(counted_from.value_or(clipboard.sequence_number()));
    // Copies made while the app started, before anyone took reports: the
    // newest of them is on the clipboard now and is captured.
    if (const uint32_t now = clipboard.sequence_number(); counted_from && test.would_change(now)) reports->post(now);
    while (!stop.stop_requested()) {
        Clock::Instant first;
        {
            std::unique_lock lock(reports->mutex);
            reports->wake.wait(lock, stop, [&] { return !reports->waiting.empty() || reports->stopped; });
            if (stop.stop_requested()) return;
            if (reports->waiting.empty()) {
                log_line("clipboard", "the clipboard listener stopped; checking every 250 ms from now on");
                lock.unlock();
                poll_for_changes(app, clock, capturer, stop);
                return;
            }
            first = reports->waiting.front().at;
        }
        // Every report within the delay of the first belongs to this change.
        // The delay counts from that report, not from when the thread gets to
        // it: a capture that ran meanwhile must not fold the next copy, made
        // more than the delay later, into the one after it.
        const Clock::Instant end = first + kCoalesceDelayMs;
        std::optional<EarlyRead> early;
        if (clock.now() < end) {
            // Read while the pause runs; a read begun at its end may come
            // after the next copy has replaced this one.
            const uint32_t n = clipboard.sequence_number();
            if (test.would_change(n)) {
                ClipboardRead read = read_copy(clipboard);
                // A read that failed is made again, with its retries, below;
                // one that may have met the next copy, too.
                if (!read.failure && clipboard.sequence_number() == n) early = EarlyRead{n, std::move(read.content)};
            }
            if (clock.now() < end) clock.sleep_until(end);
        }
        uint32_t at_end = 0;  // the sequence number the change left as the pause ended
        bool use_early = false;
        {
            std::lock_guard lock(reports->mutex);
            while (!reports->waiting.empty() && reports->waiting.front().at <= end) {
                at_end = reports->waiting.front().sequence;
                reports->waiting.pop_front();
            }
            // The early read is this change's copy. Reports that came after
            // the pause (the thread got here late) are the next change's.
            use_early = early && early->sequence == at_end;
            // Otherwise the copy is read now, and whatever it finds stands
            // for every change reported so far.
            if (!use_early) reports->waiting.clear();
        }
        if (use_early) {
            if (test.is_change(at_end)) capture_content(app, capturer, std::move(early->content));
            continue;
        }
        // Taken before the read: a change during the read is reported anew
        // and captured after this one, never counted as handled by it.
        const uint32_t n = clipboard.sequence_number();
        if (test.is_change(n)) capture_once(app, clock, capturer, n);
    }
}

}  // namespace qf
