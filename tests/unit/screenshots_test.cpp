// SPDX-License-Identifier: MIT
// Screenshot folders: which files count as screenshots and screen
// recordings, the rate bound, the folders watched as the host's switch and
// list say, a screenshot file going the copied picture's road and a recording
// going the copied file's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include <unistd.h>

#include "common/picture_codec.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_folder_watch.h"
#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_thumbnailer.h"
#include "fakes/log_capture.h"
#include "pictures/screenshots.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

// Either the folder or the file name is enough, but the ending must be a picture's and the name
// must not start with a dot. Letter case does not matter, as "screencasts" and ".JPG" show. The
// test creates none of these files, so the answer has to come from the path alone.
TEST(ScreenshotFiles, OnlyScreenshotsByFolderOrNameArePictures) {
    const struct {
        const char* path;
        bool taken;
    } cases[] = {
        {"/home/a/Pictures/Screenshots/anything.png", true},
        {"/home/a/Videos/screencasts/frame.JPG", true},
        {"/home/a/Pictures/Screenshot from 2026-12-15 20-01-19.png", true},
        {"/home/a/Pictures/Screenshot_20261215_200119.jpeg", true},
        {"/home/a/Desktop/Screen Shot 2026-12-15 at 20.01.19.png", true},
        {"/home/a/2026-12-15-200119_1920x1080_scrot.png", true},
        {"/home/a/Pictures/holiday.png", false},                   // not a screenshot's name or folder
        {"/home/a/Pictures/Screenshots/notes.txt", false},          // no picture
        {"/home/a/Pictures/Screenshots/.Screenshot.png.part", false},  // still being written
        {"/home/a/Pictures/Screenshots/.hidden.png", false},
        {"/home/a/Pictures/Screenshots/clip.webm", false},          // a recording is no picture
    };
    // The path is added to the message because a failure here would otherwise not tell which row
    // it was.
    for (const auto& c : cases) EXPECT_EQ(is_screenshot_file(c.path), c.taken) << c.path;
}

// The same two ways in as for screenshots, but with a video ending, so no path in these two tables
// is accepted by both checks. The Screenshots folder vouches for videos as well. A name that is
// only a date and time counts, while the same date followed by another word does not, and
// ".webm.part" fails because its last ending is not a video's.
TEST(ScreenshotFiles, OnlyRecordingsByFolderOrNameAreRecordings) {
    const struct {
        const char* path;
        bool taken;
    } cases[] = {
        {"/home/a/Videos/Screencasts/Screencast from 2026-12-15 20-01-19.webm", true},
        {"/home/a/Videos/Screencast_20261215_200119.mp4", true},
        {"/home/a/Videos/Screen Recording 2026-12-15 at 20.01.19.MOV", true},
        {"/home/a/Videos/2026-12-15 20-01-19.mkv", true},
        {"/home/a/Videos/simplescreenrecorder-2026-12-15_20.01.19.mkv", true},
        {"/home/a/Videos/Kooha-2026-12-15-20-01-19.webm", true},
        {"/home/a/Pictures/Screenshots/anything.ogv", true},
        {"/home/a/Videos/holiday.mp4", false},                           // not a recording's name or folder
        {"/home/a/Videos/2026-12-15 20-01-19 trip.mkv", false},           // a date is not enough
        {"/home/a/Videos/Screencasts/Screencast.png", false},             // a picture is no recording
        {"/home/a/Videos/Screencasts/notes.txt", false},
        {"/home/a/Videos/Screencasts/.Screencast from 2026.webm", false},  // still being written
        {"/home/a/Videos/Screencasts/Screencast from 2026.webm.part", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_screen_recording_file(c.path), c.taken) << c.path;
}

// Times are in milliseconds. Thirty calls at 1000 to 1029 fill the bound. At 60'999 the first is
// 59'999 old and still counts; at 61'000 it is exactly 60'000 old and drops out, which frees one
// place.
TEST(ScreenshotFiles, AtMostThirtyAreTakenInAnyMinute) {
    ScreenshotPace pace;
    for (size_t i = 0; i < kScreenshotsPerMinute; ++i) EXPECT_TRUE(pace.allow(1000 + int64_t(i))) << i;
    EXPECT_FALSE(pace.allow(30'000));
    EXPECT_FALSE(pace.allow(60'999));  // the first is still within the minute
    EXPECT_TRUE(pace.allow(61'000));
    // That one place is taken again: 29 earlier calls and the one just allowed make thirty. The
    // refused calls are not counted themselves, or the call before this one would have failed too.
    EXPECT_FALSE(pace.allow(61'000));
}

// Wires an app to fakes for everything around it, with a real temporary folder for the files. The
// folder is called Screenshots on purpose, since that alone makes any picture or video in it
// count.
struct ScreenshotsTest : testing::Test {
    ScreenshotsTest() {
        fs::remove_all(root);
        fs::create_directories(root / "Screenshots");
        env.variables["XDG_DATA_HOME"] = root.string();
        app->platform.environment = &env;
        app->platform.clock = &clock;
        app->platform.folder_watch = &watch;
        app->platform.thumbnailer = &thumbnailer;
        app->host = &host;
        // A plan that neither skips nor compresses lets each picture through, so a missing
        // "copiedPicture" call points to the screenshot code and not to the host's answer.
        host.always("picturePlan", Json{{"skip", false}, {"compress", false}});
        host.always("copiedPicture", nullptr);
    }
    ~ScreenshotsTest() override { fs::remove_all(root); }

    const fs::path root = fs::temp_directory_path() / ("qf-screenshots-" + std::to_string(::getpid()));
    FakeEnvironment env;
    FakeClock clock;
    FakeFolderWatch watch;
    FakeThumbnailer thumbnailer;
    FakeHost host;
    FakeThreads threads;
    // Comes after the fakes so that `threads` exists when it is initialised and so that the app
    // goes before the objects it points at.
    AppHandle app = with_threads(std::make_shared<App>(), threads);
    LogCapture log;
};

TEST_F(ScreenshotsTest, TheFoldersAreWatchedOnlyWhileTheSwitchIsOn) {
    // The two answers are used up in order, one for each refresh: first the switch is off, then
    // on.
    host.answer("settings", Json{{"screenshotCaptureEnabled", false}});
    host.answer("settings", Json{{"screenshotCaptureEnabled", true}});
    // The 7 is not text and has to be dropped, and "suggested" must not be mixed into the folders
    // to watch.
    host.always("screenshotFolders", Json{{"folders", {"/a", "/gone", 7}}, {"suggested", {"/a"}}});
    watch.refuse("/gone");

    refresh_screenshot_folders(app);
    // With the switch off the host is not even asked for its list.
    EXPECT_TRUE(host.calls_of("screenshotFolders").empty());
    refresh_screenshot_folders(app);
    // One entry for each refresh. Switched off, the watch is handed an empty list, which is what
    // ends earlier watching. The refused folder is still part of the second request; it costs one
    // log line and does not keep "/a" from being watched.
    EXPECT_EQ(watch.watched(), (std::vector<std::vector<std::string>>{{}, {"/a", "/gone"}}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("cannot watch the folder /gone"), std::string::npos) << log.lines()[0];

    // A host that does not answer leaves the folders as they are.
    host.fail("settings", "the host is gone");
    refresh_screenshot_folders(app);
    // Still two entries: the watch was not called again, not even with an empty list that would
    // have dropped the folders.
    EXPECT_EQ(watch.watched().size(), 2u);
}

TEST_F(ScreenshotsTest, AScreenshotFileGoesOnAsACopiedPictureWithNoProgram) {
    const fs::path png = root / "Screenshots" / "shot.png";
    std::ofstream(png, std::ios::binary) << *encode_png_rgba(2, 1, {1, 2, 3, 255, 5, 6, 7, 255});
    take_screenshot(app, png.string());
    ASSERT_EQ(host.calls_of("picturePlan").size(), 1u);
    // The plan is asked for with a null source, because a file that turns up in a folder does not
    // tell which program made it. The later "copiedPicture" call leaves the key out altogether.
    EXPECT_EQ(host.calls_of("picturePlan")[0].params, (Json{{"source", nullptr}}));
    ASSERT_EQ(host.calls_of("copiedPicture").size(), 1u);
    const Json params = host.calls_of("copiedPicture")[0].params;
    EXPECT_EQ(params.at("width"), 2);
    EXPECT_EQ(params.at("height"), 1);
    EXPECT_FALSE(params.contains("source"));
    EXPECT_TRUE(fs::exists(png));  // the user's file stays where it was saved

    // A JPEG is read by the desktop's picture loader, bounded in size.
    const fs::path jpeg = root / "Screenshots" / "shot.jpg";
    // The content does not matter here, since the fake loader answers by path with the 3 x 3
    // picture set below.
    std::ofstream(jpeg, std::ios::binary) << "jpeg bytes";
    thumbnailer.set(jpeg.string(), RgbaPicture{3, 3, std::vector<uint8_t>(36, 200)});
    take_screenshot(app, jpeg.string());
    // The JPEG is the only path listed, so the PNG taken earlier was decoded without the desktop's
    // loader.
    EXPECT_EQ(thumbnailer.asked(), (std::vector<std::pair<std::string, uint32_t>>{{jpeg.string(), kMaxScreenshotSide}}));
    ASSERT_EQ(host.calls_of("copiedPicture").size(), 2u);
    EXPECT_EQ(host.calls_of("copiedPicture")[1].params.at("width"), 3);
    EXPECT_TRUE(log.lines().empty());
}

// Four ways to fail: a PNG that breaks off after its signature, a file one byte over the size
// limit, a JPEG the loader has no picture for, and a path with no file. Each must end before the
// host is asked for a plan and leave one log line.
TEST_F(ScreenshotsTest, WhatCannotBeTakenIsLoggedAndNeverPlanned) {
    const fs::path damaged = root / "Screenshots" / "damaged.png";
    std::ofstream(damaged, std::ios::binary) << "\x89PNG\r\n\x1a\n cut short";
    const fs::path large = root / "Screenshots" / "large.png";
    std::ofstream(large, std::ios::binary) << "x";
    // Extends the file to its size without the test having to build that many bytes in memory.
    fs::resize_file(large, kMaxScreenshotBytes + 1);
    const fs::path unreadable = root / "Screenshots" / "odd.jpeg";
    std::ofstream(unreadable, std::ios::binary) << "not a picture";
    for (const fs::path& path : {damaged, large, unreadable, root / "Screenshots" / "gone.png"}) {
        take_screenshot(app, path.string());
    }
    EXPECT_TRUE(host.calls_of("picturePlan").empty());
    EXPECT_EQ(log.lines().size(), 4u);
}

// The screenshot and the text file arrive together with the video to show that one batch is sorted
// by kind: the video goes to "copied", the picture to "copiedPicture", and notes.txt nowhere,
// without a log line.
TEST_F(ScreenshotsTest, ARecordingIsAddedAsACopiedFileWithNoProgramAndNoThumbnail) {
    // The host answers with an id as for a stored clip, and still no thumbnail may be requested
    // for it.
    host.always("copied", Json{{"id", "clip-1"}});
    const fs::path video = root / "Screenshots" / "Screencast from 2026-12-15 20-01-19.webm";
    std::ofstream(video, std::ios::binary) << "webm bytes";
    const fs::path png = root / "Screenshots" / "shot.png";
    std::ofstream(png, std::ios::binary) << *encode_png_rgba(1, 1, {1, 2, 3, 255});
    watch.arrive(video.string());
    watch.arrive((root / "Screenshots" / "notes.txt").string());
    watch.arrive(png.string());

    ScreenshotPace pace;
    // The arrivals are already queued, so a wait of zero is enough to collect them.
    take_arrived_files(app, watch.wait(std::chrono::milliseconds(0)), pace);
    ASSERT_EQ(host.calls_of("copied").size(), 1u);
    // The path is sent twice, as the only entry of the file list and as the clip's text.
    EXPECT_EQ(host.calls_of("copied")[0].params, (Json{{"files", {video.string()}}, {"text", video.string()}}));
    EXPECT_EQ(host.calls_of("copiedPicture").size(), 1u);  // the screenshot beside it
    EXPECT_TRUE(host.calls_of("fileThumbnail").empty());
    EXPECT_TRUE(thumbnailer.asked().empty());  // the video is never read
    // Nothing is left waiting on the fake threads, so the checks above cannot have missed work
    // that would run later.
    EXPECT_EQ(threads.pending(), 0u);
    EXPECT_TRUE(fs::exists(video));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ScreenshotsTest, ARecordingThatCannotBeNamedOrIsGoneIsLoggedAndNeverSent) {
    const fs::path folder = root / "Screenshots" / "Screencast.webm";  // a folder, not a file
    fs::create_directories(folder);
    // A path with no file, a directory with a video's name, and a name with the byte 0xff, which
    // is never valid in UTF-8 text. Each one gives a log line and no call to the host.
    for (const std::string& path : {(root / "Screenshots" / "gone.webm").string(), folder.string(),
                                    (root / "Screenshots" / "bad\xff.webm").string()}) {
        take_screen_recording(app, path);
    }
    EXPECT_TRUE(host.calls_of("copied").empty());
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(ScreenshotsTest, ScreenshotsAndRecordingsShareOneBoundOfThirtyAMinute) {
    host.always("copied", Json{{"id", "clip-1"}});
    // "a.webm" and "a.png" have no telling names; they count only because of the folder they are
    // in.
    const fs::path video = root / "Screenshots" / "a.webm";
    std::ofstream(video, std::ios::binary) << "webm bytes";
    const fs::path png = root / "Screenshots" / "a.png";
    std::ofstream(png, std::ios::binary) << *encode_png_rgba(1, 1, {1, 2, 3, 255});
    std::vector<std::string> burst;
    // Even positions are the video and odd ones the picture, so the thirty places split into 15 of
    // each. The same path arriving again takes another place each time.
    for (size_t i = 0; i < kScreenshotsPerMinute; ++i) burst.push_back((i % 2 ? png : video).string());
    // The thirty-first arrival is the one over the bound. The text file after it must not add a
    // second log line.
    burst.push_back(video.string());
    burst.push_back((root / "Screenshots" / "ignored.txt").string());  // not counted, not logged

    // One pace is passed to both calls below, since it is what remembers the earlier arrivals.
    ScreenshotPace pace;
    take_arrived_files(app, burst, pace);
    EXPECT_EQ(host.calls_of("copied").size(), kScreenshotsPerMinute / 2);
    EXPECT_EQ(host.calls_of("copiedPicture").size(), kScreenshotsPerMinute / 2);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("a.webm was left out: more than 30"), std::string::npos) << log.lines()[0];

    // The fake clock stands still during the burst, so all thirty share one time and leave the
    // minute together after exactly 60 seconds.
    clock.advance(std::chrono::seconds(60));
    take_arrived_files(app, {video.string()}, pace);
    EXPECT_EQ(host.calls_of("copied").size(), kScreenshotsPerMinute / 2 + 1);
}

}  // namespace
}  // namespace qf
