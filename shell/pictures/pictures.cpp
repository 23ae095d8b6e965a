// SPDX-License-Identifier: MIT
#include "pictures/pictures.h"

#include <filesystem>

#include "pictures/copied_pictures.h"
#include "pictures/file_thumbnails.h"
#include "pictures/picture_text.h"
#include "pictures/picture_store.h"

namespace qf {

// Connects the app's picture operations to this module's functions through lambdas that capture
// nothing, so each call works on the app handle it is given.
void wire_picture_operations(App& app) {
    Operations& ops = app.ops;
    ops.items_dir = [](const AppHandle& a) { return items_dir(*a); };
    ops.wake_picture_text = [](const AppHandle& a) { wake_picture_text(*a); };
    ops.plan_copied_picture = [](const AppHandle& a, RgbaPicture picture, Json source) {
        plan_copied_picture(a, std::move(picture), source);
    };
    ops.make_file_thumbnail = [](const AppHandle& a, std::string id, std::string file, std::string thumbnail) {
        // Taken before the thumbnail path is moved into the job below; "a/b/t.png" gives "a/b".
        const std::string folder = std::filesystem::path(thumbnail).parent_path().string();
        make_file_thumbnail(ThumbnailJob{a, std::move(file), folder, std::move(thumbnail), std::move(id)});
    };
    ops.take_gnome_picture = [](const AppHandle& a, std::string path, std::string source) {
        take_gnome_picture(a, path, source);
    };
}

}  // namespace qf
