// SPDX-License-Identifier: MIT
// The clipboard change listener: one long-lived thread that turns each
// change of the clipboard into exactly one capture. Changes are reported by
// the clipboard layer; the thread waits until 40 ms after a report, folds
// every report that came meanwhile into it, and captures only when the
// sequence number says the clipboard really changed. When change reports
// cannot start or stop coming, it checks the sequence number every 250 ms
// instead. A read that could not get at the clipboard is tried again while
// its copy is still the newest, and logged when it finally fails.
//
// The copy is read as soon as it is reported, during the pause, and that
// read is the one captured when no other change came before the pause ended
// (the sequence number says so); otherwise the copy is read again then. So
// a copy replaced soon after its pause, when the read at the pause's end
// would come too late (a slow owner, a busy display server, a thread woken
// late), is still captured with its own content. A read after which the
// sequence number has moved may have met the next copy: it is left to that
// copy's own capture, so no copy is captured twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "clipboard/source_app.h"
#include "core/app.h"

namespace qf {

inline constexpr std::chrono::milliseconds kCoalesceDelayMs{40};
inline constexpr std::chrono::milliseconds kPollIntervalMs{250};
// Reads of one copy, the first included, and the pause before each retry.
inline constexpr int kReadAttempts = 3;
inline constexpr std::chrono::milliseconds kReadRetryMs{50};

// The change test over the clipboard's sequence number: a number other than
// the last one is a change; a 0 counts once after a non-zero number and never
// twice in a row.
class ChangeTest {
public:
    explicit ChangeTest(uint32_t current) : m_last(current), m_last_non_zero(current != 0) {}

    // Answers whether `n` is a change, taking nothing.
    bool would_change(uint32_t n) const { return n != 0 ? !(m_last_non_zero && n == m_last) : m_last_non_zero; }

    // Answers whether `n` is a change, and takes it as the last one if so.
    bool is_change(uint32_t n) {
        const bool change = would_change(n);
        if (change) {
            m_last = n;
            m_last_non_zero = n != 0;
        }
        return change;
    }

private:
    uint32_t m_last;
    bool m_last_non_zero;
};

// The listener's work, one round at a time: the thread body runs its rounds
// until it is stopped; tests step them on the fake clock. Needs
// app->platform.clipboard; the clock defaults to the system clock.
class CaptureQueue;  // clipboard/capture_queue.h

class ClipboardListener {
public:
    // Starts taking change reports; when they cannot start, logs why and
    // polls instead. `counted_from`: the sequence number the clipboard
    // counted changes from before the listener came (see Clipboard::watch); a
    // change since is captured at once, as a report. Each copy read goes to
    // `queue`, whose own thread stores it (store_captures).
    ClipboardListener(AppHandle app, CaptureQueue& queue, std::optional<uint32_t> counted_from = std::nullopt);
    ~ClipboardListener();
    ClipboardListener(const ClipboardListener&) = delete;
    ClipboardListener& operator=(const ClipboardListener&) = delete;

    // Whether it polls (reports could not start, or have ended).
    bool polling() const { return m_polling; }
    // Whether a change report, or the end of the reports, waits to be handled.
    bool report_waiting() const;

    // Waits for the next change report and handles it: the pause after it,
    // the reports folded into it, the capture. When the reports end instead,
    // logs so and polls from then on. False when it did not handle a change
    // (the reports ended, it polls, or `stop` was requested).
    bool handle_change(const std::stop_token& stop = {});

    // One round of polling: sleeps kPollIntervalMs, then captures the copy
    // if the sequence number moved. Nothing when `stop` is requested.
    void poll(const std::stop_token& stop = {});

    // Runs rounds until `stop` is requested.
    void run(const std::stop_token& stop);

private:
    struct Reports;

    void capture_once(uint32_t seq);

    AppHandle m_app;
    Clock& m_clock;
    CaptureQueue& m_queue;
    SourceCache m_cache;
    std::shared_ptr<Reports> m_reports;
    ChangeTest m_test{0};
    bool m_polling = false;
};

// The thread body started by set-up; never returns. Each copy read goes to
// `queue`, closed should the listener end.
void clipboard_listener(AppHandle app, std::shared_ptr<CaptureQueue> queue,
                        std::optional<uint32_t> counted_from = std::nullopt);

// The same body, ending when `stop` is requested; then it closes `queue`.
void run_clipboard_listener(const AppHandle& app, std::stop_token stop, CaptureQueue& queue,
                            std::optional<uint32_t> counted_from = std::nullopt);

}  // namespace qf
