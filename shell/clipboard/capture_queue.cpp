// SPDX-License-Identifier: MIT
#include "clipboard/capture_queue.h"

#include <utility>
#include <variant>

#include "clipboard/capture.h"
#include "common/log.h"
#include "core/l10n.h"
#include "windows/hud.h"

namespace qf {
namespace {

size_t size_of(const CapturedContent& content) {
    if (const auto* text = std::get_if<CapturedContent::Text>(&content.value)) return text->text.size();
    if (const auto* picture = std::get_if<CapturedContent::Picture>(&content.value)) return picture->pixels.rgba.size() + picture->png.size();
    if (const auto* files = std::get_if<CapturedContent::Files>(&content.value)) {
        size_t bytes = 0;
        for (const auto& path : files->paths) bytes += path.size();
        return bytes;
    }
    return 0;
}

}  // namespace

bool CaptureQueue::push(Copy copy) {
    const size_t bytes = size_of(copy.content);
    std::unique_lock lock(m_mutex);
    const bool room = m_clock.wait_until(m_changed, lock, m_clock.now() + kQueueFullWait, [&] {
        return m_closed || m_copies.empty() ||
               (m_bytes + bytes <= kQueuedBytesLimit && m_copies.size() < kQueuedCopiesLimit);
    });
    if (m_closed) return true;
    if (!room) {
        const size_t waiting = m_copies.size();
        lock.unlock();
        log_line("clipboard", "a copy was not saved: " + std::to_string(waiting) +
                                  " copies already wait for the host, and it took none of them for " +
                                  std::to_string(kQueueFullWait.count()) + " ms");
        return false;
    }
    m_bytes += bytes;
    m_copies.push_back(std::move(copy));
    m_changed.notify_all();
    return true;
}

std::optional<CaptureQueue::Copy> CaptureQueue::pop() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_closed || !m_copies.empty(); });
    if (m_copies.empty()) return std::nullopt;
    Copy copy = std::move(m_copies.front());
    m_copies.pop_front();
    m_bytes -= size_of(copy.content);
    m_changed.notify_all();
    return copy;
}

void CaptureQueue::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

void tell_copies_not_saved(const AppHandle& app, CaptureQueue& queue) {
    if (!queue.first_loss()) return;
    const std::string notice = localize(kCopiesNotSavedNotice);
    spawn_hud_notice(app, notice, hud_reading_time(notice));
}

void store_captures(const AppHandle& app, CaptureQueue& queue) {
    Clock& clock = *app->platform.clock;
    while (auto copy = queue.pop()) {
        std::optional<Clock::Instant> away_since;  // the first failure in a row
        for (;;) {
            // Sent again as it was: the content is kept until a host takes it.
            // A picture is not: it goes to a thread of its own at once, so it
            // is handed over rather than copied (a bitmap's pixels are
            // hundreds of MiB at most).
            const bool picture = std::holds_alternative<CapturedContent::Picture>(copy->content.value);
            const CaptureOutcome outcome = picture ? capture_clipboard(app, std::move(copy->content), copy->source)
                                                   : capture_clipboard(app, copy->content, copy->source);
            if (outcome == CaptureOutcome::Done) {
                queue.saved();
                break;
            }
            const bool given_up = app->host && app->host->given_up();
            const Clock::Instant now = clock.now();
            // A host at work on its store will answer: it is not away.
            if (!away_since || (app->host && app->host->updating_store())) away_since = now;
            if (given_up || now - *away_since >= kHostAwayLimit) {
                log_line("clipboard", "a copy was not saved: no host answered");
                // The link that gave up says so itself.
                if (given_up) {
                    (void)queue.first_loss();
                } else {
                    tell_copies_not_saved(app, queue);
                }
                break;
            }
            clock.sleep_for(kHostAwayRetryPause);
        }
    }
}

}  // namespace qf
