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

void CaptureQueue::push(Copy copy) {
    const size_t bytes = size_of(copy.content);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        return m_closed || m_copies.empty() ||
               (m_bytes + bytes <= kQueuedBytesLimit && m_copies.size() < kQueuedCopiesLimit);
    });
    if (m_closed) return;
    m_bytes += bytes;
    m_copies.push_back(std::move(copy));
    m_changed.notify_all();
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

void store_captures(const AppHandle& app, CaptureQueue& queue) {
    Clock& clock = app->platform.clock ? *app->platform.clock : system_clock();
    bool told = false;  // the notice was shown since copies were last saved
    while (auto copy = queue.pop()) {
        const Clock::Instant give_up_at = clock.now() + kHostAwayLimit;
        for (;;) {
            // Sent again as it was: the content is kept until a host takes it.
            if (capture_clipboard(app, copy->content, copy->source) == CaptureOutcome::Done) {
                told = false;
                break;
            }
            const bool given_up = app->host && app->host->given_up();
            if (given_up || clock.now() >= give_up_at) {
                log_line("clipboard", "a copy was not saved: no host answered");
                if (!told && !given_up)
                    spawn_hud_notice(app, localize(kCopiesNotSavedNotice), hud_reading_time(localize(kCopiesNotSavedNotice)));
                told = true;
                break;
            }
            clock.sleep_for(kHostAwayRetryPause);
        }
    }
}

}  // namespace qf
