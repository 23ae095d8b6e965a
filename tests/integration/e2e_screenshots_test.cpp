// SPDX-License-Identifier: MIT
// Screenshot folders in the real app and host under a private Xvfb: with the
// switch on, a screenshot a tool saves in a watched folder (written under a
// hidden name, then renamed, as tools do) becomes a picture clip through the
// real inotify watch; a picture that is no screenshot, in the same folder,
// does not. A screen recording becomes one file clip once it is closed, and a
// folder made after the app started is watched from then on.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/picture_codec.h"
#include "integration/support/running_app.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Saves a PNG of `width` x `height` the way screenshot tools do.
void save_png(const fs::path& path, uint32_t width, uint32_t height) {
    // Named by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + std::string.
    std::string name = ".";
    name += path.filename().string();
    name += ".part";
    const fs::path hidden = path.parent_path() / name;
    std::ofstream(hidden, std::ios::binary) << *encode_png_rgba(width, height, std::vector<uint8_t>(size_t(width) * height * 4, 120));
    fs::rename(hidden, path);
}

// The stored file clips' file lists, as JSON texts, with how often each was copied.
std::vector<std::pair<std::string, int>> file_clips(const std::string& store) {
    std::vector<std::pair<std::string, int>> clips;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COALESCE(files, ''), copy_count FROM clips WHERE kind = 'file' ORDER BY seq", -1,
                               &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                clips.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), sqlite3_column_int(stmt, 1));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return clips;
}

// Saves screenshots in `folder` until one is taken: the watch starts just
// after the folders are answered, and a screenshot saved before it is missed.
// Each call gives its pictures a width of their own: the host keeps the same
// picture again as one clip.
bool save_until_taken(RunningApp& app, const fs::path& folder, const std::string& stem, uint32_t width) {
    const size_t before = occurrences(app.from_host(), R"("event":"picturesAdded")");
    int saved = 0;
    return eventually(
        [&] {
            save_png(folder / (stem + std::to_string(saved++) + ".png"), width, 2);
            return eventually([&] { return occurrences(app.from_host(), R"("event":"picturesAdded")") > before; }, 10s);
        },
        90s);
}

// The app started with screenshot capture on over `folders`, once it has
// asked for them; null (with the failure reported) when it did not.
std::unique_ptr<RunningApp> start_watching(XSession& session, const std::vector<std::string>& folders) {
    const auto seeded = seed_store(session, {welcome_seen_request(),
                                             Json{{"method", "setSetting"}, {"params", {{"key", "screenshotCaptureEnabled"}, {"value", true}}}},
                                             Json{{"method", "setScreenshotFolders"}, {"params", {{"folders", folders}}}}});
    if (!seeded.ok()) {
        ADD_FAILURE() << seeded.error();
        return nullptr;
    }
    auto running = RunningApp::start(session);
    if (!running.ok()) {
        ADD_FAILURE() << running.error();
        return nullptr;
    }
    auto app = std::move(running.value());
    if (!app->wait_until_serving()) {
        ADD_FAILURE() << "no cli.json: " << app->err();
        return nullptr;
    }
    if (!eventually([&] { return app->to_host().find(R"("method":"screenshotFolders")") != std::string::npos; }, 60s)) {
        ADD_FAILURE() << app->to_host();
        return nullptr;
    }
    return app;
}

TEST(Screenshots, ARecordingBecomesOneFileClipAndAFolderMadeLaterIsWatched) {
    auto started = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(started.ok()) << started.error();
    auto session = std::move(started.value());
    const fs::path folder = fs::path(session->home()) / "Videos" / "Screencasts";
    const fs::path later = fs::path(session->home()) / "Pictures" / "Screenshots";
    fs::create_directories(folder);
    auto app = start_watching(*session, {folder.string(), later.string()});
    ASSERT_TRUE(app);
    ASSERT_TRUE(save_until_taken(*app, folder, "Screenshot ", 3)) << app->to_host() << app->err();

    // A recording is written for a while; it is taken when it is closed.
    const fs::path video = folder / "Screencast from 2026-12-15 20-01-19.webm";
    std::ofstream recording(video, std::ios::binary);
    recording << "\x1a\x45\xdf\xa3 first seconds" << std::flush;
    ASSERT_TRUE(save_until_taken(*app, folder, "Screenshot while recording ", 6)) << app->to_host() << app->err();
    EXPECT_EQ(app->to_host().find(R"("method":"copied")"), std::string::npos) << "taken while being written";
    recording << " last seconds";
    recording.close();
    const std::string store = app->data_dir() + "/quillfern.db";
    ASSERT_TRUE(eventually([&] { return !file_clips(store).empty(); }, 60s)) << app->to_host() << app->err();
    const auto clips = file_clips(store);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(Json::parse(clips[0].first, nullptr, false), Json::array({video.string()})) << clips[0].first;
    EXPECT_EQ(clips[0].second, 1);
    EXPECT_EQ(occurrences(app->to_host(), R"("method":"copied")"), 1u) << app->to_host();
    EXPECT_EQ(occurrences(app->to_host(), R"("method":"fileThumbnail")"), 0u) << app->to_host();

    // The pictures folder's Screenshots is made by the first screenshot, after the app started.
    fs::create_directories(later);
    const size_t pictures = occurrences(app->from_host(), R"("event":"picturesAdded")");
    save_png(later / "Screenshot from 2026-12-15 21-00-00.png", 4, 2);
    ASSERT_TRUE(eventually([&] { return occurrences(app->from_host(), R"("event":"picturesAdded")") > pictures; }, 60s))
        << app->to_host() << app->err();
    EXPECT_NE(app->to_host().find(R"("width":4)"), std::string::npos) << app->to_host();
    EXPECT_TRUE(fs::exists(video));
}

TEST(Screenshots, AScreenshotSavedInAWatchedFolderBecomesAPictureClip) {
    auto started = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(started.ok()) << started.error();
    auto session = std::move(started.value());
    const fs::path folder = fs::path(session->home()) / "Shots";
    fs::create_directories(folder);
    auto app = start_watching(*session, {folder.string()});
    ASSERT_TRUE(app);

    // Not a screenshot by its name, in a folder not named for them: left alone.
    save_png(folder / "holiday.png", 7, 5);
    // The watch starts just after the folders are answered: a screenshot saved
    // before it is missed, so another is saved until one is taken.
    int saved = 0;
    const bool taken = eventually(
        [&] {
            save_png(folder / ("Screenshot from 2026-12-15 20-00-0" + std::to_string(saved++) + ".png"), 3, 2);
            return eventually([&] { return occurrences(app->from_host(), R"("event":"picturesAdded")") > 0; }, 10s);
        },
        90s);
    ASSERT_TRUE(taken) << app->to_host() << app->err();
    const std::string sent = app->to_host();
    EXPECT_NE(sent.find(R"("height":2)"), std::string::npos) << sent;
    EXPECT_EQ(sent.find(R"("height":5)"), std::string::npos) << "a picture that is no screenshot was taken: " << sent;
    // No program is named for a screenshot.
    EXPECT_NE(sent.find(R"("method":"picturePlan","params":{"source":null})"), std::string::npos) << sent;
    // The user's files stay where they were saved.
    EXPECT_TRUE(fs::exists(folder / "holiday.png"));
    EXPECT_TRUE(fs::exists(folder / "Screenshot from 2026-12-15 20-00-00.png"));
}

}  // namespace
}  // namespace qf::test
