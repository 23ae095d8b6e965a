// SPDX-License-Identifier: MIT
// Screenshot folders in the real app and host under a private Xvfb: with the
// switch on, a screenshot a tool saves in a watched folder (written under a
// hidden name, then renamed, as tools do) becomes a picture clip through the
// real inotify watch; a picture that is no screenshot, in the same folder,
// does not.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.h"
#include "common/picture_codec.h"
#include "integration/support/running_app.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Saves a PNG of `width` x `height` the way screenshot tools do.
void save_png(const fs::path& path, uint32_t width, uint32_t height) {
    const fs::path hidden = path.parent_path() / ("." + path.filename().string() + ".part");
    std::ofstream(hidden, std::ios::binary) << *encode_png_rgba(width, height, std::vector<uint8_t>(size_t(width) * height * 4, 120));
    fs::rename(hidden, path);
}

TEST(Screenshots, AScreenshotSavedInAWatchedFolderBecomesAPictureClip) {
    auto started = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(started.ok()) << started.error();
    auto session = std::move(started.value());
    const fs::path folder = fs::path(session->home()) / "Shots";
    fs::create_directories(folder);
    const auto seeded = seed_store(*session, {welcome_seen_request(),
                                              Json{{"method", "setSetting"}, {"params", {{"key", "screenshotCaptureEnabled"}, {"value", true}}}},
                                              Json{{"method", "setScreenshotFolders"}, {"params", {{"folders", {folder.string()}}}}}});
    ASSERT_TRUE(seeded.ok()) << seeded.error();
    auto running = RunningApp::start(*session);
    ASSERT_TRUE(running.ok()) << running.error();
    auto app = std::move(running.value());
    ASSERT_TRUE(app->wait_until_serving()) << "no cli.json: " << app->err();
    ASSERT_TRUE(eventually([&] { return app->to_host().find(R"("method":"screenshotFolders")") != std::string::npos; }, 60s))
        << app->to_host();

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
