// SPDX-License-Identifier: MIT
// The host's picture methods, in-process: the plan, storing a hand-off file
// as a picture clip, the capture rules on pictures, file thumbnails, and the
// files going with their clips.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "common/picture_codec.h"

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
        m_host = open_test_host({m_dir.path(), "1.0.2", [this] { return m_now; }});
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

    int64_t m_now = 1'800'000'000'000;
    TempDir m_dir;
    const fs::path data{m_dir.path()};
    const fs::path incoming = data / "incoming";
    const fs::path items = data / "items";
    std::unique_ptr<Host> m_host;
};

TEST_F(PicturesTest, PlanSkipsWhileCaptureIsPausedOrAnExcludedProgramIsInFront) {
    EXPECT_EQ(m_host->call("picturePlan", {{"source", nullptr}}).result,
              Json({{"skip", false}, {"compress", false}}));
    m_host->call("setExcludedApps", {{"names", {"Viewer"}}});
    EXPECT_EQ(m_host->call("picturePlan", {{"source", "viewer"}}).result, Json({{"skip", true}, {"compress", false}}));
    EXPECT_EQ(m_host->call("picturePlan", {{"source", "Editor"}}).result, Json({{"skip", false}, {"compress", false}}));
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

// A picture has no text when it is copied: the rules' program and kind
// conditions apply to it, and their marks, never a rewrite.
TEST_F(PicturesTest, CaptureRulesActOnCopiedPictures) {
    auto rule = [](const Json& fields) {
        Json r = {{"id", ""},        {"name", "r"},    {"enabled", true}, {"sourceContains", ""}, {"type", ""},
                  {"textContains", ""}, {"minLen", 0}, {"maxLen", 0},     {"pattern", ""},        {"skip", false},
                  {"stripTrackers", false}, {"transform", ""}, {"pin", false}, {"burn", false}, {"addToLabel", ""},
                  {"stopAfterMatch", false}, {"extract", ""}, {"compressImage", false}, {"expireMinutes", 0}};
        for (const auto& [key, value] : fields.items()) r[key] = value;
        return r;
    };
    struct Case {
        const char* what;
        Json rule;
        Json plan;  // picturePlan's answer for a picture from Viewer
        bool matches;
        std::function<void(const Json& row)> check;  // the stored row, null when none was stored
    };
    const std::vector<Case> cases = {
        {"skip by program", {{"sourceContains", "viewer | Shot"}, {"skip", true}}, {{"skip", true}, {"compress", false}}, true,
         [](const Json& row) { EXPECT_TRUE(row.is_null()); }},
        {"skip pictures", {{"type", "image"}, {"skip", true}}, {{"skip", true}, {"compress", false}}, true,
         [](const Json& row) { EXPECT_TRUE(row.is_null()); }},
        {"a text rule leaves pictures alone", {{"type", "text"}, {"pin", true}}, {{"skip", false}, {"compress", false}}, false,
         [](const Json& row) { EXPECT_EQ(row.at("pinned"), false); }},
        {"a word rule leaves pictures alone", {{"textContains", "secret"}, {"skip", true}},
         {{"skip", false}, {"compress", false}}, false, [](const Json& row) { EXPECT_FALSE(row.is_null()); }},
        {"pin", {{"type", "image"}, {"pin", true}}, {{"skip", false}, {"compress", false}}, true,
         [](const Json& row) { EXPECT_EQ(row.at("pinned"), true); }},
        {"burn", {{"sourceContains", "Viewer"}, {"burn", true}}, {{"skip", false}, {"compress", false}}, true,
         [](const Json& row) { EXPECT_EQ(row.value("burn", false), true); }},
        {"labels", {{"addToLabel", "Shots, Work"}}, {{"skip", false}, {"compress", false}}, true,
         [](const Json& row) { EXPECT_EQ(row.at("labels"), (Json{"Shots", "Work"})); }},
        {"smaller", {{"type", "image"}, {"compressImage", true}}, {{"skip", false}, {"compress", true}}, true,
         [](const Json& row) { EXPECT_FALSE(row.is_null()); }},
    };
    const auto delete_rules = [&] {
        const Json rules = m_host->call("captureRules", {}).result.at("rules");
        for (const auto& r : rules) m_host->call("deleteRule", {{"id", r.at("id")}});
    };
    uint8_t shade = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        delete_rules();
        ASSERT_FALSE(m_host->call("saveRule", {{"rule", rule(c.rule)}}).error);
        EXPECT_EQ(m_host->call("picturePlan", {{"source", "Viewer"}}).result, c.plan);
        const std::string name = "7-" + std::to_string(shade) + ".png";
        auto stored = m_host->call("copiedPicture", {{"path", hand_off(name, png_of(2, 2, ++shade))},
                                                     {"width", 2}, {"height", 2}, {"source", "Viewer"}});
        ASSERT_FALSE(stored.error) << *stored.error;
        Json row = nullptr;
        if (!stored.result.is_null()) {
            for (const auto& r : m_host->call("page", {{"limit", 100}}).result)
                if (r.at("id") == stored.result.at("id")) row = r;
            ASSERT_FALSE(row.is_null());
        }
        c.check(row);
        // The plan counts nothing; the stored (or skipped) picture once.
        const Json answer = m_host->call("captureRules", {}).result;
        const std::string id = answer.at("rules").at(0).at("id");
        EXPECT_EQ(answer.at("stats").at(id).at("count"), c.matches ? 1 : 0);
    }

    // A rule's time deletes the picture and its file.
    delete_rules();
    ASSERT_FALSE(m_host->call("saveRule", {{"rule", rule({{"type", "image"}, {"expireMinutes", 5}})}}).error);
    const std::string id =
        m_host->call("copiedPicture", {{"path", hand_off("8-0.png", png_of(2, 2, 200))}, {"width", 2}, {"height", 2}})
            .result.at("id");
    ASSERT_TRUE(fs::exists(items / (id + ".png")));
    m_now += 6 * 60'000;
    m_host->tick();
    EXPECT_TRUE(m_host->call("content", {{"id", id}}).result.is_null());
    EXPECT_FALSE(fs::exists(items / (id + ".png")));
}

// Pictures have no text to compare, so their hashes alone tell them apart:
// two that differ only in bit 32 of their last 8-byte word hash alike in
// the low 32 bits and must still be two clips with two files.
TEST_F(PicturesTest, PicturesWhoseHashesShareTheLowHalfStayApart) {
    std::string first = png_of(3, 2, 40);
    first.resize((first.size() + 7) / 8 * 8 + 8, '\0');
    std::string second = first;
    second[second.size() - 4] = '\x01';
    auto one = m_host->call("copiedPicture", {{"path", hand_off("200-0.png", first)}, {"width", 3}, {"height", 2}});
    auto two = m_host->call("copiedPicture", {{"path", hand_off("200-1.png", second)}, {"width", 3}, {"height", 2}});
    ASSERT_FALSE(one.error);
    ASSERT_FALSE(two.error);
    EXPECT_NE(one.result.at("id"), two.result.at("id"));
    EXPECT_EQ(m_host->call("count", {}).result, 2);
    EXPECT_EQ(read_file(items / (two.result.at("id").get<std::string>() + ".png")), second);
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

TEST_F(PicturesTest, APlantedLinkTakesNeitherThePictureNorTheClip) {
    const fs::path outside = data / "outside.png";
    const fs::path missing = data / "no-folder" / "made.png";
    struct Case {
        const char* name;
        std::string at;  // {} stands for the clip's id
        fs::path to;
    } cases[] = {
        {"a link to a file at the temporary name", ".{}.png.1.part", outside},
        {"a dangling link at the temporary name", ".{}.png.1.part", missing},
        {"a link at the picture's own name", "{}.png", outside},
    };
    int shade = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(outside, std::ios::binary) << "keep";
        // Clips are numbered in turn: the next one's id is the count plus one.
        const std::string next_id = std::to_string(m_host->call("count", {}).result.get<int>() + 1);
        fs::create_directories(items);
        std::string planted = c.at;
        planted.replace(planted.find("{}"), 2, next_id);
        fs::create_symlink(c.to, items / planted);

        const std::string png = png_of(2, 2, uint8_t(shade++));
        auto stored = m_host->call("copiedPicture", {{"path", hand_off("7-0.png", png)}, {"width", 2}, {"height", 2}});
        ASSERT_FALSE(stored.error) << *stored.error;
        ASSERT_EQ(stored.result.at("id"), next_id);
        EXPECT_FALSE(fs::is_symlink(items / (next_id + ".png")));
        EXPECT_EQ(read_file(items / (next_id + ".png")), png);
        EXPECT_EQ(read_file(outside), "keep");
        EXPECT_FALSE(fs::exists(missing.parent_path()));
    }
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

TEST_F(PicturesTest, PicturesWaitForTheirTextNewestFirstUntilReported) {
    const auto picture = [&](const std::string& name, uint8_t shade) {
        return m_host->call("copiedPicture", {{"path", hand_off(name, png_of(2, 2, shade))}, {"width", 2}, {"height", 2}})
            .result.at("id")
            .get<std::string>();
    };
    const std::string first = picture("300-0.png", 1);
    m_host->call("copied", {{"text", "a text clip waits for nothing"}});
    const std::string second = picture("300-1.png", 2);
    EXPECT_EQ(m_host->call("picturesToRead", {{"limit", 5}}).result, Json({second, first}));
    EXPECT_EQ(m_host->call("picturesToRead", {{"limit", 1}}).result, Json({second}));

    m_host->take_events();
    ASSERT_FALSE(m_host->call("pictureText", {{"id", second}, {"text", "Invoice 2031\nTotal 42 EUR"}}).error);
    EXPECT_EQ(event_names(), std::vector<std::string>{"clipsChanged"});
    // An empty text (the picture could not be read) also ends the wait.
    ASSERT_FALSE(m_host->call("pictureText", {{"id", first}, {"text", ""}}).error);
    EXPECT_EQ(m_host->call("picturesToRead", {{"limit", 5}}).result, Json::array());

    // A picture copied again is renewed, not read again.
    picture("300-2.png", 1);
    EXPECT_EQ(m_host->call("picturesToRead", {{"limit", 5}}).result, Json::array());
    EXPECT_EQ(m_host->call("count", {}).result, 3);
}

TEST_F(PicturesTest, PictureTextIsFoundByTheSearchAndKeepsThePictureOneClip) {
    const std::string png = png_of(4, 4, 9);
    const std::string id =
        m_host->call("copiedPicture", {{"path", hand_off("400-0.png", png)}, {"width", 4}, {"height", 4}}).result.at("id");
    m_host->call("copied", {{"text", "nothing of the kind"}});
    ASSERT_FALSE(m_host->call("pictureText", {{"id", id}, {"text", "Quarterly REPORT\nTotal 42 EUR"}}).error);

    for (const char* words : {"report", "quarter", "42 eur"}) {
        SCOPED_TRACE(words);
        Json rows = m_host->call("page", {{"query", words}}).result;
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.at(0).at("id"), id);
        EXPECT_EQ(rows.at(0).at("preview"), "[Image] 4x4");
    }
    EXPECT_EQ(m_host->call("page", {{"query", "invoice"}}).result, Json::array());
    // Pasting the picture still hands over the picture alone.
    EXPECT_EQ(m_host->call("use", {{"id", id}}).result, Json({{"text", ""}, {"picture", id}}));
    // Its text does not make the same picture, copied again, a new clip.
    auto again = m_host->call("copiedPicture", {{"path", hand_off("400-1.png", png)}, {"width", 4}, {"height", 4}});
    EXPECT_EQ(again.result.at("id"), id);
    EXPECT_EQ(m_host->call("count", {}).result, 2);
    // A later report (a scan from the pages) replaces the text.
    m_host->call("pictureText", {{"id", id}, {"text", "Receipt"}});
    EXPECT_EQ(m_host->call("page", {{"query", "report"}}).result, Json::array());
    EXPECT_EQ(m_host->call("page", {{"query", "receipt"}}).result.size(), 1u);
}

TEST_F(PicturesTest, PictureTextRefusesWhatIsNotAPictureClip) {
    const std::string text_id = m_host->call("copied", {{"text", "plain"}}).result.at("id");
    struct Case {
        const char* name;
        Json params;
    };
    const Case cases[] = {
        {"text clip", {{"id", text_id}, {"text", "x"}}},
        {"unknown id", {{"id", "999"}, {"text", "x"}}},
        {"not a clip id", {{"id", "abc"}, {"text", "x"}}},
        {"no text", {{"id", text_id}}},
        {"text not a string", {{"id", text_id}, {"text", 5}}},
        {"not an object", Json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(m_host->call("pictureText", c.params).error);
    }
    EXPECT_EQ(m_host->call("content", {{"id", text_id}}).result, "plain");
    for (const Json& bad : {Json::object(), Json({{"limit", 0}}), Json({{"limit", "1"}}), Json({{"limit", -1}})}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_TRUE(m_host->call("picturesToRead", bad).error);
    }
}

TEST_F(PicturesTest, PictureTextIsKeptUpToTheIndexedSizeOnACharacterBoundary) {
    const std::string id =
        m_host->call("copiedPicture", {{"path", hand_off("500-0.png", png_of(2, 2, 5))}, {"width", 2}, {"height", 2}})
            .result.at("id");
    // 65535 bytes of 'a', then a 3-byte character across the limit.
    std::string text(65535, 'a');
    text += "\xE2\x82\xAC tail";
    ASSERT_FALSE(m_host->call("pictureText", {{"id", id}, {"text", text}}).error);
    EXPECT_EQ(m_host->call("content", {{"id", id}}).result, std::string(65535, 'a'));
}

}  // namespace
}  // namespace qf::host::test
