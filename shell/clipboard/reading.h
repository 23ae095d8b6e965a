// SPDX-License-Identifier: MIT
// Reading a copy: deciding what one clipboard change holds (a private copy, a
// file list, a text, a picture or nothing) and taking it out as a
// CapturedContent. Runs on the listener thread, once per change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "clipboard/captured_content.h"
#include "platform/clipboard.h"

namespace qf {

// The formats whose mere presence marks a copy private.
inline constexpr std::string_view kExcludeFromMonitorFormat = "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr std::string_view kViewerIgnoreFormat = "Clipboard Viewer Ignore";
// Formats that mark a copy private when their data is a 4-byte 0.
inline constexpr std::string_view kHistoryFormat = "CanIncludeInClipboardHistory";
inline constexpr std::string_view kCloudFormat = "CanUploadToCloudClipboard";
// Linux password managers offer this with the value "secret".
inline constexpr std::string_view kPasswordHintFormat = "x-kde-passwordManagerHint";
inline constexpr std::string_view kPasswordHintSecret = "secret";

enum class Privacy {
    Public,
    Private,
    // The markers could not be checked because the clipboard did not answer
    // in time; such a copy must not be read in clear.
    Undecided
};

// Checks the privacy markers; reads no content.
Privacy clipboard_privacy(Clipboard& clipboard);

// True when the copy is private, or its privacy cannot be decided.
bool clipboard_is_private(Clipboard& clipboard);

// One read, in this order: private, files, text (a bare http(s) link is held
// back in case a picture comes with it), picture, the held link, nothing.
// Never fails: whatever cannot be read counts as not being of that kind.
CapturedContent read_clipboard_content(Clipboard& clipboard);

// The same read, telling whether it fell short: `failure` is set when a read
// could not get at the clipboard (its owner did not answer in time), so the
// content may be less than the copy holds (Nothing, or Private when the
// privacy markers could not be checked). The listener reads again then.
//
// `refused` names the first part of the copy refused for its size (beyond
// what the clipboard layer takes in, or a picture of more pixels than the
// decoder takes); the user is told when nothing else of the copy is kept.
enum class RefusedCopy { Text, Files, PictureBytes, PicturePixels };
struct ClipboardRead {
    CapturedContent content;
    std::optional<std::string> failure;
    std::optional<RefusedCopy> refused;
};
ClipboardRead read_copy(Clipboard& clipboard);

}  // namespace qf
