// SPDX-License-Identifier: MIT
#include "pictures/picture_store.h"

#include <cstdio>
#include <filesystem>

#include <mutex>

#include "common/picture_codec.h"
#include "config/data_folder.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

// The folder names are joined below the app data directory by data_folder, and the note prefix and
// picture suffix decide which of the two kinds of picture a request name can mean.
constexpr std::string_view kItemsFolder = "items";
constexpr std::string_view kIncomingFolder = "incoming";
constexpr std::string_view kBackupFolder = "backup-kept";
constexpr std::string_view kNoteImagesFolder = "NoteImages";
constexpr std::string_view kNotePrefix = "notepic-";
constexpr std::string_view kPictureSuffix = ".png";
constexpr size_t kMaxNoteNameChars = 200;
// A stored picture never changes under its id, so the web view may keep it.
constexpr std::string_view kStoredPictureCaching = "max-age=31536000, immutable";
constexpr int kFound = 200;
constexpr int kNotFound = 404;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Joins `parts` below the app data directory one by one, so {"backup-kept", "NoteImages"} gives
// <data>/backup-kept/NoteImages. Without an environment or a data directory there is no path,
// which callers turn into a 404 or "No such picture".
std::optional<std::string> data_folder(const App& app, std::initializer_list<std::string_view> parts) {
    if (!app.platform.environment) return std::nullopt;
    auto data = app_data_dir(*app.platform.environment);
    if (!data) return std::nullopt;
    fs::path path(*data);
    for (std::string_view part : parts) path /= part;
    return path.string();
}

// The path of a request URI as it arrived: after the scheme and authority,
// without query or fragment, still percent-encoded.
std::string_view raw_path(std::string_view uri) {
    const size_t colon = uri.find(':');
    std::string_view rest = colon == std::string_view::npos ? uri : uri.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t path_start = rest.find_first_of("/?#");
        rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    }
    return rest.substr(0, rest.find_first_of("?#"));
}

// The name is joined to a folder path, so separators and a leading dot are refused: neither "../x"
// nor ".hidden" passes. '%' is refused as well, so a percent-encoded name is never found.
bool is_note_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNoteNameChars || name.front() == '.') return false;
    for (char c : name)
        if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

std::string note_content_type(std::string_view name) {
    const size_t dot = name.rfind('.');
    // A name without a dot is taken whole as its extension, so "gif" is served as image/gif. Any
    // extension not listed below falls back to image/png.
    std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "jpeg" || ext == "jpg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "gif") return "image/gif";
    return "image/png";
}

// The whole file, or nothing when it cannot be opened or read (a folder
// opens but does not read).
std::optional<std::string> read_file_whole(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    // Must be asked before fclose, after which the stream may no longer be used. fread returns 0
    // both at the end and on an error, and only this tells them apart; an empty file is thus a
    // success with no bytes.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return bytes;
}

SchemeResponse not_found() { return SchemeResponse{kNotFound, "", "", {}}; }

// Whether the request's query holds the key `preview` (with a value or not).
bool asks_for_preview(std::string_view uri) {
    const size_t question = uri.find('?');
    if (question == std::string_view::npos) return false;
    std::string_view query = uri.substr(question + 1);
    // The fragment is cut off first, so that "?preview#top" still yields the key "preview".
    query = query.substr(0, query.find('#'));
    while (true) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // Compares the whole key: "a=1&preview=0" counts as a preview, "previews=1" does not.
        if (pair.substr(0, pair.find('=')) == "preview") return true;
        // Tested after the comparison, since the last pair has no '&' behind it but must still be
        // looked at.
        if (amp == std::string_view::npos) return false;
        query.remove_prefix(amp + 1);
    }
}

// The first `count` bytes of a file, fewer when it is shorter or unreadable.
std::string read_file_head(const std::string& path, size_t count) {
    std::string bytes(count, '\0');
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return {};
    // Cut to what was really read, so a short file leaves no zero padding that could pass for
    // header bytes.
    bytes.resize(std::fread(bytes.data(), 1, count, file));
    std::fclose(file);
    return bytes;
}

// Whether the stored picture at `path` must be shrunk to serve as a preview.
bool preview_needs_shrinking(const std::string& path) {
    // Reads only the header, so the check is cheap enough to make before any decoding. A file
    // whose size can't be told from it counts as not needing shrinking and is served as stored.
    // The limit itself passes: a longer side of 4096 is served unchanged, 4097 is shrunk.
    const auto size = png_declared_size(read_file_head(path, kPngHeaderPrefixBytes));
    return size && std::max(size->width, size->height) > kPreviewLongestSide;
}

std::optional<std::string> shrunk_picture(const std::string& path) {
    // One lock for all callers, held through decoding and encoding, so that concurrent previews
    // never hold several decoded pictures at once.
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    auto shrunk = load_picture_rgba_within(path, kPreviewLongestSide);
    if (!shrunk) return std::nullopt;
    return encode_png_rgba(shrunk->width, shrunk->height, shrunk->rgba);
}

SchemeResponse stored_picture_response(const std::string& path, bool preview) {
    // A plain request skips the header check and reads the file directly. Either way an empty
    // result becomes a 404, while a file that is merely too large never falls back to its
    // full-size bytes.
    auto bytes = preview && preview_needs_shrinking(path) ? shrunk_picture(path) : read_file_whole(path);
    if (!bytes) return not_found();
    return SchemeResponse{kFound,
                          "image/png",
                          std::move(*bytes),
                          {{"Content-Type", "image/png"}, {"Cache-Control", std::string(kStoredPictureCaching)}}};
}

// The stored picture's file a request names (`<id>.png`), if it names one.
std::optional<std::string> stored_picture_named(const App& app, std::string_view name) {
    // The prefix has to be refused here: "notepic-a" consists of letters and a hyphen and would
    // otherwise pass as a picture id.
    if (name.starts_with(kNotePrefix) || !name.ends_with(kPictureSuffix)) return std::nullopt;
    const std::string_view id = name.substr(0, name.size() - kPictureSuffix.size());
    if (!is_item_id(id)) return std::nullopt;
    auto path = picture_path(app, id);
    if (!path) return std::nullopt;
    return path.value();
}

// The result points into `request.uri` and is valid only as long as the request is.
std::string_view requested_name(const SchemeRequest& request) {
    std::string_view name = raw_path(request.uri);
    while (name.starts_with('/')) name.remove_prefix(1);
    return name;
}

}  // namespace

bool is_picture_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!is_ascii_alnum(c) && c != '-') return false;
    return true;
}

// The length is compared first, so an overlong id is refused without scanning its characters.
bool is_item_id(std::string_view id) { return id.size() <= kMaxItemIdChars && is_picture_id(id); }

std::optional<std::string> items_dir(const App& app) { return data_folder(app, {kItemsFolder}); }

std::optional<std::string> incoming_dir(const App& app) { return data_folder(app, {kIncomingFolder}); }

Result<std::string> picture_path(const App& app, std::string_view id) {
    if (!is_picture_id(id)) return Error{std::string(kNoSuchPictureText)};
    auto items = items_dir(app);
    if (!items) return Error{std::string(kNoSuchPictureText)};
    // The id has passed is_picture_id, so it holds no separator or dot and the joined path stays
    // directly inside the items folder.
    return (fs::path(*items) / (std::string(id) + std::string(kPictureSuffix))).string();
}

SchemeResponse build_item_response(const App& app, const SchemeRequest& request) {
    const std::string_view name = requested_name(request);

    // A name that begins with the note prefix is a note picture or nothing.
    if (name.starts_with(kNotePrefix)) {
        const std::string_view note = name.substr(kNotePrefix.size());
        if (!is_note_name(note)) return not_found();
        auto folder = data_folder(app, {kBackupFolder, kNoteImagesFolder});
        if (!folder) return not_found();
        auto bytes = read_file_whole((fs::path(*folder) / std::string(note)).string());
        if (!bytes) return not_found();
        const std::string type = note_content_type(note);
        // Sent without a Cache-Control header, unlike the stored pictures, whose caching rests on
        // their never changing under an id.
        return SchemeResponse{kFound, type, std::move(*bytes), {{"Content-Type", type}}};
    }

    if (auto path = stored_picture_named(app, name)) return stored_picture_response(*path, asks_for_preview(request.uri));
    return not_found();
}

void handle_item_request(const App& app, const SchemeRequest& request, const SchemeResponder& responder) {
    // Shrinking decodes the whole picture: not on the thread that delivers
    // requests, which is the one that draws the windows.
    if (asks_for_preview(request.uri) && app.platform.threads) {
        // Only the file's header is read on this thread. The order of the tests matters: the task
        // is submitted last, once a path is known and shrinking is needed, so a request is never
        // answered both from the pool and below. The task holds its own copies of the path and the
        // responder, as `request` may be gone by the time it runs.
        auto path = stored_picture_named(app, requested_name(request));
        if (path && preview_needs_shrinking(*path) &&
            app.platform.threads->submit([path = *path, responder] { responder.respond(stored_picture_response(path, true)); }))
            return;
    }
    // Reached for everything that needs no shrinking, and also when the pool is absent or refuses
    // the task; the preview is then made on this thread, so the request still gets its answer.
    responder.respond(build_item_response(app, request));
}

}  // namespace qf
