// SPDX-License-Identifier: MIT
#include "gnome/gnome.h"

#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/log.h"
#include "common/utf8.h"
#include "pictures/copied_pictures.h"

namespace qf {
namespace {

constexpr std::string_view kPictureNamePrefix = "quillfern-gnome-";
constexpr std::string_view kPictureNameSuffix = ".png";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        const size_t slash = path.find('/', i);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > i) parts.emplace_back(path.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}


int64_t monotonic_ms(const App& app) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(app.platform.clock->now().time_since_epoch())
        .count();
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

bool is_wayland(const Environment& env) {
    const auto type = env.get("XDG_SESSION_TYPE");
    return type && is_valid_utf8(*type) && ascii_equal_ignoring_case(*type, "wayland");
}

std::optional<std::string> gnome_extension_dir(const Environment& env) {
    std::string data_home;
    if (auto xdg = env.get("XDG_DATA_HOME"); xdg && !xdg->empty()) {
        data_home = *xdg;
    } else if (auto home = env.get("HOME")) {
        data_home = *home + "/.local/share";
    } else {
        return std::nullopt;
    }
    if (data_home.empty() || data_home.back() != '/') data_home += '/';
    return data_home + "gnome-shell/extensions/" + std::string(kGnomeExtensionUuid);
}

void record_gnome_hello(App& app) {
    app.feature<GnomeHello>().at_ms.exchange(monotonic_ms(app));
}

bool gnome_hello_recent(const App& app) {
    const int64_t stamp = app.feature<GnomeHello>().at_ms.load();
    if (stamp == kNoGnomeHello) return false;
    return monotonic_ms(app) - stamp < kGnomeHelloWindowMs;
}

bool gnome_extension_connected(const App& app) {
    return is_wayland(*app.platform.environment) && gnome_hello_recent(app);
}

Result<std::string> gnome_extension_file(std::string_view name) {
    const EmbeddedAsset* asset = find_asset(gnome_extension_assets(), name);
    if (!asset) return Error{"The extension's " + std::string(name) + " is not in this build"};
    std::string text(asset->size, '\0');
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper, as the packer writes.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return Error{"The extension's files could not be unpacked"};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(asset->gzip_body.data()));
    stream.avail_in = static_cast<uInt>(asset->gzip_body.size());
    stream.next_out = reinterpret_cast<Bytef*>(text.data());
    stream.avail_out = static_cast<uInt>(text.size());
    const int status = inflate(&stream, Z_FINISH);
    const bool whole = status == Z_STREAM_END && stream.total_out == text.size();
    inflateEnd(&stream);
    if (!whole) return Error{"The extension's files could not be unpacked"};
    return text;
}

bool is_gnome_desktop(const Environment& env) {
    const auto desktops = env.get("XDG_CURRENT_DESKTOP");
    if (!desktops || !is_valid_utf8(*desktops)) return false;
    std::string_view rest = *desktops;
    for (;;) {
        const size_t colon = rest.find(':');
        if (ascii_equal_ignoring_case(rest.substr(0, colon), "GNOME")) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

Json gnome_extension_state(const App& app, std::string_view system_dir) {
    const Environment& env = *app.platform.environment;
    namespace fs = std::filesystem;
    std::error_code ec;
    bool installed = false;
    if (auto dir = gnome_extension_dir(env)) installed = fs::is_regular_file(fs::path(*dir) / "metadata.json", ec);
    if (!installed)
        installed = fs::is_regular_file(fs::path(system_dir) / std::string(kGnomeExtensionUuid) / "metadata.json", ec);
    Json answer = Json::object();
    answer["gnome"] = is_gnome_desktop(env);
    answer["wayland"] = is_wayland(env);
    answer["installed"] = installed;
    answer["connected"] = gnome_hello_recent(app);
    return answer;
}

Result<Json> install_gnome_extension(const App& app) {
    const auto dir = gnome_extension_dir(*app.platform.environment);
    if (!dir) return Error{"No home folder"};
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return Error{ec.message() + ": " + *dir};
    for (std::string_view name : kGnomeExtensionFiles) {
        auto text = gnome_extension_file(name);
        if (!text) return Error{text.error()};
        const std::string path = (fs::path(*dir) / std::string(name)).string();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return Error{std::string(std::strerror(errno)) + ": " + path};
        const bool written = std::fwrite(text.value().data(), 1, text.value().size(), file) == text.value().size();
        const int write_errno = errno;
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) return Error{std::string(std::strerror(written ? errno : write_errno)) + ": " + path};
    }
    bool enabled = false;
    if (app.platform.process) {
        auto ran = app.platform.process->run_quietly(
            {std::string(kGnomeExtensionsTool), "enable", std::string(kGnomeExtensionUuid)});
        enabled = ran.ok() && ran.value() == 0;
    }
    Json answer = Json::object();
    answer["installed"] = true;
    answer["enabled"] = enabled;
    return answer;
}

// The GNOME extension hands over a screenshot it saved in the runtime folder;
// only a file of its own naming, directly inside that folder, is taken in.
void gnome_take_picture(const AppHandle& app, const std::vector<std::string>& args) {
    if (args.size() < 3) return;
    const std::string& source = args[1];
    const std::string& path = args[2];
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;  // no parent folder
    const std::string_view name = std::string_view(path).substr(slash + 1);
    if (!is_valid_utf8(name) || name.size() < kPictureNamePrefix.size() + kPictureNameSuffix.size() ||
        !starts_with(name, kPictureNamePrefix) ||
        name.substr(name.size() - kPictureNameSuffix.size()) != kPictureNameSuffix)
        return;
    const auto runtime = app->platform.environment->get("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return;
    const std::string_view parent = std::string_view(path).substr(0, slash);
    const bool parent_absolute = slash == 0 || path[0] == '/';
    const bool runtime_absolute = (*runtime)[0] == '/';
    if (parent_absolute != runtime_absolute || path_components(parent) != path_components(*runtime)) return;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    const auto started = start_thread(*app, "gnome picture", [app, path, source] { take_gnome_picture(app, path, source); });
    (void)started;  // no thread, no picture: the request is answered done either way
}

void gnome_take_copy(const AppHandle& app, const std::vector<std::string>& args, std::string_view input) {
    const std::string source = args.size() > 1 ? args[1] : std::string();
    const std::string kind = args.size() > 2 ? args[2] : std::string("text");
    Json params = Json::object();
    if (kind == "files") {
        Json files = Json::array();
        std::string joined;
        size_t i = 0;
        while (i <= input.size()) {
            size_t end = input.find('\n', i);
            if (end == std::string_view::npos) end = input.size();
            std::string_view line = input.substr(i, end - i);
            if (end < input.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!line.empty()) {
                if (!files.empty()) joined += '\n';
                joined += line;
                files.push_back(std::string(line));
            }
            i = end + 1;
        }
        params["files"] = std::move(files);
        params["text"] = std::move(joined);
    } else if (kind == "concealed") {
        params["concealed"] = true;
        params["text"] = "";
    } else {
        if (input.empty()) return;
        params["text"] = std::string(input);
    }
    if (kind != "concealed" && !source.empty()) {
        params["source"] = source;
        params["origin"] = source;
    }
    if (!app->host) {
        log_line("gnome", "The host process is not running");
        return;
    }
    auto r = app->host->call("copied", std::move(params));
    if (!r) log_line("gnome", r.error());
}

}  // namespace qf
