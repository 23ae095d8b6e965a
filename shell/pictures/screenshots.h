// SPDX-License-Identifier: MIT
// Screenshots saved as files become picture clips. The host keeps the switch
// (`screenshotCaptureEnabled`) and the folders (`screenshotFolders`) and says
// when either changes (`screenshotsChanged`); the shell watches the folders
// (FolderWatch), since the picture road is its own: each screenshot that
// arrives is decoded here and goes on as a copied picture does
// (plan_copied_picture), with no program, for a screenshot does not record
// the app it was taken in.
//
// Screen recordings saved there become file clips, as if the user had copied
// the file in a file manager (`copied` with its one path); a recording is
// taken once it is closed after writing, and its bytes are never read.
//
// Only screenshots and recordings are taken, not anything else in those
// folders: a PNG or JPEG file (a video file for a recording) inside a folder
// named Screenshots or Screencasts, or named as screenshot and screen
// recording tools name theirs. Each picture is read up to
// kMaxScreenshotBytes, and at most kScreenshotsPerMinute screenshots and
// recordings together are taken in any minute: a tool saving a burst, or a
// folder filled by a copy, does not flood the history.
//
// Failures are written to standard error with the tag "[screenshots] ".
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/app.h"

namespace qf {

inline constexpr uint64_t kMaxScreenshotBytes = uint64_t{40} << 20;
inline constexpr size_t kScreenshotsPerMinute = 30;
// A JPEG is decoded at most this large on its longer side.
inline constexpr uint32_t kMaxScreenshotSide = 8192;

// Whether the file at `path` is a screenshot to take, by its name and folder.
bool is_screenshot_file(const std::string& path);

// Whether the file at `path` is a screen recording to take, by its name and
// folder.
bool is_screen_recording_file(const std::string& path);

// The rate bound: at most kScreenshotsPerMinute in any 60 s.
class ScreenshotPace {
public:
    // Whether one more may be taken at `now_ms` (counted when it may).
    bool allow(int64_t now_ms);

private:
    std::deque<int64_t> m_taken;
};

// Asks the host for the switch and the folders, and watches the folders
// (none while the switch is off). Not on the host reader's thread.
void refresh_screenshot_folders(const AppHandle& app);

// Reads and decodes one screenshot file and plans it as a copied picture.
void take_screenshot(const AppHandle& app, const std::string& path);

// Hands one recording to the host as a copied file, with no program; its
// file clip gets no thumbnail, which would read the video.
void take_screen_recording(const AppHandle& app, const std::string& path);

// One round of the watch: takes each screenshot and recording among the
// files that arrived, within the rate bound, and leaves every other file.
void take_arrived_files(const AppHandle& app, const std::vector<std::string>& paths, ScreenshotPace& pace);

// Thread body: watches for the folders' new files and takes each screenshot
// and recording among them, within the rate bound. Runs for the rest of the run.
void watch_screenshots(const AppHandle& app);

}  // namespace qf
