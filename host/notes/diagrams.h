// SPDX-License-Identifier: MIT
// Diagrams: shapes and the lines between them, laid out by Graphviz's dot
// (in-process, on a bounded graph), drawn as one self-contained SVG in the
// colours the page sends, and read from and written as Mermaid flowchart
// text or an indented outline. A Diagrams item is a note whose `diagram`
// column holds the shapes and lines; the methods here edit it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/host.h"

namespace qf::host {

// What one diagram may hold: dot's work grows with it, and it runs inside
// the host, so no diagram may make a layout take long.
constexpr size_t kMaxDiagramShapes = 1000;
constexpr size_t kMaxDiagramLines = 2000;
// A shape's words and a line's label; longer ones keep their first part.
constexpr size_t kMaxShapeTextChars = 500;
constexpr size_t kMaxLineLabelChars = 100;
// A Mermaid text or outline read to make a diagram.
constexpr size_t kMaxDiagramSourceBytes = 256 * 1024;

struct DiagramNode {
    std::string id, text, shape = "rounded", color = "plain";
    // Where the person moved it from its laid-out place; Tidy Up clears it.
    int64_t dx = 0, dy = 0;
};

struct DiagramEdge {
    std::string id, from, to, label;
};

struct Diagram {
    std::string layout = "right", lines = "curved";
    std::vector<DiagramNode> nodes;
    std::vector<DiagramEdge> edges;
    int64_t next = 1;  // the number of the next id handed out
};

// A shape's box in diagram units, its top-left corner first.
struct ShapeBox {
    double x = 0, y = 0, w = 0, h = 0;
};

// The stored form, and back; nothing for a value that is no diagram.
Json diagram_json(const Diagram& diagram);
std::optional<Diagram> diagram_from_json(const Json& value);

// Mermaid flowchart text: nothing when the text is no flowchart or holds no
// shape.
std::optional<Diagram> diagram_from_mermaid(std::string_view text);
std::string diagram_mermaid(const Diagram& diagram);

// One idea a line, indented under its parent (spaces, tabs or list marks);
// nothing when no line holds words.
std::optional<Diagram> diagram_from_outline(std::string_view text);

// The starters: {id, title, summary} each, and the diagram of one.
Json diagram_starters();
std::optional<Diagram> diagram_starter(std::string_view id);

// Every shape's box, laid out by dot and moved by the person's moves.
std::vector<ShapeBox> diagram_layout(const Diagram& diagram);

// The whole drawing in `colors` (the page's picture colours), and its
// extent; an empty diagram draws nothing.
struct DiagramDrawing {
    std::string svg;
    ShapeBox box;
    std::vector<ShapeBox> shapes;
};
std::optional<DiagramDrawing> draw_diagram(const Diagram& diagram, const Json& colors);

// What the page shows: picture, box, nodes, edges, layout, lines, mermaid.
Json diagram_view(const Diagram& diagram, const Json& colors);

// Applies one edit of the page. Answers whether anything changed, and the
// shape to select after it; a bad edit sets `problem`.
struct DiagramChange {
    bool changed = false;
    std::optional<std::string> select;
};
DiagramChange apply_diagram_op(Diagram& diagram, const Json& op, std::string& problem);

// A Mermaid code block of a note, drawn as a picture's data: URL.
std::optional<std::string> mermaid_picture(std::string_view code, const Json& colors);

void register_diagram_methods(MethodTable& table);

}  // namespace qf::host
