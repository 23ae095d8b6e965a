// SPDX-License-Identifier: MIT
// Pictures end to end under a private Xvfb (openbox, session bus), with the
// real app and the real host: a PNG copied with xclip becomes a picture clip
// whose stored file holds the same pixels, and a page in the drawer window
// shows it through the qfitem scheme (picture_probe, the app with a page
// that draws the picture rows, stands in for the drawer's card list); a
// copied file list gets a thumbnail of its first file, from the picture
// itself or from the desktop's thumbnail cache; a damaged PNG is logged and
// dropped. Set QF_SCREENSHOTS to a folder to keep a screenshot of the page.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "integration/support/app_fixture.h"
#include "integration/support/running_app.h"
#include "common/picture_codec.h"
#include "unit/png_fixtures.h"

#include <sqlite3.h>

namespace qf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kProbe = std::string(QF_BIN_DIR) + "/picture_probe";

struct Clip {
    std::string id, kind, text;
    int width = 0, height = 0;
};

std::optional<Clip> newest_clip(const std::string& store) {
    sqlite3* db = nullptr;
    std::optional<Clip> clip;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT rowid, kind, text, width, height FROM clips ORDER BY seq DESC LIMIT 1", -1, &stmt,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const auto text = [&](int i) {
                const auto* t = sqlite3_column_text(stmt, i);
                return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
            };
            clip = Clip{std::to_string(sqlite3_column_int64(stmt, 0)), text(1), text(2), sqlite3_column_int(stmt, 3),
                        sqlite3_column_int(stmt, 4)};
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return clip;
}

// A picture the eye can check: four coloured quarters, the bottom-right one
// half transparent (a canvas reads back only opaque pixels exactly).
RgbaPicture quarters(uint32_t w, uint32_t h) {
    RgbaPicture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* px = &p.rgba[(size_t(y) * w + x) * 4];
            const bool right = x >= w / 2, bottom = y >= h / 2;
            px[0] = right ? 30 : 220;
            px[1] = bottom ? 180 : 60;
            px[2] = right && bottom ? 230 : 40;
            px[3] = right && bottom ? 128 : 255;
        }
    return p;
}

class Pictures : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_session(XSessionOptions::desktop()));
        home = session->home();
    }

    void start_app() {
        ASSERT_NO_FATAL_FAILURE(AppTest::start_app({.args = {}, .program = kProbe, .extra_env = {}, .env = {}}));
        store = app->data_dir() + "/quillfern.db";
        items = fs::path(app->data_dir()) / "items";
    }

    // Puts `data` on the clipboard as `target` with xclip.
    void xclip(const std::string& data, const std::string& target) {
        // Through a file: the output drained to its end, a pipe would stop
        // being fed past what it holds, and a large copy would arrive cut.
        const std::string file = session->home() + "/xclip-input";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        // xclip stays behind to serve the copy: its output must not hold ours open.
        const RunOutcome ran = run_program(
            {"/bin/sh", "-c", "exec xclip -selection clipboard -t \"$0\" -i \"$1\" >/dev/null 2>&1", target, file},
            options);
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
    }

    bool newest_is(const std::function<bool(const Clip&)>& wanted, std::chrono::milliseconds limit) {
        return eventually(
            [&] {
                auto clip = newest_clip(store);
                return clip && wanted(*clip);
            },
            limit);
    }

    // The listener starts with the app: copy a marker text until it arrives.
    void wait_for_listener() {
        ASSERT_TRUE(eventually(
            [&] {
                xclip("warm-up", "UTF8_STRING");
                return newest_is([](const Clip& c) { return c.kind == "text"; }, 1s);
            },
            60s))
            << app->err();
    }

    // The last report of the page in which `wanted` holds for the row `id`.
    std::optional<Json> reported_row(const std::string& id, const std::function<bool(const Json&)>& wanted) {
        std::optional<Json> found;
        eventually(
            [&] {
                std::istringstream lines(app->out());
                for (std::string line; std::getline(lines, line);) {
                    if (!line.starts_with("REPORT ")) continue;
                    const Json report = json_parse(line.substr(7)).value_or(Json());
                    for (const Json& row : report.value("rows", Json::array()))
                        if (row.value("id", "") == id && wanted(row)) found = row;
                }
                return found.has_value();
            },
            60s);
        return found;
    }

    // A picture of the screen for a person to look at; nothing is asserted
    // on it. Taken again while the bottom of the screen, where the drawer
    // rests, is still unpainted black: a web view paints a while after it is
    // first shown.
    void screenshot(const std::string& name) {
        const char* folder = std::getenv("QF_SCREENSHOTS");
        if (!folder || !*folder) return;
        RunOptions options;
        options.env = session->environment();
        const std::string path = (fs::path(folder) / name).string();
        eventually(
            [&] {
                (void)run_program({"import", "-window", "root", path}, options);
                auto shot = load_picture_rgba(path);
                if (!shot || shot->height < 2) return false;
                const uint8_t* pixel = &shot->rgba[(size_t(shot->height) - 2) * shot->width * 4 + 8];
                return pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 0;
            },
            30s);
    }

    std::string home, store;
    fs::path items;
};

TEST_F(Pictures, CopiedPictureIsStoredAndShownThroughTheScheme) {
    start_app();
    wait_for_listener();
    const RgbaPicture picture = quarters(300, 200);
    xclip(*encode_png_rgba(picture.width, picture.height, picture.rgba), "image/png");
    ASSERT_TRUE(newest_is([](const Clip& c) { return c.kind == "image"; }, 30s)) << app->err() << app->to_host();

    const Clip clip = *newest_clip(store);
    EXPECT_EQ(clip.width, 300);
    EXPECT_EQ(clip.height, 200);
    auto stored = load_picture_rgba((items / (clip.id + ".png")).string());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, 300u);
    EXPECT_EQ(stored->rgba, picture.rgba);
    EXPECT_NE(app->to_host().find("\"method\":\"picturePlan\""), std::string::npos);
    // The host's event may come a moment after the row.
    EXPECT_TRUE(eventually([&] { return app->from_host().find("\"event\":\"picturesAdded\"") != std::string::npos; },
                           30s));
    // The hand-off file is gone once the host has answered.
    EXPECT_TRUE(eventually([&] { return fs::is_empty(fs::path(app->data_dir()) / "incoming"); }, 5s));

    // The drawer window shows it: the page loads it through qfitem and can
    // read its pixels back.
    ASSERT_EQ(app->client({"open"}).exit_code, 0);
    auto row = reported_row(clip.id, [](const Json& r) { return r.value("loaded", false); });
    ASSERT_TRUE(row) << app->out() << app->err();
    EXPECT_EQ((*row)["preview"], "[Image] 300x200");
    EXPECT_EQ((*row)["width"], 300);
    EXPECT_EQ((*row)["height"], 200);
    EXPECT_EQ((*row)["pixel"], Json::array({220, 60, 40, 255}));
    // The page reports on every host event, hidden or not: the report may
    // come before the window is up.
    EXPECT_TRUE(eventually([&] { return app->drawer_visible(); }, 30s)) << app->err();
    screenshot("pictures-drawer.png");
}

TEST_F(Pictures, CopiedFilesGetThumbnailsOfTheirFirstFile) {
    // A photo, a note whose thumbnail the desktop's cache holds, and a text
    // file with none.
    const fs::path photo = fs::path(home) / "photo.png", note = fs::path(home) / "notes.txt",
                   plain = fs::path(home) / "readme.txt";
    const RgbaPicture big = quarters(1024, 768);
    std::ofstream(photo, std::ios::binary) << *encode_png_rgba(big.width, big.height, big.rgba);
    std::ofstream(note) << "a note";
    std::ofstream(plain) << "plain";
    {
        struct stat info {};
        ASSERT_EQ(::stat(note.c_str(), &info), 0);
        gchar* uri = g_filename_to_uri(note.c_str(), nullptr, nullptr);
        gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri, -1);
        const fs::path cached = fs::path(home) / ".cache" / "thumbnails" / "normal" / (std::string(md5) + ".png");
        fs::create_directories(cached.parent_path());
        GdkPixbuf* thumb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 96, 128);
        gdk_pixbuf_fill(thumb, 0x3366ccff);
        const std::string mtime = std::to_string(info.st_mtime);
        ASSERT_TRUE(gdk_pixbuf_save(thumb, cached.c_str(), "png", nullptr, "tEXt::Thumb::URI", uri, "tEXt::Thumb::MTime",
                                    mtime.c_str(), nullptr));
        g_object_unref(thumb);
        g_free(md5);
        g_free(uri);
    }
    start_app();
    wait_for_listener();

    struct Case {
        fs::path file;
        std::optional<std::pair<uint32_t, uint32_t>> thumbnail;
    } cases[] = {
        {photo, std::pair{640u, 480u}},
        {note, std::pair{96u, 128u}},
        {plain, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        xclip("file://" + c.file.string() + "\r\n", "text/uri-list");
        ASSERT_TRUE(newest_is([&](const Clip& k) { return k.kind == "file" && k.text == c.file.string(); }, 30s))
            << app->err();
        const Clip clip = *newest_clip(store);
        const fs::path thumbnail = items / (clip.id + ".png");
        const std::string announced = "\"method\":\"fileThumbnail\",\"params\":{\"id\":\"" + clip.id + "\"}";
        if (!c.thumbnail) {
            // A text copy after it has come through, so any thumbnail would have too.
            const std::string after = "after " + c.file.string();
            xclip(after, "UTF8_STRING");
            ASSERT_TRUE(newest_is([&](const Clip& k) { return k.text == after; }, 30s));
            EXPECT_FALSE(fs::exists(thumbnail));
            EXPECT_EQ(app->to_host().find(announced), std::string::npos);
            continue;
        }
        ASSERT_TRUE(eventually([&] { return app->to_host().find(announced) != std::string::npos; }, 30s))
            << app->to_host();
        auto stored = load_picture_rgba(thumbnail.string());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->width, c.thumbnail->first);
        EXPECT_EQ(stored->height, c.thumbnail->second);
        ASSERT_EQ(app->client({"open"}).exit_code, 0);
        auto row = reported_row(clip.id, [](const Json& r) { return r.value("loaded", false); });
        ASSERT_TRUE(row) << app->out();
        EXPECT_EQ((*row)["width"], c.thumbnail->first);
    }
    screenshot("pictures-thumbnails.png");
}

TEST_F(Pictures, DamagedOrOversizedPictureIsLoggedAndDropped) {
    start_app();
    // The damaged and the oversized copies' lines are what this test looks for.
    app->expect_log_line(R"(^\[pictures\] a copied picture was dropped: )");
    wait_for_listener();
    const RgbaPicture picture = quarters(200, 200);
    const std::string png = *encode_png_rgba(picture.width, picture.height, picture.rgba);
    struct Case {
        const char* name;
        std::string png;
        std::string line;
    } cases[] = {
        {"cut in half", png.substr(0, png.size() / 2), "[pictures] a copied picture was dropped: not a readable PNG"},
        {"a header claiming 10,000 x 10,000", test::png_claiming(10000, 10000),
         "[pictures] a copied picture was dropped: not a readable PNG: the picture is too large: 10000 x 10000 pixels, "
         "more than 67108864"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xclip(c.png, "image/png");
        ASSERT_TRUE(eventually([&] { return app->err().find(c.line) != std::string::npos; }, 30s)) << app->err();
        EXPECT_TRUE(newest_is([](const Clip& k) { return k.kind == "text"; }, 1s));
        EXPECT_EQ(app->to_host().find("picturePlan"), std::string::npos);
    }
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(fs::path(app->data_dir()) / "incoming", ec) || !fs::exists(fs::path(app->data_dir()) / "incoming"));
}

// What the app and its host write in the data folder is the user's alone,
// whatever umask the desktop started the app with; a folder that an earlier
// version left open to others is closed at the start, which the log says once.
TEST_F(Pictures, TheDataFolderAndEverythingInItAreTheUsersAlone) {
    const mode_t desktop_umask = ::umask(022);
    const fs::path data = RunningApp::data_dir_of(*session);
    ASSERT_TRUE(seed_welcome_seen(*session).ok());
    fs::create_directories(data / "items");
    std::ofstream(data / "items" / "old.png") << "an earlier picture";
    for (const auto& entry : fs::recursive_directory_iterator(data))
        ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644), 0) << entry.path();
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    const fs::path photo = fs::path(home) / "photo.png";
    const RgbaPicture picture = quarters(64, 48);
    std::ofstream(photo, std::ios::binary) << *encode_png_rgba(picture.width, picture.height, picture.rgba);

    start_app();
    // Closing the folder an earlier version left open is said once.
    app->expect_log_line(R"(^\[data\] made \d+ entries of .* private)");
    wait_for_listener();
    // A picture (stored by the host) and a file (its thumbnail made by the shell).
    xclip(*encode_png_rgba(picture.width, picture.height, picture.rgba), "image/png");
    ASSERT_TRUE(newest_is([](const Clip& c) { return c.kind == "image"; }, 30s)) << app->err();
    xclip("file://" + photo.string() + "\r\n", "text/uri-list");
    // The id read with the row that shows the file clip newest: read again
    // after it, a late copy could stand in its place.
    std::string file_id;
    ASSERT_TRUE(newest_is(
        [&](const Clip& c) {
            file_id = c.id;
            return c.kind == "file";
        },
        30s))
        << app->err();
    ASSERT_TRUE(eventually([&] { return fs::exists(items / (file_id + ".png")); }, 60s))
        << "clip " << file_id << "; newest now " << newest_clip(store)->id << "\n" << app->err();

    std::vector<std::string> open_to_others;
    const auto check = [&](const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
            open_to_others.push_back(path.string() + " " + std::to_string(info.st_mode & 0777));
    };
    check(data);
    size_t files = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        check(it->path());
        ++files;
    }
    EXPECT_TRUE(open_to_others.empty()) << testing::PrintToString(open_to_others);
    EXPECT_GE(files, 6u);  // the store, cli.json, the tray icon, old.png and the two new pictures
    const std::string log = app->err();
    size_t said = 0;
    for (size_t at = log.find("[data] "); at != std::string::npos; at = log.find("[data] ", at + 1)) ++said;
    EXPECT_EQ(said, 1u) << log;
    ::umask(desktop_umask);
}

}  // namespace
// A picture larger than any card needs is stored whole, and the page, asking
// as a card does, gets it shrunk to 4096 pixels on its longer side.
TEST_F(Pictures, AHugePictureIsStoredWholeAndShownAsAPreview) {
    start_app();
    wait_for_listener();
    const RgbaPicture picture = quarters(6000, 1000);
    xclip(*encode_png_rgba(picture.width, picture.height, picture.rgba), "image/png");
    ASSERT_TRUE(newest_is([](const Clip& c) { return c.kind == "image"; }, 60s)) << app->err() << app->to_host();
    const Clip clip = *newest_clip(store);
    EXPECT_EQ(clip.width, 6000);
    auto stored = load_picture_rgba((items / (clip.id + ".png")).string());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, 6000u);
    EXPECT_TRUE(stored->rgba == picture.rgba);

    ASSERT_EQ(app->client({"open"}).exit_code, 0);
    auto row = reported_row(clip.id, [](const Json& r) { return r.value("loaded", false); });
    ASSERT_TRUE(row) << app->out() << app->err();
    EXPECT_EQ((*row)["width"], 4096);
    EXPECT_EQ((*row)["height"], 683);
    EXPECT_EQ((*row)["pixel"], Json::array({220, 60, 40, 255}));
}

}  // namespace qf::test
