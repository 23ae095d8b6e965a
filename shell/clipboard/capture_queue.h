// SPDX-License-Identifier: MIT
// The copies the clipboard listener has read, on their way to the store.
// Storing one waits for the host, which can take most of a second while the
// app starts or the disk is busy; a listener that waited for it would find
// the copies made meanwhile already replaced by their successors, unread.
// So the listener reads and queues, and a thread of its own stores, in the
// order the copies were made. What waits is bounded: past kQueuedBytesLimit
// (or kQueuedCopiesLimit copies) the listener waits for the store, as it did
// before there was a queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "clipboard/captured_content.h"
#include "clipboard/source_app.h"
#include "common/clock.h"
#include "core/app.h"

namespace qf {

inline constexpr size_t kQueuedBytesLimit = 64u << 20;
inline constexpr size_t kQueuedCopiesLimit = 256;

class CaptureQueue {
public:
    struct Copy {
        CapturedContent content;
        std::optional<SourceApp> source;
    };

    // Queues `copy`; waits while the queue is over its bounds and not empty.
    // A closed queue takes nothing.
    void push(Copy copy);
    // The oldest copy; waits for one. None once the queue is closed and empty.
    std::optional<Copy> pop();
    // No more copies come: pop() answers none once the rest is taken.
    void close();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Copy> m_copies;
    size_t m_bytes = 0;
    bool m_closed = false;
};

// While no host answers (one stopped and the link starts the next), the
// copy being stored is sent again after each pause, for at most
// kHostAwayLimit: the copies after it wait in the queue, within its bounds.
// The whole replacing of a host (its grace, the pauses before each try)
// fits well inside the limit.
inline constexpr Clock::Duration kHostAwayRetryPause{250};
inline constexpr Clock::Duration kHostAwayLimit{30'000};

// The storing thread's body: hands each queued copy to capture_clipboard,
// until the queue is closed and empty. A copy no host took in time, or once
// the link has given up, is dropped with a log line; the first such copy
// after copies were saved shows the kCopiesNotSavedNotice (unless the link
// gave up: it says so itself), long enough to be read.
void store_captures(const AppHandle& app, CaptureQueue& queue);

}  // namespace qf
