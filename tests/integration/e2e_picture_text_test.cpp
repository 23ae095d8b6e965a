// SPDX-License-Identifier: MIT
// The picture-text worker end to end under a private Xvfb, with the real
// app, host and recognisers: a picture of text copied with xclip becomes
// searchable by a word in it (the command line's `search` goes through the
// drawer's search). The worker's start delay is shortened through its
// test-only variable; it is then asleep when the picture comes, so the
// host's `picturesAdded` is what wakes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "integration/support/app_fixture.h"
#include "integration/support/drawn_text.h"
#include "integration/support/running_app.h"
#include "common/picture_codec.h"
#include "pictures/picture_text.h"
#include "unit/png_fixtures.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

// The whole app in a desktop session, its picture-text worker started at
// once, serving the command line.
class PictureTextEndToEnd : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_session(XSessionOptions::desktop()));
        ASSERT_NO_FATAL_FAILURE(
            start_app({.args = {}, .program = {},
                .extra_env = {std::string(kPictureTextDelayTestVariable) + "=0"}, .env = {}}));
    }
};

// Copies `png` with xclip until the app lists a clip showing `preview`,
// waiting `each` for it after each copy: the clipboard listener starts late
// in set-up.
bool copy_until_listed(const XSession& session, const RunningApp& app, const std::string& png,
                       const std::string& preview, std::chrono::milliseconds each, std::chrono::milliseconds limit) {
    RunOptions options;
    options.env = session.environment();
    options.input = png;
    options.limit = 20s;
    return eventually(
        [&] {
            const RunOutcome copied = run_program(
                {"/bin/sh", "-c", "exec xclip -selection clipboard -t image/png -i >/dev/null 2>&1"}, options);
            return copied.exit_code == 0 &&
                   eventually([&] { return app.client({"list"}).out.find(preview) != std::string::npos; }, each);
        },
        limit);
}

TEST_F(PictureTextEndToEnd, CopiedPictureOfTextIsFoundByAWordInIt) {

    const DrawnText drawn = draw_words(false, 1.0);
    const std::string png = *encode_png_rgba(drawn.picture.width, drawn.picture.height, drawn.picture.rgba);
    const std::string preview = "[Image] " + std::to_string(drawn.picture.width) + "x" + std::to_string(drawn.picture.height);
    ASSERT_TRUE(copy_until_listed(*session, *app, png, preview, 3s, 30s)) << app->err();

    // Read in the background, then found by its words, whatever their case.
    for (const char* words : {"monday", "INVOICE 4217"}) {
        SCOPED_TRACE(words);
        EXPECT_TRUE(eventually([&] { return app->client({"search", words}).out.find(preview) != std::string::npos; }, 60s))
            << app->to_host() << app->err();
    }
    EXPECT_NE(app->to_host().find("\"method\":\"pictureText\""), std::string::npos);
    EXPECT_EQ(app->client({"search", "tuesday"}).out.find(preview), std::string::npos);
}

// A small PNG file that decodes to 8192 x 8192 (256 MiB as RGBA), copied
// into the running app: capture, storing and the picture-text step each work
// on the picture at their own working size, so the shell's peak stays far
// under what one full-size copy per step would take.
TEST_F(PictureTextEndToEnd, ASmallFileOfAHugePictureCostsNoFullSizeCopyPerStep) {
    const long idle_kib = settled_resident_kib(*app);
    ASSERT_GT(idle_kib, 0) << app->err();

    constexpr uint32_t kSide = 8192;
    constexpr uint64_t kFullRgbaBytes = uint64_t{kSide} * kSide * 4;
    // Light with dark bands, as a page of text is; a grey PNG of some tens
    // of KiB.
    const std::string png = test::png_by_rows(kSide, kSide, PNG_COLOR_TYPE_GRAY, [](uint32_t y, std::vector<uint8_t>& row) {
        std::fill(row.begin(), row.end(), y % 64 < 8 ? 30 : 235);
    });
    ASSERT_FALSE(png.empty());
    ASSERT_LT(png.size(), size_t{1} << 20);

    const std::string preview = "[Image] 8192x8192";
    ASSERT_TRUE(copy_until_listed(*session, *app, png, preview, 10s, 60s)) << app->err();
    // Stored, then read in the background: the worker has reported it.
    ASSERT_TRUE(eventually([&] { return app->to_host().find("\"method\":\"pictureText\"") != std::string::npos; }, 120s))
        << app->to_host() << app->err();

    const long peak_kib = peak_resident_kib(app->pid());
    ASSERT_GT(peak_kib, 0);
    const double grown_mib = double(peak_kib - idle_kib) / 1024;
    RecordProperty("idle_mib", std::to_string(idle_kib / 1024));
    RecordProperty("peak_mib", std::to_string(peak_kib / 1024));
    // One full-size copy is 256 MiB, one a step would be several times
    // that; the working pictures are a quarter of one (4096 x 4096 for the
    // recogniser) and less, with the recognition libraries and their data
    // loaded for the first time.
    EXPECT_LT(grown_mib, double(kFullRgbaBytes) / (1 << 20) * 1.25)
        << "idle " << idle_kib / 1024 << " MiB, peak " << peak_kib / 1024 << " MiB";
}

}  // namespace
}  // namespace qf::test
