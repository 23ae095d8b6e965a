// SPDX-License-Identifier: MIT
#include "pictures/saving_pictures.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "common/utf8.h"
#include "pictures/picture_store.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

// Copies a stored picture into the Pictures folder under a free name, and asks the file manager to
// show such a copy. Saving opens the stored file, tries numbered names until one can be created,
// then copies in blocks and removes the new file if that fails. Showing judges the path it is
// given by its text: the folder must match part by part, and the name must carry the prefix and
// suffix that saving uses.
constexpr std::string_view kSavedPrefix = "Clip-";
constexpr std::string_view kSavedSuffix = ".png";
constexpr size_t kCopyBufferBytes = 64 * 1024;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string system_text(int error) { return std::strerror(error); }

// Whether something is at `path`: its file information can be read.
bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The path's parts, without empty ones or "." (as "a//b/./c" and "a/b/c" name
// the same folder).
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const fs::path& part : path) {
        const std::string text = part.string();
        // ".." is kept as a part and not resolved, so "/a/x/../b" does not equal "/a/b".
        if (text.empty() || text == ".") continue;
        out.push_back(text);
    }
    return out;
}

// Copies the open file `from` into `to`; fails with the system's reason.
Result<void> copy_bytes(std::FILE* from, std::FILE* to) {
    std::vector<char> buffer(kCopyBufferBytes);
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), from);
        if (n > 0 && std::fwrite(buffer.data(), 1, n, to) != n) return Error{system_text(errno)};
        // A short read means the end of the file or a failure, and only ferror tells them apart.
        if (n < buffer.size()) {
            if (std::ferror(from)) return Error{system_text(errno)};
            break;
        }
    }
    // Bytes may still sit in the stream's buffer; flushing brings out a write error, such as a
    // full disk, while it can still be reported.
    if (std::fflush(to) != 0) return Error{system_text(errno)};
    return {};
}

}  // namespace

std::string saved_picture_name(std::string_view id, uint64_t n) {
    std::string name(kSavedPrefix);
    name += id;
    if (n > 1) {
        name += ' ';
        name += std::to_string(n);
    }
    name += kSavedSuffix;
    return name;
}

Result<std::string> save_picture(const App& app, std::string_view id) {
    auto stored = picture_path(app, id);
    if (!stored) return Error{stored.error()};
    auto folder_text = app.platform.user_folders ? app.platform.user_folders->pictures() : std::nullopt;
    if (!folder_text) return Error{std::string(kUnknownPathText)};
    const fs::path folder(*folder_text);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error{ec.message()};

    // The stored picture is opened first, so a missing one makes no file.
    errno = 0;
    File in(std::fopen(stored->c_str(), "rb"));
    if (!in) return Error{system_text(errno)};

    for (uint64_t n = 1;; ++n) {
        const fs::path candidate = folder / saved_picture_name(id, n);
        // Skips names in use; the exclusive open below has the last word. Moving on to the next n
        // happens before any byte is copied, so `in` is still at its start.
        if (something_at(candidate)) continue;
        errno = 0;
        // "x": created here or not at all, so nothing made meanwhile is overwritten.
        File out(std::fopen(candidate.c_str(), "wbx"));
        if (!out) {
            // The name is taken after all, by a file made since the check or by a link without a
            // target, which the check does not see.
            if (errno == EEXIST) continue;
            return Error{system_text(errno)};
        }
        auto copied = copy_bytes(in.get(), out.get());
        // Closing can fail too, so its result is checked here. release() gives up ownership first,
        // or the destructor would close the file twice.
        if (copied && std::fclose(out.release()) != 0) copied = Error{system_text(errno)};
        if (!copied) {
            out.reset();
            fs::remove(candidate, ec);
            return Error{copied.error()};
        }
        return candidate.string();
    }
}

Result<void> show_saved_picture(const App& app, const std::string& path_text) {
    auto folder = app.platform.user_folders ? app.platform.user_folders->pictures() : std::nullopt;
    if (!folder) return Error{std::string(kUnknownPathText)};
    const Error refused{std::string(kNotASavedPictureText)};
    // A trailing slash would leave the path's last part empty, so the name is taken from a trimmed
    // copy.
    std::string trimmed = path_text;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const fs::path path(trimmed);
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return refused;
    // A file in a subfolder has one part more in its parent and is refused.
    if (!path.has_parent_path() || components(path.parent_path()) != components(fs::path(*folder))) return refused;
    if (!name.starts_with(kSavedPrefix) || !name.ends_with(kSavedSuffix)) return refused;
    // Tests the text as it came, since that is what reveal gets.
    if (!something_at(fs::path(path_text))) return refused;
    if (!app.platform.file_opener) return Error{"No file manager can be asked"};
    return app.platform.file_opener->reveal(path_text);
}

Result<Json> command_save_picture(const AppHandle& app, const CommandCaller&, const Json& args) {
    auto saved = save_picture(*app, args.at("id").get<std::string>());
    if (!saved) return Error{saved.error()};
    return Json(saved.value());
}

Result<Json> command_show_saved_picture(const AppHandle& app, const CommandCaller&, const Json& args) {
    auto shown = show_saved_picture(*app, args.at("path").get<std::string>());
    if (!shown) return Error{shown.error()};
    return Json(nullptr);
}

}  // namespace qf
