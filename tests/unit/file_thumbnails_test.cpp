// SPDX-License-Identifier: MIT
// File thumbnails: sized to at most 640 pixels, written as <id>.png in the
// items folder, announced to the host; every failure quiet.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_thumbnailer.h"
#include "fakes/log_capture.h"
#include "pictures/file_thumbnails.h"
#include "common/picture_codec.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

struct FileThumbnailsTest : testing::Test {
    FileThumbnailsTest() {
        fs::remove_all(root);
        app->host = &host;
        app->platform.thumbnailer = &thumbnailer;
        host.always("fileThumbnail", nullptr);
    }
    ~FileThumbnailsTest() override { fs::remove_all(root); }

    ThumbnailJob job(const std::string& file, const std::string& id) {
        return ThumbnailJob{app, file, items.string(), (items / (id + ".png")).string(), id};
    }

    const fs::path root = fs::temp_directory_path() / ("qf-thumbs-" + std::to_string(::getpid()));
    const fs::path items = root / "data" / "items";  // made by the job
    FakeHost host;
    FakeThumbnailer thumbnailer;
    FakeThreads threads;
    AppHandle app = with_threads(std::make_shared<App>(), threads);
    LogCapture log;
};

TEST_F(FileThumbnailsTest, StoresThumbnailsOfAtMost640PixelsAndTellsTheHost) {
    struct Case {
        const char* name;
        uint32_t w, h;
        uint32_t stored_w, stored_h;
    } cases[] = {
        {"large", 1024, 768, 640, 480},
        {"small stays", 256, 256, 256, 256},
        {"tall", 300, 1280, 150, 640},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "/photos/" + std::string(c.name) + ".jpg", id = std::to_string(++n);
        RgbaPicture picture{c.w, c.h, std::vector<uint8_t>(size_t(c.w) * c.h * 4)};
        for (size_t i = 3; i < picture.rgba.size(); i += 8) picture.rgba[i] = 255;  // half the pixels opaque
        thumbnailer.set(file, picture);
        make_file_thumbnail(job(file, id));
        auto stored = load_picture_rgba((items / (id + ".png")).string());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->width, c.stored_w);
        EXPECT_EQ(stored->height, c.stored_h);
        EXPECT_EQ(thumbnailer.asked().back(), (std::pair<std::string, uint32_t>{file, 640}));
        ASSERT_EQ(host.calls_of("fileThumbnail").size(), size_t(n));
        EXPECT_EQ(json_dump(host.calls_of("fileThumbnail").back().params), R"({"id":")" + id + R"("})");
    }
    // The alpha of a picture that fits is kept as it was.
    auto small = load_picture_rgba((items / "2.png").string());
    EXPECT_EQ(small->rgba[3], 255);
    EXPECT_EQ(small->rgba[7], 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(FileThumbnailsTest, AWhollyClearThumbnailIsStoredOpaque) {
    // Colours under an alpha of 0 everywhere: a picture that never meant its
    // alpha, stored opaque with its colours.
    RgbaPicture clear{3, 2, {}};
    for (int i = 0; i < 6; ++i) clear.rgba.insert(clear.rgba.end(), {10, 20, uint8_t(30 + i), 0});
    thumbnailer.set("/art/clear.png", clear);
    make_file_thumbnail(job("/art/clear.png", "1"));
    auto stored = load_picture_rgba((items / "1.png").string());
    ASSERT_TRUE(stored);
    RgbaPicture opaque = clear;
    for (size_t i = 3; i < opaque.rgba.size(); i += 4) opaque.rgba[i] = 255;
    EXPECT_EQ(stored->rgba, opaque.rgba);

    // One alpha byte above 0: every alpha byte stays, the zeros too.
    RgbaPicture faint = clear;
    faint.rgba[7] = 1;
    thumbnailer.set("/art/faint.png", faint);
    make_file_thumbnail(job("/art/faint.png", "2"));
    stored = load_picture_rgba((items / "2.png").string());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rgba, faint.rgba);
}

TEST_F(FileThumbnailsTest, NoThumbnailMeansNoFileAndNoWord) {
    make_file_thumbnail(job("/docs/report.odt", "5"));
    EXPECT_FALSE(fs::exists(items / "5.png"));
    EXPECT_TRUE(host.calls().empty());

    // A thumbnailer answer that holds no picture is no thumbnail either.
    thumbnailer.set("/bad", RgbaPicture{4, 4, {}});
    make_file_thumbnail(job("/bad", "6"));
    EXPECT_FALSE(fs::exists(items / "6.png"));

    // Without a thumbnailer on this platform nothing is tried.
    app->platform.thumbnailer = nullptr;
    thumbnailer.set("/photos/a.png", RgbaPicture{1, 1, {1, 2, 3, 4}});
    make_file_thumbnail(job("/photos/a.png", "7"));
    EXPECT_FALSE(fs::exists(items / "7.png"));
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(FileThumbnailsTest, HostErrorsLeaveTheFileInPlace) {
    host.fail("fileThumbnail", "No file clip with the id 8");
    thumbnailer.set("/photos/b.png", RgbaPicture{1, 1, {1, 2, 3, 4}});
    make_file_thumbnail(job("/photos/b.png", "8"));
    EXPECT_TRUE(fs::exists(items / "8.png"));
    EXPECT_EQ(host.calls_of("fileThumbnail").size(), 1u);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace qf
