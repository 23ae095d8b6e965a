// SPDX-License-Identifier: MIT
// Opening files and links outside the app. `shell_open` starts the desktop's
// default program for a path or a link; `open_url` lets through only web,
// mail and telephone links of a fixed shape, so that a page (or anything that
// reaches it) can never make the shell start an arbitrary program or document.
// The tray's Help links go through `open_url` too.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "core/app.h"

namespace qf {

// The maker's mail address that a mail link may carry a subject (or any
// other query) to.
inline constexpr const char* kFeedbackAddress = "support@quillfernapp.com";

inline constexpr std::string_view kOnlyWebMailCallsText = "Only web pages, mail and calls open";
inline constexpr std::string_view kOpeningNotAvailableText = "Opening files and links is not available";

// True when every byte is an ASCII letter or digit or one of . _ % + - @
// (an empty text too).
bool is_plain_mail_address(std::string_view address);

// Whether `open_url` lets `url` through: no white space or control character
// anywhere, and one of "https://…" or "http://…" with something after the
// scheme, "mailto:" with one plain address (one "@", something before it, a
// full stop after it; a query only to kFeedbackAddress), or "tel:" with 7 to
// 16 digits, the first of which may be a "+". Schemes are lower case only.
bool url_may_open(std::string_view url);

// Hands `target` (a path or a link) to the desktop's default program through
// the platform's file opener; its failure text, or kOpeningNotAvailableText
// when the platform has none. Any thread.
Result<void> shell_open(const AppHandle& app, const std::string& target);

// `shell_open` for a link that `url_may_open` lets through; anything else
// fails with kOnlyWebMailCallsText and opens nothing.
Result<void> open_url(const AppHandle& app, const std::string& url);

}  // namespace qf
