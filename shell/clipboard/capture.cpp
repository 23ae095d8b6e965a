// SPDX-License-Identifier: MIT
#include "clipboard/capture.h"

#include <filesystem>
#include <system_error>

#include "gnome/gnome.h"
#include "common/log.h"
#include "common/utf8.h"
#include "pictures/copied_pictures.h"
#include "pictures/file_thumbnails.h"
#include "pictures/picture_store.h"

namespace qf {
namespace {

constexpr size_t kMaxClipIdChars = 64;

bool is_clip_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxClipIdChars) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Films get no thumbnail; a name that only begins with a dot has no extension.
bool extension_allows_thumbnail(const std::string& path) {
    const std::string_view name = std::string_view(path).substr(path.find_last_of('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string ext(name.substr(dot + 1));
    if (!is_valid_utf8(ext)) return false;
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext != "mov" && ext != "mp4";
}

void maybe_ask_thumbnail(const AppHandle& app, const Json& reply, const std::optional<std::string>& first_path) {
    const auto id = json_string(reply, "id");
    if (!id || !is_clip_id(*id) || !first_path) return;
    const auto items = items_dir(*app);
    if (!items) return;
    if (!extension_allows_thumbnail(*first_path)) return;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*first_path, ec)) return;
    const std::string thumbnail = (std::filesystem::path(*items) / (*id + ".png")).string();
    const auto existing = std::filesystem::status(thumbnail, ec);
    if (!ec && existing.type() != std::filesystem::file_type::not_found) return;  // made already
    auto started = start_thread(*app, "file thumbnail", [app, id = *id, file = *first_path, folder = *items, thumbnail] {
        make_file_thumbnail(ThumbnailJob{app, file, folder, thumbnail, id});
    });
    if (!started) log_line("clipboard", started.error());
}

}  // namespace

Json add_source_fields(Json object, const std::optional<SourceApp>& source_app) {
    if (source_app) {
        object["source"] = source_app->name;
        object["origin"] = source_app->path;
    }
    return object;
}

std::optional<Json> copied_record(const CapturedContent& content, const std::optional<SourceApp>& source_app) {
    if (std::holds_alternative<CapturedContent::Private>(content.value))
        return Json{{"concealed", true}, {"text", ""}};
    if (const auto* files = std::get_if<CapturedContent::Files>(&content.value)) {
        std::string joined;
        for (size_t i = 0; i < files->paths.size(); ++i) {
            if (i > 0) joined += '\n';
            joined += files->paths[i];
        }
        return add_source_fields(Json{{"files", files->paths}, {"text", joined}}, source_app);
    }
    if (const auto* text = std::get_if<CapturedContent::Text>(&content.value))
        return add_source_fields(Json{{"text", text->text}}, source_app);
    return std::nullopt;
}

CaptureOutcome capture_clipboard(const AppHandle& app, CapturedContent content, std::optional<SourceApp> source_app) {
    constexpr CaptureOutcome kDone = CaptureOutcome::Done;
    // The extension reports copies itself while it is connected.
    if (app->platform.environment && app->platform.clock && gnome_extension_connected(*app)) return kDone;
    if (auto* picture = std::get_if<CapturedContent::Picture>(&content.value)) {
        auto started = start_thread(*app, "copied picture", [app, picture = std::move(*picture),
                                                              source = add_source_fields(Json::object(), source_app)]() mutable {
            copied_picture_thread(app, std::move(picture), std::move(source));
        });
        if (!started) log_line("clipboard", started.error());
        return kDone;
    }
    auto record = copied_record(content, source_app);
    if (!record) return kDone;

    std::optional<std::string> first_path;
    if (record->contains("files") && (*record)["files"].is_array() && !(*record)["files"].empty() &&
        (*record)["files"][0].is_string())
        first_path = (*record)["files"][0].get<std::string>();

    if (!app->host) {
        log_line("clipboard", "The host process is not running");
        return kDone;
    }
    auto reply = app->host->call("copied", std::move(*record));
    if (!reply) {
        if (is_host_link_failure(reply.error())) return CaptureOutcome::HostAway;
        log_line("clipboard", reply.error());
        return kDone;
    }
    maybe_ask_thumbnail(app, reply.value(), first_path);
    return kDone;
}

void copied_picture_thread(AppHandle app, CapturedContent::Picture picture, Json source) {
    plan_copied_picture(app, std::move(picture.pixels), source, std::move(picture.png));
}

}  // namespace qf
