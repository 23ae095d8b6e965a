// SPDX-License-Identifier: MIT
// Snippet files and templates in the real host: importing each format and
// exporting this app's own file, files that must be refused whole, files
// whose snippets partly fail, and the template library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/host.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string fixture(const std::string& name) {
    return read_bytes(fs::path(QF_SOURCE_DIR) / "tests/host/snippet_files" / name);
}

std::string base64(std::string_view bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 0x3F];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += std::string{kAlphabet[(v >> 18) & 0x3F], kAlphabet[(v >> 12) & 0x3F], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += std::string{kAlphabet[(v >> 18) & 0x3F], kAlphabet[(v >> 12) & 0x3F], kAlphabet[(v >> 6) & 0x3F], '='};
    }
    return out;
}

// One host with a home of its own, where exports land.
struct Store {
    TempDir dir;
    std::unique_ptr<HostProcess> host;

    Store() {
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (fs::path(dir.path()) / "config").c_str(), 1);
        host = std::make_unique<HostProcess>(HostProcess::standard_args((fs::path(dir.path()) / "data").string()));
    }

    Json import(const std::string& source, const std::string& name, std::string_view bytes) {
        Reply reply = host->call("importSnippetFile", {{"source", source}, {"name", name}, {"data", base64(bytes)}});
        EXPECT_FALSE(reply.error) << *reply.error;
        return reply.result;
    }

    // Every snippet as {name, keyword, group, body}, by name.
    Json snippets() {
        Json out = Json::array();
        for (const Json& section : host->call("snippets", {{"query", ""}}).result) {
            for (const Json& row : section["rows"]) {
                Json s = host->call("snippet", {{"id", row["id"]}}).result;
                s.erase("waitsForDelimiter");
                out.push_back(s);
            }
        }
        std::sort(out.begin(), out.end(), [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
        return out;
    }
};

Json snippet(const char* name, const char* keyword, const char* group, const char* body) {
    return Json{{"name", name}, {"keyword", keyword}, {"group", group}, {"body", body}};
}

TEST(SnippetFilesTest, EachFormatImportsAndComesBackThroughTheExport) {
    struct {
        const char* source;
        const char* file;
        int scripts;
        Json expected;
    } cases[] = {
        {"quillFern", "own.json", 0,
         Json::array({snippet("Address", ";addr", "Home", "12 Main Street"), snippet("Greeting", "", "", "Hello {Name=there}!")})},
        {"textExpander", "textexpander.plist", 1,
         Json::array({snippet(";quote", ";quote", "Work", "> {clipboard}"),
                      snippet("Signature", ";sig", "Work", "Best & thanks,\nAnn <ann@example.org>")})},
        {"textExpander", "textexpander.csv", 0,
         Json::array({snippet(";ml", ";ml", "", "line one\r\nline \"two\""), snippet("Thanks", ";ty", "", "Thank you, really")})},
        {"aText", "atext.csv", 0,
         Json::array({snippet(";omw", ";omw", "", "on my way"), snippet("Back soon", ";brb", "", "be right back")})},
        {"raycast", "raycast.json", 0,
         Json::array({snippet("Meeting link", "!meet", "", "https://meet.example.org/{clipboard}"),
                      snippet("Shrug", "", "", "¯\\_(ツ)_/¯")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Store first;
        EXPECT_EQ(first.import(c.source, c.file, fixture(c.file)),
                  (Json{{"added", c.expected.size()}, {"scripts", c.scripts}, {"skipped", 0}, {"unkeyed", 0}}));
        const Names events = first.host->take_event_names();
        EXPECT_NE(std::find(events.begin(), events.end(), "clipsChanged"), events.end());
        EXPECT_EQ(first.snippets(), c.expected);

        Reply exported = first.host->call("exportSnippetFile");
        ASSERT_FALSE(exported.error) << *exported.error;
        EXPECT_EQ(exported.result["count"], c.expected.size());
        const fs::path path = exported.result["path"].get<std::string>();
        EXPECT_EQ(path.parent_path(), fs::path(first.dir.path()) / "Documents");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        Store second;
        EXPECT_EQ(second.import("quillFern", path.filename().string(), read_bytes(path)),
                  (Json{{"added", c.expected.size()}, {"scripts", 0}, {"skipped", 0}, {"unkeyed", 0}}));
        EXPECT_EQ(second.snippets(), c.expected);
        // Brought back where it came from, the export adds nothing: every snippet is there as it is.
        EXPECT_EQ(first.import("quillFern", path.filename().string(), read_bytes(path)),
                  (Json{{"added", 0}, {"scripts", 0}, {"skipped", c.expected.size()}, {"unkeyed", 0}}));
        EXPECT_EQ(first.snippets(), c.expected);
    }
}

TEST(SnippetFilesTest, ABrokenOversizedOrEntityLadenFileAddsNothing) {
    const std::string deep_json = std::string(100000, '[') + std::string(100000, ']');
    // Brackets set in place: GCC 12 at -O3 warns falsely (-Wrestrict) on "[" + std::string.
    std::string oversized(16 * 1024 * 1024 + 2, ' ');
    oversized.front() = '[';
    oversized.back() = ']';
    struct {
        const char* what;
        const char* source;
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a cut-off property list", "textExpander", "broken.plist", fixture("broken.plist")},
        {"an entity declared to read a file", "textExpander", "entities.plist", fixture("entities.plist")},
        {"an undeclared entity", "textExpander", "undeclared-entity.plist", fixture("undeclared-entity.plist")},
        {"a binary property list", "textExpander", "group.plist", std::string("bplist00\x01\x02", 10)},
        {"JSON nested past the bound", "raycast", "deep.json", deep_json},
        {"a file over 16 MiB", "raycast", "big.json", oversized},
        {"another app's JSON as this app's", "quillFern", "raycast.json", fixture("raycast.json")},
        {"this app's file of a later version", "quillFern", "own.json",
         R"({"app":"quillfern","kind":"snippets","version":2,"snippets":[]})"},
        {"a CSV quote left open", "aText", "open.csv", ";a,\"never closed\n"},
        {"a CSV row of one column", "aText", "one.csv", ";a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Store store;
        store.host->take_event_names();
        EXPECT_EQ(store.import(c.source, c.name, c.bytes), (Json{{"unreadable", true}}));
        EXPECT_EQ(store.snippets(), Json::array());
        EXPECT_EQ(store.host->take_event_names(), Names{});
    }
    // Data that is no Base64 is as unreadable as a broken file.
    Store store;
    EXPECT_EQ(store.host->call("importSnippetFile", {{"source", "raycast"}, {"name", "x.json"}, {"data", "W10*"}}).result,
              (Json{{"unreadable", true}}));
    EXPECT_TRUE(store.host->call("importSnippetFile", {{"source", "elsewhere"}, {"name", "x"}, {"data", ""}}).error);
}

TEST(SnippetFilesTest, ASnippetThatFailsIsLeftOutAndATakenKeywordDropped) {
    Store store;
    ASSERT_TRUE(store.host->call("saveSnippet", {{"name", "Mine"}, {"keyword", ";addr"}, {"body", "mine"}}).result.contains("id"));
    const std::string file = R"({"app":"quillfern","kind":"snippets","version":1,"snippets":[
        {"name":"Address","keyword":";addr","group":"","body":"12 Main Street"},
        {"name":"Blank","keyword":";blank","group":"","body":"   "},
        {"name":"","keyword":";noname","group":"","body":"text"},
        "not a snippet",
        {"name":"Spaced","keyword":"two words","group":"","body":"kept"}]})";
    EXPECT_EQ(store.import("quillFern", "mixed.json", file), (Json{{"added", 2}, {"scripts", 0}, {"skipped", 0}, {"unkeyed", 2}}));
    EXPECT_EQ(store.snippets(), Json::array({snippet("Address", "", "", "12 Main Street"), snippet("Mine", ";addr", "", "mine"),
                                             snippet("Spaced", "", "", "kept")}));
}

// What the export writes, the import takes back, at the size of a big
// collection; a changed snippet brought back again is added beside its
// newer self, without the keyword that one holds, and the answer says so.
TEST(SnippetFilesTest, AnExportOfFiveThousandSnippetsComesBackAndAChangedOneIsToldApart) {
    static constexpr int kCount = 5000;
    Json list = Json::array();
    const std::string filler(1000, 'x');
    for (int i = 0; i < kCount; ++i) {
        const std::string n = std::to_string(i);
        list.push_back({{"name", "Snippet " + n}, {"keyword", ";s" + n}, {"group", i % 2 ? "Odd" : ""}, {"body", n + " " + filler}});
    }
    const std::string made = Json{{"app", "quillfern"}, {"kind", "snippets"}, {"version", 1}, {"snippets", list}}.dump(2);
    Store first;
    EXPECT_EQ(first.import("quillFern", "made.json", made), (Json{{"added", kCount}, {"scripts", 0}, {"skipped", 0}, {"unkeyed", 0}}));
    const auto exported = [](Store& store) {
        Reply reply = store.host->call("exportSnippetFile");
        EXPECT_FALSE(reply.error) << *reply.error;
        EXPECT_EQ(reply.result["count"], kCount);
        return read_bytes(reply.result["path"].get<std::string>());
    };
    const std::string file = exported(first);
    EXPECT_GT(file.size(), 5'000'000u);

    Store second;
    EXPECT_EQ(second.import("quillFern", "Quillfern snippets.json", file),
              (Json{{"added", kCount}, {"scripts", 0}, {"skipped", 0}, {"unkeyed", 0}}));
    EXPECT_EQ(exported(second), file);

    const auto keywords_of = [](Store& store, const std::string& name) {
        Json keywords = Json::array();
        for (const Json& section : store.host->call("snippets", {{"query", ""}}).result)
            for (const Json& row : section["rows"])
                if (row["name"] == name) keywords.push_back(row);
        return keywords;
    };
    const Json zero = keywords_of(first, "Snippet 0");
    ASSERT_EQ(zero.size(), 1u);
    ASSERT_FALSE(first.host->call("saveSnippet", {{"id", zero[0]["id"]}, {"name", "Snippet 0"}, {"keyword", ";s0"}, {"body", "changed"}}).error);
    EXPECT_EQ(first.import("quillFern", "Quillfern snippets.json", file),
              (Json{{"added", 1}, {"scripts", 0}, {"skipped", kCount - 1}, {"unkeyed", 1}}));
    Json keywords = Json::array();
    for (const Json& row : keywords_of(first, "Snippet 0")) keywords.push_back(row["keyword"]);
    std::sort(keywords.begin(), keywords.end());
    EXPECT_EQ(keywords, (Json{"", ";s0"}));
}

// An export the import would refuse is not written, and the answer says why.
TEST(SnippetFilesTest, AnExportTooBigToComeBackIsNotWritten) {
    Store store;
    const std::string body(1024 * 1024, 'y');
    for (int i = 0; i < 17; ++i) ASSERT_FALSE(store.host->call("saveSnippet", {{"name", "Big " + std::to_string(i)}, {"body", body}}).error);
    EXPECT_EQ(store.host->call("exportSnippetFile").result,
              (Json{{"path", ""}, {"count", 17}, {"tooBig", true}, {"maxSnippets", 10000}, {"maxBytes", 16 * 1024 * 1024}}));
    EXPECT_FALSE(fs::exists(fs::path(store.dir.path()) / "Documents" / "Quillfern snippets.json"));
}

TEST(SnippetFilesTest, ExportWritesANewFileInTheDocumentsFolderEachTime) {
    Store store;
    EXPECT_EQ(store.host->call("exportSnippetFile").result, (Json{{"path", ""}, {"count", 0}}));
    EXPECT_FALSE(fs::exists(fs::path(store.dir.path()) / "Documents"));

    const fs::path documents = fs::path(store.dir.path()) / "Papers";
    fs::create_directories(fs::path(store.dir.path()) / "config");
    std::ofstream(fs::path(store.dir.path()) / "config/user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    store.host->call("saveSnippet", {{"name", "One"}, {"body", "1"}});
    const Json first = store.host->call("exportSnippetFile").result;
    const Json second = store.host->call("exportSnippetFile").result;
    EXPECT_EQ(first["path"], (documents / "Quillfern snippets.json").string());
    EXPECT_EQ(second["path"], (documents / "Quillfern snippets 2.json").string());
    EXPECT_EQ(second["count"], 1);
    EXPECT_EQ(read_bytes(first["path"].get<std::string>()), read_bytes(second["path"].get<std::string>()));
}

TEST(SnippetTemplatesTest, CategoriesSearchAndAdding) {
    Store store;
    const Json start = store.host->call("snippetTemplates", {{"query", ""}, {"category", nullptr}}).result;
    ASSERT_EQ(start.size(), 1u);
    ASSERT_TRUE(start[0].contains("categories"));
    const Json& categories = start[0]["categories"];
    ASSERT_GE(categories.size(), 2u);

    // Inside a category its templates, each with its text; the count agrees.
    const std::string email = categories[0]["id"];
    const Json inside = store.host->call("snippetTemplates", {{"query", "  "}, {"category", email}}).result;
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0]["rows"].size(), categories[0]["count"]);
    for (const Json& row : inside[0]["rows"])
        for (const char* key : {"id", "title", "summary", "keyword", "origin", "body"}) EXPECT_TRUE(row[key].is_string()) << key;

    // A search looks through every category, or only the chosen one, without regard to case.
    const Json found = store.host->call("snippetTemplates", {{"query", "OUT OF office"}, {"category", nullptr}}).result;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["rows"][0]["keyword"], ";ooo");
    EXPECT_EQ(store.host->call("snippetTemplates", {{"query", "office"}, {"category", "developer"}}).result, Json::array());
    EXPECT_EQ(store.host->call("snippetTemplates", {{"query", "no such words"}, {"category", nullptr}}).result, Json::array());

    // Added with its keyword, then again without it: the keyword is taken.
    const std::string id = found[0]["rows"][0]["id"];
    store.host->take_event_names();
    EXPECT_EQ(store.host->call("addSnippetTemplate", {{"id", id}}).result,
              (Json{{"name", "Out of office"}, {"keyword", ";ooo"}}));
    EXPECT_EQ(store.host->take_event_names(), (Names{"keywordsChanged", "clipsChanged"}));
    EXPECT_EQ(store.host->call("addSnippetTemplate", {{"id", id}}).result, (Json{{"name", "Out of office"}, {"keyword", ""}}));
    EXPECT_EQ(store.snippets().size(), 2u);
    EXPECT_EQ(store.host->call("addSnippetTemplate", {{"id", "no-such-template"}}).result, nullptr);
}

}  // namespace
}  // namespace qf::host::test
