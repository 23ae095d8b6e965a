// SPDX-License-Identifier: MIT
#include "pictures/file_thumbnails.h"

#include <filesystem>
#include <system_error>

#include "common/picture_codec.h"
#include "common/whole_file.h"
#include "pictures/picture_store.h"

namespace qf {

void make_file_thumbnail(const ThumbnailJob& job) {
    const App& app = *job.app;
    if (!app.platform.thumbnailer) return;
    auto picture = app.platform.thumbnailer->thumbnail(job.file_path, kFileThumbnailSide);
    if (!picture || picture->rgba.size() != uint64_t{picture->width} * picture->height * 4) return;
    // Alpha 0 everywhere is a picture that never meant its alpha (as many
    // bitmaps come): its colours are what it shows, so it is stored opaque.
    bool any_alpha = false;
    for (size_t i = 3; i < picture->rgba.size() && !any_alpha; i += 4) any_alpha = picture->rgba[i] != 0;
    if (!any_alpha)
        for (size_t i = 3; i < picture->rgba.size(); i += 4) picture->rgba[i] = 255;
    const RgbaPicture fitted = shrink_rgba(picture->width, picture->height, picture->rgba, kFileThumbnailSide);
    auto png = encode_png_rgba(fitted.width, fitted.height, fitted.rgba);
    if (!png) return;
    std::error_code ec;
    std::filesystem::create_directories(job.items_folder, ec);
    if (ec) return;
    if (!write_file_whole(job.target_path, *png)) return;
    // The answer and any failure are of no use: the file stays written.
    if (app.host) (void)app.host->call("fileThumbnail", Json{{"id", job.id}});
}

}  // namespace qf
