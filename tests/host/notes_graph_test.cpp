// SPDX-License-Identifier: MIT
// The graph of notes and snippets: what joins two nodes and in which kinds'
// order, which notes stay out, and the caps that keep the page's layout
// cheap, with every edge's ends in range.
#include <gtest/gtest.h>

#include <set>

#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

class NotesGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_host = open_test_host({m_dir.path(), "1.0.2", [this] { return ++m_now_ms; }});
    }
    Json call(const std::string& method, const Json& params) { return answer_of(*m_host, method, params); }
    std::string note(const std::string& title, const std::string& content, Json tags = Json::array()) {
        return call("noteSave", {{"id", nullptr}, {"title", title}, {"content", content}, {"tags", tags}, {"force", true}})
            .at("id");
    }
    std::string snippet(const std::string& name, const std::string& group) {
        return call("saveSnippet", {{"name", name}, {"body", "text of " + name}, {"group", group}}).at("id");
    }
    // The graph, checked for what every answer must hold: ends in range, a < b, each pair once, kinds known.
    Json graph() {
        Json g = call("notesGraph", Json::object());
        const size_t n = g.at("nodes").size();
        std::set<std::pair<int64_t, int64_t>> pairs;
        for (const Json& e : g.at("edges")) {
            const int64_t a = e.at("a"), b = e.at("b");
            EXPECT_TRUE(a >= 0 && a < b && b < static_cast<int64_t>(n)) << e.dump() << " with " << n << " nodes";
            EXPECT_TRUE(pairs.insert({a, b}).second) << "pair twice: " << e.dump();
            EXPECT_FALSE(e.at("kinds").empty());
            for (const Json& k : e.at("kinds")) EXPECT_TRUE(k == "link" || k == "folder" || k == "tag") << k;
        }
        return g;
    }
    // "title-title: kinds" for every edge, by the nodes' titles.
    static std::set<std::string> described(const Json& g) {
        std::set<std::string> out;
        for (const Json& e : g.at("edges")) {
            std::string kinds;
            // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "," + std::string.
            for (const Json& k : e.at("kinds")) {
                if (!kinds.empty()) kinds += ',';
                kinds += k.get<std::string>();
            }
            out.insert(g.at("nodes").at(e.at("a").get<size_t>()).at("title").get<std::string>() + "-" +
                       g.at("nodes").at(e.at("b").get<size_t>()).at("title").get<std::string>() + ": " + kinds);
        }
        return out;
    }
    TempDir m_dir;
    int64_t m_now_ms = 1'800'000'000'000;
    std::unique_ptr<Host> m_host;
};

TEST_F(NotesGraphTest, JoinsByLinkTagAndSnippetGroupOneEdgeAPair) {
    note("Alpha", "see [[beta]] and [[Nowhere]] and [[Alpha]]", {"work"});
    note("Beta", "plain", {"work", "home"});
    note("Gamma", "links [[ALPHA]]", {"home"});
    const std::string gone = note("Gone", "[[Alpha]]", {"work"});
    call("noteDelete", {{"id", gone}});
    snippet("Sig", "Mail");
    snippet("Reply", "Mail");
    snippet("Lone", "");

    const Json g = graph();
    // Newest edit first, notes before snippets; the deleted note is out.
    std::vector<std::string> titles, kinds;
    for (const Json& n : g.at("nodes")) {
        titles.push_back(n.at("title"));
        kinds.push_back(n.at("kind"));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Gamma", "Beta", "Alpha", "Lone", "Reply", "Sig"}));
    EXPECT_EQ(kinds, (std::vector<std::string>{"note", "note", "note", "snippet", "snippet", "snippet"}));
    EXPECT_NE(g.at("nodes").at(3).at("id").get<std::string>(), g.at("nodes").at(0).at("id").get<std::string>());

    // Links by title in any case, either way round; a self-link and a link to no note join nothing;
    // a link and a tag on one pair are one edge listing the link first.
    EXPECT_EQ(described(g), (std::set<std::string>{"Beta-Alpha: link,tag", "Gamma-Beta: tag", "Gamma-Alpha: link",
                                                   "Reply-Sig: folder"}));
}

TEST_F(NotesGraphTest, NodeCountIsCappedAndABigTagCostsAFewEdgesPerNote) {
    // One tag on every note: joined pair by pair it would be two million edges.
    for (int i = 0; i < 2050; ++i) note("Note " + std::to_string(i), i > 0 ? "[[Note 0]]" : "", {"all"});
    const Json g = graph();
    EXPECT_EQ(g.at("nodes").size(), 2000u);
    const size_t edges = g.at("edges").size();
    EXPECT_LE(edges, 2000u * 4);
    EXPECT_GE(edges, 2000u * 3 - 3 * 4 / 2);
    // "Note 0", the oldest, is left out by the cap, so no link reaches it, and no edge points past the nodes.
    for (const Json& n : g.at("nodes")) EXPECT_NE(n.at("title"), "Note 0");
    for (const Json& e : g.at("edges")) EXPECT_EQ(e.at("kinds"), Json::array({"tag"}));
}

}  // namespace
}  // namespace qf::host::test
