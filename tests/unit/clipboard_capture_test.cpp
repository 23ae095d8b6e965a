// SPDX-License-Identifier: MIT
// The copy record sent to the host, the picture and thumbnail hand-offs, and
// the naming of the program in front.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "cli/gnome/gnome.h"
#include "clipboard/capture.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_foreground_app.h"
#include "fakes/fake_host.h"
#include "fakes/log_capture.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct CaptureTest : testing::Test {
    CaptureTest() {
        app->host = &host;
        host.always("copied", Json{{"id", "clip-1"}});
    }
    FakeHost host;
    AppHandle app = std::make_shared<App>();
};

const SourceApp kEditor{"Text Editor", "/usr/bin/gedit"};

TEST_F(CaptureTest, RecordsHaveTheirShapesByteForByte) {
    struct Case {
        const char* name;
        CapturedContent content;
        std::optional<SourceApp> source;
        std::string expected;
    } cases[] = {
        {"text with source", {CapturedContent::Text{" hi \n"}}, kEditor,
         R"({"origin":"/usr/bin/gedit","source":"Text Editor","text":" hi \n"})"},
        {"text without source", {CapturedContent::Text{"héllo"}}, std::nullopt, R"({"text":"héllo"})"},
        {"private hides the source", {CapturedContent::Private{}}, kEditor, R"({"concealed":true,"text":""})"},
        {"three files", {CapturedContent::Files{{"/a/1.txt", "/b/2 x.png", "/c"}}}, kEditor,
         R"({"files":["/a/1.txt","/b/2 x.png","/c"],"origin":"/usr/bin/gedit","source":"Text Editor",)"
         R"("text":"/a/1.txt\n/b/2 x.png\n/c"})"},
        {"one file without source", {CapturedContent::Files{{"/only"}}}, std::nullopt,
         R"({"files":["/only"],"text":"/only"})"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost fresh;
        fresh.always("copied", Json::object());
        app->host = &fresh;
        capture_clipboard(app, c.content, c.source);
        ASSERT_EQ(fresh.calls().size(), 1u);
        EXPECT_EQ(fresh.calls()[0].method, "copied");
        EXPECT_EQ(json_dump(fresh.calls()[0].params), c.expected);
    }
}

TEST_F(CaptureTest, NothingAndGnomeConnectedReportNothing) {
    capture_clipboard(app, {CapturedContent::Nothing{}}, kEditor);
    FakeEnvironment env;
    env.variables["XDG_SESSION_TYPE"] = "wayland";
    FakeClock clock;
    app->platform.environment = &env;
    app->platform.clock = &clock;
    record_gnome_hello(*app);
    bool planned = false;
    app->ops.plan_copied_picture = [&](const AppHandle&, RgbaPicture, Json) { planned = true; };
    capture_clipboard(app, {CapturedContent::Private{}}, std::nullopt);
    capture_clipboard(app, {CapturedContent::Text{"t"}}, kEditor);
    capture_clipboard(app, {RgbaPicture{1, 1, {1, 2, 3, 4}}}, kEditor);
    std::this_thread::sleep_for(20ms);  // a wrongly started picture thread would have run by now
    EXPECT_TRUE(host.calls().empty());
    EXPECT_FALSE(planned);
}

TEST_F(CaptureTest, HostFailureIsLoggedOnce) {
    LogCapture log;
    host.fail("copied", "The host did not answer copied");
    capture_clipboard(app, {CapturedContent::Text{"t"}}, std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[clipboard] The host did not answer copied"});
    EXPECT_EQ(host.calls().size(), 1u);
}

TEST_F(CaptureTest, PictureGoesToThePlanWithItsSourceAndNoRecord) {
    std::mutex m;
    std::optional<std::pair<RgbaPicture, Json>> got;
    app->ops.plan_copied_picture = [&](const AppHandle&, RgbaPicture p, Json source) {
        std::lock_guard lock(m);
        got.emplace(std::move(p), std::move(source));
    };
    capture_clipboard(app, {RgbaPicture{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}}, kEditor);
    ASSERT_TRUE(eventually([&] { std::lock_guard lock(m); return got.has_value(); }));
    EXPECT_EQ(got->first.rgba, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(json_dump(got->second), R"({"origin":"/usr/bin/gedit","source":"Text Editor"})");
    EXPECT_TRUE(host.calls().empty());

    // Until pictures are kept, the picture is logged and dropped.
    LogCapture log;
    app->ops.plan_copied_picture = nullptr;
    capture_clipboard(app, {RgbaPicture{3, 4, std::vector<uint8_t>(48)}}, std::nullopt);
    ASSERT_TRUE(eventually([&] { return !log.lines().empty(); }));
    EXPECT_EQ(log.lines()[0], "[clipboard] a copied picture of 3x4 was dropped: pictures are not kept yet");
}

TEST_F(CaptureTest, ThumbnailRuleForFileCopies) {
    const fs::path root = fs::temp_directory_path() / ("qf-thumb-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "items");
    fs::create_directories(root / "album.jpg");
    for (const char* name : {"photo.JPG", "clip.MoV", "film.mp4", "noext", ".hidden", "seen.png"})
        std::ofstream(root / name) << "x";
    std::ofstream(root / "items" / "done-1.png") << "x";

    std::mutex m;
    std::set<std::string> asked;
    app->ops.items_dir = [&](const AppHandle&) { return std::optional<std::string>((root / "items").string()); };
    app->ops.make_file_thumbnail = [&](const AppHandle&, std::string id, std::string file, std::string thumb) {
        std::lock_guard lock(m);
        EXPECT_EQ(thumb, (root / "items" / (id + ".png")).string());
        asked.insert(id + " " + fs::path(file).filename().string());
    };
    struct Case {
        std::string id;
        std::string file;  // in root
        bool thumbnail;
    } cases[] = {
        {"id-photo", "photo.JPG", true},
        {"id-seen", "seen.png", true},
        {"id-mov", "clip.MoV", false},
        {"id-mp4", "film.mp4", false},
        {"id-folder", "album.jpg", false},
        {"id-noext", "noext", false},
        {"id-hidden", ".hidden", false},
        {"id-missing", "gone.png", false},
        {"done-1", "photo.JPG", false},  // its thumbnail exists already
        {std::string(65, 'a'), "photo.JPG", false},
        {"a_b", "photo.JPG", false},
        {"a.b", "photo.JPG", false},
        {"", "photo.JPG", false},
    };
    std::set<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + c.file);
        host.answer("copied", Json{{"id", c.id}});
        capture_clipboard(app, {CapturedContent::Files{{(root / c.file).string(), "/second"}}}, std::nullopt);
        if (c.thumbnail) expected.insert(c.id + " " + c.file);
    }
    // A text copy never asks, whatever the reply.
    host.answer("copied", Json{{"id", "id-text"}});
    capture_clipboard(app, {CapturedContent::Text{(root / "photo.JPG").string()}}, std::nullopt);

    ASSERT_TRUE(eventually([&] { std::lock_guard lock(m); return asked.size() >= expected.size(); }));
    std::this_thread::sleep_for(20ms);  // room for a wrongly started thread to show up
    std::lock_guard lock(m);
    EXPECT_EQ(asked, expected);
    fs::remove_all(root);
}

TEST(ForegroundAppInfo, NamesTheProgramInFront) {
    const std::string long_name(70, 'n');
    const std::string accents = [] { std::string s; for (int i = 0; i < 70; ++i) s += "\xC3\xA9"; return s; }();
    struct Case {
        const char* name;
        std::optional<int64_t> pid;
        std::string path;            // empty: cannot be read
        std::optional<std::string> desktop;
        std::optional<std::string> expected;  // the display name; nothing: no source
    } cases[] = {
        {"no window in front", std::nullopt, "/usr/bin/x", std::nullopt, std::nullopt},
        {"our own window", 4242, "/opt/quillfern/quillfern", std::nullopt, std::nullopt},
        {"unreadable process", 10, "", std::nullopt, std::nullopt},
        {"desktop name trimmed", 10, "/usr/bin/gedit", std::string(" Text Editor \0\0", 15), "Text Editor"},
        {"blank desktop name", 10, "/usr/bin/foo", "  ", "foo"},
        {"no desktop name: file name", 10, "/usr/bin/gimp-2.10", std::nullopt, "gimp-2.10"},
        {".EXE dropped", 10, "/wine/NOTEPAD.EXE", std::nullopt, "NOTEPAD"},
        {".exe dropped", 10, "/wine/tool.exe", std::nullopt, "tool"},
        {".Exe kept", 10, "/wine/tool.Exe", std::nullopt, "tool.Exe"},
        {"long desktop name cut", 10, "/usr/bin/long", long_name, long_name.substr(0, 64)},
        {"cut counts characters", 10, "/usr/bin/accents", accents, accents.substr(0, 128)},
        {"long file name cut", 10, "/usr/bin/" + long_name, std::nullopt, long_name.substr(0, 64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeForegroundApp fg;
        fg.front_pid = c.pid;
        if (c.pid && !c.path.empty()) fg.paths[*c.pid] = c.path;
        if (c.desktop) fg.display_names[c.path] = *c.desktop;
        SourceCache cache;
        auto got = foreground_app_info(fg, cache);
        if (!c.expected) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->name, *c.expected);
        EXPECT_EQ(got->path, c.path);
    }
}

TEST(ForegroundAppInfo, KeepsTheFirstNameOfEachProgram) {
    FakeForegroundApp fg;
    fg.front_pid = 10;
    fg.paths[10] = "/usr/bin/gedit";
    fg.display_names["/usr/bin/gedit"] = "Text Editor";
    SourceCache cache;
    ASSERT_EQ(foreground_app_info(fg, cache)->name, "Text Editor");
    fg.display_names["/usr/bin/gedit"] = "Renamed";
    fg.front_pid = 11;  // another process of the same program
    fg.paths[11] = "/usr/bin/gedit";
    EXPECT_EQ(foreground_app_info(fg, cache)->name, "Text Editor");
    EXPECT_EQ(fg.name_lookups, 1);
}

}  // namespace
}  // namespace qf
