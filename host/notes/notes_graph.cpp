// SPDX-License-Identifier: MIT
// The graph of notes and snippets: the nodes (live notes, newest edit first,
// then snippets) and what joins two of them: a [[link]] from one note to the
// other, a tag both carry, or a snippet group both are in (their shared
// collection). The page lays the graph out with a simulation whose step is
// quadratic in the nodes, so their number is capped; so is the number of
// edges, and a big tag or group joins each member to a few neighbours in it
// rather than to every other member.
#include "notes/notes_graph.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "store/db.h"
#include "store/search.h"

namespace qf::host {
namespace {

// Enough for a large collection; a step over this many stays well under a frame.
constexpr size_t kMaxGraphNodes = 2000;
constexpr size_t kMaxGraphEdges = 40000;
// Each member of a tag or a group is joined to the next this many members in
// node order: a group of up to four is joined pair by pair, and a tag on every
// note costs three lines per note instead of a square (lines are what the
// page's drawing spends most on).
constexpr size_t kGroupReach = 3;

// The kinds in the order an edge lists them; the first gives the line's style.
enum KindBit : unsigned { kLink = 1, kFolder = 2, kTag = 4 };

struct Graph {
    Json nodes = Json::array();
    // Pairs (a < b) of node positions and the kinds that join them.
    std::map<std::pair<size_t, size_t>, unsigned> edges;

    void join(size_t a, size_t b, unsigned kind) {
        if (a == b) return;
        if (a > b) std::swap(a, b);
        auto it = edges.find({a, b});
        if (it != edges.end()) it->second |= kind;
        else if (edges.size() < kMaxGraphEdges) edges.emplace(std::make_pair(a, b), kind);
    }

    // Joins the members of one tag or group, each to the next kGroupReach.
    void join_group(std::vector<size_t>& members, unsigned kind) {
        std::sort(members.begin(), members.end());
        members.erase(std::unique(members.begin(), members.end()), members.end());
        for (size_t i = 0; i < members.size(); ++i)
            for (size_t j = i + 1; j < members.size() && j - i <= kGroupReach; ++j) join(members[i], members[j], kind);
    }
};

Json kinds_of(unsigned bits) {
    Json kinds = Json::array();
    if (bits & kLink) kinds.push_back("link");
    if (bits & kFolder) kinds.push_back("folder");
    if (bits & kTag) kinds.push_back("tag");
    return kinds;
}

Outcome handle_notes_graph(Host& host, const Json&) {
    Db& db = host.db();
    Graph graph;
    std::unordered_map<int64_t, size_t> note_at;  // note id -> node position
    {
        Stmt s(db.handle(), "SELECT id, title FROM notes WHERE deleted_ms IS NULL ORDER BY updated_ms DESC, id DESC");
        while (graph.nodes.size() < kMaxGraphNodes && s.step()) {
            note_at[s.int_at(0)] = graph.nodes.size();
            graph.nodes.push_back({{"id", std::to_string(s.int_at(0))}, {"title", s.text_at(1)}, {"kind", "note"}});
        }
    }
    std::map<std::string, std::vector<size_t>> groups;
    {
        Stmt s(db.handle(), "SELECT id, name, grp FROM snippets ORDER BY updated_ms DESC, id DESC");
        while (graph.nodes.size() < kMaxGraphNodes && s.step()) {
            const std::string group(trim_white_space(s.text_view_at(2)));
            if (!group.empty()) groups[group].push_back(graph.nodes.size());
            // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "s" + std::to_string(...).
            std::string id = "s";
            id += std::to_string(s.int_at(0));
            graph.nodes.push_back({{"id", std::move(id)}, {"title", s.text_at(1)}, {"kind", "snippet"}});
        }
    }

    // A link names its note by title, in any case; the oldest live note of
    // that title is the one it reaches, as when the reader follows it.
    std::unordered_map<std::string, int64_t> titled;
    {
        Stmt s(db.handle(), "SELECT id, title FROM notes WHERE deleted_ms IS NULL AND title != '' ORDER BY id");
        while (s.step()) titled.emplace(fold_case(trim_white_space(s.text_view_at(1))), s.int_at(0));
    }
    {
        Stmt s(db.handle(), "SELECT note, target FROM note_links ORDER BY note, position");
        while (s.step()) {
            auto from = note_at.find(s.int_at(0));
            if (from == note_at.end()) continue;
            auto target = titled.find(fold_case(trim_white_space(s.text_view_at(1))));
            if (target == titled.end()) continue;
            auto to = note_at.find(target->second);
            if (to != note_at.end()) graph.join(from->second, to->second, kLink);
        }
    }
    {
        std::map<std::string, std::vector<size_t>> tags;
        Stmt s(db.handle(), "SELECT note, name FROM note_tags");
        while (s.step()) {
            auto at = note_at.find(s.int_at(0));
            if (at != note_at.end()) tags[s.text_at(1)].push_back(at->second);
        }
        for (auto& [name, members] : tags) graph.join_group(members, kTag);
    }
    for (auto& [name, members] : groups) graph.join_group(members, kFolder);

    Json edges = Json::array();
    for (const auto& [pair, bits] : graph.edges)
        edges.push_back({{"a", pair.first}, {"b", pair.second}, {"kinds", kinds_of(bits)}});
    return ok(Json{{"nodes", std::move(graph.nodes)}, {"edges", std::move(edges)}});
}

}  // namespace

void register_notes_graph_methods(MethodTable& table) { table["notesGraph"] = handle_notes_graph; }

}  // namespace qf::host
