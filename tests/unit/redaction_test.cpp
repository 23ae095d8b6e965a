// SPDX-License-Identifier: MIT
// `redact_picture`: the margin, the boxes' rounding and clamping, both area
// shapes, and the covered copy going to the clipboard (and nowhere else).
#include <filesystem>
#include <fstream>

#include "app/commands.h"
#include "paste_rig.h"
#include "common/picture_codec.h"
#include "pictures/copied_pictures.h"
#include "pictures/redaction.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

// The opaque black pixels of a painted picture: their count, and the
// columns and rows they span.
std::pair<std::pair<size_t, size_t>, std::pair<size_t, size_t>> covered_span(const RgbaPicture& p, size_t& count) {
    // The minimums start at SIZE_MAX and the maximums at 0, so the first black pixel found
    // replaces all four. When none is found these starting values are returned as they are, so the
    // span means something only if `count` is above zero.
    size_t x0 = SIZE_MAX, y0 = SIZE_MAX, x1 = 0, y1 = 0;
    count = 0;
    for (size_t y = 0; y < p.height; ++y)
        for (size_t x = 0; x < p.width; ++x) {
            const uint8_t* px = &p.rgba[(y * p.width + x) * 4];
            if (px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 255) {
                ++count;
                // Both ends are inclusive: a box over columns 8 to 11 gives {8, 11}, not {8, 12}.
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        }
    return {{x0, x1}, {y0, y1}};
}

// Each byte is 200, alpha included, so no pixel of a fresh picture can be taken for the opaque
// black that covered_span looks for. Widening `w` first keeps the product from wrapping in 32
// bits.
RgbaPicture blank(uint32_t w, uint32_t h) { return RgbaPicture{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 200)}; }

TEST(Redaction, MarginGrowsWithTheShorterSide) {
    // The margin is 0.004 of the shorter side but at least 2. Here the two rules meet: 500 * 0.004
    // is 2, and the long side of 4000 plays no part.
    EXPECT_EQ(redaction_margin(4000, 500), 2.0f);
    // The exact comparison repeats the float product itself; the one after it allows for rounding,
    // because 600 * 0.004f need not be the same float as 2.4f.
    EXPECT_EQ(redaction_margin(600, 2000), 600 * 0.004f);
    EXPECT_FLOAT_EQ(redaction_margin(600, 2000), 2.4f);
    EXPECT_FLOAT_EQ(redaction_margin(1000, 1000), 4.0f);
    // An empty picture still gets the lower bound of 2, not 0.
    EXPECT_EQ(redaction_margin(0, 0), 2.0f);
}

TEST(Redaction, BoxesAreGrownRoundedOutwardAndCutAtTheEdges) {
    // A box runs from floor(x - margin) up to, but not including, ceil(x + w + margin), and
    // likewise downwards. For the worked example, 100.5 - 2.4 = 98.1 gives column 98 and 100.5 +
    // 30 + 2.4 = 132.9 gives 133, so the last column is 132 and 35 are covered. Rows go from 47.6
    // to 62.4, hence 47 to 62, which is 16. The pictures 50 x 40 and 100 x 100 have margin 2, so a
    // width of -3 at x = 20 still leaves 18 to 19, a single column.
    struct Case {
        const char* name;
        uint32_t w, h;
        Area area;
        size_t count;                  // pixels covered
        size_t x0, x1, y0, y1;         // their span, when any
    } cases[] = {
        {"zero box around its point", 100, 100, {10, 20, 0, 0}, 16, 8, 11, 18, 21},
        {"worked example at margin 2.4", 1000, 600, {100.5f, 50, 30, 10}, 35 * 16, 98, 132, 47, 62},
        {"past the top-left corner", 50, 40, {-5, -5, 8, 8}, 5 * 5, 0, 4, 0, 4},
        {"past the bottom-right corner", 50, 40, {45, 35, 100, 100}, 7 * 7, 43, 49, 33, 39},
        {"wholly outside", 50, 40, {60, 10, 5, 5}, 0, 0, 0, 0, 0},
        {"wholly above", 50, 40, {10, -30, 5, 5}, 0, 0, 0, 0, 0},
        {"negative width shrinks it", 50, 40, {20, 10, -3, 4}, 1 * 8, 18, 18, 8, 15},
        {"negative height past nothing", 50, 40, {20, 10, 4, -9}, 0, 0, 0, 0, 0},
        {"not a number", 50, 40, {std::nanf(""), 10, 4, 4}, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case paints its own picture, so boxes from earlier rows cannot add to the count.
        RgbaPicture picture = blank(c.w, c.h);
        paint_areas(picture, {c.area});
        size_t count = 0;
        const auto span = covered_span(picture, count);
        EXPECT_EQ(count, c.count);
        // With nothing covered the span holds only its starting values, so there is nothing to
        // compare.
        if (c.count == 0) continue;
        EXPECT_EQ(span.first, std::make_pair(c.x0, c.x1));
        EXPECT_EQ(span.second, std::make_pair(c.y0, c.y1));
    }
}

TEST(Redaction, AreasComeAsObjectsOrFourNumbers) {
    // The braces decide the JSON type: a list made only of pairs that start with a string becomes
    // an object, any other list an array. The extra "reason" key does not stop the area from being
    // read.
    EXPECT_EQ(area_from_json(Json{{"x", 1.5}, {"y", 2}, {"w", 3}, {"h", 4}, {"reason", "email"}})->x, 1.5f);
    const auto as_array = area_from_json(Json{1.5, 2, 3, 4});
    ASSERT_TRUE(as_array);
    EXPECT_EQ(as_array->h, 4.0f);
    // Neither shape is filled up with defaults: an array one number short and an object without
    // "h" both give no area.
    EXPECT_FALSE(area_from_json(Json{1, 2, 3}));
    EXPECT_FALSE(area_from_json(Json{{"x", 1}, {"y", 2}, {"w", 3}}));

    // The command layer refuses a malformed list whole, before the body runs.
    const CommandSpec* spec = nullptr;
    // The pointer is used after the loop, so this relies on the table's rows outliving it.
    for (const auto& row : command_table())
        if (row.name == "redact_picture") spec = &row;
    ASSERT_NE(spec, nullptr);
    struct Case {
        const char* name;
        Json areas;
        bool ok;
    } cases[] = {
        {"objects with an extra key", Json::array({{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}, {"reason", "face"}}}), true},
        {"arrays and objects mixed", Json::array({Json{1, 2, 3.5, 4}, {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}}), true},
        {"empty", Json::array(), true},
        {"an object without h", Json::array({{{"x", 1}, {"y", 2}, {"w", 3}}}), false},
        {"a text number", Json::array({{{"x", "1"}, {"y", 2}, {"w", 3}, {"h", 4}}}), false},
        {"three numbers", Json::array({Json{1, 2, 3}}), false},
        {"a text in an array", Json::array({Json{1, 2, 3, "4"}}), false},
        {"a number", Json::array({5}), false},
        {"not a list", Json{{"x", 1}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The id is the same valid text in each case, so only the areas can change the outcome.
        EXPECT_EQ(read_command_args(*spec, Json{{"id", "p"}, {"areas", c.areas}}).ok(), c.ok);
    }
}

// Gives each test a data folder with one stored picture and an app whose environment points there.
// The process id in the folder's name keeps test processes running side by side apart.
struct RedactCommandTest : testing::Test {
    RedactCommandTest() {
        dir = fs::temp_directory_path() / ("qf-redact-" + std::to_string(::getpid()));
        items = dir / "com.quillfernapp.desktop" / "items";
        fs::create_directories(items);
        rig.env.variables["XDG_DATA_HOME"] = dir.string();
        // 20 x 10, transparent.
        original = RgbaPicture{20, 10, std::vector<uint8_t>(20 * 10 * 4, 0)};
        stored = *encode_png_rgba(20, 10, original.rgba);
        std::ofstream(items / "pic-1.png", std::ios::binary) << stored;
    }
    ~RedactCommandTest() override { fs::remove_all(dir); }

    Result<Json> redact(const std::string& id, Json areas) {
        return command_redact_picture(rig.app, {"drawer"}, Json{{"id", id}, {"areas", std::move(areas)}});
    }
    // EXPECT is used because ASSERT cannot return from a function that has a result. On failure
    // the empty picture goes back, and a caller that checks the width stops there.
    RgbaPicture on_clipboard() {
        auto written = rig.clipboard.last_write();
        EXPECT_TRUE(written && written->kind == "write_picture");
        if (!written) return RgbaPicture{};
        auto decoded = decode_png(written->png);
        return decoded ? decoded.value() : RgbaPicture{};
    }
    std::string stored_now() {
        std::ifstream in(items / "pic-1.png", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir, items;
    RgbaPicture original;
    std::string stored;
    PasteRig rig;
};

TEST_F(RedactCommandTest, CoveredCopyGoesToTheClipboardOnly) {
    rig.clock.advance(std::chrono::milliseconds(777));
    // The shorter side is 10, so the margin is the minimum of 2. The array covers 2 - 2 = 0 up to
    // 2 + 1 + 2 = 5 on both axes; the object, with no size of its own, covers columns 12 to 15 and
    // rows 2 to 5. The boxes do not overlap, so their counts simply add up to 41.
    auto r = redact("pic-1", Json::array({Json{2, 2, 1, 1}, {{"x", 14}, {"y", 4}, {"w", 0}, {"h", 0}, {"reason", "x"}}}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), Json(nullptr));
    // The own-write stamp was set, on the monotonic clock.
    EXPECT_EQ(rig.app->feature<OwnPictureWrites>().last_ms.load(),
              std::chrono::duration_cast<std::chrono::milliseconds>(rig.clock.now().time_since_epoch()).count());
    // The size is asserted before any pixel is read, because the index sums below assume rows of
    // 20 pixels.
    const RgbaPicture copy = on_clipboard();
    ASSERT_EQ(copy.width, 20u);
    ASSERT_EQ(copy.height, 10u);
    size_t count = 0;
    // The stored picture is zero in every byte, so its colours are already black and only the
    // alpha of 255 tells a covered pixel from an untouched one. The span is not needed here.
    covered_span(copy, count);
    EXPECT_EQ(count, 5u * 5 + 4u * 4);  // columns 0-4 x rows 0-4, and 12-15 x 2-5
    EXPECT_EQ(copy.rgba[(0 * 20 + 0) * 4 + 3], 255);  // opaque under a box
    EXPECT_EQ(copy.rgba[(9 * 20 + 19) * 4 + 3], 0);   // untouched elsewhere
    EXPECT_EQ(stored_now(), stored);
    // One entry in the folder means that the command left no second file beside the stored
    // picture, neither a covered copy nor a temporary one.
    EXPECT_EQ(std::distance(fs::directory_iterator(items), fs::directory_iterator()), 1);

    // No areas: the picture goes to the clipboard as it is.
    ASSERT_TRUE(redact("pic-1", Json::array()).ok());
    // Decoded pixels are compared, not file bytes, so a picture that was encoded anew would pass
    // as well.
    EXPECT_EQ(on_clipboard().rgba, original.rgba);
}

TEST_F(RedactCommandTest, FailuresSayWhatWentWrong) {
    // A refused id and an acceptable id without a file have different messages, so the two cases
    // stay distinguishable for the caller.
    auto r = redact("../pic-1", Json::array());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such picture");
    r = redact("gone", Json::array({Json{1, 1, 1, 1}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The picture could not be read");
    // Checked before the clipboard is told to fail, so it speaks for the two failed calls above.
    EXPECT_FALSE(rig.clipboard.last_write());
    rig.clipboard.fail_write = "the clipboard is held";
    // The id and the list are both valid, which leaves the clipboard as the only cause; its
    // message comes back unchanged.
    r = redact("pic-1", Json::array());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the clipboard is held");
}

}  // namespace
}  // namespace qf
