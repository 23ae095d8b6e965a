// SPDX-License-Identifier: MIT
// The copies the clipboard listener has read, on their way to the store.
// Storing one waits for the host, which can take most of a second while the
// app starts or the disk is busy; a listener that waited for it would find
// the copies made meanwhile already replaced by their successors, unread.
// So the listener reads and queues, and a thread of its own stores, in the
// order the copies were made. What waits is bounded: past kQueuedBytesLimit
// (or kQueuedCopiesLimit copies) the listener waits for the store to make
// room, as it did before there was a queue, but for kQueueFullWait at most:
// a store that takes nothing for that long waits for a host (one replaced,
// or bringing an older store up to date), and a listener held longer would
// lose the copies made meanwhile without a word. The copy is then dropped,
// logged, and the user told.
#pragma once

#include <atomic>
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
// Storing a copy takes well under a second (a 4K picture one at the most on
// a loaded machine): a queue full for longer waits for a host.
inline constexpr Clock::Duration kQueueFullWait{5'000};

class CaptureQueue {
public:
    struct Copy {
        CapturedContent content;
        std::optional<SourceApp> source;
    };

    // The full queue's wait runs on `clock`.
    explicit CaptureQueue(Clock& clock) : m_clock(clock) {}

    // Queues `copy`; waits while the queue is over its bounds and not empty,
    // for kQueueFullWait at most. False when the queue stayed full: the copy
    // was dropped, with a log line, and the caller tells the user
    // (tell_copies_not_saved). A closed queue takes nothing, and says true:
    // nobody listens any more.
    bool push(Copy copy);
    // The oldest copy; waits for one. None once the queue is closed and empty.
    std::optional<Copy> pop();
    // No more copies come: pop() answers none once the rest is taken.
    void close();

    // True for the first copy lost since copies were last saved (or ever):
    // the user is told once, not for every copy, whichever thread lost it.
    bool first_loss() { return !m_told.exchange(true); }
    // A copy was saved: the next loss is told again.
    void saved() { m_told.store(false); }

private:
    Clock& m_clock;
    std::atomic<bool> m_told{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Copy> m_copies;
    size_t m_bytes = 0;
    bool m_closed = false;
};

// While no host answers (one stopped and the link starts the next), the
// copy being stored is sent again after each pause, for at most
// kHostAwayLimit from the first failure: the copies after it wait in the
// queue, within its bounds. The whole replacing of a host (its grace, the
// pauses before each try) fits well inside the limit. A host that says it
// is bringing an older store up to date is not away: it answers once done
// (a call to it waits meanwhile), and the limit counts again from then.
inline constexpr Clock::Duration kHostAwayRetryPause{250};
inline constexpr Clock::Duration kHostAwayLimit{30'000};

// The storing thread's body: hands each queued copy to capture_clipboard,
// until the queue is closed and empty. A copy no host took in time, or once
// the link has given up, is dropped with a log line; the first such copy
// after copies were saved shows the kCopiesNotSavedNotice (unless the link
// gave up: it says so itself), long enough to be read.
void store_captures(const AppHandle& app, CaptureQueue& queue);

// Tells the user that copies are not being saved (kCopiesNotSavedNotice),
// long enough to be read, unless they were told since copies were last saved.
void tell_copies_not_saved(const AppHandle& app, CaptureQueue& queue);

}  // namespace qf
