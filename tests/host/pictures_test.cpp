// SPDX-License-Identifier: MIT
// The host's picture methods, in-process: the plan, storing a hand-off file
// as a picture clip, file thumbnails, and the files going with their clips.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host.h"
#include "host_process.h"
#include "pictures/picture_codec.h"

namespace qf::host::test {
namespace {

namespace fs = std::filesystem;

std::string png_of(uint32_t w, uint32_t h, uint8_t shade) {
    return *qf::encode_png_rgba(w, h, std::vector<uint8_t>(size_t(w) * h * 4, shade));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PicturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_host = Host::open({m_dir.path(), "1.0.2", [] { return int64_t{1'800'000'000'000}; }}, error);
        ASSERT_TRUE(m_host) << error;
        fs::create_directories(incoming);
    }
    // A hand-off file as the shell writes it.
    std::string hand_off(const std::string& name, const std::string& bytes) {
        std::ofstream(incoming / name, std::ios::binary) << bytes;
        return (incoming / name).string();
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& event : m_host->take_events()) names.push_back(event.at("event"));
        return names;
    }
    Json first_row() { return m_host->call("page", {{"query", ""}}).result.at(0); }

    TempDir m_dir;
    const fs::path data{m_dir.path()};
    const fs::path incoming = data / "incoming";
    const fs::path items = data / "items";
    std::unique_ptr<Host> m_host;
};

TEST_F(PicturesTest, PlanSkipsOnlyWhileCaptureIsPaused) {
    EXPECT_EQ(m_host->call("picturePlan", {{"source", nullptr}}).result,
              Json({{"skip", false}, {"compress", false}}));
    m_host->call("setSetting", {{"key", "capturePaused"}, {"value", true}});
    EXPECT_EQ(m_host->call("picturePlan", {{"source", "Viewer"}}).result, Json({{"skip", true}, {"compress", false}}));
    EXPECT_TRUE(m_host->call("picturePlan", {{"source", 5}}).error);
    EXPECT_TRUE(m_host->call("picturePlan", Json::array()).error);
}

TEST_F(PicturesTest, CopiedPictureBecomesAClipWithItsFileAndSize) {
    const std::string png = png_of(3, 2, 40);
    const std::string path = hand_off("100-0.png", png);
    m_host->take_events();
    auto stored = m_host->call("copiedPicture",
                               {{"path", path}, {"width", 3}, {"height", 2}, {"source", "Viewer"}, {"origin", "/usr/bin/v"}});
    ASSERT_FALSE(stored.error) << *stored.error;
    const std::string id = stored.result.at("id");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"clipsChanged", "picturesAdded"}));
    EXPECT_EQ(read_file(items / (id + ".png")), png);
    EXPECT_EQ(names_in(items), std::vector<std::string>{id + ".png"});
    EXPECT_TRUE(fs::exists(path));  // the shell deletes its own hand-off file
    const Json row = first_row();
    EXPECT_EQ(row.at("id"), id);
    EXPECT_EQ(row.at("type"), "image");
    EXPECT_EQ(row.at("preview"), "[Image] 3x2");
    EXPECT_EQ(row.at("source"), "Viewer");
    EXPECT_EQ(m_host->call("use", {{"id", id}}).result, Json({{"text", ""}, {"picture", id}}));

    // The same picture again is the same clip, copied twice; no new picture.
    m_host->take_events();
    auto again = m_host->call("copiedPicture", {{"path", hand_off("100-1.png", png)}, {"width", 3}, {"height", 2}});
    EXPECT_EQ(again.result.at("id"), id);
    EXPECT_EQ(event_names(), std::vector<std::string>{"clipsChanged"});
    EXPECT_EQ(first_row().at("copyCount"), 2);
    EXPECT_EQ(m_host->call("count", {}).result, 1);

    // Another picture is another clip.
    auto other = m_host->call("copiedPicture", {{"path", hand_off("100-2.png", png_of(3, 2, 41))}, {"width", 3}, {"height", 2}});
    EXPECT_NE(other.result.at("id"), id);
    EXPECT_EQ(m_host->call("count", {}).result, 2);

    // Deleting a clip deletes its picture.
    m_host->call("delete", {{"ids", {id}}, {"byHand", true}});
    EXPECT_FALSE(fs::exists(items / (id + ".png")));
}

TEST_F(PicturesTest, OnlyHandOffFilesOfTheRightSizeAreTaken) {
    const std::string png = png_of(4, 4, 7);
    fs::create_directories(data / "elsewhere");
    std::ofstream(data / "elsewhere" / "1-1.png", std::ios::binary) << png;
    fs::create_symlink(data / "elsewhere" / "1-1.png", incoming / "1-2.png");
    fs::create_directories(incoming / "1-3.png");
    hand_off("notes.png", png);
    hand_off("1-4.png", "not a picture at all, but long enough");
    hand_off("1-5.png", png);
    struct Case {
        const char* name;
        std::string path;
        int width = 4, height = 4;
    } cases[] = {
        {"a file outside the data folder", "/etc/hostname"},
        {"a hand-off name elsewhere", (data / "elsewhere" / "1-1.png").string()},
        {"climbing out of incoming", (incoming / ".." / "elsewhere" / "1-1.png").string()},
        {"a relative path", "incoming/1-5.png"},
        {"a link in incoming", (incoming / "1-2.png").string()},
        {"a folder", (incoming / "1-3.png").string()},
        {"another name", (incoming / "notes.png").string()},
        {"not a PNG", (incoming / "1-4.png").string()},
        {"a size other than the file's", (incoming / "1-5.png").string(), 4, 5},
        {"no size", (incoming / "1-5.png").string(), 0, 0},
        {"missing", (incoming / "1-9.png").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = m_host->call("copiedPicture", {{"path", c.path}, {"width", c.width}, {"height", c.height}});
        EXPECT_TRUE(refused.error);
    }
    EXPECT_EQ(m_host->call("count", {}).result, 0);
    EXPECT_TRUE(names_in(items).empty());
    EXPECT_TRUE(m_host->call("copiedPicture", {{"path", (incoming / "1-5.png").string()}}).error);
    EXPECT_FALSE(m_host->call("copiedPicture", {{"path", (incoming / "1-5.png").string()}, {"width", 4}, {"height", 4}})
                     .error);
}

TEST_F(PicturesTest, PictureThatCannotBeWrittenLeavesNoClip) {
    // The first clip will be "1": its file name is taken by a folder.
    fs::create_directories(items / "1.png" / "inside");
    m_host->take_events();
    auto failed = m_host->call("copiedPicture", {{"path", hand_off("1-0.png", png_of(2, 2, 1))}, {"width", 2}, {"height", 2}});
    EXPECT_TRUE(failed.error);
    EXPECT_TRUE(event_names().empty());
    EXPECT_EQ(m_host->call("count", {}).result, 0);
    EXPECT_EQ(names_in(items), std::vector<std::string>{"1.png"});
}

TEST_F(PicturesTest, FileThumbnailMarksTheRowAndGoesWithTheClip) {
    const std::string id = m_host->call("copied", {{"files", {"/photos/a.png"}}, {"text", "/photos/a.png"}}).result.at("id");
    const std::string text = m_host->call("copied", {{"text", "words"}}).result.at("id");
    m_host->take_events();

    // Before the file is written the host refuses; so for clips of other kinds.
    EXPECT_TRUE(m_host->call("fileThumbnail", {{"id", id}}).error);
    fs::create_directories(items);
    std::ofstream(items / (text + ".png")) << "x";
    for (const std::string& bad : std::vector<std::string>{text, "999", "abc", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(m_host->call("fileThumbnail", {{"id", bad}}).error);
    }
    EXPECT_TRUE(event_names().empty());

    std::ofstream(items / (id + ".png"), std::ios::binary) << png_of(2, 2, 9);
    ASSERT_FALSE(m_host->call("fileThumbnail", {{"id", id}}).error);
    EXPECT_EQ(event_names(), std::vector<std::string>{"clipsChanged"});
    Json rows = m_host->call("page", {{"query", ""}}).result;
    Json file_row = rows.at(0).at("id") == id ? rows.at(0) : rows.at(1);
    EXPECT_EQ(file_row.at("thumb"), true);

    m_host->call("delete", {{"ids", {id}}, {"byHand", true}});
    EXPECT_FALSE(fs::exists(items / (id + ".png")));
}

}  // namespace
}  // namespace qf::host::test
