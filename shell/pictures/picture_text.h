// SPDX-License-Identifier: MIT
// The picture-text worker: one long-lived thread that reads the text of
// picture clips in the background, one picture at a time, and gives each
// picture's text to the host (`pictureText`), so that the host holds the
// text of every picture clip and its search finds pictures by their words.
// The host decides which pictures wait (`picturesToRead`); the worker asks,
// recognises (pictures/ocr.h) and reports. With nothing to do it sleeps
// until the host announces new pictures (`picturesAdded`, which the host
// reader turns into `pictures_waiting`).
//
// It starts 20 s after set-up starts it, pauses 150 ms after each picture,
// runs in the system's idle class, and ends for the rest of the run when
// there is no recogniser for the user's languages.
//
// Each id it takes goes into a tried set, kept for this run only, and is
// never taken again. When the host lists a tried id first (its
// `pictureText` failed, or the id is no picture id), the worker asks for
// more ids and takes the first untried one, so one picture the host keeps
// listing does not stop the reading of every later picture.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/app.h"
#include "pictures/picture_text_state.h"

namespace qf {

inline constexpr std::chrono::milliseconds kPictureTextStartDelay{20'000};
inline constexpr std::chrono::milliseconds kPictureTextPause{150};
// The most ids asked for when the first one listed was tried before.
inline constexpr size_t kMaxPicturesAskedAtOnce = 1000;
// Test-only: milliseconds that replace kPictureTextStartDelay, so tests of
// the whole app need not wait 20 s. Not a user setting.
inline constexpr std::string_view kPictureTextDelayTestVariable = "QUILLFERN_TEST_ONLY_PICTURE_TEXT_DELAY_MS";

// The host reader's part (`picturesAdded`): sets the flag and wakes the worker.
void wake_picture_text(App& app);

// Waits until the flag is set, then clears it. False when the flag's lock
// cannot be taken: the worker then ends.
bool take_pictures_waiting(PicturesWaiting& flag);

// The next picture to read: the first id the host lists that is not in
// `tried`, or nothing when the host lists none (or fails).
std::optional<std::string> next_picture_to_read(HostCaller& host, const std::set<std::string>& tried);

// Sleeps the start delay.
void wait_to_read_picture_text(const App& app);

// One round of the worker: reads and reports every picture the host lists
// as waiting, pausing after each, and adds their ids to `tried`. False when
// there is no recogniser: the worker then ends.
bool read_waiting_pictures(const AppHandle& app, std::set<std::string>& tried);

// The thread's body: the start delay, then a round each time the flag is
// set; returns only when there is no recogniser or the flag's lock fails.
// Uses app.platform.clock for its delays.
void read_picture_text(const AppHandle& app);

}  // namespace qf
