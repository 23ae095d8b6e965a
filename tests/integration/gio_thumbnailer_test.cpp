// SPDX-License-Identifier: MIT
// The Linux thumbnailer on real files: picture files are their own
// thumbnails, decoded at the size asked for and never enlarged; oversized,
// damaged and non-picture files without a cached thumbnail give none. (The
// thumbnail cache itself is tried end to end in e2e_pictures_test.cpp, where
// the session's own cache folder can be filled.)
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <fstream>

#include "common/picture_codec.h"
#include "platform/linux/gio/gio_thumbnailer.h"
#include "unit/png_fixtures.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

struct GioThumbnailerTest : testing::Test {
    GioThumbnailerTest() { fs::create_directories(dir); }
    ~GioThumbnailerTest() override { fs::remove_all(dir); }

    std::string png_file(const std::string& name, uint32_t w, uint32_t h) {
        RgbaPicture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 200)};
        for (size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << *encode_png_rgba(w, h, p.rgba);
        return path;
    }

    const fs::path dir = fs::temp_directory_path() / ("qf-gio-thumbs-" + std::to_string(::getpid()));
    GioThumbnailer thumbnailer;
};

TEST_F(GioThumbnailerTest, PictureFilesAreTheirOwnThumbnails) {
    // A JPEG, as cameras write them, without an alpha channel.
    const std::string jpeg = (dir / "camera.JPG").string();
    GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2000, 1000);
    gdk_pixbuf_fill(pixels, 0x20a040ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixels, jpeg.c_str(), "jpeg", nullptr, nullptr));
    g_object_unref(pixels);

    struct Case {
        std::string path;
        uint32_t width, height;
    } cases[] = {
        {png_file("big.png", 1024, 768), 640, 480},
        {png_file("small.png", 256, 256), 256, 256},  // never enlarged
        {jpeg, 640, 320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = thumbnailer.thumbnail(c.path, 640);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->width, c.width);
        EXPECT_EQ(got->height, c.height);
        ASSERT_EQ(got->rgba.size(), size_t(c.width) * c.height * 4);
        EXPECT_EQ(got->rgba[3], 255);
    }
    auto camera = thumbnailer.thumbnail(jpeg, 640);
    EXPECT_NEAR(camera->rgba[1], 0xa0, 8);  // JPEG is lossy
}

TEST_F(GioThumbnailerTest, FilesWithoutAThumbnailGiveNone) {
    std::ofstream(dir / "notes.txt") << "just words";
    std::ofstream(dir / "huge.png", std::ios::binary) << test::png_claiming(30000, 30000);
    const std::string whole = [&] {
        std::ifstream in(png_file("whole.png", 64, 64), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::ofstream(dir / "cut.png", std::ios::binary) << whole.substr(0, 40);
    for (const char* name : {"notes.txt", "huge.png", "cut.png", "missing.png"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(thumbnailer.thumbnail((dir / name).string(), 640));
    }
}

}  // namespace
}  // namespace qf
