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
#include "clipboard/refused_copy.h"
#include "clipboard/source_app.h"
#include "common/log.h"

namespace qf {

// Change reports from the clipboard's own thread to the listener thread. It
// is shared, so a report that arrives after the listener has gone is harmless.
struct ClipboardListener::Reports {
    explicit Reports(Clock& clock) : clock(clock) {}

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

namespace {

// A copy read before its pause ended, and the sequence number it was read at.
struct EarlyRead {
    uint32_t sequence;
    ClipboardRead read;
};

// Reports a copy that has been read, with the program in front now, to the
// store's queue. A copy of
// which nothing was kept because it was too large is told to the user here,
// where each change is captured once, however often it was read.
void capture_content(const AppHandle& app, SourceCache& cache, CaptureQueue& queue, ClipboardRead read) {
    CapturedContent content = std::move(read.content);
    if (read.refused && std::holds_alternative<CapturedContent::Nothing>(content.value)) {
        notify_refused_copy(app, *read.refused);
        return;
    }
    std::optional<SourceApp> source;
    if (app->platform.foreground_app) source = foreground_app_info(*app->platform.foreground_app, cache);
    // A queue full for long waits for a host: the copy is dropped, and the
    // user told rather than the listener held while more copies come.
    if (!queue.push({std::move(content), std::move(source)})) tell_copies_not_saved(app, queue);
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

ClipboardListener::ClipboardListener(AppHandle app, CaptureQueue& queue, std::optional<uint32_t> counted_from)
    : m_app(std::move(app)), m_clock(*m_app->platform.clock), m_queue(queue) {
    Clipboard& clipboard = *m_app->platform.clipboard;
    m_reports = std::make_shared<Reports>(m_clock);
    if (auto failure = clipboard.watch([reports = m_reports](uint32_t sequence) { reports->post(sequence); },
                                       [reports = m_reports] { reports->stop(); })) {
        log_line("clipboard", watch_failure_line(*failure));
        m_polling = true;
        m_test = ChangeTest(clipboard.sequence_number());
        return;
    }
    m_test = ChangeTest(counted_from.value_or(clipboard.sequence_number()));
    // Copies made while the app started, before anyone took reports: the
    // newest of them is on the clipboard now and is captured.
    if (const uint32_t now = clipboard.sequence_number(); counted_from && m_test.would_change(now)) m_reports->post(now);
}

ClipboardListener::~ClipboardListener() = default;

bool ClipboardListener::report_waiting() const {
    std::lock_guard lock(m_reports->mutex);
    return !m_reports->waiting.empty() || m_reports->stopped;
}

// Reads and captures the copy that sequence number `seq` stands for.
void ClipboardListener::capture_once(uint32_t seq) {
    Clipboard& clipboard = *m_app->platform.clipboard;
    ClipboardRead read = read_copy(clipboard);
    for (int attempt = 1; read.failure && attempt < kReadAttempts; ++attempt) {
        m_clock.sleep_for(kReadRetryMs);
        // A newer copy has replaced this one; it gets a capture of its own.
        if (clipboard.sequence_number() != seq) return;
        read = read_copy(clipboard);
    }
    if (read.failure) log_line("clipboard", "the copy could not be read: " + *read.failure);
    // A newer copy came before the read got its answer, so what was read may
    // be that one: it is reported anew and captured once, on its own.
    if (!read.failure && clipboard.sequence_number() != seq) return;
    capture_content(m_app, m_cache, m_queue, std::move(read));
}

void ClipboardListener::poll(const std::stop_token& stop) {
    if (stop.stop_requested()) return;
    m_clock.sleep_for(kPollIntervalMs);
    if (stop.stop_requested()) return;
    const uint32_t n = m_app->platform.clipboard->sequence_number();
    if (m_test.is_change(n)) capture_once(n);
}

bool ClipboardListener::handle_change(const std::stop_token& stop) {
    if (m_polling) return false;
    Clipboard& clipboard = *m_app->platform.clipboard;
    Clock::Instant first;
    {
        std::unique_lock lock(m_reports->mutex);
        m_reports->wake.wait(lock, stop, [&] { return !m_reports->waiting.empty() || m_reports->stopped; });
        if (stop.stop_requested()) return false;
        if (m_reports->waiting.empty()) {
            log_line("clipboard", "the clipboard listener stopped; checking every 250 ms from now on");
            lock.unlock();
            m_polling = true;
            m_test = ChangeTest(clipboard.sequence_number());
            return false;
        }
        first = m_reports->waiting.front().at;
    }
    // Every report within the delay of the first belongs to this change.
    // The delay counts from that report, not from when the thread gets to
    // it: a capture that ran meanwhile must not fold the next copy, made
    // more than the delay later, into the one after it.
    const Clock::Instant end = first + kCoalesceDelayMs;
    std::optional<EarlyRead> early;
    if (m_clock.now() < end) {
        // Read while the pause runs; a read begun at its end may come
        // after the next copy has replaced this one.
        const uint32_t n = clipboard.sequence_number();
        if (m_test.would_change(n)) {
            ClipboardRead read = read_copy(clipboard);
            // A read that failed is made again, with its retries, below;
            // one that may have met the next copy, too.
            if (!read.failure && clipboard.sequence_number() == n) early = EarlyRead{n, std::move(read)};
        }
        if (m_clock.now() < end) m_clock.sleep_until(end);
    }
    uint32_t at_end = 0;  // the sequence number the change left as the pause ended
    bool use_early = false;
    {
        std::lock_guard lock(m_reports->mutex);
        while (!m_reports->waiting.empty() && m_reports->waiting.front().at <= end) {
            at_end = m_reports->waiting.front().sequence;
            m_reports->waiting.pop_front();
        }
        // The early read is this change's copy. Reports that came after
        // the pause (the thread got here late) are the next change's.
        use_early = early && early->sequence == at_end;
        // Otherwise the copy is read now, and whatever it finds stands
        // for every change reported so far.
        if (!use_early) m_reports->waiting.clear();
    }
    if (use_early) {
        if (m_test.is_change(at_end)) capture_content(m_app, m_cache, m_queue, std::move(early->read));
        return true;
    }
    // Taken before the read: a change during the read is reported anew
    // and captured after this one, never counted as handled by it.
    const uint32_t n = clipboard.sequence_number();
    if (m_test.is_change(n)) capture_once(n);
    return true;
}

void ClipboardListener::run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        if (m_polling) {
            poll(stop);
        } else {
            handle_change(stop);
        }
    }
}

void clipboard_listener(AppHandle app, std::shared_ptr<CaptureQueue> queue, std::optional<uint32_t> counted_from) {
    run_clipboard_listener(app, std::stop_token{}, *queue, counted_from);
}

void run_clipboard_listener(const AppHandle& app, std::stop_token stop, CaptureQueue& queue,
                            std::optional<uint32_t> counted_from) {
    if (app->platform.clipboard) {
        ClipboardListener listener(app, queue, counted_from);
        listener.run(stop);
    }
    queue.close();
}

}  // namespace qf
