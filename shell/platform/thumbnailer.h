// SPDX-License-Identifier: MIT
// The desktop's thumbnail of a file, for the card of a copied file. Only a
// real thumbnail counts: a picture of the file's content, never the icon of
// its type. Sizing rules (the cap on the stored thumbnail, encoding) live in
// shell/pictures/file_thumbnails; this layer only asks the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/rgba_picture.h"

namespace qf {

class Thumbnailer {
public:
    virtual ~Thumbnailer() = default;

    // A thumbnail of the file at `path` about `size` pixels on its longer
    // side: smaller when the file's own picture is smaller (never enlarged),
    // possibly somewhat larger (callers shrink it). Nothing when the desktop
    // has no thumbnail for the file or it cannot be read. Blocks; any thread.
    virtual std::optional<RgbaPicture> thumbnail(const std::string& path, uint32_t size) = 0;
};

}  // namespace qf
