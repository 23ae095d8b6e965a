// SPDX-License-Identifier: MIT
// Pictures in the store. The shell never sends a picture over the link: for
// a copied picture it asks `picturePlan` whether to keep it, writes it as a
// PNG hand-off file in <data-dir>/incoming and names that file in
// `copiedPicture`; the host copies it to <data-dir>/items/<id>.png before it
// answers, since the shell deletes the hand-off file right after the answer.
// For a copied file the shell writes the first file's thumbnail straight to
// items/<id>.png and says so with `fileThumbnail`.
//
// The shell reads the text in each new picture in the background: it asks
// `picturesToRead` for the next picture clip still waiting, and reports
// what it read with `pictureText`. That text becomes the picture clip's
// text, so the drawer's search finds pictures by the words in them.
//
// The hand-off path comes over the link, which the pages also reach through
// `rpc`: only a file named like a hand-off, directly inside the incoming
// folder and not a link, is ever read, and only a PNG whose header states
// the size given is kept. So no request can make the host copy another file
// into the folder the pages load pictures from.
#include "pictures/pictures.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/private_files.h"
#include "clips/clips.h"
#include "protocol/host.h"
#include "rules/rules.h"
#include "store/search.h"
#include "settings/settings.h"
#include "text/text_kind.h"

namespace qf::host {

namespace {

namespace fs = std::filesystem;

constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Signature, then the IHDR chunk's length and type, then width and height.
constexpr size_t kPngHeaderBytes = 24;
// PNG's own bound on a side.
constexpr uint64_t kMaxPictureSide = 0x7FFFFFFF;
// No hand-off file is larger: the shell encodes at most 100 million pixels,
// and PNG's worst case stays below 5 bytes a pixel.
constexpr uintmax_t kMaxHandOffBytes = uintmax_t{512} * 1024 * 1024;

fs::path items_folder(Host& host) { return fs::path(host.options().data_dir) / "items"; }

// <digits>-<digits>.png, as the shell names hand-off files.
bool is_hand_off_name(const std::string& name) {
    const size_t dash = name.find('-');
    if (dash == std::string::npos || dash == 0 || !name.ends_with(".png")) return false;
    const size_t end = name.size() - 4;
    if (end <= dash + 1) return false;
    for (size_t i = 0; i < end; ++i)
        if (i != dash && (name[i] < '0' || name[i] > '9')) return false;
    return true;
}

// The hand-off file's bytes, or an error text when `path` is not a hand-off
// file in this host's incoming folder or cannot be read whole.
std::optional<std::string> read_hand_off(Host& host, const std::string& path, std::string& problem) {
    std::error_code ec;
    const fs::path given(path);
    const fs::path incoming = fs::weakly_canonical(fs::path(host.options().data_dir) / "incoming", ec);
    if (ec || !given.is_absolute() || !is_hand_off_name(given.filename().string()) ||
        fs::weakly_canonical(given.parent_path(), ec) != incoming || ec) {
        problem = "copiedPicture takes only a hand-off file of the incoming folder";
        return std::nullopt;
    }
    const auto status = fs::symlink_status(given, ec);
    if (ec || status.type() != fs::file_type::regular) {
        problem = "No hand-off file at " + path;
        return std::nullopt;
    }
    const uintmax_t size = fs::file_size(given, ec);
    if (ec || size > kMaxHandOffBytes) {
        problem = "The hand-off file is too large";
        return std::nullopt;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        problem = "Cannot read the hand-off file " + path;
        return std::nullopt;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    const bool read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose(file);
    if (!read) {
        problem = "Cannot read the hand-off file " + path;
        return std::nullopt;
    }
    return bytes;
}

uint32_t big_endian_at(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool is_png_of_size(const std::string& bytes, uint64_t width, uint64_t height) {
    if (bytes.size() < kPngHeaderBytes) return false;
    for (size_t i = 0; i < kPngSignature.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) != kPngSignature[i]) return false;
    return bytes.compare(12, 4, "IHDR") == 0 && big_endian_at(bytes, 16) == width && big_endian_at(bytes, 20) == height;
}

// WORKAROUND: GCC 12 at -O3 warns (-Wrestrict, a false alarm) on
// `"text" + std::string{...}`; these texts are built by appending instead.
std::runtime_error cannot_write(const fs::path& path) {
    std::string message = "cannot write ";
    message += path.string();
    return std::runtime_error(message);
}

// Writes through a temporary name and renames, so the items folder never
// holds a half-written picture. The temporary file is made new (NewFile:
// never through a link, the next name when one is taken), and the rename
// replaces whatever entry stands at the target, a link included. Throws on
// failure: the caller's savepoint then takes the clip back.
void write_whole(const fs::path& target, const std::string& bytes) {
    std::string base = ".";
    base += target.filename().string();
    base += '.';
    std::string problem;
    auto file = NewFile::create(
        target.parent_path(), [&](int n) { return base + std::to_string(n) + ".part"; }, problem);
    if (!file) throw cannot_write(target);
    file->write(bytes);
    if (!file->finish(problem)) throw cannot_write(target);
    std::error_code ec;
    fs::rename(file->path(), target, ec);
    if (ec) {
        fs::remove(file->path(), ec);
        throw cannot_write(target);
    }
}

// FNV-1a taken a 64-bit word at a time: a picture is megabytes, and a byte
// at a time would cost the copy several milliseconds. Together with the
// size it tells pictures apart.
uint64_t picture_hash(std::string_view bytes) {
    constexpr uint64_t kPrime = 1099511628211ULL;
    uint64_t hash = 14695981039346656037ULL;
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, 8);
        hash = (hash ^ word) * kPrime;
    }
    for (; at < bytes.size(); ++at) hash = (hash ^ static_cast<unsigned char>(bytes[at])) * kPrime;
    return hash;
}

std::optional<int64_t> clip_rowid(const std::string& id) {
    if (id.empty() || id.size() > 18 || id[0] == '0') return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return value;
}

// The most ids one picturesToRead answer lists.
constexpr uint64_t kMaxPicturesToRead = 1000;
// A picture's text is kept up to the size the trigram index takes, like a
// copied text that the index holds; what a picture shows is never longer in
// practice, and a longer text sent through `rpc` must not cost the index more.
constexpr size_t kMaxPictureTextBytes = static_cast<size_t>(kIndexedTextBytes);

Outcome handle_picture_plan(Host& host, const Json& params) {
    if (!params.is_object()) return fail("picturePlan needs an object");
    if (has_param(params, "source") && !params.at("source").is_string()) return fail("source must be a text or null");
    // While capture is paused, or an excluded program is in front, nothing is
    // kept; the rules may skip it or ask for it smaller. Their matches are
    // counted when the picture is stored, not here.
    const std::string source = param_string(params, "source").value_or("");
    if (capture_paused(host) || (!source.empty() && app_excluded(host, source))) {
        return ok(Json{{"skip", true}, {"compress", false}});
    }
    const auto rules = preview_picture_rules(host, source);
    return ok(Json{{"skip", rules && rules->skip}, {"compress", rules && rules->compress}});
}

Outcome handle_copied_picture(Host& host, const Json& params) {
    auto path = param_string(params, "path");
    auto width = param_uint(params, "width");
    auto height = param_uint(params, "height");
    if (!path || !width || !height) return fail("copiedPicture needs path, width and height");
    if (*width == 0 || *height == 0 || *width > kMaxPictureSide || *height > kMaxPictureSide) {
        return fail("The picture's size is out of range");
    }
    for (const char* key : {"source", "origin"}) {
        if (has_param(params, key) && !params.at(key).is_string()) return fail(std::string(key) + " must be a text");
    }
    std::string problem;
    auto bytes = read_hand_off(host, *path, problem);
    if (!bytes) return fail(problem);
    if (!is_png_of_size(*bytes, *width, *height)) return fail("The hand-off file is not a PNG of the size given");

    const CopySource source{param_string(params, "source").value_or(""), param_string(params, "origin").value_or("")};
    // The rules run again here, counting their matches: they may have
    // changed since the plan.
    const auto rules = run_capture_rules(host, "", source.name, CopyKind::Picture);
    if (rules && rules->skip) return ok();
    std::error_code ec;
    fs::create_directories(items_folder(host), ec);
    if (ec) return fail("Cannot make the items folder: " + ec.message());

    // The clip and its file come together or not at all.
    Savepoint sp(host.db());
    bool new_clip = false;
    const std::string id = add_picture_clip(host, static_cast<int>(*width), static_cast<int>(*height), source,
                                            picture_hash(*bytes), &new_clip);
    const fs::path target = items_folder(host) / (id + ".png");
    // The same picture again keeps its clip and its file; a link standing
    // at the name is no file of the store's and is replaced.
    const bool added = !fs::is_regular_file(fs::symlink_status(target, ec));
    if (added) write_whole(target, *bytes);
    if (rules && new_clip) apply_rule_marks(host, *clip_rowid(id), *rules);
    sp.release();
    if (added) host.emit("picturesAdded");
    return ok(Json{{"id", id}});
}

Outcome handle_file_thumbnail(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("fileThumbnail needs a clip id");
    auto rowid = clip_rowid(*id);
    bool file_clip = false;
    if (rowid) {
        Stmt stmt(host.db().handle(), "SELECT kind FROM clips WHERE rowid = ?");
        stmt.bind(1, *rowid);
        file_clip = stmt.step() && stmt.text_at(0) == "file";
    }
    if (!file_clip) return fail("No file clip with the id " + *id);
    std::error_code ec;
    if (!fs::is_regular_file(items_folder(host) / (*id + ".png"), ec)) return fail("No thumbnail for the clip " + *id);
    // Rows carry `thumb` while the file is there; the pages reload them.
    host.emit("clipsChanged");
    return ok();
}

// The picture clips whose text was not reported yet, newest first.
Outcome handle_pictures_to_read(Host& host, const Json& params) {
    auto limit = param_uint(params, "limit");
    if (!limit || *limit == 0) return fail("picturesToRead needs limit, a whole number of at least 1");
    Stmt stmt(host.db().handle(),
              "SELECT c.rowid FROM clips c WHERE c.kind = 'image' AND NOT EXISTS "
              "(SELECT 1 FROM pictures_read r WHERE r.clip = c.rowid) ORDER BY c.seq DESC LIMIT ?");
    stmt.bind(1, static_cast<int64_t>(std::min(*limit, kMaxPicturesToRead)));
    Json ids = Json::array();
    while (stmt.step()) ids.push_back(std::to_string(stmt.int_at(0)));
    return ok(std::move(ids));
}

// Any report takes the picture off the waiting list, an empty text too (the
// picture could not be read); a second report replaces the first.
Outcome handle_picture_text(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    auto text = param_string(params, "text");
    if (!id || !text) return fail("pictureText needs id and text");
    auto rowid = clip_rowid(*id);
    Savepoint sp(host.db());
    bool picture = false;
    if (rowid) {
        Stmt update(host.db().handle(), "UPDATE clips SET text = ? WHERE rowid = ? AND kind = 'image'");
        update.bind(1, utf8_prefix(*text, kMaxPictureTextBytes)).bind(2, *rowid).step();
        picture = host.db().changes() > 0;
    }
    if (!picture) return fail("No picture clip with the id " + *id);
    Stmt read(host.db().handle(), "INSERT INTO pictures_read(clip) VALUES (?) ON CONFLICT(clip) DO NOTHING");
    read.bind(1, *rowid).step();
    sp.release();
    host.emit("clipsChanged");
    return ok();
}

}  // namespace

void register_picture_methods(MethodTable& table) {
    table["picturePlan"] = handle_picture_plan;
    table["copiedPicture"] = handle_copied_picture;
    table["fileThumbnail"] = handle_file_thumbnail;
    table["picturesToRead"] = handle_pictures_to_read;
    table["pictureText"] = handle_picture_text;
}

}  // namespace qf::host
