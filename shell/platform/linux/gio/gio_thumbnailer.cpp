// SPDX-License-Identifier: MIT
#include "platform/linux/gio/gio_thumbnailer.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstring>

#include "common/picture_codec.h"

namespace qf {
namespace {

// 8-bit RGB or RGBA pixbuf rows (with their padding) to packed RGBA.
std::optional<RgbaPicture> rgba_of(GdkPixbuf* pixbuf) {
    // The copy loops below assume one byte per channel, so other layouts are turned away. Null is
    // accepted because upright_rgba passes on whatever the orientation step gave it.
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return std::nullopt;
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return std::nullopt;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // Read-only access: gdk_pixbuf_get_pixels could first make a writable copy of the data.
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // Widening the width first keeps the byte count from being computed in int, where a large
    // picture would overflow.
    RgbaPicture out{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                    std::vector<uint8_t>(size_t(width) * height * 4)};
    uint8_t* to = out.rgba.data();
    for (int y = 0; y < height; ++y) {
        // Rows start `stride` bytes apart, which can be more than width * channels: an RGB row 5
        // pixels wide holds 15 bytes but may take up 16.
        const guint8* from = pixels + size_t(y) * stride;
        if (channels == 4) {
            std::memcpy(to, from, size_t(width) * 4);
            to += size_t(width) * 4;
            continue;
        }
        for (int x = 0; x < width; ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
    }
    return out;
}

// Takes over the caller's reference to `loaded`, so a loader's result can be passed straight in;
// null means the load failed.
std::optional<RgbaPicture> upright_rgba(GdkPixbuf* loaded) {
    if (!loaded) return std::nullopt;
    // Even when nothing needs turning this returns a reference of its own, so both pixbufs are
    // released.
    GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(loaded);
    g_object_unref(loaded);
    auto out = rgba_of(upright);
    if (upright) g_object_unref(upright);
    return out;
}

// A picture file read by gdk-pixbuf, never enlarged.
std::optional<RgbaPicture> picture_file(const std::string& path, int width, int height, uint32_t size) {
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxPicturePixels) return std::nullopt;
    // Clamped before the cast, since a size above G_MAXINT would turn negative, and gdk-pixbuf
    // reads -1 as no limit.
    const int box = static_cast<int>(std::min<uint32_t>(size, G_MAXINT));
    // Scaling to the box would also enlarge a small picture, so one that fits is loaded as it is.
    // With size 256, 100x80 stays 100x80 and 4000x3000 becomes 256x192.
    GdkPixbuf* loaded = width <= box && height <= box
                            ? gdk_pixbuf_new_from_file(path.c_str(), nullptr)
                            : gdk_pixbuf_new_from_file_at_scale(path.c_str(), box, box, TRUE, nullptr);
    return upright_rgba(loaded);
}

// The freedesktop cache's thumbnail of the file, when it has a valid one.
std::optional<RgbaPicture> cached_thumbnail(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info = g_file_query_info(file,
                                        G_FILE_ATTRIBUTE_THUMBNAIL_PATH "," G_FILE_ATTRIBUTE_THUMBNAILING_FAILED
                                                                        "," G_FILE_ATTRIBUTE_THUMBNAIL_IS_VALID,
                                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    g_object_unref(file);
    if (!info) return std::nullopt;
    std::string thumbnail;
    const char* found = g_file_info_get_attribute_byte_string(info, G_FILE_ATTRIBUTE_THUMBNAIL_PATH);
    const bool failed = g_file_info_get_attribute_boolean(info, G_FILE_ATTRIBUTE_THUMBNAILING_FAILED);
    // A missing validity attribute does not count as stale; only an explicit false does.
    const bool stale = g_file_info_has_attribute(info, G_FILE_ATTRIBUTE_THUMBNAIL_IS_VALID) &&
                       !g_file_info_get_attribute_boolean(info, G_FILE_ATTRIBUTE_THUMBNAIL_IS_VALID);
    // Copied because `found` points into `info`, which is released next.
    if (found && !failed && !stale) thumbnail = found;
    g_object_unref(info);
    if (thumbnail.empty()) return std::nullopt;
    int width = 0, height = 0;
    if (!gdk_pixbuf_get_file_info(thumbnail.c_str(), &width, &height)) return std::nullopt;
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxPicturePixels) return std::nullopt;
    return upright_rgba(gdk_pixbuf_new_from_file(thumbnail.c_str(), nullptr));
}

}  // namespace

std::optional<RgbaPicture> GioThumbnailer::thumbnail(const std::string& path, uint32_t size) {
    int width = 0, height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
    // The choice is final: a recognised picture that is too large or fails to decode does not fall
    // back to the cache.
    if (format && !gdk_pixbuf_format_is_disabled(format)) return picture_file(path, width, height, size);
    // No size is passed on, so a cached thumbnail comes back at its stored size.
    return cached_thumbnail(path);
}

}  // namespace qf
