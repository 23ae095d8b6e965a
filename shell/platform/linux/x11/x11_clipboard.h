// SPDX-License-Identifier: MIT
// The clipboard on X11: the CLIPBOARD selection.
//
// - Changes: a connection of its own, with a thread that waits for XFixes
//   selection-owner notifications; a counter bumped on each one stands in
//   for the sequence number. Asking for it sends a mark through the server
//   to that thread and waits for it, so the number answered has caught up
//   with every change made before.
// - Reads: a second connection, used by one caller at a time, converts the
//   selection into a property of a hidden window (TARGETS, UTF-8 text,
//   `text/uri-list` and the GNOME copied-files form, `image/png`, bitmaps,
//   any named target), with INCR transfers for large data. An owner that does
//   not answer within kReplyTimeoutMs (or stalls an INCR transfer) reads as
//   "held by another party". Each read takes in at most its kind's cap
//   (below), whether the owner answers at once or in INCR chunks: a copy past
//   it is refused (kTooLarge) as soon as the cap is passed, and never read
//   whole. The rest of such a transfer runs to its end with its chunks
//   deleted unread, so its owner is free to serve the copy elsewhere; a
//   transfer given up (stalled, or not ended in time) takes the hidden window
//   with it, so none of its late chunks can land in a later read. The
//   owner's list of targets is asked once per copy: while notifications
//   come, it is kept until the clipboard changes.
// - Writes own the selection from a third connection with a thread of its
//   own, so reading our own copy never waits on ourselves. Large data goes
//   out in INCR chunks; a transfer whose requestor stops asking for the next
//   chunk is dropped after the transfer expiry. Every write replaces what was
//   offered before, under a server time that TIMESTAMP answers. A write not
//   taken up within kReplyTimeoutMs is withdrawn, so a write reported failed
//   never takes effect later. Clearing owns the selection with nothing on
//   offer.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/clipboard.h"

namespace qf {

class X11Clipboard final : public Clipboard {
public:
    // How long an owner may take to answer one request (or one INCR chunk).
    static constexpr std::chrono::milliseconds kReplyTimeoutMs{1000};
    // How long a requestor of ours may leave an INCR chunk unread before the
    // transfer is dropped: generous beside our own reader's kReplyTimeoutMs.
    static constexpr std::chrono::milliseconds kTransferExpiryMs{5000};

    // What one read takes in: the interface's caps. A text's data is read up
    // to three bytes a unit, the most UTF-8 such a text takes. (A PNG of
    // kMaxPictureBytes may still claim up to kMaxPicturePixels, the
    // decoder's own bound.)
    static constexpr size_t kMaxTextBytes = kMaxListBytes;
    // The list of formats (and the owner's TIMESTAMP): 16,384 targets.
    static constexpr size_t kMaxTargetsBytes = 64 * 1024;

    // `display`: the X display to use; empty means $DISPLAY. Connections are
    // opened when first needed. `transfer_expiry`: see kTransferExpiryMs.
    explicit X11Clipboard(std::string display = {}, std::chrono::milliseconds transfer_expiry = kTransferExpiryMs);
    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    // Starts counting changes now, before anyone takes reports of them
    // (the app, at its start: its listener comes later). Answers the
    // sequence number counting starts from, or nothing when changes cannot
    // be watched. A later watch() hands reports over to its callbacks.
    std::optional<uint32_t> watch_from_now();
    std::optional<WatchFailure> watch(std::function<void(uint32_t)> on_change,
                                      std::function<void()> on_stopped) override;
    // While watching, answers only once the changes made before the call are
    // counted (one round trip through the X server).
    uint32_t sequence_number() override;
    Result<std::vector<std::string>> formats() override;
    Result<std::string> read_data(std::string_view format) override;
    Result<std::string> read_text() override;
    Result<std::vector<std::string>> read_files() override;
    Result<EncodedPicture> read_picture() override;
    Result<void> write_text(std::string_view text, Exclusions exclusions) override;
    Result<void> write_picture(std::string png, std::string bitmap) override;
    Result<void> write_files(const std::vector<std::string>& paths) override;
    Result<void> clear() override;
    // Answers to requests for our data from windows other than our own
    // reader's, counted once the server has passed each on.
    uint64_t reads_served() override;

    // Ends change reports on purpose, as the app quits: from the return on,
    // neither `on_change` nor `on_stopped` runs, so whatever the app's end
    // takes away next (the display, its connections) is not taken for a
    // failure. Does nothing when not watching; safe to call again.
    void stop_watching();

    // INCR transfers of our own copy under way now (for tests).
    size_t transfers_under_way() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m;
};

}  // namespace qf
