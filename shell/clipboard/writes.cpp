// SPDX-License-Identifier: MIT
#include "clipboard/writes.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/picture_codec.h"
#include "pictures/picture_store.h"
#include "pictures/picture_writes.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

// Puts text, a picture or files on the platform clipboard, empties it, and reads its text back.
// write_clipboard picks one kind of content: a picture id wins over a file list, and a non-empty
// file list wins over text. The functions look the clipboard up from the App when they need it,
// and a null one becomes an error, except in the delayed clear, which just returns, and in the
// read command, which answers an empty string.
Clipboard* clipboard_of(const AppHandle& app) { return app ? app->platform.clipboard : nullptr; }

Error no_clipboard() { return Error{std::string(Clipboard::kHeldByAnotherParty)}; }

// The id becomes part of a file name, so dots and slashes are refused: "../a" fails here and
// cannot lead out of the items folder.
bool valid_picture_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxPictureIdLength) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Each path that still exists, with links and relative parts resolved; the
// ones that do not are left out.
std::vector<std::string> resolve_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) {
        // With the error_code overload a path that cannot be resolved sets `error` instead of
        // throwing, so one missing file drops out and the rest go on.
        std::error_code error;
        fs::path real = fs::canonical(fs::path(path), error);
        if (!error) out.push_back(real.string());
    }
    return out;
}

}  // namespace

std::optional<std::string> picture_file_path(const AppHandle& app, std::string_view id) {
    if (!valid_picture_id(id)) return std::nullopt;
    auto folder = items_dir(*app);
    if (!folder || folder->empty()) return std::nullopt;
    return (fs::path(*folder) / (std::string(id) + ".png")).string();
}

Result<void> set_clipboard_text(const AppHandle& app, std::string_view text) {
    return set_clipboard_text_excluded(app, text, {});
}

Result<void> set_clipboard_text_excluded(const AppHandle& app, std::string_view text,
                                         Clipboard::Exclusions exclusions) {
    Clipboard* clipboard = clipboard_of(app);
    if (!clipboard) return no_clipboard();
    return clipboard->write_text(text, exclusions);
}

Result<void> clear_clipboard(const AppHandle& app) {
    Clipboard* clipboard = clipboard_of(app);
    if (!clipboard) return no_clipboard();
    return clipboard->clear();
}

Result<void> write_clipboard(const AppHandle& app, std::string_view text, const std::optional<std::string>& picture,
                             const std::optional<std::vector<std::string>>& files) {
    // A given picture settles the outcome: a bad id or an unreadable file is an error, with no
    // falling back to files or text.
    if (picture) {
        auto path = picture_file_path(app, *picture);
        if (!path) return Error{std::string(kNoSuchPicture)};
        auto rgba = load_picture_rgba(*path);
        if (!rgba) return Error{std::string(kPictureUnreadable)};
        return set_clipboard_picture(app, *rgba);
    }
    if (files && !files->empty()) {
        Clipboard* clipboard = clipboard_of(app);
        if (!clipboard) return no_clipboard();
        auto resolved = resolve_paths(*files);
        // An empty list falls through to the text, but a list whose files have all gone fails,
        // leaving the clipboard as it was.
        if (resolved.empty()) return Error{std::string(kConversionFailed)};
        return clipboard->write_files(resolved);
    }
    return set_clipboard_text(app, text);
}

void clear_clipboard_later(const AppHandle& app, std::string text, uint64_t seconds) {
    Clock& clock = *app->platform.clock;
    // Blocks the calling thread for the whole delay; the clipboard is looked up only afterwards.
    clock.sleep_for(std::chrono::seconds(seconds));
    Clipboard* clipboard = clipboard_of(app);
    if (!clipboard) return;
    auto now = clipboard->read_text();
    // Something copied during the delay differs from `text` and is kept. A failed read counts as
    // different too.
    if (now && now.value() == text) (void)clipboard->clear();
}

std::optional<std::string> optional_picture_arg(const Json& args) {
    auto it = args.find("picture");
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::vector<std::string>> optional_files_arg(const Json& args) {
    auto it = args.find("files");
    if (it == args.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    // Items that are not strings are skipped. If none is left the list is empty, and
    // write_clipboard then uses the text.
    for (const Json& item : *it)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

Result<Json> command_copy(const AppHandle& app, const CommandCaller&, const Json& args) {
    auto written = write_clipboard(app, args.value("text", std::string()), optional_picture_arg(args),
                                   optional_files_arg(args));
    if (!written) return Error{written.error()};
    return Json(nullptr);
}

Result<Json> command_read_clipboard(const AppHandle& app, const CommandCaller&, const Json&) {
    Clipboard* clipboard = clipboard_of(app);
    if (!clipboard) return Json("");
    auto text = clipboard->read_text();
    return Json(text ? text.value() : std::string());
}

}  // namespace qf
