// SPDX-License-Identifier: MIT
// The copied-picture plan: the own-write gate, the host's plan, the hand-off
// file and its clean-up, and the GNOME hand-off.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "clipboard/capture.h"
#include "clipboard/reading.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
#include "fakes/log_capture.h"
#include "pictures/copied_pictures.h"
#include "common/picture_codec.h"
#include "unit/memory_peak.h"
#include "unit/png_fixtures.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The fake host, plus what the hand-off file held while `copiedPicture` was
// being answered (the shell deletes it right after).
class HandOffHost final : public HostCaller {
public:
    // Records the hand-off file before passing the request on. Both vectors grow by one on each
    // request that names a path, even when the file is absent: `seen` then gets nothing and
    // `files` an empty string. So index n in either one means the same hand-off.
    Result<Json> call(std::string_view method, Json params) override {
        if (method == "copiedPicture" && params.contains("path")) {
            const std::string path = params["path"].get<std::string>();
            seen.push_back(fs::exists(path) ? load_picture_rgba(path) : std::nullopt);
            std::ifstream in(path, std::ios::binary);
            files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // The forward comes last because it moves `params` away, and the path above is read from
        // them.
        return fake.call(method, std::move(params));
    }
    FakeHost fake;
    std::vector<std::optional<RgbaPicture>> seen;
    std::vector<std::string> files;  // the hand-off files' bytes
};

// Every byte gets `shade`, the alpha too, so the default picture is partly transparent, not an
// opaque grey. The `size_t` cast comes before the multiplication so the byte count is not worked
// out in 32 bits.
RgbaPicture solid(uint32_t w, uint32_t h, uint8_t shade = 90) {
    return RgbaPicture{w, h, std::vector<uint8_t>(size_t(w) * h * 4, shade)};
}

// A picture drawn pixel by pixel: `draw` gives red, green, blue and alpha.
RgbaPicture drawn(uint32_t w, uint32_t h, const std::function<std::array<uint8_t, 4>(uint32_t, uint32_t)>& draw) {
    RgbaPicture out{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    // Rows run on the outside and columns on the inside. Keep that order: `photo_like` carries its
    // random state from one call of `draw` to the next, so another order would give other pixels.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const auto px = draw(x, y);
            std::copy(px.begin(), px.end(), out.rgba.begin() + (size_t(y) * w + x) * 4);
        }
    return out;
}

// Pictures as people copy them. A screenshot: a title bar, a side panel,
// lines of text strokes and a gradient, opaque.
RgbaPicture screenshot_like() {
    // The first test that matches decides the pixel, so the title bar wins over the side panel
    // where they cross.
    return drawn(480, 300, [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        if (y < 24) return {40, 44, 52, 255};
        if (x < 90) return {228, 230, 236, 255};
        // Rows come in bands of 18 with strokes in the first 9, and the sum breaks them up
        // sideways. At x 121, y 41 the row is 5 within its band, and (3751 + 697) % 11 is 4, below
        // 6, so the pixel is dark.
        if (x > 120 && x < 400 && y > 40 && (y % 18) < 9 && ((x * 31 + y * 17) % 11) < 6) return {30, 30, 30, 255};
        // Here x runs from 400 to 479 and y from 61 to 199, so red stays within 100 to 179 and
        // neither cast wraps.
        if (x >= 400 && y > 60 && y < 200) return {uint8_t(x - 300), uint8_t(y), 160, 255};
        return {240, 240, 244, 255};
    });
}

// A photo: smooth light with grain on every pixel, opaque.
RgbaPicture photo_like() {
    // The seed is fixed and local, so each call draws the same picture. The encoding test relies
    // on it: it calls this once for the input and once for the expected result.
    uint32_t seed = 7;
    return drawn(320, 240, [&](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        seed = seed * 1103515245 + 12345;
        // The top four bits give grain of 0 to 15. The highest sums stay within a byte: red
        // reaches at most 60 + 106 + 15 = 181 and green 90 + 119 + 15 = 224.
        const uint32_t grain = seed >> 28;
        return {uint8_t(60 + x / 3 + grain), uint8_t(90 + y / 2 + grain), uint8_t(140 - y / 4 + (grain >> 1)), 255};
    });
}

// An icon with soft edges on a clear ground.
RgbaPicture with_alpha() {
    return drawn(128, 128, [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        // Signed on purpose: left of or above the centre the difference is negative, and unsigned
        // arithmetic would wrap.
        const int dx = int(x) - 64, dy = int(y) - 64;
        const int edge = 56 * 56 - (dx * dx + dy * dy);
        if (edge <= 0) return {0, 0, 0, 0};
        // Alpha falls from 255 at the centre, where 3136 / 12 = 261 is capped, to 0 at the rim.
        // With `edge` from 1 to 11 the division gives alpha 0 while the colour stays, as at x 119,
        // y 74, where `edge` is 11. A round trip must therefore keep the colours of fully clear
        // pixels too.
        return {uint8_t(200 - y), uint8_t(80 + x), 220, uint8_t(std::min(255, edge / 12))};
    });
}

// The PNG file a program offers for `picture`: libpng's defaults, without
// the alpha channel when the picture is opaque, as screenshot tools write it.
std::string offered_png(const RgbaPicture& picture) {
    // One alpha below 255 anywhere makes the whole picture count as transparent, and all four
    // channels are then written.
    bool opaque = true;
    for (size_t i = 3; i < picture.rgba.size(); i += 4) opaque = opaque && picture.rgba[i] == 255;
    std::vector<uint8_t> samples;
    // For an opaque picture this leaves out each fourth byte, so the samples are three per pixel
    // and match `PNG_FORMAT_RGB` below.
    for (size_t i = 0; i < picture.rgba.size(); ++i)
        if (!opaque || i % 4 != 3) samples.push_back(picture.rgba[i]);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // Without a buffer libpng only works out the size needed and puts it in `size`. The second
    // call, with the same settings, writes the file. A row stride of 0 means the rows lie back to
    // back.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, nullptr));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, nullptr));
    // The second call sets `size` to the bytes it wrote, so the string is cut to that length.
    out.resize(size);
    return out;
}

// Wires an `App` to fakes and to a data folder of its own under the temporary directory. The
// members stand in a needed order: `app` holds plain pointers to the environment, clock and host,
// so it is declared after them and let go before them.
struct CopiedPicturesTest : testing::Test {
    CopiedPicturesTest() {
        // The folder name holds only the process number, which systems reuse, so leftovers of an
        // earlier run are cleared first.
        fs::remove_all(root);
        env.variables["XDG_DATA_HOME"] = root.string();
        app->platform.environment = &env;
        app->platform.clock = &clock;
        app->host = &host;
        // A fixed process number makes the hand-off names predictable: the first is 4242-0.png.
        app->process_id = 4242;
        // The standing answers: keep the picture, do not shrink it, and accept the hand-off. A
        // test's own `answer` or `fail` stands in for one call, after which these apply again.
        host.fake.always("picturePlan", Json{{"skip", false}, {"compress", false}});
        host.fake.always("copiedPicture", nullptr);
    }
    ~CopiedPicturesTest() override { fs::remove_all(root); }

    std::vector<FakeHost::Call> calls(std::string_view method) const { return host.fake.calls_of(method); }
    std::vector<std::string> incoming_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code a missing folder yields an empty list instead of an exception. An
        // empty result therefore does not show that the folder exists; tests that care ask
        // `fs::exists`.
        for (const auto& e : fs::directory_iterator(incoming, ec)) names.push_back(e.path().filename().string());
        return names;
    }

    const fs::path root = fs::temp_directory_path() / ("qf-copied-" + std::to_string(::getpid()));
    const fs::path incoming = root / "com.quillfernapp.desktop" / "incoming";
    FakeEnvironment env;
    FakeClock clock;
    HandOffHost host;
    FakeThreads threads;
    AppHandle app = with_threads(std::make_shared<App>(), threads);
    LogCapture log;
};

TEST_F(CopiedPicturesTest, HandsThePictureOverAsAFileAndDeletesIt) {
    // All 24 bytes differ, alphas included, so swapped channels, swapped rows or a lost alpha
    // would show in the comparison below.
    const RgbaPicture picture{3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}};
    plan_copied_picture(app, picture, Json{{"source", "Editor"}, {"origin", "/usr/bin/editor"}});

    ASSERT_EQ(calls("picturePlan").size(), 1u);
    // The plan request carries the source alone. The origin joins only in the hand-off request,
    // which is compared whole below, so an extra key there fails the test.
    EXPECT_EQ(json_dump(calls("picturePlan")[0].params), R"({"source":"Editor"})");
    ASSERT_EQ(calls("copiedPicture").size(), 1u);
    const std::string path = (incoming / "4242-0.png").string();
    EXPECT_EQ(calls("copiedPicture")[0].params,
              (Json{{"height", 2}, {"origin", "/usr/bin/editor"}, {"path", path}, {"source", "Editor"}, {"width", 3}}));
    ASSERT_EQ(host.seen.size(), 1u);
    ASSERT_TRUE(host.seen[0]);
    EXPECT_EQ(host.seen[0]->rgba, picture.rgba);
    EXPECT_TRUE(incoming_files().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CopiedPicturesTest, ACopiedPngIsStoredNoLargerThanItCameWithTheSamePixels) {
    const struct {
        const char* name;
        RgbaPicture picture;
    } cases[] = {
        {"screenshot", screenshot_like()},
        {"photo", photo_like()},
        {"with alpha", with_alpha()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string offered = offered_png(c.picture);
        FakeClipboard clipboard;
        // The offer holds nothing but the PNG, so the read has no other form of the copy to
        // choose.
        clipboard.set_offer({{}, {}, {}, {{Clipboard::EncodedPicture::Encoding::Png, offered}}});
        auto read = read_copy(clipboard);
        auto* copy = std::get_if<CapturedContent::Picture>(&read.content.value);
        ASSERT_TRUE(copy);
        // One host serves all the cases, so each case counts from where the last one stopped.
        const size_t before = host.files.size();
        // The file is looked at on the next lines, so the hand-off must be finished by the time
        // this returns.
        copied_picture_thread(app, std::move(*copy), Json::object());

        ASSERT_EQ(host.files.size(), before + 1);
        const std::string& stored = host.files.back();
        // The margin is for chunks a maker adds that say nothing of the pixels.
        EXPECT_LE(stored.size(), offered.size() + offered.size() / 100)
            << "offered " << offered.size() << " bytes, stored " << stored.size();
        auto back = decode_png(stored);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back->width, c.picture.width);
        EXPECT_EQ(back->height, c.picture.height);
        EXPECT_EQ(back->rgba, c.picture.rgba);
        EXPECT_EQ(calls("copiedPicture").back().params["width"], c.picture.width);
        EXPECT_EQ(calls("copiedPicture").back().params["height"], c.picture.height);
    }
    EXPECT_TRUE(incoming_files().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CopiedPicturesTest, APictureIsEncodedWhenItsOwnPngCannotServe) {
    // A grey picture whose transparency chunk is damaged: the decoder leaves
    // that chunk out, so the pixels taken in are opaque and the file as it
    // came would read otherwise.
    std::string damaged = test::make_png(test::with_transparent(test::spec(2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 8}), 7));
    // The chunk is found by its type name. Behind those 4 letters come 2 bytes of data and 4 of
    // CRC, so the last CRC byte lies 4 + 2 + 3 = 9 bytes further on.
    const size_t trns = damaged.find("tRNS");
    ASSERT_NE(trns, std::string::npos);
    damaged[trns + 4 + 2 + 3] ^= 1;  // the last byte of its CRC (2 bytes of data)
    const auto damaged_pixels = decode_png(damaged);
    ASSERT_TRUE(damaged_pixels.ok()) << damaged_pixels.error();
    // Checks the premise of the damaged cases: value 7 was marked transparent, yet it decodes with
    // alpha 255. If the decoder honoured the chunk, those cases would prove nothing.
    ASSERT_EQ(damaged_pixels->rgba, (std::vector<uint8_t>{7, 7, 7, 255, 8, 8, 8, 255}));

    // At 1700 pixels the picture is just over the 1600 limit, so a compress plan has to shrink it.
    const RgbaPicture wide = drawn(1700, 10, [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        return {uint8_t(x), uint8_t(y * 20), uint8_t(x >> 3), 255};
    });
    const struct {
        const char* name;
        Json plan;
        RgbaPicture picture;
        std::string png;
        RgbaPicture stored;
    } cases[] = {
        {"a copy that came as a bitmap", Json::object(), photo_like(), "", photo_like()},
        {"a damaged chunk of its own", Json::object(), damaged_pixels.value(), damaged, damaged_pixels.value()},
        {"shrunk at the host's asking", {{"compress", true}}, wide, offered_png(wide),
         shrink_rgba(1700, 10, wide.rgba, kCompressedPictureSide)},
        // As a copied PNG comes: its size alone, decoded here only as needed.
        {"a damaged chunk of its own, its size alone", Json::object(), RgbaPicture{2, 1, {}}, damaged,
         damaged_pixels.value()},
        {"shrunk at the host's asking, its size alone", {{"compress", true}}, RgbaPicture{1700, 10, {}},
         offered_png(wide), shrink_rgba(1700, 10, wide.rgba, kCompressedPictureSide)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued anew for each case, since an answer is used up by one plan.
        host.fake.answer("picturePlan", c.plan);
        const size_t before = host.files.size();
        plan_copied_picture(app, c.picture, Json::object(), c.png);
        ASSERT_EQ(host.files.size(), before + 1);
        const std::string& stored = host.files.back();
        // Comparing bytes, not pixels, shows that the file was encoded here and that the offered
        // PNG was not passed on.
        EXPECT_EQ(stored, encode_png_rgba(c.stored.width, c.stored.height, c.stored.rgba));
        EXPECT_EQ(calls("copiedPicture").back().params["width"], c.stored.width);
    }
}

TEST_F(CopiedPicturesTest, OwnWritesAreQuietForOneAndAHalfSecondsOnTheMonotonicClock) {
    plan_copied_picture(app, solid(1, 1), Json::object());  // no write yet: planned
    stamp_own_picture_write(*app);
    // One millisecond short of the window, so the copy is ignored and the host is not even asked
    // for a plan.
    clock.advance(1499ms);
    plan_copied_picture(app, solid(1, 1), Json::object());
    EXPECT_EQ(calls("picturePlan").size(), 1u);
    // At exactly 1500 ms the window is over: the quiet time covers ages below 1500 and not 1500
    // itself.
    clock.advance(1ms);
    plan_copied_picture(app, solid(1, 1), Json::object());
    EXPECT_EQ(calls("picturePlan").size(), 2u);

    // Setting the wall clock back a day changes nothing.
    stamp_own_picture_write(*app);
    // A gate on the wall clock would now see an age of minus one day and stay quiet far longer
    // than 1500 ms. The checks on either side of the next advance pin both ends: quiet at once,
    // planned after 1500 ms.
    clock.set_unix_ms(clock.unix_ms() - 86'400'000);
    plan_copied_picture(app, solid(1, 1), Json::object());
    EXPECT_EQ(calls("picturePlan").size(), 2u);
    clock.advance(1500ms);
    plan_copied_picture(app, solid(1, 1), Json::object());
    EXPECT_EQ(calls("picturePlan").size(), 3u);
    EXPECT_TRUE(log.lines().empty());
}

// Only the JSON value `true` counts in a plan. Text, numbers or a plan that is no object leave the
// picture as it is and still hand it over. Skipping wins when both keys are true. Shrinking keeps
// the shape, 3200 x 100 becoming 1600 x 50, and leaves a picture alone whose longer side is
// already 1600.
TEST_F(CopiedPicturesTest, OnlyTrueSkipsOrShrinks) {
    struct Case {
        const char* name;
        Json plan;
        uint32_t w, h;
        std::optional<std::pair<uint32_t, uint32_t>> handed;  // nothing: skipped
    } cases[] = {
        {"skip", {{"skip", true}, {"compress", true}}, 10, 10, std::nullopt},
        {"skip as text", {{"skip", "true"}}, 10, 10, std::pair{10u, 10u}},
        {"skip as 1", {{"skip", 1}}, 10, 10, std::pair{10u, 10u}},
        {"not an object", Json::array({true}), 10, 10, std::pair{10u, 10u}},
        {"compress a wide picture", {{"compress", true}}, 3200, 100, std::pair{1600u, 50u}},
        {"compress one that fits", {{"compress", true}}, 1600, 1200, std::pair{1600u, 1200u}},
        {"compress as text", {{"compress", "true"}}, 3200, 100, std::pair{3200u, 100u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = calls("copiedPicture").size();
        host.fake.answer("picturePlan", c.plan);
        plan_copied_picture(app, solid(c.w, c.h), Json::object());
        const auto handed = calls("copiedPicture");
        // A skipped picture sends no hand-off, so there are no sizes or file to check.
        if (!c.handed) {
            EXPECT_EQ(handed.size(), before);
            continue;
        }
        ASSERT_EQ(handed.size(), before + 1);
        EXPECT_EQ(handed.back().params["width"], c.handed->first);
        EXPECT_EQ(handed.back().params["height"], c.handed->second);
        // The sizes describe the file actually written.
        ASSERT_TRUE(host.seen.back());
        EXPECT_EQ(host.seen.back()->width, c.handed->first);
        EXPECT_EQ(host.seen.back()->height, c.handed->second);
    }
    EXPECT_TRUE(incoming_files().empty());
}

TEST_F(CopiedPicturesTest, UnknownProgramAndNumbering) {
    host.fake.answer("picturePlan", Json{{"skip", true}});  // a skipped picture takes no number
    plan_copied_picture(app, solid(2, 2), Json::object());
    plan_copied_picture(app, solid(2, 2), Json::object());
    plan_copied_picture(app, solid(2, 2), Json::object());
    const auto plans = calls("picturePlan");
    ASSERT_EQ(plans.size(), 3u);
    // With no program known the plan request says so with a null source, while the hand-off
    // request below leaves both keys out.
    EXPECT_EQ(json_dump(plans[0].params), R"({"source":null})");
    const auto handed = calls("copiedPicture");
    ASSERT_EQ(handed.size(), 2u);
    // Three pictures were planned and two handed over. The numbers start at 0 with the first one
    // handed over, so the skipped one leaves no gap.
    EXPECT_EQ(handed[0].params["path"], (incoming / "4242-0.png").string());
    EXPECT_EQ(handed[1].params["path"], (incoming / "4242-1.png").string());
    EXPECT_FALSE(handed[0].params.contains("source"));
    EXPECT_FALSE(handed[0].params.contains("origin"));
    EXPECT_TRUE(incoming_files().empty());
}

TEST_F(CopiedPicturesTest, ASmallFileOfAHugePictureIsTakenInWithoutItsFullSize) {
    // A few hundred KiB that decode to 8192 x 8192, 256 MiB as RGBA: read
    // from the clipboard and planned, kept as it came or shrunk to 1600 as
    // it decodes, never widened whole.
    constexpr uint32_t kSide = 8192;
    const std::string offered = test::flat_rgb_png(kSide, kSide, 30, 60, 90);
    struct Case {
        const char* name;
        Json plan;
        uint32_t stored_side;
    } cases[] = {
        {"kept as it came", Json::object(), kSide},
        {"shrunk at the host's asking", {{"compress", true}}, kCompressedPictureSide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The body ends in `_exit`, so it reports by exit status, 0 for a right hand-off and 1
        // otherwise, and not through test macros.
        const double peak = test::extra_peak_mib([&] {
            // A plain host takes the place of the fixture's, because `HandOffHost` decodes the
            // file to RGBA when it is handed over. For the uncompressed case that alone would take
            // the 256 MiB this test rules out.
            FakeHost plain;
            plain.always("picturePlan", c.plan);
            plain.always("copiedPicture", nullptr);
            app->host = &plain;
            FakeClipboard clipboard;
            clipboard.set_offer({{}, {}, {}, {{Clipboard::EncodedPicture::Encoding::Png, offered}}});
            auto read = read_copy(clipboard);
            auto* copy = std::get_if<CapturedContent::Picture>(&read.content.value);
            if (!copy) ::_exit(1);
            copied_picture_thread(app, std::move(*copy), Json::object());
            const auto handed = plain.calls_of("copiedPicture");
            ::_exit(handed.size() == 1 && handed[0].params["width"] == c.stored_side &&
                            handed[0].params["height"] == c.stored_side
                        ? 0
                        : 1);
        });
        // The shrunk picture is 10 MiB; the whole one would be 256.
        EXPECT_LT(peak, 64.0);
    }
}

TEST_F(CopiedPicturesTest, APlantedLinkTakesNeitherTheHandOffNorTheCopy) {
    const fs::path outside = root / "outside.png";
    // The parent folder is never made, so the link dangles, and the check below can tell whether
    // following it created anything.
    const fs::path missing = root / "no-folder" / "made.png";
    struct Case {
        const char* name;
        std::string at;  // the planted name: {} stands for the hand-off's own name
        fs::path to;
    } cases[] = {
        {"a link to a file at the temporary name", ".{}.0.part", outside},
        {"a dangling link at the temporary name", ".{}.0.part", missing},
        {"a link at the hand-off's own name", "{}", outside},
    };
    const RgbaPicture picture = solid(3, 2, 77);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(incoming);
        // Written afresh for each case, so damage from one case cannot carry into the next.
        std::ofstream(outside, std::ios::binary) << "keep";
        // Reads the number the next hand-off will take, without taking it. With the counter at 0
        // the name is 4242-0.png, and the temporary name planted for it is .4242-0.png.0.part.
        const std::string handoff = "4242-" + std::to_string(app->feature<OwnPictureWrites>().handoffs.load()) + ".png";
        std::string planted = c.at;
        planted.replace(planted.find("{}"), 2, handoff);
        fs::create_symlink(c.to, incoming / planted);
        const size_t before = host.seen.size();

        plan_copied_picture(app, picture, Json::object());

        // The copy reached the host whole, and nothing went through the link.
        ASSERT_EQ(host.seen.size(), before + 1);
        ASSERT_TRUE(host.seen.back());
        EXPECT_EQ(host.seen.back()->rgba, picture.rgba);
        std::ifstream kept(outside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
        EXPECT_FALSE(fs::exists(missing.parent_path()));
        // Removes a link itself and not the file it points to, so `outside` survives and the next
        // case starts with an empty folder.
        fs::remove_all(incoming);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CopiedPicturesTest, FailuresAreLoggedAndLeaveNoFile) {
    // The host cannot plan: nothing is written.
    host.fake.fail("picturePlan", "The host did not answer picturePlan");
    plan_copied_picture(app, solid(2, 2), Json::object());
    EXPECT_TRUE(calls("copiedPicture").empty());
    // The folder is made only once a plan allows a hand-off, so a failed plan leaves no trace on
    // disk.
    EXPECT_FALSE(fs::exists(incoming));

    // The host fails to take it: logged, and the file goes all the same.
    host.fake.fail("copiedPicture", "The host process stopped");
    plan_copied_picture(app, solid(2, 2), Json::object());
    EXPECT_EQ(calls("copiedPicture").size(), 1u);
    EXPECT_TRUE(incoming_files().empty());

    // The file cannot be written (its name is taken by a folder): no request.
    fs::create_directories(incoming / "4242-1.png");
    // The name taken is number 1: the failed plan used no number, and the picture the host refused
    // used 0. The count of requests stays at 1 from that earlier refusal.
    plan_copied_picture(app, solid(2, 2), Json::object());
    EXPECT_EQ(calls("copiedPicture").size(), 1u);
    // The clean-up leaves what was there before: the blocking folder is still present, and no
    // temporary file lies beside it.
    EXPECT_EQ(incoming_files(), std::vector<std::string>{"4242-1.png"});

    // A picture without pixels never reaches the host.
    plan_copied_picture(app, RgbaPicture{0, 0, {}}, Json::object());
    // A 2 x 2 picture needs 16 bytes and this one has 3, so it is dropped like the one of no size.
    plan_copied_picture(app, RgbaPicture{2, 2, {1, 2, 3}}, Json::object());
    // The three plans are the failed one, the refused one and the blocked one. The two pictures
    // without proper pixels are dropped before the host is asked.
    EXPECT_EQ(calls("picturePlan").size(), 3u);

    const auto lines = log.lines();
    // One line for each of the five failures, in the order they happened.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "[pictures] The host did not answer picturePlan");
    EXPECT_EQ(lines[1], "[pictures] The host process stopped");
    EXPECT_TRUE(lines[2].starts_with("[pictures] ")) << lines[2];
    EXPECT_EQ(lines[3], "[pictures] a copied picture of 0x0 pixels was dropped: it holds no picture");
    EXPECT_EQ(lines[4], "[pictures] a copied picture of 2x2 pixels was dropped: it holds no picture");
}

TEST_F(CopiedPicturesTest, NoDataFolderDropsThePictureAfterThePlan) {
    // Takes the data folder setting away. The host is still asked for its plan, since the folder
    // matters only when a file is to be written.
    env.variables.clear();
    plan_copied_picture(app, solid(2, 2), Json::object());
    EXPECT_EQ(calls("picturePlan").size(), 1u);
    EXPECT_TRUE(calls("copiedPicture").empty());
}

TEST_F(CopiedPicturesTest, GnomeHandOffsArePlannedAndAlwaysDeleted) {
    fs::create_directories(root / "run");
    const fs::path good = root / "run" / "quillfern-picture-1.png", bad = root / "run" / "quillfern-picture-2.png";
    // The extension's file, as libpng writes it, with a text chunk after its header.
    const std::string written = test::make_png(test::spec(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 5, 6, 7, 8}));
    // Makes sure this file differs from what the app's own encoder gives for the same pixels.
    // Without that, the last check could not tell a file that was kept from one encoded again.
    ASSERT_NE(written, encode_png_rgba(2, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
    // The first 33 bytes are the 8-byte signature and the header chunk: 4 of length, 4 of type, 13
    // of data and 4 of CRC.
    std::string with_text = written.substr(0, 33);
    // The length is given because the text holds a zero byte, where a plain C string would end: 8
    // + 1 + 11 = 20 bytes.
    test::put_chunk(with_text, "tEXt", std::string("Software\0GNOME Shell", 20));
    with_text += written.substr(33);
    std::ofstream(good, std::ios::binary) << with_text;
    std::ofstream(bad, std::ios::binary) << "\x89PNG\r\n\x1a\n damaged";

    // The damaged file goes first. It is deleted without a plan or a hand-off, so index 0 in the
    // host's records below belongs to the good one.
    take_gnome_picture(app, bad.string(), "Files");
    EXPECT_TRUE(calls("picturePlan").empty());
    EXPECT_FALSE(fs::exists(bad));

    take_gnome_picture(app, good.string(), "");
    EXPECT_FALSE(fs::exists(good));
    ASSERT_EQ(calls("picturePlan").size(), 1u);
    EXPECT_EQ(json_dump(calls("picturePlan")[0].params), R"({"source":""})");
    ASSERT_EQ(calls("copiedPicture").size(), 1u);
    EXPECT_EQ(calls("copiedPicture")[0].params["source"], "");
    EXPECT_EQ(calls("copiedPicture")[0].params["origin"], "");
    EXPECT_EQ(host.seen[0]->rgba, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(host.files[0], written);  // its own PNG, without the text
}

}  // namespace
}  // namespace qf
