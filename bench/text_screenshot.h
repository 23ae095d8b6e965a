// SPDX-License-Identifier: MIT
// A screenshot of text for the recognition benchmarks, drawn with cairo and
// pango: a 1920 x 1080 page of prose in 15-pixel Sans, dark on light, in two
// columns with a title, as an editor or a web page shows it. Written as the
// PNG the store keeps.
#pragma once

#include <pango/pangocairo.h>

#include <cstring>
#include <optional>
#include <string>

#include "text_maker.h"
#include "common/picture_codec.h"

namespace qf::bench {

inline constexpr int kScreenshotWidth = 1920;
inline constexpr int kScreenshotHeight = 1080;

// The PNG bytes and how many words were drawn.
struct TextScreenshot {
    std::string png;
    size_t words = 0;
};

inline std::optional<TextScreenshot> make_text_screenshot() {
    constexpr int kMargin = 60, kGap = 80, kFontPx = 15;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kScreenshotWidth, kScreenshotHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.98, 0.98, 0.97);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
    TextMaker maker(7, 40, 90);
    size_t words = 0;
    const int column = (kScreenshotWidth - 2 * kMargin - kGap) / 2;
    for (int c = 0; c < 2; ++c) {
        std::string text;
        while (text.size() < 2600) {
            const std::string paragraph = maker.text();
            text += paragraph + "\n\n";
        }
        for (char ch : text) words += ch == ' ';
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string("Sans");
        pango_font_description_set_absolute_size(font, kFontPx * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_width(layout, column * PANGO_SCALE);
        pango_layout_set_height(layout, (kScreenshotHeight - 2 * kMargin) * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
        pango_layout_set_text(layout, text.c_str(), -1);
        cairo_move_to(cr, kMargin + c * (column + kGap), kMargin);
        pango_cairo_show_layout(cr, layout);
        pango_font_description_free(font);
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    std::vector<uint8_t> rgba(size_t(kScreenshotWidth) * kScreenshotHeight * 4);
    for (int y = 0; y < kScreenshotHeight; ++y)
        for (int x = 0; x < kScreenshotWidth; ++x) {
            uint32_t xrgb;
            std::memcpy(&xrgb, data + y * stride + x * 4, 4);
            uint8_t* px = &rgba[(size_t(y) * kScreenshotWidth + x) * 4];
            px[0] = (xrgb >> 16) & 0xFF;
            px[1] = (xrgb >> 8) & 0xFF;
            px[2] = xrgb & 0xFF;
            px[3] = 255;
        }
    cairo_surface_destroy(surface);
    auto png = encode_png_rgba(kScreenshotWidth, kScreenshotHeight, rgba);
    if (!png) return std::nullopt;
    return TextScreenshot{std::move(*png), words};
}

}  // namespace qf::bench
