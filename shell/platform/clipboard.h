// SPDX-License-Identifier: MIT
// The system clipboard as the shell needs it: a change notification with a
// sequence number, the formats on offer, reads of text, file lists and
// pictures, and writes. What the shell decides about a copy (privacy, the
// order of reads, the coalescing of changes) lives in shell/clipboard/; a
// class behind this interface only performs the system calls.
//
// Every read is one self-contained exchange with the clipboard, so two reads
// in a row may see different copies. A read that cannot reach the clipboard
// in time fails with kHeldByAnotherParty; one whose data is larger than the
// platform takes in fails with a text that begins with kTooLarge; one that
// finds nothing of its kind fails with some other text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qf {

class Clipboard {
public:
    // The failure text of a read or write that could not get at the clipboard.
    static constexpr std::string_view kHeldByAnotherParty =
        "The native clipboard is not accessible due to being held by another party.";
    // How the failure text of a read refused for its size begins: a copy
    // larger than the platform reads is never taken in, whole or cut.
    static constexpr std::string_view kTooLarge = "the copy is too large";

    // What one read takes in at most, on every platform (and what the user
    // is told when a copy is refused). A text is kept with up to
    // kMaxTextUnits UTF-16 units, the texts the GNOME extension passes on,
    // so a copy is kept or refused alike in either session. File lists and
    // single formats (the privacy markers) may take up to kMaxListBytes, the
    // most UTF-8 such a text takes. A picture, PNG or bitmap, is read up to
    // kMaxPictureBytes, the pictures the GNOME extension passes on.
    static constexpr size_t kMaxTextUnits = 8'000'000;
    static constexpr size_t kMaxListBytes = 3 * kMaxTextUnits;
    static constexpr size_t kMaxPictureBytes = size_t{40} << 20;

    // Why change notification could not start; each has its own log line.
    enum class WatchFailure {
        NoWindowClass,   // the notification's window type was refused
        NoWindow,        // the window (or the connection behind it) could not be made
        ListenerRefused  // the system refused to report changes to it
    };

    // A picture as the clipboard holds it, still encoded.
    struct EncodedPicture {
        enum class Encoding { Png, Bitmap };
        Encoding encoding = Encoding::Png;
        std::string bytes;  // Bitmap: a bitmap file, or a bare header + pixels
    };

    // Formats asked of a text write that tell clipboard monitors to stay away.
    struct Exclusions {
        bool monitors = false;  // "ExcludeClipboardContentFromMonitorProcessing"
        bool cloud = false;     // "CanUploadToCloudClipboard" = 0
        bool history = false;   // "CanIncludeInClipboardHistory" = 0
    };

    virtual ~Clipboard() = default;

    // Starts reporting changes: `on_change` runs once for each change (on a
    // thread of the clipboard's own, so it must only queue work) with the
    // sequence number that change left, and `on_stopped` runs once if
    // reporting ends for good. Call at most once. Answers nothing on
    // success, or why reporting could not start.
    virtual std::optional<WatchFailure> watch(std::function<void(uint32_t sequence)> on_change,
                                              std::function<void()> on_stopped) = 0;

    // A number that changes with every change of the clipboard. It may wrap
    // and may be 0; callers compare it with the last one they saw.
    virtual uint32_t sequence_number() = 0;

    // The names of the formats on offer, as the platform spells them (the
    // registered privacy markers keep their names everywhere).
    virtual Result<std::vector<std::string>> formats() = 0;

    // The raw bytes of one format; fails when it is not on offer.
    virtual Result<std::string> read_data(std::string_view format) = 0;

    // The clipboard's text as UTF-8, cut at the first NUL (possibly empty);
    // fails when no text is on offer.
    virtual Result<std::string> read_text() = 0;

    // The copied files' paths in the order the copy lists them, at least one;
    // fails when no file list is on offer or any entry is not a local file.
    virtual Result<std::vector<std::string>> read_files() = 0;

    // The picture on offer: PNG when it is offered (even if it later fails to
    // decode: a bitmap is then not tried), else a bitmap; fails when neither is.
    virtual Result<EncodedPicture> read_picture() = 0;

    // Empties the clipboard and puts `text` on it, with the markers asked for.
    virtual Result<void> write_text(std::string_view text, Exclusions exclusions) = 0;
    // Empties the clipboard and puts a picture on it as PNG bytes and as a
    // bitmap (a bare BITMAPV5 header + pixels).
    virtual Result<void> write_picture(std::string png, std::string bitmap) = 0;
    // Empties the clipboard and puts a list of files (absolute paths) on it.
    virtual Result<void> write_files(const std::vector<std::string>& paths) = 0;
    // Empties the clipboard.
    virtual Result<void> clear() = 0;

    // How many times another program has been handed the data this app put
    // on the clipboard (lists of formats not counted): it moves once the
    // application in front has read what a paste of ours offered it.
    virtual uint64_t reads_served() = 0;
};

}  // namespace qf
