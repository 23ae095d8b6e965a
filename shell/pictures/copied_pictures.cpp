// SPDX-License-Identifier: MIT
#include "pictures/copied_pictures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "common/log.h"
#include "common/picture_codec.h"
#include "common/whole_file.h"
#include "pictures/picture_store.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "pictures";

int64_t monotonic_ms(const App& app) {
    const Clock& clock = *app.platform.clock;
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

// Only the JSON value true counts as yes.
bool says_yes(const Json& answer, const char* key) {
    if (!answer.is_object()) return false;
    auto it = answer.find(key);
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

std::string size_text(const RgbaPicture& picture) {
    return std::to_string(picture.width) + "x" + std::to_string(picture.height);
}

}  // namespace

std::optional<std::string> read_file_up_to(const std::string& path, uint64_t limit) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    struct stat st {};
    std::optional<std::string> bytes;
    if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= limit) {
        bytes.emplace(static_cast<size_t>(st.st_size), '\0');
        // A file that grew or shrank since is not the one measured.
        if (std::fread(bytes->data(), 1, bytes->size(), file) != bytes->size() || std::fgetc(file) != EOF)
            bytes.reset();
    }
    std::fclose(file);
    return bytes;
}

void stamp_own_picture_write(App& app) { app.feature<OwnPictureWrites>().last_ms.exchange(monotonic_ms(app)); }

void plan_copied_picture(const AppHandle& app, RgbaPicture picture, const Json& source, std::string png) {
    // 1. The shell's own picture, just written, is not a new copy.
    const int64_t stamp = app->feature<OwnPictureWrites>().last_ms.load();
    if (stamp != kNoOwnPictureWrite && std::max<int64_t>(0, monotonic_ms(*app) - stamp) < kOwnPictureWriteQuietMs)
        return;
    // A copy that came as PNG may come with its size alone: its pixels are
    // decoded below only if a step needs them, at that step's size.
    const bool undecoded = !png.empty() && picture.rgba.empty();
    if (picture.width == 0 || picture.height == 0 ||
        (!undecoded && picture.rgba.size() != uint64_t{picture.width} * picture.height * 4)) {
        log_line(kTag, "a copied picture of " + size_text(picture) + " pixels was dropped: it holds no picture");
        return;
    }
    if (!app->host) {
        log_line(kTag, "The host process is not running");
        return;
    }

    // 2-4. The host decides whether to keep it and whether to shrink it.
    Json plan_params = Json::object();
    plan_params["source"] = source.is_object() && source.contains("source") ? source["source"] : Json(nullptr);
    auto plan = app->host->call("picturePlan", std::move(plan_params));
    if (!plan) {
        log_line(kTag, plan.error());
        return;
    }
    if (says_yes(plan.value(), "skip")) return;
    if (says_yes(plan.value(), "compress") && std::max(picture.width, picture.height) > kCompressedPictureSide) {
        if (undecoded) {
            auto shrunk = decode_png_within(png, kCompressedPictureSide);
            if (!shrunk) {
                log_line(kTag, "a copied picture was dropped: " + shrunk.error());
                return;
            }
            picture = std::move(shrunk.value());
        } else {
            picture = shrink_rgba(picture.width, picture.height, picture.rgba, kCompressedPictureSide);
        }
        png.clear();
    }

    // 5-8. The hand-off file: the copy's own PNG when it still shows the
    // picture (its maker compressed it harder than a quick encode would, and
    // it costs no encoding), else the picture encoded.
    std::optional<std::string> file;
    if (!png.empty()) {
        file = png_picture_chunks(png);
        const auto size = file ? png_declared_size(*file) : std::nullopt;
        if (!size || size->width != picture.width || size->height != picture.height) file.reset();
        if (!file && picture.rgba.empty()) {
            // The file cannot serve as it is: its pixels are encoded afresh.
            auto decoded = decode_png(png);
            if (decoded) picture = std::move(decoded.value());
        }
        std::string().swap(png);
    }
    if (!file) file = encode_png_rgba(picture.width, picture.height, picture.rgba);
    if (!file) {
        log_line(kTag, "a copied picture of " + size_text(picture) + " pixels was dropped: it cannot be encoded");
        return;
    }
    // The pixels are not needed past here; the file may be written and read
    // by the host for a while.
    std::vector<uint8_t>().swap(picture.rgba);
    auto incoming = incoming_dir(*app);
    if (!incoming) return;
    std::error_code ec;
    fs::create_directories(*incoming, ec);
    if (ec) return;
    const uint64_t n = app->feature<OwnPictureWrites>().handoffs.fetch_add(1);
    const std::string path =
        (fs::path(*incoming) / (std::to_string(app->process_id) + "-" + std::to_string(n) + ".png")).string();
    if (auto written = write_file_whole(path, *file); !written) {
        log_line(kTag, written.error());
        return;
    }

    // 9-10. The host reads or copies the file before it answers; the file
    // goes whatever the answer.
    Json params = {{"path", path}, {"width", picture.width}, {"height", picture.height}};
    if (source.is_object()) {
        for (const char* key : {"source", "origin"})
            if (source.contains(key)) params[key] = source[key];
    }
    if (auto answered = app->host->call("copiedPicture", std::move(params)); !answered) log_line(kTag, answered.error());
    fs::remove(path, ec);
}

void take_gnome_picture(const AppHandle& app, const std::string& path, const std::string& source_text) {
    // Read whole, when not too large, to keep the file's own PNG; it is
    // checked, not decoded, as a copied PNG is.
    std::string png = read_file_up_to(path, kMaxKeptHandOffBytes).value_or(std::string());
    std::optional<RgbaPicture> picture;
    if (png.empty()) {
        picture = load_picture_rgba(path);
    } else if (auto size = check_png(png)) {
        picture = RgbaPicture{size->width, size->height, {}};
    }
    if (picture) {
        plan_copied_picture(app, std::move(*picture), Json{{"source", source_text}, {"origin", source_text}},
                            std::move(png));
    } else {
        log_line(kTag, "the picture the GNOME extension handed over cannot be read");
    }
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace qf
