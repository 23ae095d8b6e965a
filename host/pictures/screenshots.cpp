// SPDX-License-Identifier: MIT
// The folders whose screenshots become clips. The host keeps the list; the
// shell watches the folders, since it has the picture road (decoding, the
// hand-off file, `picturePlan` and `copiedPicture`), and asks for the list
// again on `screenshotsChanged`, which a change of the list or of the switch
// `screenshotCaptureEnabled` raises.
#include "pictures/screenshots.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "protocol/host.h"
#include "settings/settings.h"
#include "base/user_dirs.h"

namespace qf::host {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFoldersKey = "capture.screenshotFolders";
// Each path is a folder name, and the shell watches each one: both are kept small.
constexpr size_t kMaxFolders = 50;
constexpr size_t kMaxPathBytes = 4096;

// Where the desktop's own screenshot tool saves: Pictures/Screenshots.
std::string suggested_folder() { return (pictures_dir() / "Screenshots").string(); }

// "~/…" is the home folder's, as the page's example writes it.
std::string expanded(const std::string& path) {
    if (path != "~" && !path.starts_with("~/")) return path;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return path;
    return (fs::path(home) / path.substr(path.size() > 1 ? 2 : 1)).lexically_normal().string();
}

bool folder_exists(const std::string& path) {
    std::error_code ec;
    return fs::path(path).is_absolute() && fs::is_directory(path, ec);
}

// The stored list; before any was stored, the suggested folder.
Json folder_list(Host& host) {
    auto list = kept_value(host, kFoldersKey);
    if (!list) return Json::array({suggested_folder()});
    Json out = Json::array();
    if (!list->is_array()) return out;
    for (const Json& path : *list) {
        if (path.is_string()) out.push_back(path);
    }
    return out;
}

Outcome handle_screenshot_folders(Host& host, const Json&) {
    return ok(Json{{"folders", folder_list(host)}, {"suggested", Json::array({suggested_folder()})}});
}

// Keeps each path once, "~" written out; a folder that does not exist is
// kept too (it may be made later, or be on a drive not there now) and named
// in `missing`.
Outcome handle_set_screenshot_folders(Host& host, const Json& params) {
    if (!params.is_object() || !params.contains("folders") || !params.at("folders").is_array()) {
        return fail("setScreenshotFolders needs folders, a list of folder paths");
    }
    Json kept = Json::array();
    Json missing = Json::array();
    for (const Json& entry : params.at("folders")) {
        if (!entry.is_string()) return fail("setScreenshotFolders needs folders, a list of folder paths");
        const std::string& given = entry.get_ref<const std::string&>();
        if (given.empty()) continue;
        if (given.size() > kMaxPathBytes) return fail("A folder path is too long");
        const std::string path = expanded(given);
        if (std::find(kept.begin(), kept.end(), Json(path)) != kept.end()) continue;
        if (kept.size() >= kMaxFolders) return fail("At most 50 folders can be watched for screenshots");
        if (!folder_exists(path)) missing.push_back(given);
        kept.push_back(path);
    }
    keep_value(host, kFoldersKey, kept);
    host.emit("screenshotsChanged");
    return ok(Json{{"missing", std::move(missing)}});
}

}  // namespace

void register_screenshot_methods(MethodTable& table) {
    table["screenshotFolders"] = handle_screenshot_folders;
    table["setScreenshotFolders"] = handle_set_screenshot_folders;
}

}  // namespace qf::host
