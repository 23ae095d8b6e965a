// SPDX-License-Identifier: MIT
// Diagrams: the three layouts (dot, in-process), Mermaid and outlines read
// and written, a drawing that holds nothing from outside, and the methods
// that make, edit and export a Diagrams item.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <libxml/parser.h>

#include "notes/diagrams.h"
#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "notes/note_pictures.h"

namespace qf::host::test {
namespace {

std::string svg_of_url(const std::string& url) {
    const std::string prefix = "data:image/svg+xml;base64,";
    if (!url.starts_with(prefix)) return "";
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : url.substr(prefix.size())) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<uint32_t>(digits.find(c));
        if ((count += 6) >= 8) out += static_cast<char>((bits >> (count -= 8)) & 0xFF);
    }
    return out;
}

// Whether a real XML parser reads `svg` whole: a control character XML
// cannot hold makes the picture fail to decode anywhere it is shown.
bool parses_as_xml(const std::string& svg) {
    xmlDocPtr doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "picture.svg", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    xmlFreeDoc(doc);
    return true;
}

bool overlap(const ShapeBox& a, const ShapeBox& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// A middle idea with four ideas under it, one of which has two more.
Diagram tree(const std::string& layout) {
    auto d = diagram_from_outline("Middle\n  North\n    Far one\n    Far two\n  East\n  South\n  West");
    d->layout = layout;
    return *d;
}

TEST(DiagramLayout, EachLayoutPlacesIdeasOnItsSideWithoutOverlap) {
    for (const std::string layout : {"right", "down", "balanced"}) {
        const Diagram d = tree(layout);
        const auto boxes = diagram_layout(d);
        ASSERT_EQ(boxes.size(), 7u);
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1; j < boxes.size(); ++j) EXPECT_FALSE(overlap(boxes[i], boxes[j])) << layout << " " << i << "," << j;
        const ShapeBox& root = boxes[0];
        int left = 0, right = 0, below = 0;
        for (size_t i = 1; i < boxes.size(); ++i) {
            if (boxes[i].x >= root.x + root.w) ++right;
            if (boxes[i].x + boxes[i].w <= root.x) ++left;
            if (boxes[i].y >= root.y + root.h) ++below;
        }
        if (layout == "right") {
            EXPECT_EQ(right, 6);
        } else if (layout == "down") {
            EXPECT_EQ(below, 6);
        } else {
            // North and South (with North's two) to the right; East and West to the left.
            EXPECT_EQ(right, 4);
            EXPECT_EQ(left, 2);
        }
    }
}

TEST(DiagramLayout, MovesAddToTheLaidOutPlaceAndTidyTakesThemBack) {
    Diagram d = tree("right");
    const auto before = diagram_layout(d);
    std::string problem;
    EXPECT_TRUE(apply_diagram_op(d, {{"kind", "move"}, {"ids", Json::array({d.nodes[1].id, d.nodes[4].id})}, {"dx", 30.4}, {"dy", -12}}, problem).changed);
    const auto moved = diagram_layout(d);
    EXPECT_EQ(moved[1].x, before[1].x + 30);
    EXPECT_EQ(moved[1].y, before[1].y - 12);
    EXPECT_EQ(moved[2].x, before[2].x);
    EXPECT_TRUE(apply_diagram_op(d, {{"kind", "tidy"}}, problem).changed);
    EXPECT_EQ(diagram_layout(d)[1].x, before[1].x);
    EXPECT_FALSE(apply_diagram_op(d, {{"kind", "tidy"}}, problem).changed);
    EXPECT_EQ(problem, "");
}

TEST(DiagramLayout, TheBiggestDiagramIsLaidOutWhole) {
    // Five hundred shapes, every one under one of the first twenty, with
    // lines across as well: every shape gets a place of its own.
    std::string outline;
    for (int i = 0; i < 20; ++i) {
        outline += "Group " + std::to_string(i) + "\n";
        for (int j = 0; j < 24; ++j) outline += "  Idea " + std::to_string(i) + "." + std::to_string(j) + "\n";
    }
    auto d = diagram_from_outline(outline);
    ASSERT_TRUE(d);
    std::string problem;
    for (int i = 0; i < 20; ++i) apply_diagram_op(*d, {{"kind", "connect"}, {"from", d->nodes[0].id}, {"to", d->nodes[static_cast<size_t>(25 * i)].id}}, problem);
    EXPECT_EQ(d->nodes.size(), 500u);
    for (const std::string layout : {"right", "down", "balanced"}) {
        d->layout = layout;
        const auto boxes = diagram_layout(*d);
        std::set<std::pair<double, double>> places;
        for (const auto& b : boxes) places.insert({b.x, b.y});
        EXPECT_EQ(places.size(), 500u) << layout;
    }
    // No edit makes a diagram bigger than the bound.
    while (d->nodes.size() < kMaxDiagramShapes) apply_diagram_op(*d, {{"kind", "add"}, {"shape", "box"}}, problem);
    EXPECT_FALSE(apply_diagram_op(*d, {{"kind", "add"}, {"shape", "box"}}, problem).changed);
    EXPECT_NE(problem.find("at most"), std::string::npos);
}

TEST(DiagramMermaid, ReadsShapesLabelsAndChainsAndWritesThemBack) {
    auto d = diagram_from_mermaid(
        "%% a comment\nflowchart TD\n  start([Start]) --> ask{\"Ready?\"}\n  ask -->|Yes| go[Go on] --> done((Done))\n"
        "  ask -- No --> db[(Store)]\n  a & b --> go; go --> start\n  style go fill:#f00\n");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->layout, "down");
    std::map<std::string, std::pair<std::string, std::string>> by_text;
    std::map<std::string, std::string> text_of;
    for (const auto& n : d->nodes) text_of[n.id] = n.text, by_text[n.text] = {n.id, n.shape};
    EXPECT_EQ(by_text["Start"].second, "rounded");
    EXPECT_EQ(by_text["Ready?"].second, "diamond");
    EXPECT_EQ(by_text["Go on"].second, "box");
    EXPECT_EQ(by_text["Done"].second, "ellipse");
    EXPECT_EQ(by_text["Store"].second, "cylinder");
    EXPECT_EQ(by_text["a"].second, "rounded");
    std::set<std::string> edges;
    for (const auto& e : d->edges) edges.insert(text_of[e.from] + ">" + text_of[e.to] + (e.label.empty() ? "" : ":" + e.label));
    EXPECT_EQ(edges, (std::set<std::string>{"Start>Ready?", "Ready?>Go on:Yes", "Go on>Done", "Ready?>Store:No", "a>Go on", "b>Go on",
                                            "Go on>Start"}));

    // Written and read again, nothing is lost; words with quotes and new
    // lines come back as they were.
    d->nodes[0].text = "Say \"hi\"\nthen go";
    d->nodes[1].shape = "hexagon";
    d->nodes[2].shape = "parallelogram";
    const std::string text = diagram_mermaid(*d);
    auto again = diagram_from_mermaid(text);
    ASSERT_TRUE(again) << text;
    ASSERT_EQ(again->nodes.size(), d->nodes.size());
    for (size_t i = 0; i < d->nodes.size(); ++i) {
        EXPECT_EQ(again->nodes[i].text, d->nodes[i].text);
        EXPECT_EQ(again->nodes[i].shape, d->nodes[i].shape) << d->nodes[i].text;
    }
    ASSERT_EQ(again->edges.size(), d->edges.size());
    for (size_t i = 0; i < d->edges.size(); ++i) EXPECT_EQ(again->edges[i].label, d->edges[i].label);
    // Once written, reading and writing again changes nothing.
    const std::string settled = diagram_mermaid(*again);
    EXPECT_EQ(diagram_mermaid(*diagram_from_mermaid(settled)), settled);
}

TEST(DiagramMermaid, WhatIsNoFlowchartIsNotRead) {
    for (const char* text : {"", "   \n", "hello world", "sequenceDiagram\n  A->>B: hi", "flowchart LR\n", "%% only\n"})
        EXPECT_FALSE(diagram_from_mermaid(text)) << text;
    EXPECT_FALSE(diagram_from_mermaid("flowchart LR\n" + std::string(kMaxDiagramSourceBytes, 'a')));
}

TEST(DiagramOutline, IndentsMakeTheTree) {
    auto d = diagram_from_outline("Trip\n\t- Train\n\t    * Seats\n  2. Hotel\n\nBudget");
    ASSERT_TRUE(d);
    std::map<std::string, std::string> text_of;
    std::vector<std::string> texts;
    for (const auto& n : d->nodes) texts.push_back(n.text), text_of[n.id] = n.text;
    EXPECT_EQ(texts, (std::vector<std::string>{"Trip", "Train", "Seats", "Hotel", "Budget"}));
    std::vector<std::string> edges;
    for (const auto& e : d->edges) edges.push_back(text_of[e.from] + ">" + text_of[e.to]);
    EXPECT_EQ(edges, (std::vector<std::string>{"Trip>Train", "Train>Seats", "Trip>Hotel"}));
    EXPECT_FALSE(diagram_from_outline(" \n\t\n"));
}

TEST(DiagramDrawing, IsOneSelfContainedSvgInTheColoursSent) {
    Diagram d = tree("balanced");
    d.nodes[0].text = "<b>\"x\"</b> & y";
    d.nodes[2].text = "<script>";
    d.nodes[1].color = "accent";
    d.edges[0].label = "<b>";
    for (size_t i = 0; i < d.nodes.size(); ++i) d.nodes[i].shape = std::vector<std::string>{"rounded", "cloud", "person", "note", "cylinder", "document", "chart"}[i];
    const Json colors = {{"accent", "#ff0088"}, {"canvas", "#101010"}, {"text", "#eeeeee"}, {"secondary", "#999999"},
                         {"hairline", "#333333"}, {"dark", true}, {"backdrop", "url(http://x)"}};
    const Json view = diagram_view(d, colors);
    const std::string svg = svg_of_url(view.at("picture"));
    ASSERT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\"")) << svg;
    // Nothing from outside: no foreign HTML, no links, no style sheets or
    // fonts, no pictures; the one url() is the arrow head's, inside.
    for (const char* outside : {"foreignObject", "href", "<image", "<style", "@import", "@font-face", "<script", "http://x"})
        EXPECT_EQ(svg.find(outside), std::string::npos) << outside;
    size_t url = 0;
    while ((url = svg.find("url(", url)) != std::string::npos) {
        EXPECT_EQ(svg.substr(url, 11), "url(#arrow)");
        ++url;
    }
    EXPECT_NE(svg.find(">&lt;b&gt;&quot;x&quot;&lt;/b&gt; &amp; y</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">&lt;script&gt;</text>"), std::string::npos);
    EXPECT_NE(svg.find(">&lt;b&gt;</text>"), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#101010\""), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#eeeeee\""), std::string::npos);
    EXPECT_NE(svg.find("stroke=\"#ff0088\""), std::string::npos);
    // The picture covers exactly the box, and every shape lies inside it.
    const Json& box = view.at("box");
    EXPECT_NE(svg.find("viewBox=\"" + std::to_string(box.at("x").get<int>()) + " " + std::to_string(box.at("y").get<int>())), std::string::npos);
    for (const Json& n : view.at("nodes")) {
        EXPECT_GE(n.at("x").get<double>(), box.at("x").get<double>());
        EXPECT_LE(n.at("x").get<double>() + n.at("w").get<double>(), box.at("x").get<double>() + box.at("w").get<double>());
    }
    EXPECT_EQ(view.at("nodes").size(), 7u);
    EXPECT_EQ(view.at("edges").size(), 6u);
    // An empty diagram has no picture, and still its Mermaid text.
    const Json empty = diagram_view(Diagram{}, colors);
    EXPECT_TRUE(empty.at("picture").is_null());
    EXPECT_EQ(empty.at("mermaid"), "flowchart LR\n");
}

// Any text a person can type, control characters included, leaves every
// picture the host draws readable XML.
TEST(DiagramDrawing, PicturesStayValidXmlWhateverTheTextHolds) {
    const std::string odd[] = {"form\ffeed", std::string("nul\0byte", 8), "start\x01" "of heading", "esc\x1b" "[1m", "tab\tand\rreturn",
                               "non\xEF\xBF\xBE" "char\xEF\xBF\xBF", "<&>\"'"};
    for (const std::string& text : odd) {
        SCOPED_TRACE(::testing::PrintToString(text));
        Diagram d = tree("down");
        d.nodes[0].text = text;
        d.edges[0].label = text;
        auto drawn = draw_diagram(d, Json::object());
        ASSERT_TRUE(drawn);
        EXPECT_TRUE(parses_as_xml(drawn->svg)) << drawn->svg;
        auto mermaid = note_picture("mermaid", "flowchart LR\n  a[\"" + text + "\"] -->|" + text + "| b[x]", Json::object());
        ASSERT_TRUE(mermaid);
        EXPECT_TRUE(parses_as_xml(svg_of_url(*mermaid)));
        auto chart = note_picture("chart", "type: bar\ntitle: " + text + "\n" + text + ": 3\nb: 4", Json::object());
        if (chart) {
            EXPECT_TRUE(parses_as_xml(svg_of_url(*chart)));
        }
    }
    // Escaped, and the words around what was dropped are kept apart.
    EXPECT_EQ(markup_escaped("a\fb<\x01" ">"), "a b&lt; &gt;");
}

// The Flowchart starter's "No" goes back from the decision to the step: it
// is drawn as a loop beside the shapes, not over the arrow going forward.
TEST(DiagramDrawing, AnEdgeGoingBackIsDrawnApartFromTheOneGoingForward) {
    auto d = diagram_starter("flowchart");
    ASSERT_TRUE(d);
    auto drawn = draw_diagram(*d, Json::object());
    ASSERT_TRUE(drawn);
    const std::string& svg = drawn->svg;
    ASSERT_TRUE(parses_as_xml(svg));
    std::map<std::string, ShapeBox> at;
    for (size_t i = 0; i < d->nodes.size(); ++i) at[d->nodes[i].text] = drawn->shapes[i];
    const ShapeBox& step = at.at("Do the work");
    const ShapeBox& check = at.at("Done?");
    // The "No" label's middle lies right of both shapes, inside the picture.
    const size_t no = svg.find(">No</text>");
    ASSERT_NE(no, std::string::npos) << svg;
    const size_t text = svg.rfind("<text x=\"", no);
    ASSERT_NE(text, std::string::npos);
    const double x = std::stod(svg.substr(text + 9));
    EXPECT_GT(x, std::max(step.x + step.w, check.x + check.w) + 10) << svg;
    EXPECT_LT(x, drawn->box.x + drawn->box.w);
}

class DiagramMethods : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", m_dir.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir.path() + "/config").c_str(), 1);
        m_host = open_test_host({m_dir.path(), "1.0.2", [this] { return ++m_now_ms; }});
    }
    Json call(const std::string& method, const Json& params) { return answer_of(*m_host, method, params); }
    std::string refusal(const std::string& method, const Json& params) { return refusal_of(*m_host, method, params); }
    Json op(const std::string& id, Json edit) { return call("diagramOp", {{"id", id}, {"op", std::move(edit)}, {"colors", Json::object()}}); }
    TempDir m_dir;
    int64_t m_now_ms = 1'800'000'000'000;
    std::unique_ptr<Host> m_host;
};

TEST_F(DiagramMethods, MadeFromEachSourceListedAndOpenedWithItsDrawing) {
    const Json starters = call("diagramStarters", Json::object());
    ASSERT_GE(starters.size(), 3u);
    for (const Json& s : starters) EXPECT_FALSE(s.at("title").get<std::string>().empty());
    const std::string from_starter = call("diagramNew", {{"starter", starters[0].at("id")}}).at("id");
    const std::string from_outline = call("diagramNew", {{"outline", "Plan\n  Buy\n  Cook"}}).at("id");
    const std::string from_mermaid = call("diagramNew", {{"mermaid", "graph LR\nA[Ask] --> B[Answer]"}}).at("id");
    // What cannot be read makes nothing.
    EXPECT_TRUE(call("diagramNew", {{"mermaid", "not a flowchart"}}).is_null());
    EXPECT_TRUE(call("diagramNew", {{"outline", "   "}}).is_null());
    EXPECT_TRUE(call("diagramNew", {{"starter", "no-such"}}).is_null());
    refusal("diagramNew", {{"outline", "a"}, {"mermaid", "graph LR\nA-->B"}});

    const std::string note = call("noteSave", {{"id", nullptr}, {"title", "Plain"}, {"content", "words"}, {"force", true}}).at("id");
    const Json list = call("notesList", {{"query", ""}, {"filter", "diagrams"}});
    EXPECT_EQ(list.at("diagrams"), true);
    EXPECT_EQ(list.at("counts").at("diagrams"), 3);
    std::set<std::string> listed;
    for (const Json& item : list.at("items")) listed.insert(item.at("id"));
    EXPECT_EQ(listed, (std::set<std::string>{from_starter, from_outline, from_mermaid}));
    // The search finds a diagram by the words in its shapes.
    const Json found = call("notesList", {{"query", "cook"}, {"filter", "all"}});
    ASSERT_EQ(found.at("items").size(), 1u);
    EXPECT_EQ(found.at("items")[0].at("id"), from_outline);
    EXPECT_EQ(found.at("items")[0].at("title"), "Plan");

    const Json opened = call("noteGet", {{"id", from_mermaid}, {"colors", Json::object()}});
    ASSERT_TRUE(opened.contains("diagram"));
    EXPECT_EQ(opened.at("diagram").at("nodes").size(), 2u);
    EXPECT_TRUE(opened.at("diagram").at("picture").get<std::string>().starts_with("data:image/svg+xml;base64,"));
    EXPECT_FALSE(call("noteGet", {{"id", note}, {"colors", Json::object()}}).contains("diagram"));
    // A stored diagram that cannot be read arrives as null.
    m_host->db().exec("UPDATE notes SET diagram = '{\"nodes\": 3}' WHERE id = " + from_starter);
    const Json broken = call("noteGet", {{"id", from_starter}, {"colors", Json::object()}});
    ASSERT_TRUE(broken.contains("diagram"));
    EXPECT_TRUE(broken.at("diagram").is_null());
    refusal("diagramOp", {{"id", from_starter}, {"op", {{"kind", "tidy"}}}});
}

TEST_F(DiagramMethods, EditsAnswerTheNewDrawingOrNullWhenNothingChanged) {
    const std::string id = call("diagramNew", {{"starter", "blank"}}).at("id");
    const Json added = op(id, {{"kind", "add"}, {"shape", "rounded"}});
    const std::string root = added.at("select");
    EXPECT_EQ(added.at("diagram").at("nodes").size(), 1u);
    const std::string child = op(id, {{"kind", "child"}, {"id", root}}).at("select");
    const std::string sibling = op(id, {{"kind", "sibling"}, {"id", child}}).at("select");
    Json view = op(id, {{"kind", "text"}, {"id", child}, {"text", "Buy bread"}}).at("diagram");
    EXPECT_TRUE(op(id, {{"kind", "text"}, {"id", child}, {"text", "Buy bread"}}).is_null());
    EXPECT_TRUE(op(id, {{"kind", "connect"}, {"from", root}, {"to", child}}).is_null());  // there already
    EXPECT_TRUE(op(id, {{"kind", "child"}, {"id", "n999"}}).is_null());
    view = op(id, {{"kind", "connect"}, {"from", child}, {"to", sibling}}).at("diagram");
    std::set<std::pair<std::string, std::string>> edges;
    for (const Json& e : view.at("edges")) edges.insert({e.at("from").get<std::string>(), e.at("to").get<std::string>()});
    EXPECT_EQ(edges, (std::set<std::pair<std::string, std::string>>{{root, child}, {root, sibling}, {child, sibling}}));
    EXPECT_NE(view.at("mermaid").get<std::string>().find("\"Buy bread\""), std::string::npos);

    const std::string copy = op(id, {{"kind", "duplicate"}, {"ids", Json::array({child})}}).at("select");
    view = op(id, {{"kind", "delete"}, {"ids", Json::array({child, copy})}}).at("diagram");
    EXPECT_EQ(view.at("nodes").size(), 2u);
    EXPECT_EQ(view.at("edges").size(), 1u);
    for (const Json& bad : {Json{{"kind", "shape"}, {"ids", Json::array({root})}, {"shape", "star"}}, Json{{"kind", "layout"}, {"layout", "up"}},
                            Json{{"kind", "explode"}}, Json{{"kind", "move"}, {"ids", Json::array({root})}}})
        refusal("diagramOp", {{"id", id}, {"op", bad}});

    // A title saved from the page keeps the diagram's own text.
    const Json before = call("noteGet", {{"id", id}, {"colors", Json::object()}});
    call("noteSave", {{"id", id}, {"title", "Shopping"}, {"content", "stale"}, {"force", false}, {"revision", before.at("meta").at("revision")}});
    const Json after = call("noteGet", {{"id", id}, {"colors", Json::object()}});
    EXPECT_EQ(after.at("meta").at("title"), "Shopping");
    EXPECT_EQ(after.at("content"), before.at("content"));
    EXPECT_EQ(after.at("diagram").at("nodes").size(), 2u);
}

TEST_F(DiagramMethods, ExportsWriteOwnFilesNamedSafely) {
    const std::string id = call("diagramNew", {{"mermaid", "flowchart LR\n  a[../../etc/passwd] --> b"}}).at("id");
    const std::string svg_path = call("diagramExport", {{"id", id}}).at("path");
    EXPECT_EQ(svg_path, m_dir.path() + "/Documents/etc passwd.svg");
    std::ifstream svg_file(svg_path);
    std::stringstream svg;
    svg << svg_file.rdbuf();
    EXPECT_NE(svg.str().find("<svg"), std::string::npos);

    const std::string png("\x89PNG\r\n\x1a\nrest", 12);
    const std::string png64 = "iVBORw0KGgpyZXN0";  // those twelve bytes
    const std::string png_path = call("saveExport", {{"id", id}, {"extension", "png"}, {"data", png64}}).at("path");
    EXPECT_EQ(png_path, m_dir.path() + "/exports/etc passwd.png");
    struct stat info {};
    ASSERT_EQ(stat(png_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((m_dir.path() + "/exports").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::ifstream png_file(png_path, std::ios::binary);
    std::stringstream written;
    written << png_file.rdbuf();
    EXPECT_EQ(written.str(), png);
    EXPECT_EQ(call("saveExport", {{"id", id}, {"extension", "png"}, {"data", png64}}).at("path"), m_dir.path() + "/exports/etc passwd 2.png");

    // Only PNG files, only Base64, only up to the bound.
    for (const Json& bad : {Json{{"id", id}, {"extension", "svg"}, {"data", png64}}, Json{{"id", id}, {"extension", "../png"}, {"data", png64}},
                            Json{{"id", id}, {"extension", "png"}, {"data", "aGVsbG8gd29ybGQh"}},  // "hello world!"
                            Json{{"id", id}, {"extension", "png"}, {"data", "iVBORw0K*gpyZXN0"}},
                            Json{{"id", id}, {"extension", "png"}, {"data", std::string(48 * 1024 * 1024 + 4, 'A')}}})
        refusal("saveExport", bad);
}

}  // namespace
}  // namespace qf::host::test
