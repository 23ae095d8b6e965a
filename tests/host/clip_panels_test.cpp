// SPDX-License-Identifier: MIT
// What the drawer's action bar and panels ask of the host: Peek with the
// parts of a web address, the smart finding on a row, burn marks, replacing
// a clip's text, the programs left out of the history, the quick-action
// order, the Markdown blocks and their plain text, charts from clips, and a
// transform of a big clip answered beside the other requests.
#include <gtest/gtest.h>

#include "notes/charts.h"
#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "notes/markdown.h"
#include "transforms/peek.h"
#include "text/smart.h"

namespace qf::host::test {
namespace {

// Each test gets a host of its own on a fresh temporary directory, with a clock that stands still,
// so nothing carries over from one test to the next. The helpers send requests by method name with
// JSON parameters, as the shell does.
class ClipPanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_host = open_test_host({m_dir.path(), "1.0.2", [] { return int64_t{1'800'000'000'000}; }});
    }
    // Gives the new clip's id, or "" when the answer is not an object, as with a copy the host
    // skips. The error is only dereferenced when the expectation fails, since gtest evaluates the
    // streamed message only then.
    std::string copy(const std::string& text, const std::string& source = "") {
        Json params = {{"text", text}};
        if (!source.empty()) params["source"] = source;
        Outcome stored = m_host->call("copied", params);
        EXPECT_FALSE(stored.error) << *stored.error;
        return stored.result.is_object() ? stored.result.at("id").get<std::string>() : "";
    }
    Json call(const std::string& method, const Json& params = Json::object()) { return answer_of(*m_host, method, params); }
    // Looks through the first 200 rows of an unfiltered page. A missing id gives a JSON null, on
    // which at() throws, so a lookup of a field fails the test.
    Json row_of(const std::string& id) {
        for (const Json& row : call("page", {{"query", ""}, {"limit", 200}})) {
            if (row.at("id") == id) return row;
        }
        return nullptr;
    }
    // Declared before the host so that it is destroyed after it: the host closes while its
    // directory still exists.
    TempDir m_dir;
    std::unique_ptr<Host> m_host;
};

std::string fact(const Json& view, const std::string& label) {
    for (const Json& f : view.at("facts")) {
        if (f.at("label") == label) return f.at("value");
    }
    return "<none>";
}

TEST(LinkParts, BreaksAnAddressIntoHostPathAndMarkedParameters) {
    // One address for many rules: outer blanks are trimmed, %20 is decoded in the path while its +
    // stays, a + in a parameter becomes a space, a name without = has an empty value, tracking
    // names match in either case, and the fragment appears in no part.
    auto link = link_parts("  https://shop.example.org/a%20b+c?utm_source=news&id=42&q=red+shoes&FBCLID=x&flag#frag\n");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->at("host"), "shop.example.org");
    EXPECT_EQ(link->at("path"), "/a b+c");
    EXPECT_EQ(link->at("secure"), true);
    const Json expected = Json::parse(R"([
        {"key": "utm_source", "value": "news", "tracking": true},
        {"key": "id", "value": "42", "tracking": false},
        {"key": "q", "value": "red shoes", "tracking": false},
        {"key": "FBCLID", "value": "x", "tracking": true},
        {"key": "flag", "value": "", "tracking": false}])");
    EXPECT_EQ(link->at("params"), expected);

    // The user name before @ is not part of the host, and an address without a path gets "/".
    auto plain = link_parts("http://user@intranet");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->at("host"), "intranet");
    EXPECT_EQ(plain->at("path"), "/");
    EXPECT_EQ(plain->at("secure"), false);
    // Refused in turn: two other schemes, a scheme with no host, a blank inside the address, and
    // an address that does not start the text.
    for (const char* no : {"javascript:alert(1)", "ftp://files.example", "HTTPS://", "https://a b", "see https://x.org"}) {
        EXPECT_FALSE(link_parts(no)) << no;
    }
}

TEST_F(ClipPanelsTest, PeekShowsFactsLinkAndPrettyJson) {
    const std::string link = copy("https://example.com/p?utm_medium=mail&page=2", "Firefox");
    Json view = call("peek", {{"id", link}});
    EXPECT_EQ(fact(view, "From"), "Firefox");
    EXPECT_EQ(fact(view, "Type"), "Link");
    EXPECT_EQ(fact(view, "Site"), "example.com");
    EXPECT_EQ(fact(view, "Parameters"), "2");
    EXPECT_EQ(view.at("link").at("params").at(0).at("tracking"), true);
    EXPECT_EQ(view.at("text"), "https://example.com/p?utm_medium=mail&page=2");

    const std::string json = copy(R"({"a":[1,{"b":2}]})");
    view = call("peek", {{"id", json}});
    EXPECT_EQ(view.at("pretty"), "{\n  \"a\": [\n    1,\n    {\n      \"b\": 2\n    }\n  ]\n}");
    EXPECT_EQ(fact(view, "Top level"), "Object");
    // Depth counts nested containers: the outer object, the array in it, and the object in that
    // array make 3.
    EXPECT_EQ(fact(view, "Depth"), "3");
    EXPECT_TRUE(view.at("link").is_null());

    const std::string text = copy("two words\nand a line");
    view = call("peek", {{"id", text}});
    // A line break parts words as a space does: two, words, and, a, line.
    EXPECT_EQ(fact(view, "Words"), "5");
    EXPECT_EQ(fact(view, "Lines"), "2");
    EXPECT_EQ(fact(view, "From"), "<none>");
    // Peek answers an unknown id with null, where replaceClipText reports an error.
    EXPECT_TRUE(call("peek", {{"id", "999"}}).is_null());
}

TEST(SmartFinding, ReadsTimestampsSumsAndTextsToClean) {
    const int64_t now = 1'800'000'000'000;
    // Dates and phone numbers look like subtractions but must give no finding, nor may a division
    // by zero, a lone number or a sum followed by a second line. Seconds and milliseconds of the
    // same moment read alike, the 123 ms being dropped. A closing = is allowed: (2+3)/4 = gives
    // 1.25.
    const struct {
        const char* text;
        const char* kind;  // nullptr: no finding
        const char* result;
    } rows[] = {
        {"1700000000", "timestamp", "2023-11-14 22:13:20 UTC"},
        {"1700000000123", "timestamp", "2023-11-14 22:13:20 UTC"},
        {"0000000001", nullptr, nullptr},
        {"12 * 3 + 4", "calculate", "40"},
        {"(2+3)/4 =", "calculate", "1.25"},
        {"1/0", nullptr, nullptr},
        {"2024-05-01", nullptr, nullptr},
        {"555-1234", nullptr, nullptr},
        {"42", nullptr, nullptr},
        {"a\u00a0 b\u200b", "clean", "a b"},
        {"plain words", nullptr, nullptr},
        {"1+1\n2", nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto found = smart_finding(row.text, now);
        if (!row.kind) {
            EXPECT_FALSE(found);
            continue;
        }
        // Must be an ASSERT: the next lines dereference the finding. It ends the whole test, so
        // the rows after a failing one are not tried.
        ASSERT_TRUE(found);
        EXPECT_EQ(found->kind, row.kind);
        EXPECT_EQ(found->result, row.result);
    }
}

TEST_F(ClipPanelsTest, RowsCarryTheSmartFindingOfShortTextsOnly) {
    EXPECT_EQ(row_of(copy("19 * 2")).at("smart"), Json({{"kind", "calculate"}, {"result", "38"}}));
    EXPECT_FALSE(row_of(copy("https://x.org/1+1")).contains("smart"));
    // 130 letters and " 1+1" make 134 characters. Without a finding the row has no "smart" key at
    // all, rather than a null one.
    EXPECT_FALSE(row_of(copy(std::string(130, 'a') + " 1+1")).contains("smart"));
}

// A burned clip leaves with its paste: the paste's own clipboard write,
// captured by the shell as a copy right after, once came back as a new
// unmarked clip with the same text. A later copy of that text is a copy.
TEST_F(ClipPanelsTest, ABurnedClipIsGoneAfterItsPasteComesBack) {
    const std::string id = copy("one-time code 482193");
    call("setBurn", {{"id", id}, {"on", true}});
    EXPECT_EQ(call("use", {{"id", id}}), Json({{"text", "one-time code 482193"}}));
    // Only the first copy after the paste is swallowed and answered with null; the same text
    // copied once more below is stored as a new clip.
    EXPECT_TRUE(call("copied", {{"text", "one-time code 482193"}}).is_null());
    EXPECT_EQ(call("page", {{"query", "482193"}}).size(), 0u);
    EXPECT_EQ(call("count"), 0);
    const std::string again = copy("one-time code 482193");
    EXPECT_NE(again, "");
    EXPECT_FALSE(row_of(again).contains("burn"));
    EXPECT_EQ(call("page", {{"query", "482193"}}).size(), 1u);
}

TEST_F(ClipPanelsTest, BurnMarkAndReplacedText) {
    const std::string id = copy("draft text");
    call("setBurn", {{"id", id}, {"on", true}});
    EXPECT_EQ(row_of(id).at("burn"), true);
    call("setBurn", {{"id", id}, {"on", false}});
    // An unmarked row leaves the key out instead of carrying false.
    EXPECT_FALSE(row_of(id).contains("burn"));

    call("replaceClipText", {{"id", id}, {"text", "[1, 2]"}});
    Json row = row_of(id);
    EXPECT_EQ(row.at("type"), "json");
    EXPECT_EQ(row.at("preview"), "[1, 2]");
    EXPECT_EQ(call("content", {{"id", id}}), "[1, 2]");
    // The pair of searches shows both halves of the reindexing: the old words no longer find the
    // clip, and the new text does.
    EXPECT_EQ(call("page", {{"query", "draft"}}).size(), 0u);
    EXPECT_EQ(call("page", {{"query", "[1,"}}).size(), 1u);
    // The same text copied again is the same clip.
    EXPECT_EQ(copy("[1, 2]"), id);

    // The type follows the new text here too, from "json" to "long", and the content must come
    // back whole.
    const std::string big(200'000, 'z');
    call("replaceClipText", {{"id", id}, {"text", big}});
    EXPECT_EQ(call("content", {{"id", id}}), big);
    EXPECT_EQ(row_of(id).at("type"), "long");
    // Asked through the host directly, because the helper returns only the answer and these two
    // look at the error.
    EXPECT_TRUE(m_host->call("replaceClipText", {{"id", id}, {"text", ""}}).error);
    EXPECT_TRUE(m_host->call("replaceClipText", {{"id", "999"}, {"text", "x"}}).error);
}

TEST_F(ClipPanelsTest, ExcludedProgramsAreKeptOnceAndTheirCopiesSkipped) {
    // Five names become two: case is ignored, the first spelling is the one kept, and the empty
    // name is dropped.
    call("setExcludedApps", {{"names", {"Slack", "slack", "Terminal", "SLACK", ""}}});
    EXPECT_EQ(call("excludedApps"), Json({"Slack", "Terminal"}));
    EXPECT_TRUE(call("copied", {{"text", "secret chat"}, {"source", "sLaCk"}}).is_null());
    EXPECT_FALSE(copy("from the editor", "Editor").empty());
    // A list with something other than a string is refused as a whole, so the earlier names must
    // still stand.
    EXPECT_TRUE(m_host->call("setExcludedApps", {{"names", {1}}}).error);
    EXPECT_EQ(call("excludedApps"), Json({"Slack", "Terminal"}));
}

TEST_F(ClipPanelsTest, QuickActionOrderKeepsKnownTokensOnce) {
    // Unknown tokens, repeats and non-strings are dropped without an error, and the rest keep
    // their order. Only a value that is not a list is refused.
    EXPECT_EQ(call("setQuickActionOrder", {{"order", {"qrCode", "nope", "smart", "qrCode", 3}}}), Json({"qrCode", "smart"}));
    EXPECT_EQ(call("settings").at("qaOrder"), Json({"qrCode", "smart"}));
    EXPECT_TRUE(m_host->call("setQuickActionOrder", {{"order", "qrCode"}}).error);
}

TEST(MarkdownBlocks, CutsEveryKindOfBlock) {
    const std::string text =
        "---\ntags: a, b\n---\n# Title *here*\n\n- [x] done\n  1. nested **bold**\n> [!Warning]- careful\n> > deeper\n"
        "| a | b |\n|---|---|\n| `1` | [x](https://x.org) |\n```py\nprint(1)\n```\n***\n![cat](cat.png)\n$$\nx^2\n$$\n[TOC]\n"
        "see [[Other note|other]] and ~~old~~ ==new== snake_case_name";
    Json blocks = markdown_blocks(text);
    std::vector<std::string> kinds;
    for (const Json& b : blocks) kinds.push_back(b.at("kind"));
    EXPECT_EQ(kinds, (std::vector<std::string>{"properties", "heading", "blank", "item", "item", "quote", "quote", "table",
                                               "code", "rule", "image", "maths", "toc", "text"}));
    EXPECT_EQ(blocks[0].at("items"), Json::parse(R"([{"key":"tags","value":"a, b"}])"));
    // Lines count from zero and include the properties: the two fences and the tag take 0 to 2, so
    // the heading is on 3.
    EXPECT_EQ(blocks[1].at("line"), 3);
    EXPECT_EQ(blocks[1].at("spans"), Json::parse(R"([{"text":"Title "},{"text":"here","italic":true}])"));
    EXPECT_EQ(blocks[3].at("marker"), "task");
    EXPECT_EQ(blocks[3].at("checked"), true);
    // Two spaces of indent make one level; the outer item is at depth 0.
    EXPECT_EQ(blocks[4].at("depth"), 1);
    EXPECT_EQ(blocks[4].at("number"), "1.");
    EXPECT_EQ(blocks[5].at("callout"), "Warning");
    // The minus after [!Warning] is what folds the callout shut.
    EXPECT_EQ(blocks[5].at("fold"), "closed");
    EXPECT_EQ(blocks[6].at("depth"), 2);
    // The heading row and one body row; the dashes between them are no row. Each cell holds a list
    // of spans, hence the two indexes below.
    EXPECT_EQ(blocks[7].at("rows").size(), 2u);
    EXPECT_EQ(blocks[7].at("rows")[1][1], Json::parse(R"([{"text":"x","link":"https://x.org"}])"));
    EXPECT_EQ(blocks[8].at("language"), "py");
    EXPECT_EQ(blocks[8].at("text"), "print(1)");
    EXPECT_EQ(blocks[10].at("alt"), "cat");
    EXPECT_EQ(blocks[11].at("text"), "x^2");
    // The contents list keeps a title's marks as written, while the heading's own spans above have
    // them read.
    EXPECT_EQ(blocks[12].at("headings").at(0).at("title"), "Title *here*");
    // A note link shows the words after the bar and keeps the target in "note". Underscores inside
    // a word start no italics.
    EXPECT_EQ(blocks[13].at("spans"), Json::parse(R"([{"text":"see "},{"text":"other","note":"Other note"},{"text":" and "},
        {"text":"old","strike":true},{"text":" "},{"text":"new","highlight":true},{"text":" snake_case_name"}])"));
}

TEST(MarkdownBlocks, UnclosedMarksStayAsWrittenInLinearTime) {
    EXPECT_EQ(markdown_spans("a ** b `c"), Json::parse(R"([{"text":"a ** b `c"}])"));
    // A long line of opening marks that never close: each closing mark is
    // looked for once, so this ends (a search per mark would not, in time).
    const std::string marks(400'000, '*');
    Json spans = markdown_spans(marks);
    // All the marks come back in the first span, so none was taken as an opening or lost.
    EXPECT_EQ(spans.at(0).at("text").get<std::string>().size(), marks.size());
}

TEST(MarkdownBlocks, PlainTextReadsTheMarksAway) {
    // A task turns into a ballot box, a numbered item keeps its number, table cells are joined by
    // tabs, and the row of dashes vanishes.
    EXPECT_EQ(markdown_plain("# Hi **there**\n- [ ] task\n2. two\n> quoted `code`\n| a | b |\n|--|--|\n| 1 | 2 |"),
              "Hi there\n\u2610 task\n2. two\nquoted code\na\tb\n1\t2");
}

TEST_F(ClipPanelsTest, MarkdownPreviewRendersTheFirstTwentyThousandCharacters) {
    std::string long_text = "# Head\n";
    while (long_text.size() < 30'000) long_text += "\u00e9 line of text\n";
    Json preview = call("markdownPreview", {{"id", copy(long_text)}});
    EXPECT_EQ(preview.at("truncated"), true);
    EXPECT_EQ(preview.at("blocks").at(0).at("kind"), "heading");
    Json shortOne = call("markdownPreview", {{"id", copy("# Only\ntext")}});
    EXPECT_EQ(shortOne.at("truncated"), false);
    EXPECT_EQ(call("markdownPlain", {{"id", copy("**a** _b_")}}), "a b");
    EXPECT_TRUE(call("markdownPreview", {{"id", "999"}}).is_null());
}

TEST(ChartPoints, LabelsEachStandaloneNumber) {
    // Digits joined to letters, as in Q1 or 1.5x, are no values and may serve as label words. The
    // thousands comma is read away, $1.5k becomes 1.5 * 1000 = 1500, and 12% stays 12. A label is
    // the words since the previous value, without the semicolon.
    auto points = chart_points("Q1 sales 1,200 Q2 sales $1.5k; growth 12% but 1.5x and Q3");
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].label, "Q1 sales");
    EXPECT_EQ(points[0].value, 1200);
    EXPECT_EQ(points[1].label, "Q2 sales");
    EXPECT_EQ(points[1].value, 1500);
    EXPECT_EQ(points[2].label, "growth");
    EXPECT_EQ(points[2].value, 12);
    EXPECT_TRUE(chart_points("Q1 planning with H4 team").empty());
}

TEST_F(ClipPanelsTest, ChartFromClipLeavesOnePendingNote) {
    Json made = call("chartFromClip", {{"id", copy("north 10\nsouth 20\neast 5")}});
    ASSERT_TRUE(made.is_object());
    // Taking the pending note also clears it, so the second take gets null.
    EXPECT_EQ(call("noteTakePending"), made.at("id"));
    EXPECT_TRUE(call("noteTakePending").is_null());
    // A single number is too little for a chart: the answer is null, not an error.
    EXPECT_TRUE(call("chartFromClip", {{"id", copy("just 1 number")}}).is_null());
}

// Runs the host as a separate process, because the order in which two waiting requests are
// answered only shows in its stream of replies.
TEST(ClipPanelsProcess, TransformOfATenMegabyteClipLeavesOtherRequestsAnswered) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    std::string text;
    text.reserve(10'000'000);
    // The factor shares no divisor with 100000, so the numbers come scrambled and repeat only
    // after 100,000 lines. The 64-bit product is needed: an int would overflow past i = 271,181,
    // and the text takes some 900,000 lines.
    for (int i = 0; text.size() < 10'000'000; ++i) text += "line " + std::to_string((int64_t{i} * 7919) % 100000) + "\n";
    Reply stored = host.call("copied", {{"text", text}});
    ASSERT_TRUE(stored.result.is_object());
    const std::string id = stored.result.at("id");
    // The sort and the count in one write: the count is answered first.
    host.send_raw(Json{{"id", 500}, {"method", "transform"}, {"params", {{"id", id}, {"title", "Sort lines A to Z"}}}}.dump() +
                  "\n" + R"({"id":501,"method":"count","params":{}})" + "\n");
    std::vector<Json> replies;
    // Lines without an id answer neither request and are passed over. Each read waits up to a
    // minute, so a stuck host fails the test instead of hanging it.
    while (replies.size() < 2) {
        auto line = host.read_line(60000);
        ASSERT_TRUE(line) << "the host stopped answering";
        Json value = Json::parse(*line);
        if (value.contains("id")) replies.push_back(value);
    }
    EXPECT_EQ(replies[0].at("id"), 501) << "the count waited for the transform";
    EXPECT_EQ(replies[0].at("result"), 1);
    ASSERT_EQ(replies[1].at("id"), 500);
    const std::string sorted = replies[1].at("result");
    // Sorting only moves lines: an equal size shows that repeated lines and the last line break
    // are kept.
    EXPECT_EQ(sorted.size(), text.size());
    EXPECT_TRUE(sorted.starts_with("line 0\n"));
}

}  // namespace
}  // namespace qf::host::test
