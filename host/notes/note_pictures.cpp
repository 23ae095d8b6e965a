// SPDX-License-Identifier: MIT
#include "notes/note_pictures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "base/base64.h"
#include "common/utf8.h"
#include "notes/diagrams.h"

namespace qf::host {

namespace {

// What one drawing may hold; a bigger text draws its first part.
constexpr size_t kMaxPoints = 60;
// Counted in bytes and applied in note_picture before the language is looked at, so it bounds
// charts and mermaid drawings alike.
constexpr size_t kMaxCodeBytes = 64 * 1024;
constexpr size_t kMaxLabelChars = 24;

// Shortens before escaping, so the limit counts the label's own characters and cannot cut an
// entity such as &amp; in two.
std::string label_text(std::string_view text) { return markup_escaped(collapse_white_space(text, kMaxLabelChars)); }

// Four significant digits, for coordinates and for values shown: 123.456 becomes 123.5, and 12340
// becomes 1.234e+04.
std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4g", value);
    return buffer;
}

// Splits a table row into trimmed cells: "| Jan | 12 |" gives "Jan" and "12". The outer bars go
// first, or they would add empty cells at both ends. There is always at least one cell, and the
// views point into the given line.
std::vector<std::string_view> cells_of(std::string_view line) {
    line = trim_white_space(line);
    if (line.starts_with('|')) line.remove_prefix(1);
    if (line.ends_with('|')) line.remove_suffix(1);
    std::vector<std::string_view> cells;
    for (size_t start = 0;;) {
        size_t bar = line.find('|', start);
        cells.push_back(trim_white_space(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return cells;
}

// Drops separators and signs before parsing: "$1,200" reads as 1200 and "45%" as 45. Anything left
// over makes it no number, as in "12 kg", and so does an empty cell. from_chars accepts "inf" and
// "nan", which the isfinite test turns away.
std::optional<double> read_number(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != ',' && c != ' ' && c != '$' && c != '%') digits += c;
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// ---- Charts ----

std::optional<std::string> chart(std::string_view code, const Palette& p) {
    // Bars are the default and also what an unknown type gets, since only "pie" and "line" are
    // tested for below.
    std::string type = "bar", title;
    std::vector<std::pair<std::string, double>> points;
    bool header = true;
    for (std::string_view line : lines_of(code)) {
        const std::string_view bare = trim_white_space(line);
        if (bare.starts_with("type:")) type = std::string(trim_white_space(bare.substr(5)));
        else if (bare.starts_with("title:")) title = std::string(trim_white_space(bare.substr(6)));
        // Only table rows go on from here; a row holding "---" is taken for the rule under the
        // header.
        if (!bare.starts_with('|') || bare.find("---") != std::string_view::npos) continue;
        const auto cells = cells_of(bare);
        // Only the first row can be a header, and only if its second cell is no number. "| Month |
        // Sales |" is dropped, while "| Jan | 12 |" falls through and becomes the first point.
        if (header) {
            header = false;
            if (cells.size() < 2 || !read_number(cells[1])) continue;  // a header row, not a point
        }
        if (cells.size() < 2 || points.size() >= kMaxPoints) continue;
        // A row without a readable second cell is left out, and cells after the second are not
        // used.
        if (auto value = read_number(cells[1])) points.emplace_back(std::string(cells[0]), *value);
    }
    if (points.empty()) return std::nullopt;

    // The margins leave room for the title, the axis value and the labels. The size is repeated as
    // text in the SVG strings below, so both must change together.
    constexpr double kWidth = 560, kHeight = 300, kLeft = 44, kRight = 16, kTop = 40, kBottom = 40;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"560\" height=\"300\" viewBox=\"0 0 560 300\">";
    svg += "<rect width=\"560\" height=\"300\" rx=\"10\" fill=\"" + p.canvas + "\" stroke=\"" + p.hairline + "\"/>";
    svg += "<text x=\"16\" y=\"26\" font-family=\"sans-serif\" font-size=\"15\" font-weight=\"bold\" fill=\"" + p.text + "\">" +
           markup_escaped(collapse_white_space(title, 80)) + "</text>";
    if (type == "pie") {
        double total = 0;
        // Negative values count as zero here and in the shares. If nothing positive remains there
        // is no pie, which also keeps the division by total from meeting zero.
        for (const auto& point : points) total += std::max(0.0, point.second);
        if (total <= 0) return std::nullopt;
        const double cx = 150, cy = 165, r = 105;
        // Starts at twelve o'clock. SVG's y axis points down, so growing angles run clockwise.
        double angle = -M_PI / 2;
        for (size_t i = 0; i < points.size(); ++i) {
            const double share = std::max(0.0, points[i].second) / total;
            const double next = angle + share * 2 * M_PI;
            // One colour in fading steps tells the slices apart: four points get 1, 0.8, 0.6 and
            // 0.4. It stays above 0.2 for any number of points.
            const double opacity = 1.0 - 0.8 * static_cast<double>(i) / static_cast<double>(points.size());
            const auto at = [&](double a) { return number(cx + r * std::cos(a)) + "," + number(cy + r * std::sin(a)); };
            // An arc that ends where it starts draws nothing in SVG, so a slice filling the pie
            // has to be a circle.
            if (share >= 0.9999) {
                svg += "<circle cx=\"150\" cy=\"165\" r=\"105\" fill=\"" + p.accent + "\"/>";
            } else if (share > 0) {
                // The flag before ",1" picks the longer arc, needed once a slice passes half: a
                // share of 0.75 sweeps 270 degrees. Without it the short way round would be drawn.
                svg += "<path d=\"M150,165 L" + at(angle) + " A105,105 0 " + (share > 0.5 ? "1" : "0") + ",1 " + at(next) +
                       " Z\" fill=\"" + p.accent + "\" fill-opacity=\"" + number(opacity) + "\" stroke=\"" + p.canvas + "\"/>";
            }
            const double y = 60 + 22 * static_cast<double>(i);
            // The legend has room for eleven rows, the last at y = 280; later points keep their
            // slice but get no entry.
            if (y < kHeight - 10) {
                svg += "<rect x=\"300\" y=\"" + number(y - 10) + "\" width=\"12\" height=\"12\" fill=\"" + p.accent +
                       "\" fill-opacity=\"" + number(opacity) + "\"/>";
                svg += "<text x=\"320\" y=\"" + number(y) + "\" font-family=\"sans-serif\" font-size=\"12\" fill=\"" + p.text +
                       "\">" + label_text(points[i].first) + " (" + number(points[i].second) + ")</text>";
            }
            // Each slice starts where the one before ended, also after a share of zero, which
            // leaves the angle as it was.
            angle = next;
        }
        return svg_data_url(svg + "</svg>");
    }
    // Starting both at 0 keeps the zero line inside the plot, even when all values are positive or
    // all negative.
    double low = 0, high = 0;
    for (const auto& point : points) {
        low = std::min(low, point.second);
        high = std::max(high, point.second);
    }
    // Happens when every value is 0; a range of 1 keeps y_of from dividing by zero.
    if (high == low) high = low + 1;
    const double plot_w = kWidth - kLeft - kRight, plot_h = kHeight - kTop - kBottom;
    // Maps high to y = 40 and low to y = 260. With values from -10 to 30 the zero line falls at 40
    // + 220 * 30 / 40 = 205.
    const auto y_of = [&](double v) { return kTop + plot_h * (high - v) / (high - low); };
    svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(y_of(0)) + "\" x2=\"" + number(kWidth - kRight) + "\" y2=\"" +
           number(y_of(0)) + "\" stroke=\"" + p.hairline + "\"/>";
    svg += "<text x=\"" + number(kLeft - 6) + "\" y=\"" + number(kTop + 4) + "\" text-anchor=\"end\" font-family=\"sans-serif\" "
           "font-size=\"11\" fill=\"" + p.secondary + "\">" + number(high) + "</text>";
    // The plot is 500 wide and shared equally: four points get slots of 125, with dots and labels
    // at the middle of each.
    const double step = plot_w / static_cast<double>(points.size());
    std::string line_points;
    for (size_t i = 0; i < points.size(); ++i) {
        const double x = kLeft + step * static_cast<double>(i);
        const double v = points[i].second;
        if (type == "line") {
            // Positions are collected here, and the polyline joining them is written after the
            // loop.
            line_points += number(x + step / 2) + "," + number(y_of(v)) + " ";
            svg += "<circle cx=\"" + number(x + step / 2) + "\" cy=\"" + number(y_of(v)) + "\" r=\"3\" fill=\"" + p.accent + "\"/>";
        } else {
            // A negative bar hangs from the zero line, so which end is on top depends on the sign.
            // SVG rectangles need a height that is not negative.
            const double top = std::min(y_of(v), y_of(0)), bottom = std::max(y_of(v), y_of(0));
            // The bar takes 70% of its slot with 15% free on either side. A height of at least 1
            // keeps a zero value visible.
            svg += "<rect x=\"" + number(x + step * 0.15) + "\" y=\"" + number(top) + "\" width=\"" + number(step * 0.7) +
                   "\" height=\"" + number(std::max(1.0, bottom - top)) + "\" rx=\"3\" fill=\"" + p.accent + "\"/>";
        }
        svg += "<text x=\"" + number(x + step / 2) + "\" y=\"" + number(kHeight - kBottom + 18) +
               "\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"11\" fill=\"" + p.secondary + "\">" +
               label_text(points[i].first) + "</text>";
    }
    if (type == "line")
        svg += "<polyline points=\"" + line_points + "\" fill=\"none\" stroke=\"" + p.accent + "\" stroke-width=\"2\"/>";
    return svg_data_url(svg + "</svg>");
}

}  // namespace

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    // The <= lets a final line feed yield one more empty line: "a\n" gives "a" and "". After the
    // last line start is past the size, which ends the loop. The views are valid only as long as
    // the text is.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

Palette palette_of(const Json& colors) {
    Palette p;
    if (!colors.is_object()) return p;
    // Colours are put into SVG attributes without escaping, so nothing but "#" and six hex digits
    // may pass; short forms and names keep the default.
    const auto hex_colour = [](const std::string& value) {
        return value.size() == 7 && value[0] == '#' &&
               std::all_of(value.begin() + 1, value.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    };
    const auto take = [&](const char* key, std::string& into) {
        if (colors.contains(key) && colors.at(key).is_string() && hex_colour(colors.at(key).get<std::string>()))
            into = colors.at(key).get<std::string>();
    };
    take("accent", p.accent);
    take("canvas", p.canvas);
    take("text", p.text);
    take("secondary", p.secondary);
    take("hairline", p.hairline);
    // Anything but a JSON true counts as light, a missing key included.
    p.dark = colors.contains("dark") && colors.at("dark").is_boolean() && colors.at("dark").get<bool>();
    return p;
}

std::optional<std::string> note_picture(std::string_view language, std::string_view code, const Json& colors) {
    if (language != "chart" && language != "mermaid") return std::nullopt;
    if (code.size() > kMaxCodeBytes) code = code.substr(0, kMaxCodeBytes);
    const Palette palette = palette_of(colors);
    // The mermaid drawing is handed the colours as they were sent, not the palette read from them.
    if (language == "mermaid") return mermaid_picture(code, colors);
    return chart(code, palette);
}

std::string svg_data_url(const std::string& svg) { return "data:image/svg+xml;base64," + base64_encoded(svg); }

// Goes byte by byte: characters beyond ASCII are copied unchanged except for the two noncharacters
// handled at the end.
std::string markup_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Where char is signed, the bytes of a UTF-8 character are negative and would pass for
        // control characters in the < 0x20 test.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '\t':
            case '\n':
            case '\r': out += c; break;
            default:
                // XML holds no other C0 control, not even as a reference: a
                // form feed or U+0001 would make the whole picture unreadable.
                if (byte < 0x20) {
                    out += ' ';
                } else if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                           (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
                    // Nor the noncharacters U+FFFE and U+FFFF.
                    out += "\xEF\xBF\xBD";
                    // Each of the two is three bytes, EF BF BE or EF BF BF, and the mask matches
                    // both last bytes. Skipping two here and one in the loop passes the whole
                    // character.
                    i += 2;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace qf::host
