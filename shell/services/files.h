// SPDX-License-Identifier: MIT
// Opening files and links outside the app. `shell_open` starts the desktop's
// default program for a path or a link, and `reveal_in_explorer` shows a
// file selected in the file manager. The two page commands are guarded:
// `open_url` lets through only web, mail and telephone links of a fixed
// shape, and `open_clip_file` only a path the host confirms to be one of the
// clip's files, so that a page (or anything that reaches it) can never make
// the shell start an arbitrary program or document. The tray's Help links go
// through `open_url` too.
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
inline constexpr std::string_view kNotAFileOfThisClipText = "Not a file of this clip";
inline constexpr std::string_view kMissingFileText = "missing";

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

// Shows the file or folder `path` selected in the file manager (the folder
// holding it opens instead when no file manager offers that); its failure
// text, or kOpeningNotAvailableText when the platform has no file opener.
// Any thread.
Result<void> reveal_in_explorer(const AppHandle& app, const std::string& path);

// Whether `path` is one of the lines of a file clip's `content`: lines end at
// each line feed (one carriage return before it goes too), each line is
// trimmed of Unicode white space, and the first line equal to `path` byte for
// byte counts. `path` itself is not trimmed and letter case counts.
bool clip_has_file_line(std::string_view content, std::string_view path);

// Opens (or with `reveal`, shows selected) a file of the clip `id`. Asks the
// host `content` first; refuses with kNotAFileOfThisClipText a path that is
// not one of the clip's lines (clip_has_file_line; a content that is not a
// text has none), is not absolute, or that the host's `clipHasFile` does not
// confirm as a file of a file clip, and answers kMissingFileText when the
// file system cannot give the path's attributes (links are followed; a
// folder passes). A host link failure answers its text. Blocks on the host:
// never call it from the main thread.
Result<void> open_clip_file(const AppHandle& app, const std::string& id, const std::string& path, bool reveal);

}  // namespace qf
