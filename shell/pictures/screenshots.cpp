// SPDX-License-Identifier: MIT
#include "pictures/screenshots.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

#include "common/log.h"
#include "common/picture_codec.h"
#include "common/utf8.h"
#include "pictures/copied_pictures.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

// Turns files that arrive in watched folders into clips. refresh_screenshot_folders tells the
// shared FolderWatch which folders to watch, while the loop in watch_screenshots waits on the same
// object and passes the arrived paths to take_arrived_files. There a path is sorted by name and
// folder, then has to pass the rate bound. A screenshot is decoded here and planned as a copied
// picture; a recording goes to the host as a path. A failure with one file is logged and the loop
// goes on.
constexpr std::string_view kTag = "screenshots";
constexpr int64_t kPaceWindowMs = 60'000;
// The watch waits this long at a time; nothing is due between arrivals.
constexpr std::chrono::milliseconds kWatchWait{60'000};

std::string lower(std::string text) {
    // tolower is undefined for a negative char, which a byte of a non-ASCII name can be, hence the
    // unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool is_true(const Json& record, const char* key) {
    if (!record.is_object()) return false;
    auto it = record.find(key);
    // Only the boolean true counts: a missing key, the number 1 or the text "true" reads as off.
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

int64_t monotonic_ms(const App& app) {
    const Clock& clock = *app.platform.clock;
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

bool one_of(const std::string& extension, std::initializer_list<std::string_view> extensions) {
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// In a folder named for screen captures, or named by a capture tool: GNOME,
// KDE, Xfce and macOS-style names.
bool in_capture_folder_or_named(const fs::path& file, const std::string& name) {
    // Just the direct parent is looked at: "Screenshots/a.png" counts, while
    // "Screenshots/2026/a.png" needs a telling name. `name` must come in lower case already, like
    // the starts below.
    const std::string folder = lower(file.parent_path().filename().string());
    if (folder == "screenshots" || folder == "screencasts") return true;
    for (const char* start : {"screenshot", "screen shot", "screencast", "screen recording"}) {
        if (name.starts_with(start)) return true;
    }
    return false;
}

bool is_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// OBS names a recording by its start alone: "2026-12-15 20-01-19.mkv".
bool is_obs_name(const std::string& stem) {
    // The length is tested first, so the fixed positions exist. The shape is checked but not the
    // ranges: "2026-99-99 99-99-99" passes.
    if (stem.size() != 19 || stem[4] != '-' || stem[7] != '-' || stem[10] != ' ' || stem[13] != '-' || stem[16] != '-')
        return false;
    const std::string_view s(stem);
    return is_digits(s.substr(0, 4)) && is_digits(s.substr(5, 2)) && is_digits(s.substr(8, 2)) &&
           is_digits(s.substr(11, 2)) && is_digits(s.substr(14, 2)) && is_digits(s.substr(17, 2));
}

}  // namespace

bool is_screenshot_file(const std::string& path) {
    const fs::path file(path);
    const std::string name = lower(file.filename().string());
    if (name.empty() || name[0] == '.') return false;  // a tool's file still being written
    if (!one_of(lower(file.extension().string()), {".png", ".jpg", ".jpeg"})) return false;
    return in_capture_folder_or_named(file, name) || name.find("_scrot") != std::string::npos;
}

bool is_screen_recording_file(const std::string& path) {
    const fs::path file(path);
    const std::string name = lower(file.filename().string());
    if (name.empty() || name[0] == '.') return false;
    if (!one_of(lower(file.extension().string()), {".webm", ".mp4", ".mkv", ".mov", ".ogv"})) return false;
    if (in_capture_folder_or_named(file, name)) return true;
    // SimpleScreenRecorder, Kooha and OBS.
    for (const char* start : {"simplescreenrecorder-", "kooha-"}) {
        if (name.starts_with(start)) return true;
    }
    return is_obs_name(file.stem().string());
}

// A sliding window: m_taken holds the times of the files let through, oldest first, so expired
// ones leave from the front. With 30 taken between 0 and 29,000 ms, a call at 59,999 is refused;
// at 60,000 the entry from 0 is dropped and the call passes. A refusal is not recorded, so it does
// not lengthen the wait. Times must not go backwards between calls.
bool ScreenshotPace::allow(int64_t now_ms) {
    while (!m_taken.empty() && now_ms - m_taken.front() >= kPaceWindowMs) m_taken.pop_front();
    if (m_taken.size() >= kScreenshotsPerMinute) return false;
    m_taken.push_back(now_ms);
    return true;
}

void refresh_screenshot_folders(const AppHandle& app) {
    FolderWatch* watch = app->platform.folder_watch;
    if (!watch || !app->host) return;
    auto settings = app->host->call("settings", Json::object());
    // Returning before watch() keeps a failed call from being taken for an empty folder list.
    if (!settings) {
        log_line(kTag, settings.error());
        return;
    }
    // Stays empty while the switch is off; watch() is still called with it, which is how watching
    // ends.
    std::vector<std::string> folders;
    if (is_true(settings.value(), "screenshotCaptureEnabled")) {
        auto answer = app->host->call("screenshotFolders", Json::object());
        if (!answer) {
            log_line(kTag, answer.error());
            return;
        }
        const Json listed = answer.value().is_object() ? answer.value().value("folders", Json::array()) : Json::array();
        for (const Json& folder : listed) {
            if (folder.is_string()) folders.push_back(folder.get<std::string>());
        }
    }
    for (const auto& folder : watch->watch(folders)) log_line(kTag, "cannot watch the folder " + folder);
}

void take_screenshot(const AppHandle& app, const std::string& path) {
    const std::string extension = lower(fs::path(path).extension().string());
    // A PNG is decoded from its own bytes, which go on together with the pixels. Another format is
    // decoded by the thumbnailer, and `png` stays empty.
    std::optional<RgbaPicture> picture;
    std::string png;
    if (extension == ".png") {
        auto bytes = read_file_up_to(path, kMaxScreenshotBytes);
        if (!bytes) {
            log_line(kTag, path + " was left out: it cannot be read or is larger than 40 MB");
            return;
        }
        auto decoded = decode_png(*bytes);
        if (!decoded) {
            log_line(kTag, path + " was left out: " + decoded.error());
            return;
        }
        picture = std::move(decoded.value());
        png = std::move(*bytes);
    } else {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        // The thumbnailer gets a path and no byte limit, so the size is checked before it runs.
        if (ec || size > kMaxScreenshotBytes || !app->platform.thumbnailer) {
            log_line(kTag, path + " was left out: it cannot be read or is larger than 40 MB");
            return;
        }
        picture = app->platform.thumbnailer->thumbnail(path, kMaxScreenshotSide);
        if (!picture) {
            log_line(kTag, path + " was left out: it is no readable picture");
            return;
        }
    }
    plan_copied_picture(app, std::move(*picture), Json::object(), std::move(png));
}

void take_screen_recording(const AppHandle& app, const std::string& path) {
    if (!app->host) {
        log_line(kTag, "The host process is not running");
        return;
    }
    // The host keeps paths as UTF-8 text; another name would be stored changed.
    if (!is_valid_utf8(path)) {
        log_line(kTag, "a recording was left out: its path is not UTF-8");
        return;
    }
    std::error_code ec;
    // symlink_status does not follow links, so a link to a video is left out too. ec needs no look
    // of its own: after an error the type is not a regular file.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) {
        log_line(kTag, path + " was left out: it is no longer a file");
        return;
    }
    // The record of a copied file list of one file, with no program.
    auto reply = app->host->call("copied", Json{{"files", Json::array({path})}, {"text", path}});
    if (!reply) log_line(kTag, reply.error());
}

void take_arrived_files(const AppHandle& app, const std::vector<std::string>& paths, ScreenshotPace& pace) {
    for (const auto& path : paths) {
        const bool screenshot = is_screenshot_file(path);
        if (!screenshot && !is_screen_recording_file(path)) continue;
        // Asked after the name tests, so other files use up no place. A place stays spent even if
        // the file then proves unreadable.
        if (!pace.allow(monotonic_ms(*app))) {
            log_line(kTag, path + " was left out: more than 30 screenshots and recordings came in a minute");
            continue;
        }
        if (screenshot) {
            take_screenshot(app, path);
        } else {
            take_screen_recording(app, path);
        }
    }
}

void watch_screenshots(const AppHandle& app) {
    FolderWatch* watch = app->platform.folder_watch;
    if (!watch) return;
    // Made once outside the loop, so the bound holds across rounds; it is local to this thread and
    // needs no lock.
    ScreenshotPace pace;
    for (;;) take_arrived_files(app, watch->wait(kWatchWait), pace);
}

}  // namespace qf
