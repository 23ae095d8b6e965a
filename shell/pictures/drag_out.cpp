// SPDX-License-Identifier: MIT
#include "pictures/drag_out.h"

#include <filesystem>
#include <system_error>

#include "pictures/picture_store.h"

namespace qf {

namespace fs = std::filesystem;

// Each kind uses one argument: "file" takes `path` and ignores `id`, "image" builds the path from
// `id` and ignores `path`. Every refusal carries the same text.
Result<std::string> drag_out_file(const App& app, std::string_view kind, std::string_view id,
                                  const std::optional<std::string>& path) {
    const Error nothing{std::string(kNothingToDragText)};
    std::string file;
    if (kind == "file") {
        if (!path || !fs::path(*path).is_absolute()) return nothing;
        file = *path;
    } else if (kind == "image") {
        // The id becomes a file name, so its form is checked before it is joined to the folder.
        if (!is_item_id(id)) return nothing;
        auto items = items_dir(app);
        if (!items) return nothing;
        file = (fs::path(*items) / (std::string(id) + ".png")).string();
    } else {
        return nothing;
    }
    std::error_code ec;
    // With `ec` the status call reports failure without throwing. Links are followed, so a link to
    // a missing file is refused.
    if (fs::status(file, ec).type() == fs::file_type::not_found || ec) return nothing;
    return file;
}

Result<Json> command_drag_out(const AppHandle& app, const CommandCaller& caller, const Json& args) {
    std::optional<std::string> path;
    // A missing or non-string path stays empty, which only the "file" kind refuses.
    if (auto it = args.find("path"); it != args.end() && it->is_string()) path = it->get<std::string>();
    auto file = drag_out_file(*app, args.at("kind").get<std::string>(), args.at("id").get<std::string>(), path);
    if (!file) return Error{file.error()};
    if (!app->platform.file_drag) return Error{"Dragging is not available"};
    auto dragged = app->platform.file_drag->drag(caller.window, file.value());
    if (!dragged) return Error{dragged.error()};
    return Json(nullptr);
}

}  // namespace qf
