// SPDX-License-Identifier: MIT
#include "platform/linux/gtk/gtk_app_icons.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <cstring>

#include "platform/linux/gtk/gtk_main_loop.h"
#include "platform/linux/xdg/desktop_entries.h"

namespace qf {
namespace {

// The desktop entry the origin names, or null.
GDesktopAppInfo* entry_for(const std::string& origin) {
    // Checked first because front() needs a character, and an empty id would otherwise become just
    // ".desktop".
    if (origin.empty()) return nullptr;
    if (origin.front() == '/') {
        auto file = desktop_entry_file(origin, desktop_entry_dirs(), program_search_dirs());
        return file ? g_desktop_app_info_new_from_filename(file->c_str()) : nullptr;
    }
    // Anything but an absolute path is taken as a desktop id, with the suffix added only when
    // missing: "editor" and "editor.desktop" both look up "editor.desktop".
    std::string id = origin;
    if (!id.ends_with(".desktop")) id += ".desktop";
    return g_desktop_app_info_new(id.c_str());
}

// The pixbuf must not be null; render checks that before calling.
std::optional<RgbaPicture> pixels_of(GdkPixbuf* pixbuf) {
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return std::nullopt;
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return std::nullopt;
    const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
    RgbaPicture out{uint32_t(width), uint32_t(height), std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
    uint8_t* to = out.rgba.data();
    for (int y = 0; y < height; ++y) {
        const guchar* from = bytes + size_t(y) * size_t(stride);
        // The source moves by its own channel count and the target always by 4, so one loop serves
        // RGB and RGBA; RGB pixels get an opaque alpha of 255.
        for (int x = 0; x < width; ++x, from += channels, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = channels == 4 ? from[3] : 255;
        }
    }
    return out;
}

// Renders `icon` from the default theme at `size`; main thread.
std::optional<RgbaPicture> render(GIcon* icon, uint32_t size) {
    // The default theme belongs to GTK and is not released here, unlike the icon info and the
    // pixbuf.
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return std::nullopt;
    // FORCE_SIZE has the icon scaled to `size` when the theme holds it only in other sizes.
    GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme, icon, gint(size), GTK_ICON_LOOKUP_FORCE_SIZE);
    if (!info) return std::nullopt;
    GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
    g_object_unref(info);
    if (!pixbuf) return std::nullopt;
    auto pixels = pixels_of(pixbuf);
    g_object_unref(pixbuf);
    return pixels;
}

}  // namespace

// The desktop entry is looked up on the calling thread; only the rendering, which uses the GTK
// theme, is handed to the main thread.
std::optional<RgbaPicture> GtkAppIcons::icon(const std::string& origin, uint32_t size) {
    GDesktopAppInfo* entry = entry_for(origin);
    if (!entry) return std::nullopt;
    GIcon* icon = g_app_info_get_icon(G_APP_INFO(entry));
    // The icon is only lent by the entry, so a reference is taken before the entry is released.
    if (icon) g_object_ref(icon);
    g_object_unref(entry);
    if (!icon) return std::nullopt;
    std::optional<RgbaPicture> picture;
    // The lambda uses this function's locals by reference, so it depends on the wait; the icon's
    // reference is dropped only after it.
    auto ran = m_loop.run_on_main_and_wait([&] { picture = render(icon, size); });
    g_object_unref(icon);
    if (!ran) return std::nullopt;
    return picture;
}

}  // namespace qf
