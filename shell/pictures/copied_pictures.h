// SPDX-License-Identifier: MIT
// How a copied picture reaches the clip store. The shell asks the host
// whether to keep it and whether to make it smaller (`picturePlan`), writes
// it as a PNG hand-off file `<pid>-<n>.png` in the `incoming` folder, tells
// the host where it lies (`copiedPicture`) and deletes the file once the host
// has answered: the picture itself never travels over the host link.
//
// Two roads lead here: the clipboard capture, which runs one plan per copied
// picture on a thread of its own, and the GNOME extension's picture hand-off
// (`take_gnome_picture`). A picture the shell itself put on the clipboard
// within kOwnPictureWriteQuietMs is not taken in again; that stamp is kept on
// the monotonic clock, so setting the wall clock back drops nothing.
//
// Failures are written to standard error with the tag "[pictures] "; the
// user sees none of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/rgba_picture.h"
#include "core/app.h"

namespace qf {

// How long after the shell's own picture write a copied picture is its own.
inline constexpr int64_t kOwnPictureWriteQuietMs = 1500;
// The longer side a picture is shrunk to when the host asks for it.
inline constexpr uint32_t kCompressedPictureSide = 1600;
// The value of OwnPictureWrites::last_ms before the shell's first picture write.
inline constexpr int64_t kNoOwnPictureWrite = std::numeric_limits<int64_t>::min();

// The copied pictures' record in the App (App::feature<OwnPictureWrites>).
struct OwnPictureWrites {
    // When the shell last began putting a picture on the clipboard, in
    // milliseconds of the monotonic clock (Clock::now), so a wall clock set
    // back cannot make the picture plan drop copies.
    std::atomic<int64_t> last_ms{kNoOwnPictureWrite};
    // Hand-off files made so far; each takes the next number.
    std::atomic<uint64_t> handoffs{0};
};

// The whole file when it is a regular file of at most `limit` bytes; nothing
// when it is larger, not a plain file, or changed size while read.
std::optional<std::string> read_file_up_to(const std::string& path, uint64_t limit);

// Notes that the shell is putting a picture on the clipboard now. Called
// first by every clipboard picture write, whether or not the write succeeds.
void stamp_own_picture_write(App& app);

// The largest GNOME hand-off file whose own PNG is kept (what the extension
// passes on, as the clipboard reads); a larger one is decoded from the file
// and stored encoded afresh.
inline constexpr uint64_t kMaxKeptHandOffBytes = uint64_t{40} << 20;

// Runs the plan on the calling thread (it blocks while the host answers).
// `source` may hold `source` (the program's name) and `origin` (its path).
// `png`, when given, is the PNG file of `picture`: unless the plan shrinks
// the picture, that file goes to the host with only the chunks of its
// picture (png_picture_chunks), as small as its maker made it and without
// encoding it again; otherwise, and when it is not a sound PNG of the
// picture's size, the picture is encoded. With `png`, `picture` may hold its
// size alone (no pixels, as a copied PNG comes): the file is then decoded
// only to shrink it (straight to the plan's size, as it decodes) or, when it
// cannot serve as it is, to encode it afresh.
void plan_copied_picture(const AppHandle& app, RgbaPicture picture, const Json& source, std::string png = {});

// Thread body for a picture the GNOME extension wrote to `path`: loads it,
// plans it with `source_text` as both its source and its origin, and deletes
// the file in every case.
void take_gnome_picture(const AppHandle& app, const std::string& path, const std::string& source_text);

}  // namespace qf
