// SPDX-License-Identifier: MIT
// The history's methods through the real host: storing copies, pages,
// using, reading, deleting and pinning clips, and surviving a hard kill.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host_fixture.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

class ClipsTest : public HostProcessTest {
protected:
    Json page(const std::string& query, Json extra = Json::object()) {
        extra["query"] = query;
        extra["limit"] = 200;
        return m_host.call("page", extra).result;
    }
    std::vector<std::string> previews(const Json& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.at("preview"));
        return out;
    }
};

TEST_F(ClipsTest, CopiesAreStoredWithTheirKindAndSource) {
    struct Case {
        Json params;
        const char* type;
    };
    std::string long_text(1001, 'a');
    const Case cases[] = {
        {{{"text", "plain words"}, {"source", "Editor"}, {"origin", "/usr/bin/editor"}}, "text"},
        {{{"text", "https://example.com/a?b=1"}}, "url"},
        {{{"text", "  {\"a\": [1, 2]}\n"}}, "json"},
        {{{"text", "{not json}"}}, "text"},
        {{{"text", long_text}}, "long"},
        {{{"files", {"/tmp/a b.txt", "/tmp/c"}}, {"text", "/tmp/a b.txt\n/tmp/c"}, {"source", "Files"}, {"origin", "/usr/bin/nautilus"}},
         "file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        std::string id = copy(c.params);
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(m_host.take_event_names(), std::vector<std::string>{"clipsChanged"});
        Json row = page("")[0];
        EXPECT_EQ(row.at("id"), id);
        EXPECT_EQ(row.at("type"), c.type);
        EXPECT_EQ(row.at("source"), c.params.value("source", ""));
        EXPECT_EQ(row.at("copyCount"), 1);
        EXPECT_EQ(m_host.call("content", {{"id", id}}).result, c.params.at("text"));
    }
    Json file_row = page("")[0];
    EXPECT_EQ(file_row.at("files"), Json({"/tmp/a b.txt", "/tmp/c"}));
    EXPECT_EQ(file_row.at("thumb"), false);
    EXPECT_EQ(m_host.call("count").result, 6);
    EXPECT_EQ(m_host.call("sources").result, Json({"Editor", "Files"}));
}

TEST_F(ClipsTest, EachRowOfAPageNamesItsOwnProgram) {
    copy({{"text", "one"}, {"source", "Editor"}});
    copy({{"text", "two"}});
    copy({{"text", "three"}, {"source", "Files"}});
    copy({{"text", "four"}, {"source", "Editor"}});
    copy({{"text", "five"}, {"source", "Maps"}});
    std::vector<std::string> sources;
    for (const auto& row : page("")) sources.push_back(row.at("source"));
    EXPECT_EQ(sources, (std::vector<std::string>{"Maps", "Editor", "Files", "", "Editor"}));
}

TEST_F(ClipsTest, AppOriginIsTheNewestOriginStoredWithTheName) {
    copy({{"text", "one"}, {"source", "Editor"}, {"origin", "/usr/bin/editor"}});
    copy({{"text", "two"}, {"source", "Editor"}, {"origin", "/opt/editor/bin/editor"}});
    copy({{"text", "three"}, {"source", "Editor"}});  // a copy without an origin changes nothing
    copy({{"text", "four"}, {"source", "Maps"}, {"origin", "org.gnome.Maps"}});
    copy({{"text", "five"}, {"source", "Bare"}});
    struct Case {
        const char* name;
        Json origin;
    } cases[] = {
        {"Editor", "/opt/editor/bin/editor"},
        {"Maps", "org.gnome.Maps"},
        {"editor", nullptr},  // names are compared exactly
        {"Bare", nullptr},
        {"Nobody", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = m_host.call("appOrigin", {{"name", c.name}});
        EXPECT_FALSE(reply.error);
        EXPECT_EQ(reply.result, c.origin);
    }
    EXPECT_TRUE(m_host.call("appOrigin", Json::object()).error);
}

TEST_F(ClipsTest, RowCarriesPreviewSizesAndIsoTime) {
    std::string text = std::string(130, 'x') + "\u00e9";
    copy({{"text", text}});
    Json row = page("")[0];
    EXPECT_EQ(row.at("preview"), std::string(120, 'x'));
    EXPECT_EQ(row.at("chars"), 131);
    EXPECT_EQ(row.at("size"), 132);
    EXPECT_EQ(row.at("labels"), Json::array());
    std::string ts = row.at("ts");
    EXPECT_EQ(ts.size(), 24u);
    EXPECT_EQ(ts[10], 'T');
    EXPECT_EQ(ts.back(), 'Z');
}

TEST_F(ClipsTest, PreviewEndsAfterItsLastWholeCharacter) {
    const std::string e_acute = "\u00e9", euro = "\u20ac", han = "\u4e2d";
    auto times = [](const std::string& piece, int n) {
        std::string out;
        for (int k = 0; k < n; ++k) out += piece;
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        std::string preview;
    };
    const Case cases[] = {
        {"ascii, one more than fits", std::string(121, 'a'), std::string(120, 'a')},
        {"ascii, exactly what fits", std::string(120, 'b'), std::string(120, 'b')},
        {"two bytes as the last character", std::string(119, 'c') + e_acute + "dd", std::string(119, 'c') + e_acute},
        {"three bytes right after the preview", std::string(120, 'f') + euro, std::string(120, 'f')},
        {"more bytes than characters, all of them fit", std::string(100, 'g') + times(han, 20),
         std::string(100, 'g') + times(han, 20)},
        {"two-byte characters only", times(e_acute, 130), times(e_acute, 120)},
    };
    for (const auto& c : cases) copy({{"text", c.text}});
    const Json rows = page("");
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[std::size(cases) - 1 - k];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows[k].at("preview"), c.preview);
    }
}

TEST_F(ClipsTest, SameContentAgainUpdatesTheClip) {
    std::string first = copy({{"text", "again"}, {"source", "Editor"}, {"origin", "/e"}});
    copy({{"text", "between"}});
    std::string second = copy({{"text", "again"}});
    EXPECT_EQ(first, second);
    EXPECT_EQ(m_host.call("count").result, 2);
    Json row = page("")[0];
    EXPECT_EQ(row.at("preview"), "again");
    EXPECT_EQ(row.at("copyCount"), 2);
    EXPECT_EQ(row.at("source"), "Editor");
    // A text and a file list with the same text are different content.
    copy({{"files", {"again"}}, {"text", "again"}});
    EXPECT_EQ(m_host.call("count").result, 3);
}

TEST_F(ClipsTest, PrivateCopyKeepsNeitherTextNorSource) {
    std::string id = copy({{"concealed", true}, {"text", "hunter2"}, {"source", "Vault"}, {"origin", "/v"}});
    Json row = page("")[0];
    EXPECT_EQ(row.at("id"), id);
    EXPECT_EQ(row.at("source"), "");
    EXPECT_EQ(row.at("chars"), 0);
    EXPECT_EQ(row.at("preview").get<std::string>().find("hunter2"), std::string::npos);
    EXPECT_EQ(m_host.call("content", {{"id", id}}).result, "");
    EXPECT_TRUE(m_host.call("use", {{"id", id}}).result.is_null());
    EXPECT_TRUE(page("hunter2").empty());
    EXPECT_EQ(m_host.call("sources").result, Json::array());
}

TEST_F(ClipsTest, PausedCaptureStoresNothing) {
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "capturePaused"}, {"value", true}}).error);
    m_host.take_events();
    auto reply = m_host.call("copied", {{"text", "while paused"}});
    EXPECT_FALSE(reply.error);
    EXPECT_TRUE(m_host.take_events().empty());
    EXPECT_EQ(m_host.call("count").result, 0);
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "capturePaused"}, {"value", false}}).error);
    copy({{"text", "after"}});
    EXPECT_EQ(m_host.call("count").result, 1);
}

TEST_F(ClipsTest, OwnWriteSkipsTheNextCaptureOfThatTextOnly) {
    copy({{"text", "restored"}});
    ASSERT_FALSE(m_host.call("ownWrite", {{"text", "restored"}}).error);
    auto skipped = m_host.call("copied", {{"text", "restored"}});
    EXPECT_FALSE(skipped.error);
    EXPECT_EQ(page("")[0].at("copyCount"), 1);
    copy({{"text", "restored"}});
    EXPECT_EQ(page("")[0].at("copyCount"), 2);
    ASSERT_FALSE(m_host.call("ownWrite", {{"text", "expected"}}).error);
    copy({{"text", "something else"}});
    EXPECT_EQ(m_host.call("count").result, 2);
}

TEST_F(ClipsTest, WordSearchNeedsEveryWordAnywhereInTheText) {
    copy({{"text", "Quarterly Report draft"}});
    copy({{"text", "report for the board\nsecond line mentions budget"}});
    copy({{"text", "budget: 42 EUR"}});
    copy({{"text", "say \"hi\" to it"}});
    copy({{"text", "\u00c9LAN vital"}});
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"report", {"report for the board\nsecond line mentions budget", "Quarterly Report draft"}},
        {"REPORT draft", {"Quarterly Report draft"}},
        {"port boa", {"report for the board\nsecond line mentions budget"}},
        {"budget 42", {"budget: 42 EUR"}},
        {"  eur  ", {"budget: 42 EUR"}},
        {"\"hi\"", {"say \"hi\" to it"}},
        {"report missing", {}},
        {"OR", {"report for the board\nsecond line mentions budget", "Quarterly Report draft"}},
        {"\" OR *", {}},
        {"\u00e9lan", {"\u00c9LAN vital"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto reply = m_host.call("page", {{"query", c.query}, {"limit", 200}});
        ASSERT_FALSE(reply.error) << *reply.error;
        EXPECT_EQ(previews(reply.result), c.expected);
    }
    // Every order and the pinned-first split search the same way.
    std::string board = page("board")[0].at("id");
    copy({{"text", "Quarterly Report draft"}});
    ASSERT_FALSE(m_host.call("pin", {{"id", board}, {"on", true}}).error);
    const std::vector<std::string> newest = {"Quarterly Report draft", "report for the board\nsecond line mentions budget"};
    const std::vector<std::string> pinned = {"report for the board\nsecond line mentions budget", "Quarterly Report draft"};
    struct Order {
        const char* key;
        Json value;
        std::vector<std::string> expected;
    };
    const Order orders[] = {
        {"searchSort", "mostCopied", newest},
        {"searchSort", "oldest", pinned},
        {"searchSort", "newest", newest},
        {"pinToTop", true, pinned},
    };
    for (const auto& o : orders) {
        SCOPED_TRACE(o.value.dump());
        ASSERT_FALSE(m_host.call("setSetting", {{"key", o.key}, {"value", o.value}}).error);
        EXPECT_EQ(previews(page("repo")), o.expected);
        EXPECT_EQ(previews(page("rt")), o.expected);
        Json first = m_host.call("page", {{"query", "repo"}, {"limit", 1}}).result;
        EXPECT_EQ(previews(first), std::vector<std::string>{o.expected[0]});
    }
    // With searchBody off only the first line counts.
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "searchBody"}, {"value", false}}).error);
    EXPECT_EQ(previews(page("budget")), std::vector<std::string>{"budget: 42 EUR"});
}

// The index narrows a query of many words by a few trigrams of some of them:
// a clip holding all but one of the words, or each word split apart, is
// still left out.
TEST_F(ClipsTest, EveryWordOfALongQueryIsCheckedNotOnlyThoseTheIndexNarrowsBy) {
    const std::string all = "alphabet brigadier chandelier dromedary eel fox";
    copy({{"text", all}});
    copy({{"text", "alphabet brigadier chandelier dromedary fox"}});  // no "eel"
    copy({{"text", "alphabet brigadier chandelier dromedary ee l fox"}});
    copy({{"text", "alphabet brigadier chandelier dromedary eel"}});  // no "fox"
    const std::string query = "fox eel dromedary chandelier brigadier alphabet";
    EXPECT_EQ(previews(page(query)), std::vector<std::string>{all});
    EXPECT_EQ(previews(page(query + " missing")), std::vector<std::string>{});
}

TEST_F(ClipsTest, TextAfterANulIsFoundAndPreviewsKeepTheirLineBreaks) {
    const std::string nul_text("head\0tail words", 15);
    std::string lines = "line one\nline two\r\n\tindented three\n";
    while (lines.size() < 200) lines += "more text\n";
    copy({{"text", nul_text}});
    copy({{"text", lines}});
    EXPECT_EQ(previews(page("tail")), std::vector<std::string>{nul_text});
    EXPECT_EQ(previews(page("TAIL head")), std::vector<std::string>{nul_text});
    Json row = page("indented")[0];
    EXPECT_EQ(row.at("preview"), lines.substr(0, 120));
    EXPECT_EQ(row.at("chars"), static_cast<int>(lines.size()));
    // With searchBody off only the first line is searched.
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "searchBody"}, {"value", false}}).error);
    EXPECT_EQ(page("one").size(), 1u);
    EXPECT_TRUE(page("indented").empty());
    EXPECT_TRUE(page("two").empty());
}

TEST_F(ClipsTest, PageFollowsSortPinsLimitAndFrequent) {
    std::string a = copy({{"text", "alpha"}});
    copy({{"text", "beta"}});
    copy({{"text", "gamma"}});
    for (int i = 0; i < 3; ++i) copy({{"text", "beta"}});
    for (int i = 0; i < 2; ++i) copy({{"text", "gamma"}});
    EXPECT_EQ(previews(page("")), (std::vector<std::string>{"gamma", "beta", "alpha"}));
    m_host.take_events();
    ASSERT_FALSE(m_host.call("pin", {{"id", a}, {"on", true}}).error);
    EXPECT_EQ(m_host.take_event_names(), std::vector<std::string>{"clipsChanged"});
    EXPECT_EQ(previews(page("")), (std::vector<std::string>{"gamma", "beta", "alpha"}));
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "pinToTop"}, {"value", true}}).error);
    EXPECT_EQ(m_host.take_event_names(), std::vector<std::string>{"clipsChanged"});
    EXPECT_EQ(previews(page("")), (std::vector<std::string>{"alpha", "gamma", "beta"}));
    EXPECT_EQ(page("")[0].at("pinned"), true);
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "pinToTop"}, {"value", false}}).error);

    struct Case {
        const char* sort;
        std::vector<std::string> expected;
    };
    const Case sorts[] = {
        {"oldest", {"alpha", "beta", "gamma"}},
        {"mostCopied", {"beta", "gamma", "alpha"}},
        {"newest", {"gamma", "beta", "alpha"}},
    };
    for (const auto& c : sorts) {
        SCOPED_TRACE(c.sort);
        ASSERT_FALSE(m_host.call("setSetting", {{"key", "searchSort"}, {"value", c.sort}}).error);
        EXPECT_EQ(previews(page("")), c.expected);
    }
    EXPECT_EQ(previews(page("", {{"frequent", true}})), (std::vector<std::string>{"beta", "gamma"}));
    EXPECT_EQ(m_host.call("page", {{"query", ""}, {"limit", 1}}).result.size(), 1u);
    EXPECT_EQ(page("", {{"labelId", "12"}}), Json::array());
}

TEST_F(ClipsTest, UseHandsBackTheClipAndCountsIt) {
    std::string text = copy({{"text", "paste me"}});
    std::string files = copy({{"files", {"/x/one", "/x/two"}}, {"text", "/x/one\n/x/two"}});
    m_host.take_events();
    EXPECT_EQ(m_host.call("use", {{"id", text}}).result, Json({{"text", "paste me"}}));
    EXPECT_EQ(m_host.take_event_names(), std::vector<std::string>{"clipsChanged"});
    EXPECT_EQ(m_host.call("use", {{"id", files}}).result,
              Json({{"text", "/x/one\n/x/two"}, {"files", {"/x/one", "/x/two"}}}));
    // An edited text is handed back as given and the clip stays.
    EXPECT_EQ(m_host.call("use", {{"id", text}, {"text", "EDITED"}}).result, Json({{"text", "EDITED"}}));
    EXPECT_EQ(m_host.call("content", {{"id", text}}).result, "paste me");
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "searchSort"}, {"value", "recentlyUsed"}}).error);
    EXPECT_EQ(previews(page("")), (std::vector<std::string>{"/x/one\n/x/two", "paste me"}));
    for (const char* gone : {"999", "abc", "0", "-1"}) {
        SCOPED_TRACE(gone);
        EXPECT_TRUE(m_host.call("use", {{"id", gone}}).result.is_null());
        EXPECT_TRUE(m_host.call("content", {{"id", gone}}).result.is_null());
    }
}

// "Clean tracking links": a copied link is stored without its tracking
// parameters; other texts, and every link while the switch is off, as copied.
TEST_F(ClipsTest, CleanTrackingLinksStoresLinksCleaned) {
    const std::string link = "https://shop.example.com/item?utm_source=mail&id=7&fbclid=abc123&utm_medium=x#reviews";
    const std::string prose = "See https://example.com/?utm_source=mail for details";
    struct Case {
        bool on;
        std::string copied, stored;
    };
    const Case cases[] = {
        {false, link, link},
        {true, link, "https://shop.example.com/item?id=7#reviews"},
        {true, "https://example.com/a?utm_campaign=spring", "https://example.com/a"},
        {true, "https://example.com/plain?q=utm_source", "https://example.com/plain?q=utm_source"},
        {true, prose, prose},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copied + (c.on ? " (on)" : " (off)"));
        ASSERT_FALSE(m_host.call("setSetting", {{"key", "cleanTrackingURLs"}, {"value", c.on}}).error);
        const std::string id = copy({{"text", c.copied}});
        EXPECT_EQ(m_host.call("content", {{"id", id}}).result, c.stored);
        ASSERT_FALSE(m_host.call("delete", {{"ids", {id}}}).error);
    }
}

// "Mask sensitive content": token-like rows say `sensitive` while the switch
// is on, and only they; names made of words are no tokens.
TEST_F(ClipsTest, MaskSensitiveMarksTokenLikeRows) {
    copy({{"text", "ghp_Zx8Kq2mB7vR4tY9pL3nW6sD1fH5jA0cE"}});
    copy({{"text", "getUserAccountBalanceForQuarter2024"}});
    copy({{"text", "plain words"}});
    auto sensitive = [&] {
        std::vector<bool> out;
        for (const Json& row : page("")) out.push_back(row.value("sensitive", false));
        return out;
    };
    EXPECT_EQ(sensitive(), (std::vector<bool>{false, false, false}));
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "maskSensitive"}, {"value", true}}).error);
    EXPECT_EQ(sensitive(), (std::vector<bool>{false, false, true}));
}

// "Burn one-time codes after paste": a copied code of 4 to 8 digits is armed
// (`codeArmed`) and gone after its one paste; other copies are not.
TEST_F(ClipsTest, OneTimeCodesBurnAfterOnePaste) {
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "routineOtpBurn"}, {"value", true}}).error);
    m_host.take_events();
    const std::string code = copy({{"text", " 482913\n"}});
    EXPECT_EQ(m_host.take_event_names(), (std::vector<std::string>{"clipsChanged", "codeArmed"}));
    EXPECT_EQ(page("")[0].value("burn", false), true);
    EXPECT_EQ(m_host.call("use", {{"id", code}}).result, Json({{"text", " 482913\n"}}));
    EXPECT_TRUE(m_host.call("content", {{"id", code}}).result.is_null()) << "the code burned after its paste";

    for (const char* text : {"123", "123456789", "12 34", "Order 4821", "48.21"}) {
        SCOPED_TRACE(text);
        m_host.take_events();
        const std::string id = copy({{"text", text}});
        EXPECT_EQ(m_host.take_event_names(), std::vector<std::string>{"clipsChanged"});
        m_host.call("use", {{"id", id}});
        EXPECT_EQ(m_host.call("content", {{"id", id}}).result, text);
    }
    ASSERT_FALSE(m_host.call("setSetting", {{"key", "routineOtpBurn"}, {"value", false}}).error);
    const std::string kept = copy({{"text", "551177"}});
    m_host.call("use", {{"id", kept}});
    EXPECT_EQ(m_host.call("content", {{"id", kept}}).result, "551177");
}

// The shell opens a clip's file only when the host confirms it: a text clip
// that holds a path once opened /etc/passwd.
TEST_F(ClipsTest, OnlyAFileClipsOwnPathsAreItsFiles) {
    const std::string text = copy({{"text", "/etc/passwd"}});
    const std::string files = copy({{"files", {"/x/one", "/x/two words"}}, {"text", "/x/one\n/x/two words"}});
    const std::string gone = copy({{"files", {"/x/gone"}}, {"text", "/x/gone"}});
    ASSERT_FALSE(m_host.call("delete", {{"ids", {gone}}}).error);
    struct Case {
        std::string id, path;
        bool confirmed;
    } cases[] = {
        {files, "/x/one", true},
        {files, "/x/two words", true},
        {text, "/etc/passwd", false},  // a text clip holding the path
        {files, "/etc/passwd", false},  // another path with a file clip's id
        {files, "/x/one\n/x/two words", false},  // the clip's text is not one of its paths
        {files, "/x/ONE", false},
        {files, " /x/one", false},
        {files, "", false},
        {gone, "/x/gone", false},
        {"999", "/x/one", false},
        {"abc", "/x/one", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + c.path);
        auto reply = m_host.call("clipHasFile", {{"id", c.id}, {"path", c.path}});
        ASSERT_FALSE(reply.error) << *reply.error;
        EXPECT_EQ(reply.result, c.confirmed);
    }
    for (const Json& params : {Json{{"id", files}}, Json{{"path", "/x/one"}}, Json{{"id", 1}, {"path", "/x/one"}}})
        EXPECT_TRUE(m_host.call("clipHasFile", params).error) << params.dump();
}

TEST_F(ClipsTest, DeleteRemovesClipsAndTheirPictureFile) {
    std::string keep = copy({{"text", "keep"}});
    std::string one = copy({{"files", {"/p/photo.jpg"}}, {"text", "/p/photo.jpg"}});
    std::string two = copy({{"text", "two"}});
    std::filesystem::create_directories(m_dir.path() + "/items");
    std::ofstream(m_dir.path() + "/items/" + one + ".png") << "png";
    EXPECT_EQ(page("")[1].at("thumb"), true);
    m_host.take_events();
    ASSERT_FALSE(m_host.call("delete", {{"ids", {one, two, "424242"}}, {"byHand", true}}).error);
    EXPECT_EQ(m_host.take_event_names(), std::vector<std::string>{"clipsChanged"});
    EXPECT_EQ(previews(page("")), std::vector<std::string>{"keep"});
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/items/" + one + ".png"));
    EXPECT_TRUE(page("two").empty());
    // Deleting nothing announces nothing; a new clip never reuses an old id.
    ASSERT_FALSE(m_host.call("delete", {{"ids", {two}}}).error);
    EXPECT_TRUE(m_host.take_events().empty());
    std::string three = copy({{"text", "three"}});
    EXPECT_NE(three, two);
    EXPECT_TRUE(m_host.call("pin", {{"id", two}, {"on", true}}).error);
}

TEST(ClipsDurability, AnsweredCopySurvivesKillNine) {
    TempDir dir;
    std::string id;
    {
        HostProcess host(HostProcess::standard_args(dir.path()));
        for (int i = 0; i < 50; ++i) host.call("copied", {{"text", "filler " + std::to_string(i)}});
        auto reply = host.call("copied", {{"text", "must survive"}, {"source", "Editor"}, {"origin", "/e"}});
        ASSERT_FALSE(reply.error);
        id = reply.result.at("id");
        host.kill_hard();
    }
    HostProcess again(HostProcess::standard_args(dir.path()));
    EXPECT_EQ(again.call("content", {{"id", id}}).result, "must survive");
    EXPECT_EQ(again.call("count").result, 51);
    auto rows = again.call("page", {{"query", "survive"}, {"limit", 200}}).result;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("source"), "Editor");
}

}  // namespace
}  // namespace qf::host::test
