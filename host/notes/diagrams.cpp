// SPDX-License-Identifier: MIT
#include "notes/diagrams.h"

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "base/base64.h"
#include "base/lazy_libraries.h"
#include "common/utf8.h"
#include "notes/note_pictures.h"
#include "notes/notes.h"
#include "base/user_dirs.h"
#include "text/text_kind.h"

namespace qf::host {

namespace {

// Turns stored JSON, Mermaid text, outlines and built-in starters into one Diagram, and a Diagram
// back into JSON, Mermaid text or an SVG picture. Layout sizes each shape from its words, has
// Graphviz's dot place the boxes, remembers the result and adds the person's moves on top; drawing
// builds on that. apply_diagram_op edits a Diagram in memory, and handle_diagram_op loads it from
// a note before and stores it in a savepoint after. Graphviz and the layout memo are shared by all
// callers, each behind its own lock.
const std::vector<std::string> kShapes = {"rounded", "box",  "ellipse", "diamond",   "parallelogram",
                                          "cylinder", "document", "hexagon", "note", "text",
                                          "cloud",   "person", "container", "table", "chart"};
// stroke_of turns these into outline colours. plain has no colour of its own: it takes the
// palette's secondary colour for the outline and the canvas for the fill.
const std::vector<std::string> kColors = {"plain", "accent", "green", "amber", "rose", "slate"};
const std::vector<std::string> kLayouts = {"right", "down", "balanced"};
const std::vector<std::string> kLines = {"curved", "elbow", "straight"};

bool one_of(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The first `chars` code points of `text`, made valid UTF-8.
std::string clipped(std::string_view text, size_t chars) {
    return first_chars(replace_invalid_utf8(text), chars);
}


// ---- The stored form ----

const DiagramNode* node_of(const Diagram& d, const std::string& id) {
    for (const auto& n : d.nodes)
        if (n.id == id) return &n;
    return nullptr;
}

// The pointer goes into d.nodes, so it must not be used after a shape has been added or erased.
DiagramNode* node_of(Diagram& d, const std::string& id) {
    for (auto& n : d.nodes)
        if (n.id == id) return &n;
    return nullptr;
}

// Shapes and lines draw from the same counter: with next at 1, two shapes and the line between
// them become n1, n2 and e3. The counter does not go back on a delete, so a freed number is not
// given out again.
std::string new_id(Diagram& d, char kind) { return std::string(1, kind) + std::to_string(d.next++); }

DiagramNode& add_node(Diagram& d, std::string text, std::string shape = "rounded") {
    DiagramNode n;
    n.id = new_id(d, 'n');
    n.text = clipped(text, kMaxShapeTextChars);
    n.shape = std::move(shape);
    d.nodes.push_back(std::move(n));
    return d.nodes.back();
}

bool has_edge(const Diagram& d, const std::string& from, const std::string& to) {
    return std::any_of(d.edges.begin(), d.edges.end(), [&](const DiagramEdge& e) { return e.from == from && e.to == to; });
}

void add_edge(Diagram& d, const std::string& from, const std::string& to, std::string label = {}) {
    // A line from a shape to itself, a second line between the same two shapes in the same
    // direction, and a line over the limit are dropped without a word, so a repeated line keeps
    // the label it had first.
    if (from == to || has_edge(d, from, to) || d.edges.size() >= kMaxDiagramLines) return;
    d.edges.push_back({new_id(d, 'e'), from, to, clipped(label, kMaxLineLabelChars)});
}

// ---- Mermaid ----

bool id_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Decodes in one pass from left to right, so decoded text is not decoded again; whatever is no
// known entity is copied byte by byte.
std::string mermaid_unescaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text.substr(i).starts_with("#quot;")) {
            out += '"';
            i += 6;
        } else if (text.substr(i).starts_with("<br/>") || text.substr(i).starts_with("<br>")) {
            out += '\n';
            i += text.substr(i).starts_with("<br/>") ? 5 : 4;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// One pair of Mermaid brackets and the shape it stands for. MermaidReader reads by this list and
// diagram_mermaid writes from it, so its order matters to both.
struct Bracket {
    std::string_view open, close, shape;
};
// Longest openings first, so that "([" is not read as "(".
const std::vector<Bracket> kBrackets = {
    {"(((", ")))", "ellipse"}, {"([", "])", "rounded"}, {"[(", ")]", "cylinder"},      {"((", "))", "ellipse"},
    {"{{", "}}", "hexagon"},   {"[/", "/]", "parallelogram"}, {"[\\", "\\]", "parallelogram"}, {"[[", "]]", "box"},
    {"[", "]", "box"},         {"(", ")", "rounded"},   {"{", "}", "diamond"},        {">", "]", "box"},
};

// Reads statements into one diagram. ids lives across the statements, so a name met again later is
// the same shape, and its words and form change only if the later mention carries brackets.
struct MermaidReader {
    Diagram diagram;
    std::map<std::string, std::string> ids;  // Mermaid's id to ours

    // A node reference at `at`: our id, taking its words and shape when written.
    std::optional<std::string> node(std::string_view line, size_t& at) {
        while (at < line.size() && line[at] == ' ') ++at;
        // A dash belongs to the id only when an id character follows: a-b is one id, while in
        // a-->b the id ends at a, since the dash is followed by another dash.
        const size_t start = at;
        while (at < line.size() && (id_char(line[at]) || (line[at] == '-' && at + 1 < line.size() && id_char(line[at + 1]) &&
                                                          at > start)))
            ++at;
        if (at == start) return std::nullopt;
        const std::string name(line.substr(start, at - start));
        auto known = ids.find(name);
        if (known == ids.end()) {
            // When the diagram is full, a new name gives nothing and the statement ends there;
            // names already known still work.
            if (diagram.nodes.size() >= kMaxDiagramShapes) return std::nullopt;
            // Until brackets say otherwise, a shape's words are its Mermaid id.
            known = ids.emplace(name, add_node(diagram, name, "rounded").id).first;
            node_of(diagram, known->second)->shape = "rounded";
        }
        for (const Bracket& b : kBrackets) {
            if (!line.substr(at).starts_with(b.open)) continue;
            const size_t end = line.find(b.close, at + b.open.size());
            // Without a closing bracket the shape keeps the words it had, and at stays on the
            // opening.
            if (end == std::string_view::npos) break;
            std::string_view words = trim_white_space(line.substr(at + b.open.size(), end - at - b.open.size()));
            // Quotes around the words are Mermaid's, not part of the text.
            if (words.size() >= 2 && words.front() == '"' && words.back() == '"') words = words.substr(1, words.size() - 2);
            DiagramNode* n = node_of(diagram, known->second);
            n->text = clipped(mermaid_unescaped(words), kMaxShapeTextChars);
            n->shape = std::string(b.shape);
            at = end + b.close.size();
            break;
        }
        return known->second;
    }

    // An arrow at `at` with its label, or nothing when none is there.
    std::optional<std::string> arrow(std::string_view line, size_t& at) {
        while (at < line.size() && line[at] == ' ') ++at;
        const size_t start = at;
        auto is_arrow = [](char c) { return c == '-' || c == '=' || c == '.' || c == '>' || c == '<' || c == 'o' || c == 'x'; };
        // An o or x can end an arrow, as in --o, but from the third character on it is left alone
        // when an id character follows, so in A-->other the o belongs to the id.
        while (at < line.size() && is_arrow(line[at]) && !(at > start + 1 && (line[at] == 'o' || line[at] == 'x') && at + 1 < line.size() && id_char(line[at + 1])))
            ++at;
        // One character alone is no arrow; at then goes back to the first character after the
        // blanks.
        if (at - start < 2) {
            at = start;
            return std::nullopt;
        }
        std::string label;
        // "A -- words --> B"
        const std::string_view head = line.substr(start, at - start);
        // A head without a point may open a label: in "A -- words --> B" the head is --, the label
        // runs to the next --, and the loop below skips the rest of the arrow. After the head -.
        // the closing part is .- instead. If no closing part follows, the head itself is the
        // arrow.
        if (head.find('>') == std::string_view::npos && (head == "--" || head == "==" || head == "-.")) {
            const size_t close = line.find(head == "-." ? ".-" : head, at);
            if (close != std::string_view::npos) {
                label = std::string(trim_white_space(line.substr(at, close - at)));
                at = close;
                while (at < line.size() && is_arrow(line[at])) ++at;
            }
        }
        while (at < line.size() && line[at] == ' ') ++at;
        // The other way to write a label, as in -->|Yes|. A bar without its partner gives nothing,
        // which ends the statement.
        if (at < line.size() && line[at] == '|') {
            const size_t end = line.find('|', at + 1);
            if (end == std::string_view::npos) return std::nullopt;
            label = std::string(line.substr(at + 1, end - at - 1));
            at = end + 1;
        }
        if (label.size() >= 2 && label.front() == '"' && label.back() == '"') label = label.substr(1, label.size() - 2);
        // An arrow without words gives an empty text, which callers must tell apart from nothing,
        // the sign that no arrow was read.
        return mermaid_unescaped(label);
    }

    // Reads one chain from left to right. In "a --> b --> c" the right side becomes the left side
    // of the next arrow, giving a to b and b to c. A lone shape is added without a line, and
    // reading stops at the first thing that does not fit, keeping what came before.
    void statement(std::string_view line) {
        size_t at = 0;
        std::vector<std::string> from;
        // "A & B --> C" joins every one on the left to every one on the right.
        auto group = [&](std::vector<std::string>& into) {
            for (;;) {
                auto id = node(line, at);
                if (!id) return;
                into.push_back(*id);
                // Looks past the blanks with a copy; at moves only when an & is there.
                size_t look = at;
                while (look < line.size() && line[look] == ' ') ++look;
                if (look >= line.size() || line[look] != '&') return;
                at = look + 1;
            }
        };
        group(from);
        while (!from.empty() && at < line.size()) {
            auto label = arrow(line, at);
            if (!label) return;
            std::vector<std::string> to;
            group(to);
            if (to.empty()) return;
            for (const auto& a : from)
                for (const auto& b : to) add_edge(diagram, a, b, *label);
            from = std::move(to);
        }
    }
};

// Writes quotes and line breaks as the entities mermaid_unescaped reads, since they would
// otherwise end the quoted words or the statement; carriage returns are left out.
std::string mermaid_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"') out += "#quot;";
        else if (c == '\n') out += "<br/>";
        else if (c != '\r') out += c;
    }
    return out;
}

// ---- Sizes and layout ----

constexpr double kCharWidth = 7.4, kLineHeight = 17, kMaxLineChars = 24, kMaxShapeWidth = 280;

// A shape's words cut into lines at spaces, none longer than kMaxLineChars
// when a space allows; at most 8 lines.
std::vector<std::string> wrapped(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view paragraph : lines_of(text)) {
        std::string line;
        size_t at = 0;
        while (at <= paragraph.size()) {
            size_t space = paragraph.find(' ', at);
            if (space == std::string_view::npos) space = paragraph.size();
            const std::string_view word = paragraph.substr(at, space - at);
            // Counts characters, not bytes, plus one for the space. A single word longer than
            // kMaxLineChars stays whole on a line of its own.
            if (!line.empty() && count_chars(line) + 1 + count_chars(word) > kMaxLineChars) {
                out.push_back(std::move(line));
                line.clear();
            }
            if (!line.empty()) line += ' ';
            line += word;
            at = space + 1;
        }
        out.push_back(std::move(line));
        if (out.size() >= 8) break;
    }
    if (out.empty()) out.emplace_back();
    // One long paragraph can give more than 8 lines before the check above is reached, so the list
    // is cut here.
    out.resize(std::min<size_t>(out.size(), 8));
    return out;
}

// Starts from the words: "Start" has 5 characters, 5 * 7.4 + 32 = 69, raised to the least width of
// 80, and one line gives 17 + 22 = 39, raised to 40. Each shape then adds the room its outline
// takes away from the words, so a diamond makes this 116 by 64. The amounts must agree with what
// shape_svg and text_top draw. x and y stay 0 until laid_out fills them.
ShapeBox size_of(const DiagramNode& n) {
    const auto lines = wrapped(n.text);
    size_t longest = 0;
    for (const auto& l : lines) longest = std::max(longest, count_chars(l));
    double w = std::min(kMaxShapeWidth, std::max(80.0, static_cast<double>(longest) * kCharWidth + 32));
    double h = std::max(40.0, static_cast<double>(lines.size()) * kLineHeight + 22);
    const std::string& s = n.shape;
    if (s == "ellipse") w *= 1.25, h *= 1.3;
    else if (s == "diamond") w *= 1.45, h *= 1.6;
    else if (s == "hexagon" || s == "parallelogram") w += 28;
    else if (s == "cylinder") h += 14;
    else if (s == "document") h += 10;
    else if (s == "cloud") w *= 1.3, h *= 1.45;
    else if (s == "person") h += 30;
    else if (s == "container") w += 20, h += 26;
    else if (s == "table") h += 22;
    else if (s == "chart") w = std::max(w, 120.0), h += 44;
    else if (s == "note") w = std::max(w, 110.0), h = std::max(h, 72.0);
    else if (s == "text") w = std::max(40.0, static_cast<double>(longest) * kCharWidth + 10), h = static_cast<double>(lines.size()) * kLineHeight + 8;
    return {0, 0, std::round(w), std::round(h)};
}

// Handed to Graphviz as its error printer, so that its messages go nowhere.
int silent_errors(char*) { return 0; }

// Graphviz keeps global state: one layout at a time in this process.
std::mutex& graphviz_lock() {
    static std::mutex lock;
    return lock;
}

GVC_t* graphviz() {
    // Made once, at the first layout, and kept for the life of the process; dot_centres asks for
    // it with graphviz_lock held.
    static GVC_t* context = [] {
        agseterrf(silent_errors);
        agseterr(AGMAX);
        return gvContext();
    }();
    return context;
}

void set(void* object, const char* name, const std::string& value) {
    // Graphviz takes plain char pointers, so the texts are copied into strings it can point at.
    // agsafeset declares the attribute, with an empty default, when the graph does not have it
    // yet.
    std::string n(name), v(value), empty;
    agsafeset(object, n.data(), v.data(), empty.data());
}

// The lines dot lays a diagram out by: a spanning forest (every shape under
// the first line that reaches it from a start), then at most this many more.
// dot's time grows fast with lines across a tree (200 shapes with 400
// random lines take it many seconds), and a map is a tree in the first
// place; the other lines are drawn all the same.
constexpr size_t kMaxCrossLinesLaidOut = 100;

// Walks breadth first, from the shapes no line points at and then from whatever is left, and keeps
// the line that first reached each shape. With the lines a to b, b to c and a to c, the two that
// leave a form the tree, and b to c follows as a cross line.
std::vector<const DiagramEdge*> steering_edges(const Diagram& d) {
    std::map<std::string, std::vector<const DiagramEdge*>> out_of;
    std::set<std::string> pointed;
    for (const auto& e : d.edges) {
        if (e.from == e.to) continue;
        out_of[e.from].push_back(&e);
        pointed.insert(e.to);
    }
    std::vector<const DiagramEdge*> tree;
    std::set<const DiagramEdge*> in_tree;
    std::set<std::string> reached;
    const auto walk = [&](const std::string& start) {
        if (!reached.insert(start).second) return;
        std::deque<std::string> queue{start};
        while (!queue.empty()) {
            const std::string at = queue.front();
            queue.pop_front();
            for (const DiagramEdge* e : out_of[at])
                if (reached.insert(e->to).second) {
                    tree.push_back(e);
                    in_tree.insert(e);
                    queue.push_back(e->to);
                }
        }
    };
    for (const auto& n : d.nodes)
        if (!pointed.contains(n.id)) walk(n.id);
    for (const auto& n : d.nodes) walk(n.id);  // what only a loop reaches
    // Counts only lines outside the tree, since the tests before it in the condition skip the
    // others without raising it.
    size_t more = 0;
    for (const auto& e : d.edges)
        if (e.from != e.to && !in_tree.contains(&e) && more++ < kMaxCrossLinesLaidOut) tree.push_back(&e);
    return tree;
}

// Centres of `members` (indexes into sizes), laid out by dot in `direction`
// ("LR" or "TB") along `edges`; y grows downwards. Nothing when dot fails.
std::optional<std::map<size_t, std::pair<double, double>>> dot_centres(const Diagram& d, const std::vector<ShapeBox>& sizes,
                                                                      const std::vector<size_t>& members,
                                                                      const std::vector<const DiagramEdge*>& edges,
                                                                      const char* direction) {
    // Held from building the graph until it is closed, not just for the layout itself.
    std::lock_guard guard(graphviz_lock());
    GVC_t* gvc = graphviz();
    if (!gvc) return std::nullopt;
    std::string name = "d";
    Agraph_t* g = agopen(name.data(), graphviz_directed(), nullptr);
    set(g, "rankdir", direction);
    set(g, "nodesep", "0.25");
    set(g, "ranksep", "0.55");
    set(g, "splines", "false");
    set(g, "ordering", "out");
    // Bounds on dot's network simplex and crossing passes, so that a big
    // diagram is laid out in a bounded time.
    const bool big = members.size() > 100;
    set(g, "nslimit", big ? "1" : "5");
    set(g, "nslimit1", big ? "1" : "5");
    set(g, "mclimit", big ? "0.2" : "1");
    // Tells which ids take part. A line with an end outside members is skipped, which happens in
    // the balanced layout, where each side is laid out alone.
    std::map<std::string, size_t> index;
    std::vector<std::pair<size_t, Agnode_t*>> made;
    for (size_t i : members) {
        std::string id = d.nodes[i].id;
        Agnode_t* n = agnode(g, id.data(), 1);
        set(n, "shape", "box");
        set(n, "label", "");
        set(n, "fixedsize", "true");
        char number[32];
        // Graphviz takes sizes in inches and gives coordinates in points, 72 to the inch, so a box
        // 144 wide is passed as 2.000 and its centre comes back in the drawing's own units.
        std::snprintf(number, sizeof number, "%.3f", sizes[i].w / 72.0);
        set(n, "width", number);
        std::snprintf(number, sizeof number, "%.3f", sizes[i].h / 72.0);
        set(n, "height", number);
        index[d.nodes[i].id] = i;
        made.emplace_back(i, n);
    }
    for (const DiagramEdge* e : edges) {
        if (!index.contains(e->from) || !index.contains(e->to)) continue;
        std::string a = e->from, b = e->to;
        // The 0 only looks a shape up, as both were made above; the 1 lets the line be created.
        agedge(g, agnode(g, a.data(), 0), agnode(g, b.data(), 0), nullptr, 1);
    }
    std::optional<std::map<size_t, std::pair<double, double>>> out;
    if (gvLayout(gvc, g, "dot") == 0) {
        out.emplace();
        // Graphviz counts y upwards, so heights are taken from the top edge of the whole layout:
        // with the top at 200, a centre at 180 becomes 20.
        const double top = GD_bb(g).UR.y;
        for (const auto& [i, n] : made) (*out)[i] = {ND_coord(n).x, top - ND_coord(n).y};
        // The layout hangs on the graph, so it is freed before the graph is closed.
        gvFreeLayout(gvc, g);
    }
    agclose(g);
    return out;
}

// The laid-out boxes before the person's moves, remembered for the last few
// diagrams: a move, a colour or a text that keeps the sizes reuses them.
struct LayoutMemo {
    std::mutex lock;
    // Key and boxes, the newest in front; laid_out drops the last one when there are more than 8.
    std::deque<std::pair<std::string, std::vector<ShapeBox>>> kept;
};
LayoutMemo& layout_memo() {
    static LayoutMemo memo;
    return memo;
}

// Holds what decides the result: the layout, each shape's id and size in order, and the ends of
// each line. Words, colours, labels and the person's moves are left out, so changing them finds
// the old entry as long as the sizes stay the same.
std::string layout_key(const Diagram& d, const std::vector<ShapeBox>& sizes) {
    std::string key = d.layout;
    for (size_t i = 0; i < d.nodes.size(); ++i)
        key += "|" + d.nodes[i].id + ":" + std::to_string(static_cast<int>(sizes[i].w)) + "x" + std::to_string(static_cast<int>(sizes[i].h));
    for (const auto& e : d.edges) key += "|" + e.from + ">" + e.to;
    return key;
}

// Gives the boxes in the order of d.nodes, without the person's moves. When dot fails they come
// back with their sizes but all at 0, 0, and since the memo is written only at the end, the next
// call tries again.
std::vector<ShapeBox> laid_out(const Diagram& d) {
    std::vector<ShapeBox> boxes;
    for (const auto& n : d.nodes) boxes.push_back(size_of(n));
    if (d.nodes.empty()) return boxes;
    const std::string key = layout_key(d, boxes);
    {
        // This block gives the memo's lock back before dot runs, so a slow layout does not keep
        // other threads from reading the memo.
        LayoutMemo& memo = layout_memo();
        std::lock_guard guard(memo.lock);
        for (const auto& [k, kept] : memo.kept)
            if (k == key) return kept;
    }
    std::map<size_t, std::pair<double, double>> centres;
    const std::vector<const DiagramEdge*> steering = steering_edges(d);
    if (d.layout == "balanced") {
        // The first shape nothing points at is the middle; its ideas go to
        // the right and the left in turn, each with everything under it.
        std::map<std::string, size_t> index;
        for (size_t i = 0; i < d.nodes.size(); ++i) index[d.nodes[i].id] = i;
        std::set<std::string> pointed;
        for (const auto& e : d.edges) pointed.insert(e.to);
        // Stays the first shape when every shape is pointed at, as in a loop.
        size_t root = 0;
        for (size_t i = 0; i < d.nodes.size(); ++i)
            if (!pointed.contains(d.nodes[i].id)) {
                root = i;
                break;
            }
        std::vector<int> side(d.nodes.size(), 0);  // 0 unset, 1 right, -1 left
        side[root] = 1;
        std::deque<size_t> queue;
        int turn = 0;
        for (const auto& e : d.edges)
            if (e.from == d.nodes[root].id && index.contains(e.to) && side[index[e.to]] == 0) {
                // The first idea goes right, the second left, the third right again; a shape that
                // already has a side is passed over and takes no turn.
                side[index[e.to]] = turn++ % 2 == 0 ? 1 : -1;
                queue.push_back(index[e.to]);
            }
        while (!queue.empty()) {
            const size_t at = queue.front();
            queue.pop_front();
            for (const auto& e : d.edges)
                if (e.from == d.nodes[at].id && index.contains(e.to) && side[index[e.to]] == 0) {
                    // Everything below an idea takes the side of the shape that first reached it.
                    side[index[e.to]] = side[at];
                    queue.push_back(index[e.to]);
                }
        }
        // The middle is in both parts, so that they can be joined at it. Shapes the walk did not
        // reach still have 0 and go to the right.
        std::vector<size_t> right, left{root};
        for (size_t i = 0; i < d.nodes.size(); ++i) {
            if (side[i] >= 0) right.push_back(i);
            else left.push_back(i);
        }
        auto r = dot_centres(d, boxes, right, steering, "LR");
        if (!r) return boxes;
        centres = *r;
        if (left.size() > 1) {
            // The left part is laid out towards the right as well, and mirrored below.
            auto l = dot_centres(d, boxes, left, steering, "LR");
            if (!l) return boxes;
            const auto [rx, ry] = centres[root];
            const auto [lx, ly] = (*l)[root];
            // Mirrors the left part about its own middle and moves it onto the middle of the right
            // part: with lx 40, rx 50 and a shape at 200, the shape lands at 50 - 160 = -110. y is
            // only shifted, so the order from top to bottom stays.
            for (const auto& [i, c] : *l)
                if (i != root) centres[i] = {rx - (c.first - lx), ry + (c.second - ly)};
        }
    } else {
        std::vector<size_t> all(d.nodes.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        auto c = dot_centres(d, boxes, all, steering, d.layout == "down" ? "TB" : "LR");
        if (!c) return boxes;
        centres = *c;
    }
    for (auto& [i, c] : centres) {
        // dot gives centres, while a ShapeBox holds its top left corner.
        boxes[i].x = std::round(c.first - boxes[i].w / 2);
        boxes[i].y = std::round(c.second - boxes[i].h / 2);
    }
    LayoutMemo& memo = layout_memo();
    std::lock_guard guard(memo.lock);
    memo.kept.emplace_front(key, boxes);
    if (memo.kept.size() > 8) memo.kept.pop_back();
    return boxes;
}

// ---- Drawing ----

std::string stroke_of(const std::string& color, const Palette& p) {
    if (color == "accent") return p.accent;
    if (color == "green") return p.dark ? "#56d364" : "#2da44e";
    if (color == "amber") return p.dark ? "#e3b341" : "#bf8700";
    if (color == "rose") return p.dark ? "#f47067" : "#cf222e";
    if (color == "slate") return p.dark ? "#8b949e" : "#57606a";
    return p.secondary;
}

// Writes one decimal and drops it when it is zero, so 12.0 becomes 12; a small negative number
// that rounds to -0 is written as 0.
std::string num(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    std::string out = buffer;
    if (out.ends_with(".0")) out.resize(out.size() - 2);
    return out == "-0" ? "0" : out;
}

std::string shape_svg(const DiagramNode& n, const ShapeBox& b, const Palette& p) {
    const std::string stroke = stroke_of(n.color, p);
    // A plain shape is filled with the canvas colour, a coloured one with its own outline colour
    // at 14 percent.
    const std::string fill = n.color == "plain" ? p.canvas : stroke;
    const std::string paint = " fill=\"" + fill + "\"" + (n.color == "plain" ? "" : " fill-opacity=\"0.14\"") + " stroke=\"" +
                              stroke + "\" stroke-width=\"1.5\"";
    const double x = b.x, y = b.y, w = b.w, h = b.h, r = x + w, btm = y + h, cx = x + w / 2, cy = y + h / 2;
    const std::string& s = n.shape;
    auto poly = [&](std::initializer_list<std::pair<double, double>> points) {
        std::string out = "<polygon points=\"";
        for (const auto& [px, py] : points) out += num(px) + "," + num(py) + " ";
        // Takes off the blank behind the last point.
        out.pop_back();
        return out + "\"" + paint + "/>";
    };
    // Shapes whose body is filled with the canvas first, so a tinted fill
    // stays a tint over lines that pass under it.
    std::string under;
    auto rect = [&](double rx) {
        return "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" + num(h) + "\" rx=\"" + num(rx) +
               "\"" + paint + "/>";
    };
    // A text shape has no outline; draw_diagram still writes its words.
    if (s == "text") return "";
    if (s == "box") return rect(3);
    if (s == "ellipse")
        return "<ellipse cx=\"" + num(cx) + "\" cy=\"" + num(cy) + "\" rx=\"" + num(w / 2) + "\" ry=\"" + num(h / 2) + "\"" + paint + "/>";
    if (s == "diamond") return poly({{cx, y}, {r, cy}, {cx, btm}, {x, cy}});
    if (s == "parallelogram") return poly({{x + 16, y}, {r, y}, {r - 16, btm}, {x, btm}});
    if (s == "hexagon") return poly({{x + 16, y}, {r - 16, y}, {r, cy}, {r - 16, btm}, {x + 16, btm}, {x, cy}});
    if (s == "cylinder") {
        // Each cap is 7 high, and the two together are the 14 that size_of adds. The second path
        // draws the front rim of the lid, which the closed outline leaves out.
        const double e = 7;
        return "<path d=\"M" + num(x) + "," + num(y + e) + " A" + num(w / 2) + "," + num(e) + " 0 0,1 " + num(r) + "," + num(y + e) +
               " V" + num(btm - e) + " A" + num(w / 2) + "," + num(e) + " 0 0,1 " + num(x) + "," + num(btm - e) + " Z\"" + paint +
               "/><path d=\"M" + num(x) + "," + num(y + e) + " A" + num(w / 2) + "," + num(e) + " 0 0,0 " + num(r) + "," +
               num(y + e) + "\" fill=\"none\" stroke=\"" + stroke + "\" stroke-width=\"1.5\"/>";
    }
    if (s == "document")
        return "<path d=\"M" + num(x) + "," + num(y) + " H" + num(r) + " V" + num(btm - 8) + " Q" + num(x + w * 0.75) + "," +
               num(btm - 18) + " " + num(cx) + "," + num(btm - 8) + " T" + num(x) + "," + num(btm - 8) + " Z\"" + paint + "/>";
    if (s == "note") {
        // The paper keeps this fill whatever the shape's colour is; only the outline and the
        // folded corner follow n.color.
        const std::string sticky = p.dark ? "#5c4a12" : "#fff4c2";
        return "<path d=\"M" + num(x) + "," + num(y) + " H" + num(r - 14) + " L" + num(r) + "," + num(y + 14) + " V" + num(btm) +
               " H" + num(x) + " Z\" fill=\"" + sticky + "\" stroke=\"" + stroke + "\" stroke-width=\"1.2\"/><path d=\"M" +
               num(r - 14) + "," + num(y) + " V" + num(y + 14) + " H" + num(r) + "\" fill=\"none\" stroke=\"" + stroke +
               "\" stroke-width=\"1.2\"/>";
    }
    if (s == "cloud") {
        // Four arcs join points given as parts of the box, so the cloud grows with it, and the Z
        // closes it with a flat base.
        const double a = w / 4, c = h / 4;
        return "<path d=\"M" + num(x + a) + "," + num(btm - c * 0.6) + " A" + num(a) + "," + num(c * 1.1) + " 0 0,1 " + num(x + a * 0.9) +
               "," + num(y + c * 1.6) + " A" + num(a * 1.1) + "," + num(c * 1.4) + " 0 0,1 " + num(cx) + "," + num(y + c * 0.7) + " A" +
               num(a * 1.1) + "," + num(c * 1.3) + " 0 0,1 " + num(r - a * 0.8) + "," + num(y + c * 1.5) + " A" + num(a) + "," +
               num(c * 1.2) + " 0 0,1 " + num(r - a * 0.9) + "," + num(btm - c * 0.6) + " Z\"" + paint + "/>";
    }
    // The head and shoulders take the top 34, and text_top starts the room for the words at 38.
    if (s == "person")
        return rect(10) + "<circle cx=\"" + num(cx) + "\" cy=\"" + num(y + 14) + "\" r=\"7\" fill=\"none\" stroke=\"" + stroke +
               "\" stroke-width=\"1.5\"/><path d=\"M" + num(cx - 11) + "," + num(y + 34) + " Q" + num(cx) + "," + num(y + 16) + " " +
               num(cx + 11) + "," + num(y + 34) + "\" fill=\"none\" stroke=\"" + stroke + "\" stroke-width=\"1.5\"/>";
    // The strip for the title is 24 high, within the 26 that size_of adds.
    if (s == "container")
        return "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" + num(h) + "\" rx=\"8\"" + paint +
               " stroke-dasharray=\"6 4\"/><line x1=\"" + num(x) + "\" y1=\"" + num(y + 24) + "\" x2=\"" + num(r) + "\" y2=\"" +
               num(y + 24) + "\" stroke=\"" + stroke + "\" stroke-dasharray=\"6 4\"/>";
    // The line at 22 closes the header that size_of made room for, and text_top starts the words
    // at the top of it.
    if (s == "table")
        return rect(4) + "<line x1=\"" + num(x) + "\" y1=\"" + num(y + 22) + "\" x2=\"" + num(r) + "\" y2=\"" + num(y + 22) +
               "\" stroke=\"" + stroke + "\" stroke-width=\"1.5\"/><line x1=\"" + num(cx) + "\" y1=\"" + num(y + 22) + "\" x2=\"" +
               num(cx) + "\" y2=\"" + num(btm) + "\" stroke=\"" + p.hairline + "\"/>";
    if (s == "chart") {
        std::string bars = rect(8);
        const double base = btm - 8, left = cx - 30;
        // Fixed bars, not data: the tallest, 36, and the 8 left free below it make the 44 that
        // size_of adds.
        const double heights[] = {16, 30, 22, 36};
        for (int i = 0; i < 4; ++i)
            bars += "<rect x=\"" + num(left + i * 16) + "\" y=\"" + num(base - heights[i]) + "\" width=\"10\" height=\"" +
                    num(heights[i]) + "\" rx=\"2\" fill=\"" + stroke + "\" fill-opacity=\"0.7\"/>";
        return bars;
    }
    return rect(12);  // rounded
}

// Where the words sit inside a shape: the text's middle, its first line's y.
double text_top(const DiagramNode& n, const ShapeBox& b, size_t lines) {
    const double block = static_cast<double>(lines) * kLineHeight;
    double top = b.y + (b.h - block) / 2;
    if (n.shape == "person") top = b.y + 38 + (b.h - 38 - block) / 2;
    else if (n.shape == "container" || n.shape == "table") top = b.y + 3;
    else if (n.shape == "chart") top = b.y + 6;
    else if (n.shape == "document") top -= 4;
    return top + kLineHeight - 4;
}

struct Side {
    double x, y;
};

// Across when the gap between the shapes is wider than it is tall.
bool lies_across(const ShapeBox& a, const ShapeBox& b) {
    const double ax = a.x + a.w / 2, ay = a.y + a.h / 2, bx = b.x + b.w / 2, by = b.y + b.h / 2;
    // Compares the gaps between the sides. Two boxes of 80 by 40 whose centres lie 200 apart
    // across and 60 apart down have gaps of 120 and 20, so the line runs across. Boxes that
    // overlap give negative gaps, which compare the same way.
    return std::abs(bx - ax) - (a.w + b.w) / 2 >= std::abs(by - ay) - (a.h + b.h) / 2;
}

// How far a loop drawn apart bulges past the shapes' sides.
constexpr double kLoopReach = 36;

// Reckons 6.4 for a character and 5 of free space on each side, with the label cut at 40
// characters just as label_svg cuts the words it draws.
double label_width(const std::string& label) { return static_cast<double>(count_chars(clipped(label, 40))) * 6.4 + 10; }

// An edge that goes back along another (the "No" of a decision back to its
// step): drawn as a loop out of the shapes' right sides (below them when they
// sit side by side), so that it never hides under the forward arrow.
// `reach` is the farthest point its curve and label come to.
double loop_reach(const DiagramEdge& e, const ShapeBox& a, const ShapeBox& b) {
    const bool across = lies_across(a, b);
    const double side = across ? std::max(a.y + a.h, b.y + b.h) : std::max(a.x + a.w, b.x + b.w);
    // The label is centred on the farthest point of the curve, so half of it sticks out: 9 of its
    // height of 18, or half its width.
    const double label = e.label.empty() ? 0 : (across ? 9 : label_width(e.label) / 2);
    return side + kLoopReach + label;
}

std::string label_svg(const std::string& label, double mx, double my, const Palette& p) {
    const std::string words = clipped(label, 40);
    const double lw = label_width(label);
    return "<rect x=\"" + num(mx - lw / 2) + "\" y=\"" + num(my - 9) + "\" width=\"" + num(lw) + "\" height=\"18\" rx=\"4\" fill=\"" +
           p.canvas + "\"/><text x=\"" + num(mx) + "\" y=\"" + num(my + 4) + "\" text-anchor=\"middle\" font-size=\"11\" fill=\"" +
           p.secondary + "\">" + markup_escaped(words) + "</text>";
}

std::string loop_svg(const DiagramEdge& e, const ShapeBox& a, const ShapeBox& b, const Palette& p) {
    const bool across = lies_across(a, b);
    std::string d;
    double mx = 0, my = 0;
    // A cubic whose two handles sit at `pull` reaches three quarters of the way to them.
    if (across) {
        const double sx = a.x + a.w / 2, sy = a.y + a.h, tx = b.x + b.w / 2, ty = b.y + b.h;
        // With both handles 48 past the lower side the curve itself comes 36 past it, since 48 * 3
        // / 4 = 36; that is the distance loop_reach counts on.
        const double apex = std::max(sy, ty) + kLoopReach, pull = std::max(sy, ty) + kLoopReach * 4 / 3;
        d = "M" + num(sx) + "," + num(sy) + " C" + num(sx) + "," + num(pull) + " " + num(tx) + "," + num(pull) + " " + num(tx) + "," + num(ty);
        mx = (sx + tx) / 2;
        my = apex;
    } else {
        const double sx = a.x + a.w, sy = a.y + a.h / 2, tx = b.x + b.w, ty = b.y + b.h / 2;
        const double apex = std::max(sx, tx) + kLoopReach, pull = std::max(sx, tx) + kLoopReach * 4 / 3;
        d = "M" + num(sx) + "," + num(sy) + " C" + num(pull) + "," + num(sy) + " " + num(pull) + "," + num(ty) + " " + num(tx) + "," + num(ty);
        mx = apex;
        my = (sy + ty) / 2;
    }
    std::string out = "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + p.secondary + "\" stroke-width=\"1.6\" marker-end=\"url(#arrow)\"/>";
    if (!e.label.empty()) out += label_svg(e.label, mx, my, p);
    return out;
}

// Starts and ends at the middle of the two sides that face each other, found from which centre
// lies further right or further down. Elbows turn halfway. Curves leave and arrive at a right
// angle to the side, because each handle keeps the y of its end, or the x when the line runs up or
// down.
std::string edge_svg(const DiagramEdge& e, const ShapeBox& a, const ShapeBox& b, const std::string& lines, const Palette& p) {
    const double ax = a.x + a.w / 2, ay = a.y + a.h / 2, bx = b.x + b.w / 2, by = b.y + b.h / 2;
    const bool across = lies_across(a, b);
    Side s{ax, ay}, t{bx, by};
    if (across) {
        const double dir = bx >= ax ? 1 : -1;
        s.x = ax + dir * a.w / 2;
        t.x = bx - dir * b.w / 2;
    } else {
        const double dir = by >= ay ? 1 : -1;
        s.y = ay + dir * a.h / 2;
        t.y = by - dir * b.h / 2;
    }
    std::string d = "M" + num(s.x) + "," + num(s.y);
    if (lines == "straight") {
        d += " L" + num(t.x) + "," + num(t.y);
    } else if (lines == "elbow") {
        if (across) d += " H" + num((s.x + t.x) / 2) + " V" + num(t.y) + " H" + num(t.x);
        else d += " V" + num((s.y + t.y) / 2) + " H" + num(t.x) + " V" + num(t.y);
    } else if (across) {
        const double k = (t.x - s.x) / 2;
        d += " C" + num(s.x + k) + "," + num(s.y) + " " + num(t.x - k) + "," + num(t.y) + " " + num(t.x) + "," + num(t.y);
    } else {
        const double k = (t.y - s.y) / 2;
        d += " C" + num(s.x) + "," + num(s.y + k) + " " + num(t.x) + "," + num(t.y - k) + " " + num(t.x) + "," + num(t.y);
    }
    std::string out = "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + p.secondary + "\" stroke-width=\"1.6\" marker-end=\"url(#arrow)\"/>";
    // The point halfway between the ends lies on the straight, the elbow and the curved line
    // alike, so the label sits on the line in each case.
    if (!e.label.empty()) out += label_svg(e.label, (s.x + t.x) / 2, (s.y + t.y) / 2, p);
    return out;
}

// Blank margin on all four sides of the drawing, also past a loop and its label.
constexpr double kPad = 24;

}  // namespace

// ---- The stored form ----

Json diagram_json(const Diagram& d) {
    Json nodes = Json::array(), edges = Json::array();
    for (const auto& n : d.nodes) {
        Json node{{"id", n.id}, {"text", n.text}, {"shape", n.shape}, {"color", n.color}};
        if (n.dx != 0 || n.dy != 0) node["dx"] = n.dx, node["dy"] = n.dy;
        nodes.push_back(std::move(node));
    }
    for (const auto& e : d.edges) {
        Json edge{{"id", e.id}, {"from", e.from}, {"to", e.to}};
        if (!e.label.empty()) edge["label"] = e.label;
        edges.push_back(std::move(edge));
    }
    return Json{{"layout", d.layout}, {"lines", d.lines}, {"next", d.next}, {"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

// Strict about structure and lenient about looks: a shape without a text id, a double id, too many
// shapes or a line without text ends refuses the whole diagram, while an unknown layout, line
// style, shape or colour keeps the default.
std::optional<Diagram> diagram_from_json(const Json& v) {
    if (!v.is_object() || !v.contains("nodes") || !v.at("nodes").is_array()) return std::nullopt;
    Diagram d;
    if (v.contains("layout") && v.at("layout").is_string() && one_of(kLayouts, v.at("layout"))) d.layout = v.at("layout");
    if (v.contains("lines") && v.at("lines").is_string() && one_of(kLines, v.at("lines"))) d.lines = v.at("lines");
    d.next = v.contains("next") && v.at("next").is_number_integer() ? v.at("next").get<int64_t>() : 1;
    std::set<std::string> ids;
    for (const Json& n : v.at("nodes")) {
        if (!n.is_object() || !n.contains("id") || !n.at("id").is_string() || d.nodes.size() >= kMaxDiagramShapes) return std::nullopt;
        DiagramNode node;
        node.id = n.at("id");
        // Ids must be unique, since lines and edits find shapes by them and would reach only the
        // first.
        if (!ids.insert(node.id).second) return std::nullopt;
        node.text = n.contains("text") && n.at("text").is_string() ? clipped(n.at("text").get<std::string>(), kMaxShapeTextChars) : "";
        if (n.contains("shape") && n.at("shape").is_string() && one_of(kShapes, n.at("shape"))) node.shape = n.at("shape");
        if (n.contains("color") && n.at("color").is_string() && one_of(kColors, n.at("color"))) node.color = n.at("color");
        if (n.contains("dx") && n.at("dx").is_number_integer()) node.dx = n.at("dx");
        if (n.contains("dy") && n.at("dy").is_number_integer()) node.dy = n.at("dy");
        d.nodes.push_back(std::move(node));
    }
    if (v.contains("edges") && v.at("edges").is_array()) {
        for (const Json& e : v.at("edges")) {
            if (!e.is_object() || !e.contains("from") || !e.contains("to") || !e.at("from").is_string() || !e.at("to").is_string())
                return std::nullopt;
            // A line to a shape that is not there is dropped alone, and so are lines past the
            // limit, unlike shapes past theirs, which refuse the whole.
            if (!ids.contains(e.at("from")) || !ids.contains(e.at("to")) || d.edges.size() >= kMaxDiagramLines) continue;
            DiagramEdge edge;
            edge.id = e.contains("id") && e.at("id").is_string() ? e.at("id").get<std::string>() : "e" + std::to_string(d.next++);
            edge.from = e.at("from");
            edge.to = e.at("to");
            edge.label = e.contains("label") && e.at("label").is_string() ? clipped(e.at("label").get<std::string>(), kMaxLineLabelChars) : "";
            d.edges.push_back(std::move(edge));
        }
    }
    return d;
}

// ---- Mermaid and outlines ----

std::optional<Diagram> diagram_from_mermaid(std::string_view text) {
    // Larger text is refused outright; mermaid_picture cuts its text first to stay within this.
    if (text.size() > kMaxDiagramSourceBytes) return std::nullopt;
    MermaidReader reader;
    bool header = false;
    for (std::string_view raw : lines_of(text)) {
        // One line may hold several statements, split by semicolons outside
        // brackets and quotes (an entity such as #quot; holds one too).
        for (size_t start = 0; start <= raw.size();) {
            size_t end = start;
            // depth is -1 inside quotes, 0 in plain text and otherwise the number of open
            // brackets. In "a[x; y]; b" the first semicolon is met at depth 1 and stays, and the
            // second, at 0, splits. A quote inside brackets does not change depth.
            for (int depth = 0; end < raw.size(); ++end) {
                const char c = raw[end];
                if (c == '"') depth = depth < 0 ? 0 : (depth == 0 ? -1 : depth);
                else if (depth >= 0 && (c == '[' || c == '(' || c == '{')) ++depth;
                else if (depth > 0 && (c == ']' || c == ')' || c == '}')) --depth;
                else if (depth == 0 && c == ';') break;
            }
            std::string_view line = trim_white_space(raw.substr(start, end - start));
            // Steps over the semicolon, or past the end of the line, which stops the loop.
            start = end + 1;
            if (line.empty() || line.starts_with("%%")) continue;
            if (!header) {
                // The first statement that is no comment must open with flowchart or graph; other
                // kinds of Mermaid drawing give nothing.
                if (!line.starts_with("flowchart") && !line.starts_with("graph")) return std::nullopt;
                header = true;
                const std::string_view rest = trim_white_space(line.substr(line.find_first_of(" \t") == std::string_view::npos ? line.size() : line.find_first_of(" \t")));
                // Only two directions are kept: BT becomes down, and RL, like a header without a
                // direction, becomes right.
                reader.diagram.layout = rest.starts_with("TD") || rest.starts_with("TB") || rest.starts_with("BT") ? "down" : "right";
                continue;
            }
            // Only the statement itself is skipped: shapes written inside a subgraph are still
            // read, without their frame, and styles are lost.
            if (line.starts_with("subgraph") || line == "end" || line.starts_with("classDef") || line.starts_with("class ") ||
                line.starts_with("style ") || line.starts_with("linkStyle") || line.starts_with("click ") || line.starts_with("direction"))
                continue;
            reader.statement(line);
        }
    }
    if (!header || reader.diagram.nodes.empty()) return std::nullopt;
    return reader.diagram;
}

// Colours and moves are not written, and a balanced layout comes out as LR. Shapes without
// brackets of their own, such as cloud or person, are written as rounded, so reading the text back
// does not restore them.
std::string diagram_mermaid(const Diagram& d) {
    std::string out = d.layout == "down" ? "flowchart TD\n" : "flowchart LR\n";
    for (const auto& n : d.nodes) {
        std::string open = "(", close = ")";
        for (const Bracket& b : kBrackets)
            if (b.shape == n.shape) {
                open = b.open;
                close = b.close;
                break;
            }
        // The first brackets the list holds for rounded and box are ([ and [[, so the plain ones
        // are set here.
        if (n.shape == "rounded") open = "(", close = ")";
        if (n.shape == "box") open = "[", close = "]";
        out += "    " + n.id + open + "\"" + mermaid_escaped(n.text) + "\"" + close + "\n";
    }
    for (const auto& e : d.edges) {
        out += "    " + e.from + " -->";
        if (!e.label.empty()) out += "|\"" + mermaid_escaped(e.label) + "\"|";
        out += " " + e.to + "\n";
    }
    return out;
}

// parents holds the open branch from the top down, with growing indents. Each line closes the
// entries as deep as itself or deeper, and the last one left is its parent: after indents 0, 2 and
// 4, a line at 2 drops 4 and 2 and hangs under 0. A second line at 0 starts a tree of its own.
std::optional<Diagram> diagram_from_outline(std::string_view text) {
    if (text.size() > kMaxDiagramSourceBytes) return std::nullopt;
    Diagram d;
    std::vector<std::pair<size_t, std::string>> parents;  // indent, id
    for (std::string_view line : lines_of(text)) {
        size_t indent = 0, at = 0;
        for (; at < line.size() && (line[at] == ' ' || line[at] == '\t'); ++at) indent += line[at] == '\t' ? 4 : 1;
        std::string_view words = trim_white_space(line.substr(at));
        // A list mark goes only when a blank follows it, so "-5" and "1.5" keep their text, while
        // "- a", "2. a" and "2) a" all become a.
        if (words.size() >= 2 && (words[0] == '-' || words[0] == '*' || words[0] == '+') && words[1] == ' ') words = trim_white_space(words.substr(2));
        else if (size_t dot = words.find_first_not_of("0123456789"); dot > 0 && dot != std::string_view::npos && dot + 1 < words.size() &&
                 (words[dot] == '.' || words[dot] == ')') && words[dot + 1] == ' ')
            words = trim_white_space(words.substr(dot + 2));
        if (words.empty()) continue;
        // The rest of an outline that is too long is left off, not refused.
        if (d.nodes.size() >= kMaxDiagramShapes) break;
        while (!parents.empty() && parents.back().first >= indent) parents.pop_back();
        const std::string id = add_node(d, std::string(words)).id;
        if (!parents.empty()) add_edge(d, parents.back().second, id);
        parents.emplace_back(indent, id);
    }
    if (d.nodes.empty()) return std::nullopt;
    return d;
}

// ---- Starters ----

namespace {
// At most one of outline and mermaid is set; with neither, the starter is an empty diagram.
struct Starter {
    const char* id;
    const char* title;
    const char* summary;
    const char* outline;  // or
    const char* mermaid;
};
const Starter kStarters[] = {
    {"mindmap", "Mind map", "One idea in the middle, branches around it",
     "Main idea\n  First branch\n    A detail\n  Second branch\n  Third branch\n  Fourth branch", nullptr},
    {"flowchart", "Flowchart", "Steps and a decision, top to bottom", nullptr,
     "flowchart TD\n  start([Start]) --> step[Do the work]\n  step --> check{Done?}\n  check -->|Yes| finish([Finish])\n"
     "  check -->|No| step"},
    {"orgchart", "Org chart", "People in a team, one level under another", nullptr,
     "flowchart TD\n  lead[Team lead] --> a[Designer]\n  lead --> b[Developer]\n  lead --> c[Writer]"},
    {"process", "Process", "A few steps from left to right", nullptr,
     "flowchart LR\n  a(Plan) --> b(Build) --> c(Check) --> d(Ship)"},
    {"system", "System", "People, services and a database", nullptr,
     "flowchart LR\n  user[Person] --> app[Web app]\n  app --> api[Service]\n  api --> db[(Database)]"},
    {"blank", "Blank", "An empty page to start from", nullptr, nullptr},
};
}  // namespace

Json diagram_starters() {
    Json out = Json::array();
    for (const Starter& s : kStarters) out.push_back({{"id", s.id}, {"title", s.title}, {"summary", s.summary}});
    return out;
}

std::optional<Diagram> diagram_starter(std::string_view id) {
    for (const Starter& s : kStarters) {
        if (id != s.id) continue;
        if (s.outline) return diagram_from_outline(s.outline);
        if (s.mermaid) {
            auto d = diagram_from_mermaid(s.mermaid);
            if (d && id == "system") {
                // Mermaid has no brackets for these two shapes, so they are set by place: shapes
                // stand in the order they are first named, here user, app, api, db. A change to
                // the starter's text must keep these indexes right.
                node_of(*d, d->nodes[0].id)->shape = "person";
                d->nodes[2].shape = "container";
            }
            return d;
        }
        // An empty diagram, for the blank starter, as opposed to the nothing below for an id that
        // is not in the list.
        return Diagram{};
    }
    return std::nullopt;
}

// ---- Layout and drawing ----

std::vector<ShapeBox> diagram_layout(const Diagram& d) {
    // The moves are added to this copy after the layout, so the remembered boxes stay free of them
    // and moving a shape does not make dot run again.
    std::vector<ShapeBox> boxes = laid_out(d);
    for (size_t i = 0; i < boxes.size(); ++i) {
        boxes[i].x += static_cast<double>(d.nodes[i].dx);
        boxes[i].y += static_cast<double>(d.nodes[i].dy);
    }
    return boxes;
}

std::optional<DiagramDrawing> draw_diagram(const Diagram& d, const Json& colors) {
    if (d.nodes.empty()) return std::nullopt;
    const Palette p = palette_of(colors);
    DiagramDrawing out;
    out.shapes = diagram_layout(d);
    // Starts from the first shape, not from 0, as moved or mirrored shapes can lie at negative
    // places.
    double left = out.shapes[0].x, top = out.shapes[0].y, right = left, bottom = top;
    for (const auto& b : out.shapes) {
        left = std::min(left, b.x);
        top = std::min(top, b.y);
        right = std::max(right, b.x + b.w);
        bottom = std::max(bottom, b.y + b.h);
    }
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < d.nodes.size(); ++i) index[d.nodes[i].id] = i;
    // The edges that go back along an earlier one between the same two shapes are drawn apart.
    std::set<std::pair<std::string, std::string>> forward;
    std::vector<bool> apart(d.edges.size(), false);
    for (size_t i = 0; i < d.edges.size(); ++i) {
        const DiagramEdge& e = d.edges[i];
        auto a = index.find(e.from), b = index.find(e.to);
        if (a == index.end() || b == index.end() || e.from == e.to) continue;
        // A line is drawn apart when its opposite came earlier in the list: with step to check and
        // then check to step, the second becomes the loop.
        apart[i] = forward.count({e.to, e.from}) > 0;
        forward.insert({e.from, e.to});
        if (!apart[i]) continue;
        const ShapeBox &sa = out.shapes[a->second], &sb = out.shapes[b->second];
        const double reach = loop_reach(e, sa, sb);
        // Loops bulge only downwards or to the right, so the bottom and the right edge are the two
        // that may have to grow.
        if (lies_across(sa, sb)) bottom = std::max(bottom, reach);
        else right = std::max(right, reach);
    }
    out.box = {left - kPad, top - kPad, right - left + 2 * kPad, bottom - top + 2 * kPad};
    const ShapeBox& box = out.box;

    std::string& svg = out.svg;
    svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(box.w) + "\" height=\"" + num(box.h) + "\" viewBox=\"" +
          num(box.x) + " " + num(box.y) + " " + num(box.w) + " " + num(box.h) +
          "\" font-family=\"sans-serif\" font-size=\"13\">";
    // The arrow's tip is at 10 and refX is 9, so the tip ends almost exactly where the line does,
    // at the side of the shape.
    svg += "<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" "
           "orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"" + p.secondary + "\"/></marker></defs>";
    svg += "<rect x=\"" + num(box.x) + "\" y=\"" + num(box.y) + "\" width=\"" + num(box.w) + "\" height=\"" + num(box.h) + "\" fill=\"" +
           p.canvas + "\"/>";
    // Lines go first and shapes after them, since SVG paints in order and the shapes have to lie
    // on top.
    for (size_t i = 0; i < d.edges.size(); ++i) {
        const DiagramEdge& e = d.edges[i];
        auto a = index.find(e.from), b = index.find(e.to);
        if (a == index.end() || b == index.end() || e.from == e.to) continue;
        const ShapeBox &sa = out.shapes[a->second], &sb = out.shapes[b->second];
        svg += apart[i] ? loop_svg(e, sa, sb, p) : edge_svg(e, sa, sb, d.lines, p);
    }
    for (size_t i = 0; i < d.nodes.size(); ++i) {
        const DiagramNode& n = d.nodes[i];
        const ShapeBox& b = out.shapes[i];
        svg += shape_svg(n, b, p);
        // The same cut as in size_of, so there are as many lines as the box was made for.
        const auto lines = wrapped(n.text);
        double y = text_top(n, b, lines.size());
        const std::string weight = n.shape == "container" || n.shape == "table" ? " font-weight=\"bold\"" : "";
        for (const auto& line : lines) {
            if (!line.empty())
                svg += "<text x=\"" + num(b.x + b.w / 2) + "\" y=\"" + num(y) + "\" text-anchor=\"middle\" fill=\"" + p.text + "\"" + weight +
                       ">" + markup_escaped(line) + "</text>";
            // An empty line writes no text but still takes its height.
            y += kLineHeight;
        }
    }
    svg += "</svg>";
    return out;
}

// An empty diagram has no drawing: it keeps the null picture and the zero box, but still gets its
// layout, lines and Mermaid text. Shape positions include the person's moves and use the same
// coordinates as box.
Json diagram_view(const Diagram& d, const Json& colors) {
    Json view{{"picture", nullptr}, {"box", {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}}}, {"nodes", Json::array()},
              {"edges", Json::array()}, {"layout", d.layout}, {"lines", d.lines}, {"mermaid", diagram_mermaid(d)}};
    auto drawing = draw_diagram(d, colors);
    if (!drawing) return view;
    view["picture"] = svg_data_url(drawing->svg);
    view["box"] = {{"x", drawing->box.x}, {"y", drawing->box.y}, {"w", drawing->box.w}, {"h", drawing->box.h}};
    Json& nodes = view["nodes"];
    for (size_t i = 0; i < d.nodes.size(); ++i) {
        const auto& n = d.nodes[i];
        const auto& b = drawing->shapes[i];
        nodes.push_back({{"id", n.id}, {"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}, {"text", n.text}, {"shape", n.shape},
                         {"color", n.color}, {"folded", false}});
    }
    for (const auto& e : d.edges) view["edges"].push_back({{"id", e.id}, {"from", e.from}, {"to", e.to}, {"label", e.label}});
    return view;
}

std::optional<std::string> mermaid_picture(std::string_view code, const Json& colors) {
    // Cut, not refused: code past the limit is left off, and what stands before it is still read.
    auto d = diagram_from_mermaid(code.substr(0, std::min(code.size(), kMaxDiagramSourceBytes)));
    if (!d) return std::nullopt;
    d->lines = "straight";
    auto drawing = draw_diagram(*d, colors);
    if (!drawing) return std::nullopt;
    return svg_data_url(drawing->svg);
}

// ---- Edits ----

namespace {

// Only a missing list is a problem. Unknown ids, doubles and entries that are no text are passed
// over, so the answer may be empty, and callers can follow node_of on each id without a check.
std::optional<std::vector<std::string>> ids_of(const Diagram& d, const Json& op, std::string& problem) {
    if (!op.contains("ids") || !op.at("ids").is_array()) {
        problem = "the edit needs ids, a list of shape ids";
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const Json& id : op.at("ids"))
        if (id.is_string() && node_of(d, id.get<std::string>()) &&
            std::find(out.begin(), out.end(), id.get<std::string>()) == out.end())
            out.push_back(id);
    return out;
}

std::optional<std::string> text_of(const Json& op, const char* key) {
    if (!op.contains(key) || !op.at(key).is_string()) return std::nullopt;
    return op.at(key).get<std::string>();
}

// With several lines into a shape, the first in the list decides; the answer is empty when there
// is none.
std::string parent_of(const Diagram& d, const std::string& id) {
    for (const auto& e : d.edges)
        if (e.to == id) return e.from;
    return {};
}

bool room_for(const Diagram& d, size_t more, std::string& problem) {
    if (d.nodes.size() + more <= kMaxDiagramShapes) return true;
    problem = "a diagram holds at most " + std::to_string(kMaxDiagramShapes) + " shapes";
    return false;
}

}  // namespace

// Has three outcomes: problem is set and d is untouched; neither problem nor changed is set, when
// there is nothing to do; or changed is set, with select naming the new shape after an edit that
// adds one. Each branch makes its checks before it touches d, so a refused edit leaves nothing
// half done.
DiagramChange apply_diagram_op(Diagram& d, const Json& op, std::string& problem) {
    DiagramChange change;
    auto kind = op.is_object() ? text_of(op, "kind") : std::nullopt;
    if (!kind) {
        problem = "the edit needs a kind";
        return change;
    }
    const auto known = [&](const char* key) -> DiagramNode* {
        auto id = text_of(op, key);
        return id ? node_of(d, *id) : nullptr;
    };
    if (*kind == "add") {
        auto shape = text_of(op, "shape");
        if (!shape || !one_of(kShapes, *shape)) {
            problem = "add needs a shape";
            return change;
        }
        if (!room_for(d, 1, problem)) return change;
        const DiagramNode* from = known("from");
        // Copied before add_node, which may move the shapes in memory and leave from pointing at
        // nothing.
        const std::string from_id = from ? from->id : "";
        const std::string id = add_node(d, "", *shape).id;
        if (!from_id.empty()) add_edge(d, from_id, id);
        change = {true, id};
    } else if (*kind == "child" || *kind == "sibling") {
        DiagramNode* at = known("id");
        if (!at) return change;
        if (!room_for(d, 1, problem)) return change;
        // The parent's id, like the shape below, is copied before add_node can move what at points
        // to. A sibling of a shape without a parent stands alone, since under is then empty.
        const std::string under = *kind == "child" ? at->id : parent_of(d, at->id);
        // A child or sibling looks like the shape it came from, except that text and container
        // give a rounded one.
        const std::string shape = at->shape == "text" || at->shape == "container" ? "rounded" : at->shape;
        const std::string id = add_node(d, "", shape).id;
        if (!under.empty()) add_edge(d, under, id);
        change = {true, id};
    } else if (*kind == "connect") {
        const DiagramNode* from = known("from");
        const DiagramNode* to = known("to");
        // Ends that are missing, equal or already joined are no problem, just no change. A full
        // diagram is reported below, because add_edge would drop the line silently.
        if (!from || !to || from == to || has_edge(d, from->id, to->id)) return change;
        if (d.edges.size() >= kMaxDiagramLines) {
            problem = "a diagram holds at most " + std::to_string(kMaxDiagramLines) + " lines";
            return change;
        }
        add_edge(d, from->id, to->id);
        change.changed = true;
    } else if (*kind == "text") {
        DiagramNode* at = known("id");
        auto text = text_of(op, "text");
        if (!at || !text) return change;
        std::string words = clipped(*text, kMaxShapeTextChars);
        // The same words count as no change, so handle_diagram_op neither stores the note nor
        // announces it.
        if (words == at->text) return change;
        at->text = std::move(words);
        change.changed = true;
    } else if (*kind == "move") {
        auto ids = ids_of(d, op, problem);
        if (!ids) return change;
        if (!op.contains("dx") || !op.contains("dy") || !op.at("dx").is_number() || !op.at("dy").is_number()) {
            problem = "move needs dx and dy";
            return change;
        }
        // Rounds to a whole number and holds it within 100,000 before the cast, since casting a
        // double outside the range of int64_t is undefined; a value that is not finite counts as
        // 0.
        const auto whole = [](const Json& v) {
            const double x = v.get<double>();
            return std::isfinite(x) ? static_cast<int64_t>(std::clamp(std::round(x), -100000.0, 100000.0)) : 0;
        };
        const int64_t dx = whole(op.at("dx")), dy = whole(op.at("dy"));
        if (ids->empty() || (dx == 0 && dy == 0)) return change;
        for (const auto& id : *ids) {
            DiagramNode* n = node_of(d, id);
            // Many moves add up, so the sum is held as well, within a million either way.
            n->dx = std::clamp<int64_t>(n->dx + dx, -1'000'000, 1'000'000);
            n->dy = std::clamp<int64_t>(n->dy + dy, -1'000'000, 1'000'000);
        }
        change.changed = true;
    } else if (*kind == "color" || *kind == "shape") {
        auto ids = ids_of(d, op, problem);
        if (!ids) return change;
        // The edit carries its value under the name of its own kind: a color edit has a field
        // color, a shape edit a field shape.
        auto value = text_of(op, kind->c_str());
        if (!value || !one_of(*kind == "color" ? kColors : kShapes, *value)) {
            problem = *kind == "color" ? "color is one of plain, accent, green, amber, rose, slate" : "not a shape: " + value.value_or("");
            return change;
        }
        for (const auto& id : *ids) {
            DiagramNode* n = node_of(d, id);
            std::string& field = *kind == "color" ? n->color : n->shape;
            if (field != *value) field = *value, change.changed = true;
        }
    } else if (*kind == "layout" || *kind == "lines") {
        auto value = text_of(op, kind->c_str());
        if (!value || !one_of(*kind == "layout" ? kLayouts : kLines, *value)) {
            problem = *kind == "layout" ? "layout is right, down or balanced" : "lines is curved, elbow or straight";
            return change;
        }
        std::string& field = *kind == "layout" ? d.layout : d.lines;
        if (field == *value) return change;
        field = *value;
        // A new layout places every shape afresh.
        if (*kind == "layout")
            for (auto& n : d.nodes) n.dx = n.dy = 0;
        change.changed = true;
    } else if (*kind == "tidy") {
        // Takes back all moves by hand; without any there is no change.
        for (auto& n : d.nodes)
            if (n.dx != 0 || n.dy != 0) n.dx = n.dy = 0, change.changed = true;
    } else if (*kind == "delete") {
        auto ids = ids_of(d, op, problem);
        if (!ids || ids->empty()) return change;
        const std::set<std::string> gone(ids->begin(), ids->end());
        std::erase_if(d.nodes, [&](const DiagramNode& n) { return gone.contains(n.id); });
        // Lines that touch a removed shape go as well, so none is left with an end that does not
        // exist.
        std::erase_if(d.edges, [&](const DiagramEdge& e) { return gone.contains(e.from) || gone.contains(e.to); });
        change.changed = true;
    } else if (*kind == "duplicate") {
        auto ids = ids_of(d, op, problem);
        if (!ids || ids->empty()) return change;
        if (!room_for(d, ids->size(), problem)) return change;
        std::map<std::string, std::string> copies;
        for (const auto& id : *ids) {
            // A copy, not a reference, since add_node may move d.nodes. dx and dy are not carried
            // over, so the layout alone places the new shape.
            const DiagramNode original = *node_of(d, id);
            DiagramNode& copy = add_node(d, original.text, original.shape);
            copy.color = original.color;
            copies[id] = copy.id;
        }
        // The loop walks a copy, because add_edge appends to d.edges meanwhile.
        const std::vector<DiagramEdge> edges = d.edges;
        for (const auto& e : edges) {
            // With a line from a to b, doubling only b adds a line from a to the new b, doubling
            // both adds one between the copies, and doubling only a adds none.
            const bool from = copies.contains(e.from), to = copies.contains(e.to);
            // Lines among the copies are copied; a copy hangs under the
            // original's parent, so it sits beside it.
            if (from && to) add_edge(d, copies[e.from], copies[e.to], e.label);
            else if (to) add_edge(d, e.from, copies[e.to], e.label);
        }
        change = {true, copies[ids->front()]};
    } else {
        problem = "not an edit: " + *kind;
    }
    return change;
}

// ---- Methods ----

namespace {

// Base64 holds 3 bytes in 4 characters, so this allows a picture of 36 MiB.
constexpr size_t kMaxPngBase64Bytes = 48 * 1024 * 1024;

// Takes a whole number or a text of digits alone. 18 digits stay below the limit of int64_t, which
// has 19, so stoll cannot throw.
std::optional<int64_t> note_number(const Json& params) {
    if (!params.is_object() || !params.contains("id")) return std::nullopt;
    const Json& id = params.at("id");
    if (id.is_number_integer()) return id.get<int64_t>();
    if (!id.is_string()) return std::nullopt;
    const std::string text = id;
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(text);
}

// Keeps two failures apart: load_diagram gives no Stored when the note is absent, deleted or no
// diagram, and a Stored without diagram when its JSON cannot be read.
struct Stored {
    std::string title;
    std::optional<Diagram> diagram;  // nothing when it cannot be read
};

// The diagram of a note that is a Diagrams item, or nothing.
std::optional<Stored> load_diagram(Host& host, int64_t id) {
    Stmt s(host.db().handle(), "SELECT title, diagram FROM notes WHERE id = ? AND deleted_ms IS NULL AND diagram IS NOT NULL");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    Stored out{s.text_at(0), std::nullopt};
    // The false turns exceptions off, so broken JSON comes back as a discarded value.
    Json value = Json::parse(s.text_view_at(1), nullptr, false);
    if (!value.is_discarded()) out.diagram = diagram_from_json(value);
    return out;
}

// The words of the shapes, for the search and the list's preview.
std::string words_of(const Diagram& d) {
    std::string out;
    for (const auto& n : d.nodes) {
        if (n.text.empty()) continue;
        if (!out.empty()) out += '\n';
        out += n.text;
    }
    return out;
}

// Opens no savepoint and sends no event; the callers do both. body, size and preview are made
// afresh from the shapes' words, so they change together with the diagram. size counts bytes, not
// characters.
void store_diagram(Host& host, int64_t id, const Diagram& d) {
    const std::string body = words_of(d);
    std::string preview = collapse_white_space(body, 120);
    Stmt s(host.db().handle(), "UPDATE notes SET diagram = ?, body = ?, size = ?, preview = ?, updated_ms = ? WHERE id = ?");
    // The replace handler writes a replacement character for broken UTF-8, which would otherwise
    // make dump throw.
    s.bind(1, diagram_json(d).dump(-1, ' ', false, Json::error_handler_t::replace))
        .bind(2, body)
        .bind(3, static_cast<int64_t>(body.size()))
        .bind(4, preview)
        .bind(5, host.now_ms())
        .bind(6, id)
        .step();
}

// Loads, edits and stores in one call. A problem, or an edit without effect, returns before
// anything is written; a real change updates the note and answers with a fresh view of the whole
// diagram.
Outcome handle_diagram_op(Host& host, const Json& params) {
    auto id = note_number(params);
    if (!id || !params.contains("op")) return fail("diagramOp needs {id, op, colors}");
    auto stored = load_diagram(host, *id);
    if (!stored) return fail("no diagram " + std::to_string(*id));
    if (!stored->diagram) return fail("this diagram could not be read");
    std::string problem;
    const DiagramChange change = apply_diagram_op(*stored->diagram, params.at("op"), problem);
    if (!problem.empty()) return fail(problem);
    if (!change.changed) return ok();
    Savepoint sp(host.db());
    store_diagram(host, *id, *stored->diagram);
    sp.release();
    // Sent after the release, when the stored diagram is in place for whoever reads it next.
    host.emit("notesChanged");
    Json answer{{"diagram", diagram_view(*stored->diagram, params.contains("colors") ? params.at("colors") : Json::object())}};
    if (change.select) answer["select"] = *change.select;
    return ok(std::move(answer));
}

// Draws without the page's colours, as palette_of gets an empty object. A note that is gone,
// unreadable or without shapes gives an empty answer, not an error, while a failed write is
// reported.
Outcome handle_diagram_export(Host& host, const Json& params) {
    auto id = note_number(params);
    if (!id) return fail("diagramExport needs {id}");
    auto stored = load_diagram(host, *id);
    if (!stored || !stored->diagram) return ok();
    auto drawing = draw_diagram(*stored->diagram, Json::object());
    if (!drawing) return ok();
    std::string problem;
    auto path = write_new_file(documents_dir(), safe_file_name(stored->title, "Diagram"), ".svg",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + drawing->svg + "\n", problem);
    if (!path) return fail(problem);
    return ok(Json{{"path", *path}});
}

// Checks the extension and the length of the text before it decodes anything, and the decoded
// bytes must begin with the PNG signature before a folder or file is made.
Outcome handle_save_export(Host& host, const Json& params) {
    auto id = note_number(params);
    auto extension = param_string(params, "extension");
    if (!id || !extension || !params.contains("data") || !params.at("data").is_string())
        return fail("saveExport needs {id, extension, data}");
    if (*extension != "png") return fail("saveExport writes png files only");
    const std::string& data = params.at("data").get_ref<const std::string&>();
    if (data.size() > kMaxPngBase64Bytes) return fail("the picture is too big to save");
    auto bytes = base64_decoded(data);
    static constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
    if (!bytes || !std::string_view(*bytes).starts_with(kPngSignature)) return fail("the data is no PNG file");
    // Needed for the title, and to see that the note still is a diagram; whether its JSON can be
    // read does not matter here.
    auto stored = load_diagram(host, *id);
    if (!stored) return ok();
    const std::filesystem::path folder = std::filesystem::path(host.options().data_dir) / "exports";
    std::error_code ec;
    // The form with an error code does not throw when the folder cannot be made.
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    std::string problem;
    auto path = write_new_file(folder, safe_file_name(stored->title, "Diagram"), ".png", *bytes, problem);
    if (!path) return fail(problem);
    return ok(Json{{"path", *path}});
}

Outcome handle_diagram_starters(Host&, const Json&) { return ok(diagram_starters()); }

Outcome handle_diagram_new(Host& host, const Json& params) {
    const bool starter = has_param(params, "starter"), outline = has_param(params, "outline"), mermaid = has_param(params, "mermaid");
    // Each flag adds 0 or 1, so the sum is 1 when exactly one of the three is given.
    if (starter + outline + mermaid != 1) return fail("diagramNew needs one of starter, outline, mermaid");
    const char* key = starter ? "starter" : outline ? "outline" : "mermaid";
    auto text = param_string(params, key);
    if (!text) return fail(std::string(key) + " must be a text");
    std::optional<Diagram> d;
    std::string title = "Diagram";
    if (starter) {
        d = diagram_starter(*text);
        for (const Json& s : diagram_starters())
            if (s.at("id") == *text) title = s.at("title");
    } else {
        d = outline ? diagram_from_outline(*text) : diagram_from_mermaid(*text);
        // The first shape's words name the note; without any, the title stays Diagram.
        if (d && !d->nodes.empty() && !trim_white_space(d->nodes[0].text).empty())
            title = collapse_white_space(d->nodes[0].text, 80);
    }
    // An unknown starter, or text that makes no diagram, gives an empty answer and no note.
    if (!d) return ok();
    // create_note makes the note with an empty body, and store_diagram then fills in the diagram
    // and its words. The savepoint joins the two steps, so a failure in the second does not leave
    // a note without its diagram.
    Savepoint sp(host.db());
    const int64_t id = create_note(host, title, "", {});
    store_diagram(host, id, *d);
    sp.release();
    host.emit("notesChanged");
    return ok(Json{{"id", std::to_string(id)}});
}

}  // namespace

void register_diagram_methods(MethodTable& table) {
    table["diagramOp"] = handle_diagram_op;
    table["diagramExport"] = handle_diagram_export;
    table["saveExport"] = handle_save_export;
    table["diagramStarters"] = handle_diagram_starters;
    table["diagramNew"] = handle_diagram_new;
}

}  // namespace qf::host
