// SPDX-License-Identifier: MIT
// Screenshots saved as files become picture clips. The host keeps the switch
// (`screenshotCaptureEnabled`) and the folders (`screenshotFolders`) and says
// when either changes (`screenshotsChanged`); the shell watches the folders
// (FolderWatch), since the picture road is its own: each screenshot that
// arrives is decoded here and goes on as a copied picture does
// (plan_copied_picture), with no program, for a screenshot does not record
// the app it was taken in.
//
// Only screenshots are taken, not anything else in those folders: a PNG or
// JPEG file inside a folder named Screenshots or Screencasts, or named as
// screenshot tools name theirs. Each file is read up to kMaxScreenshotBytes,
// and at most kScreenshotsPerMinute are taken in any minute: a tool saving
// a burst, or a folder filled by a copy, does not flood the history.
//
// Failures are written to standard error with the tag "[screenshots] ".
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "core/app.h"

namespace qf {

inline constexpr uint64_t kMaxScreenshotBytes = uint64_t{40} << 20;
inline constexpr size_t kScreenshotsPerMinute = 30;
// A JPEG is decoded at most this large on its longer side.
inline constexpr uint32_t kMaxScreenshotSide = 8192;

// Whether the file at `path` is a screenshot to take, by its name and folder.
bool is_screenshot_file(const std::string& path);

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

// Thread body: watches for the folders' new files and takes each screenshot
// among them, within the rate bound. Runs for the rest of the run.
void watch_screenshots(const AppHandle& app);

}  // namespace qf
