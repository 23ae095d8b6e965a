// SPDX-License-Identifier: MIT
#include "clipboard/writes.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli.h"
#include "pictures/copied_pictures.h"
#include "pictures/picture_codec.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBitmapV5HeaderBytes = 124;
constexpr uint32_t kBitFieldsCompression = 3;
constexpr uint32_t kSrgbColourSpace = 0x73524742;  // "sRGB"
constexpr uint32_t kPicturesIntent = 4;            // LCS_GM_IMAGES

Clipboard* clipboard_of(const AppHandle& app) { return app ? app->platform.clipboard : nullptr; }

Error no_clipboard() { return Error{std::string(Clipboard::kHeldByAnotherParty)}; }

bool valid_picture_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxPictureIdLength) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::optional<std::string> items_folder(const AppHandle& app) {
    if (app->ops.items_dir) return app->ops.items_dir(app);
    if (!app->platform.environment) return std::nullopt;
    auto data = app_data_dir(*app->platform.environment);
    if (!data) return std::nullopt;
    return (fs::path(*data) / "items").string();
}

// Each path that still exists, with links and relative parts resolved; the
// ones that do not are left out.
std::vector<std::string> resolve_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) {
        std::error_code error;
        fs::path real = fs::canonical(fs::path(path), error);
        if (!error) out.push_back(real.string());
    }
    return out;
}

void put32(std::string& out, size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) out[at + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
}

}  // namespace

std::optional<std::string> picture_file_path(const AppHandle& app, std::string_view id) {
    if (!valid_picture_id(id)) return std::nullopt;
    auto folder = items_folder(app);
    if (!folder || folder->empty()) return std::nullopt;
    return (fs::path(*folder) / (std::string(id) + ".png")).string();
}

Result<std::string> encode_png(const RgbaPicture& picture) {
    auto png = encode_png_rgba(picture.width, picture.height, picture.rgba);
    if (!png) return Error{std::string(kConversionFailed)};
    return std::move(*png);
}

std::string bitmap_v5_of(const RgbaPicture& picture) {
    const uint32_t w = picture.width, h = picture.height;
    const size_t pixels = size_t{w} * h * 4;
    std::string out(kBitmapV5HeaderBytes + pixels, '\0');
    put32(out, 0, kBitmapV5HeaderBytes);
    put32(out, 4, w);
    put32(out, 8, h);  // positive: bottom row first
    out[12] = 1;       // planes
    out[14] = 32;      // bits a pixel
    put32(out, 16, kBitFieldsCompression);
    put32(out, 20, static_cast<uint32_t>(pixels));
    put32(out, 40, 0x00FF0000);
    put32(out, 44, 0x0000FF00);
    put32(out, 48, 0x000000FF);
    put32(out, 52, 0xFF000000);
    put32(out, 56, kSrgbColourSpace);
    put32(out, 108, kPicturesIntent);
    if (picture.rgba.size() < pixels) return out;
    char* dst = out.data() + kBitmapV5HeaderBytes;
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t* src = picture.rgba.data() + size_t{h - 1 - row} * w * 4;
        for (uint32_t x = 0; x < w; ++x, src += 4, dst += 4) {
            dst[0] = static_cast<char>(src[2]);
            dst[1] = static_cast<char>(src[1]);
            dst[2] = static_cast<char>(src[0]);
            dst[3] = static_cast<char>(src[3]);
        }
    }
    return out;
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

Result<void> set_clipboard_picture(const AppHandle& app, const RgbaPicture& picture) {
    stamp_own_picture_write(*app);
    Clipboard* clipboard = clipboard_of(app);
    if (!clipboard) return no_clipboard();
    auto png = encode_png(picture);
    if (!png) return Error{png.error()};
    return clipboard->write_picture(std::move(png.value()), bitmap_v5_of(picture));
}

Result<void> clear_clipboard(const AppHandle& app) {
    Clipboard* clipboard = clipboard_of(app);
    if (!clipboard) return no_clipboard();
    return clipboard->clear();
}

Result<void> write_clipboard(const AppHandle& app, std::string_view text, const std::optional<std::string>& picture,
                             const std::optional<std::vector<std::string>>& files) {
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
        if (resolved.empty()) return Error{std::string(kConversionFailed)};
        return clipboard->write_files(resolved);
    }
    return set_clipboard_text(app, text);
}

void clear_clipboard_later(const AppHandle& app, std::string text, uint64_t seconds) {
    Clock& clock = app->platform.clock ? *app->platform.clock : system_clock();
    clock.sleep_for(std::chrono::seconds(seconds));
    Clipboard* clipboard = clipboard_of(app);
    if (!clipboard) return;
    auto now = clipboard->read_text();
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
