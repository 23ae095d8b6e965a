// SPDX-License-Identifier: MIT
// The copied-picture plan: the own-write gate, the host's plan, the hand-off
// file and its clean-up, and the GNOME hand-off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
#include "fakes/log_capture.h"
#include "pictures/copied_pictures.h"
#include "common/picture_codec.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The fake host, plus what the hand-off file held while `copiedPicture` was
// being answered (the shell deletes it right after).
class HandOffHost final : public HostCaller {
public:
    Result<Json> call(std::string_view method, Json params) override {
        if (method == "copiedPicture" && params.contains("path")) {
            const std::string path = params["path"].get<std::string>();
            seen.push_back(fs::exists(path) ? load_picture_rgba(path) : std::nullopt);
        }
        return fake.call(method, std::move(params));
    }
    FakeHost fake;
    std::vector<std::optional<RgbaPicture>> seen;
};

RgbaPicture solid(uint32_t w, uint32_t h, uint8_t shade = 90) {
    return RgbaPicture{w, h, std::vector<uint8_t>(size_t(w) * h * 4, shade)};
}

struct CopiedPicturesTest : testing::Test {
    CopiedPicturesTest() {
        fs::remove_all(root);
        env.variables["XDG_DATA_HOME"] = root.string();
        app->platform.environment = &env;
        app->platform.clock = &clock;
        app->host = &host;
        app->process_id = 4242;
        host.fake.always("picturePlan", Json{{"skip", false}, {"compress", false}});
        host.fake.always("copiedPicture", nullptr);
    }
    ~CopiedPicturesTest() override { fs::remove_all(root); }

    std::vector<FakeHost::Call> calls(std::string_view method) const { return host.fake.calls_of(method); }
    std::vector<std::string> incoming_files() const {
        std::vector<std::string> names;
        std::error_code ec;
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
    const RgbaPicture picture{3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}};
    plan_copied_picture(app, picture, Json{{"source", "Editor"}, {"origin", "/usr/bin/editor"}});

    ASSERT_EQ(calls("picturePlan").size(), 1u);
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

TEST_F(CopiedPicturesTest, OwnWritesAreQuietForOneAndAHalfSecondsOnTheMonotonicClock) {
    plan_copied_picture(app, solid(1, 1), Json::object());  // no write yet: planned
    stamp_own_picture_write(*app);
    clock.advance(1499ms);
    plan_copied_picture(app, solid(1, 1), Json::object());
    EXPECT_EQ(calls("picturePlan").size(), 1u);
    clock.advance(1ms);
    plan_copied_picture(app, solid(1, 1), Json::object());
    EXPECT_EQ(calls("picturePlan").size(), 2u);

    // Setting the wall clock back a day changes nothing.
    stamp_own_picture_write(*app);
    clock.set_unix_ms(clock.unix_ms() - 86'400'000);
    plan_copied_picture(app, solid(1, 1), Json::object());
    EXPECT_EQ(calls("picturePlan").size(), 2u);
    clock.advance(1500ms);
    plan_copied_picture(app, solid(1, 1), Json::object());
    EXPECT_EQ(calls("picturePlan").size(), 3u);
    EXPECT_TRUE(log.lines().empty());
}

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
    EXPECT_EQ(json_dump(plans[0].params), R"({"source":null})");
    const auto handed = calls("copiedPicture");
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].params["path"], (incoming / "4242-0.png").string());
    EXPECT_EQ(handed[1].params["path"], (incoming / "4242-1.png").string());
    EXPECT_FALSE(handed[0].params.contains("source"));
    EXPECT_FALSE(handed[0].params.contains("origin"));
    EXPECT_TRUE(incoming_files().empty());
}

TEST_F(CopiedPicturesTest, FailuresAreLoggedAndLeaveNoFile) {
    // The host cannot plan: nothing is written.
    host.fake.fail("picturePlan", "The host did not answer picturePlan");
    plan_copied_picture(app, solid(2, 2), Json::object());
    EXPECT_TRUE(calls("copiedPicture").empty());
    EXPECT_FALSE(fs::exists(incoming));

    // The host fails to take it: logged, and the file goes all the same.
    host.fake.fail("copiedPicture", "The host process stopped");
    plan_copied_picture(app, solid(2, 2), Json::object());
    EXPECT_EQ(calls("copiedPicture").size(), 1u);
    EXPECT_TRUE(incoming_files().empty());

    // The file cannot be written (its name is taken by a folder): no request.
    fs::create_directories(incoming / "4242-1.png");
    plan_copied_picture(app, solid(2, 2), Json::object());
    EXPECT_EQ(calls("copiedPicture").size(), 1u);
    EXPECT_EQ(incoming_files(), std::vector<std::string>{"4242-1.png"});

    // A picture without pixels never reaches the host.
    plan_copied_picture(app, RgbaPicture{0, 0, {}}, Json::object());
    plan_copied_picture(app, RgbaPicture{2, 2, {1, 2, 3}}, Json::object());
    EXPECT_EQ(calls("picturePlan").size(), 3u);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "[pictures] The host did not answer picturePlan");
    EXPECT_EQ(lines[1], "[pictures] The host process stopped");
    EXPECT_TRUE(lines[2].starts_with("[pictures] ")) << lines[2];
    EXPECT_EQ(lines[3], "[pictures] a copied picture of 0x0 pixels was dropped: it holds no picture");
    EXPECT_EQ(lines[4], "[pictures] a copied picture of 2x2 pixels was dropped: it holds no picture");
}

TEST_F(CopiedPicturesTest, NoDataFolderDropsThePictureAfterThePlan) {
    env.variables.clear();
    plan_copied_picture(app, solid(2, 2), Json::object());
    EXPECT_EQ(calls("picturePlan").size(), 1u);
    EXPECT_TRUE(calls("copiedPicture").empty());
}

TEST_F(CopiedPicturesTest, GnomeHandOffsArePlannedAndAlwaysDeleted) {
    fs::create_directories(root / "run");
    const fs::path good = root / "run" / "quillfern-picture-1.png", bad = root / "run" / "quillfern-picture-2.png";
    std::ofstream(good, std::ios::binary) << *encode_png_rgba(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    std::ofstream(bad, std::ios::binary) << "\x89PNG\r\n\x1a\n damaged";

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
}

}  // namespace
}  // namespace qf
