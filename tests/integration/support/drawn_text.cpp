// SPDX-License-Identifier: MIT
#include "integration/support/drawn_text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace qf::test {

// Lays out a fixed line of words with pango, paints it on a cairo image and returns the pixels
// together with a box for each word. The boxes come from the same layout that painted the letters,
// so picture and positions agree. Pixels are read last, once drawing is over and the surface is
// flushed.
constexpr int kMarginPx = 40;

DrawnText draw_words(bool clear_ground, double scale) {
    std::string text;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on " " + std::string.
    for (const char* word : kDrawnWords) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    // Font and width follow the scale but the margin does not: at 0.5 the font is 16 pixels, the
    // width 350 and the height 16 * 2 + 80 = 112.
    const int font_px = int(32 * scale);
    const int width = int(700 * scale), height = font_px * 2 + 2 * kMarginPx;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // A new ARGB32 surface starts fully transparent, so a clear ground needs no painting.
    if (!clear_ground) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, font_px * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, kMarginPx, kMarginPx);
    pango_cairo_show_layout(cr, layout);

    DrawnText drawn;
    // A byte offset, as pango counts. Each search starts where the previous word ended, so a
    // repeated word would get its own box.
    size_t at = 0;
    for (const char* word : kDrawnWords) {
        at = text.find(word, at);
        PangoRectangle first, last;
        pango_layout_index_to_pos(layout, int(at), &first);
        // Index of the word's last byte: "total" starts at 8, so 8 + 5 - 1 = 12. This is the last
        // letter only while the words are ASCII.
        pango_layout_index_to_pos(layout, int(at + std::string_view(word).size() - 1), &last);
        drawn.words.push_back({kMarginPx + first.x / PANGO_SCALE, kMarginPx + first.y / PANGO_SCALE,
                               (last.x + last.width - first.x) / PANGO_SCALE, first.height / PANGO_SCALE});
        at += std::string_view(word).size();
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    // Cairo's ARGB32 is premultiplied, native-endian; the store's is straight RGBA.
    drawn.picture = {uint32_t(width), uint32_t(height), std::vector<uint8_t>(size_t(width) * height * 4)};
    // Rows may be padded, so steps between them use the stride and not width * 4.
    const int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t argb;
            std::memcpy(&argb, data + y * stride + x * 4, 4);
            const uint8_t a = argb >> 24;
            uint8_t* px = &drawn.picture.rgba[(size_t(y) * width + x) * 4];
            // Alpha 0 holds no colour and would divide by zero. Otherwise a stored 64 at alpha 128
            // becomes 64 * 255 / 128 = 127.
            const auto unpremultiply = [a](uint32_t c) { return a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, c * 255 / a)); };
            px[0] = unpremultiply((argb >> 16) & 0xFF);
            px[1] = unpremultiply((argb >> 8) & 0xFF);
            px[2] = unpremultiply(argb & 0xFF);
            px[3] = a;
        }
    cairo_surface_destroy(surface);
    return drawn;
}

}  // namespace qf::test
