// SPDX-License-Identifier: MIT
// Notice cards: one-line notices in a small see-through window `hud-<n>` on
// the page hud.html, the text carried percent-encoded in the page address's
// fragment. A card shows at the bottom centre of the work area of the
// monitor under the pointer once its page has loaded, lets the pointer pass
// through, never takes the focus, and is destroyed 1.45 s after it shows; a
// new notice first destroys the card before it. Callers hand over finished
// (localized) text.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "core/app.h"
#include "platform/app_windows.h"

namespace qf {

inline constexpr std::string_view kHudPage = "hud.html";
inline constexpr std::string_view kHudTitle = "Quillfern message";
inline constexpr Size kHudSizeLogical{640, 76};
inline constexpr double kHudHalfWidthLogical = 320;
// The card's top edge lies this far above the work area's bottom edge.
inline constexpr double kHudRiseLogical = 172;
inline constexpr Clock::Duration kHudLifetimeMs{1450};
// The longest a card waits for its page before it shows.
inline constexpr std::chrono::milliseconds kHudLoadLimitMs{3000};

// The notice cards' record in the App (App::feature<NoticeCards>).
struct NoticeCards {
    // Cards shown so far; each card takes the next number.
    std::atomic<uint64_t> shown{0};
};

// "hud-<n>".
std::string hud_label(uint64_t n);

// The text for the page address's fragment: ASCII letters and digits as
// they are, every other byte of its UTF-8 form as "%" and two upper-case
// hexadecimal digits.
std::string hud_fragment(std::string_view text);

// The card's outer top-left corner on `monitor`, in physical pixels.
Point hud_position(const Monitor& monitor);

// The window a card is built from.
WindowSpec hud_window_spec(uint64_t n, std::string_view text);

// A notice that must be read, not only glimpsed, stays this long at least,
// and longer the longer its text is.
inline constexpr Clock::Duration kHudReadingBase{1500};
inline constexpr Clock::Duration kHudReadingPerChar{80};

// How long a card must stay for `text` to be read: kHudReadingBase plus
// kHudReadingPerChar for each character, never less than kHudLifetimeMs.
Clock::Duration hud_reading_time(std::string_view text);

// Shows one card and returns when it is gone (after `lifetime`, 1.45 s
// unless said). Builds fail with "[hud] <error>" on standard error; every
// other failure is skipped. Any thread but the main one.
void show_hud(const AppHandle& app, std::string text, Clock::Duration lifetime = kHudLifetimeMs);

// Runs show_hud with a copy of `text` on a thread of its own and returns at once.
void spawn_hud_notice(const AppHandle& app, std::string text, Clock::Duration lifetime = kHudLifetimeMs);

}  // namespace qf
