// SPDX-License-Identifier: MIT
// File thumbnails on Linux. A picture file that gdk-pixbuf can read is its
// own thumbnail: it is decoded at (or, for large files, scaled down by the
// decoder to) the size asked for, turned upright by its orientation tag.
// For any other file the freedesktop thumbnail cache is asked through GIO
// (`thumbnail::path` of ~/.cache/thumbnails), taking only a thumbnail that
// is still valid for the file; nothing makes a new one, so a video or a
// document no file manager has shown yet gets none. A picture file claiming
// more than kMaxPicturePixels is refused before it is decoded.
// Stateless: any thread, several at once.
#pragma once

#include "platform/thumbnailer.h"

namespace qf {

class GioThumbnailer final : public Thumbnailer {
public:
    std::optional<RgbaPicture> thumbnail(const std::string& path, uint32_t size) override;
};

}  // namespace qf
