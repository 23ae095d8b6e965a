// SPDX-License-Identifier: MIT
#include "pictures/app_icons.h"

#include <map>
#include <mutex>

#include "common/picture_codec.h"

namespace qf {
namespace {

// Turns an application's display name into an icon the page can show directly, and remembers the
// answer. The page command passes the name to a lookup that tries the shared map, then asks the
// host for an origin and gives that to the platform's icon finder. The pixels found are encoded as
// PNG and then as Base64 text. A step that yields nothing ends the chain, and the page gets null.
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct IconCache {
    std::mutex mutex;
    // A name absent from the map has not been answered yet; a name mapped to nullopt was answered
    // with no icon.
    std::map<std::string, std::optional<std::string>, std::less<>> answers;
};

// Lives until the process ends; never destroyed, so no thread can outlive it.
IconCache& icon_cache() {
    static IconCache* cache = new IconCache;
    return *cache;
}

std::optional<std::string> look_up_icon(const AppHandle& app, const std::string& origin) {
    if (!app->platform.app_icons) return std::nullopt;
    auto icon = app->platform.app_icons->icon(origin, kAppIconPixels);
    if (!icon) return std::nullopt;
    auto png = encode_png_rgba(icon->width, icon->height, icon->rgba);
    if (!png) return std::nullopt;
    return png_data_url(*png);
}

}  // namespace

std::string png_data_url(std::string_view png) {
    std::string out;
    out.reserve(png.size() * 4 / 3 + 32);
    out += kDataUrlPrefix;
    size_t i = 0;
    for (; i + 3 <= png.size(); i += 3) {
        // The uint8_t casts stop bytes from 0x80 up being sign-extended over their neighbours.
        // Bytes 4D 61 6E give indices 19, 22, 5, 46: "TWFu".
        const uint32_t n = uint32_t(uint8_t(png[i])) << 16 | uint32_t(uint8_t(png[i + 1])) << 8 | uint8_t(png[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kBase64Alphabet[(n >> shift) & 63];
    }
    const size_t rest = png.size() - i;
    // One byte left makes two characters and "==" (4D gives "TQ=="); two make three and "=".
    if (rest > 0) {
        uint32_t n = uint32_t(uint8_t(png[i])) << 16;
        if (rest == 2) n |= uint32_t(uint8_t(png[i + 1])) << 8;
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> app_icon(const AppHandle& app, const std::string& name) {
    IconCache& cache = icon_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.answers.find(name); it != cache.answers.end()) return it->second;
    }
    if (!app->host) return std::nullopt;
    auto origin = app->host->call("appOrigin", Json{{"name", name}});
    if (!origin) return std::nullopt;  // not kept: the next call asks again
    std::optional<std::string> outcome;
    if (origin->is_string()) outcome = look_up_icon(app, origin->get<std::string>());
    std::lock_guard lock(cache.mutex);
    cache.answers.insert_or_assign(name, outcome);
    return outcome;
}

Result<Json> command_app_icon(const AppHandle& app, const CommandCaller&, const Json& args) {
    auto url = app_icon(app, args.at("name").get<std::string>());
    if (!url) return Json(nullptr);
    return Json(*url);
}

}  // namespace qf
