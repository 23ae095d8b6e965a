// SPDX-License-Identifier: MIT
// The notes store through its methods, with a clock the test moves: saving
// with revisions, the list with its filters, search and sort, links and
// back-links, versions, the soft delete and its undo, changes addressed by
// line, daily notes, templates and export.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "notes/markdown.h"
#include "notes/note_pictures.h"
#include "notes/notes.h"

namespace qf::host::test {
namespace {

// Drives a host opened on a temporary directory by method name and JSON parameters, and judges it
// by its answers, its refusals, its events and the files it leaves. Tests built on this fixture
// make notes, move the clock field and read back through the small helpers. Saves pass on the
// revision that the last read or save answered, so order matters within a test. Later tests need
// no host: they cut Markdown into blocks, tone code, draw pictures and clean file names directly.
// Splicing helpers shared by both groups rebuild a page's blocks from partial changes and compare
// them with a whole cut.
class NotesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Daily notes and button lines are checked against fixed text such as "2027-01-15 08:00",
        // so the zone must not depend on the machine. tzset makes the C library take up the new
        // TZ, and both calls come before the host is opened.
        setenv("TZ", "UTC", 1);
        tzset();
        // The lambda reads m_now_ms on every call instead of copying it, so a test moves the
        // host's time by adding to the field, without opening the host again.
        m_host = open_test_host({m_dir.path(), "1.0.2", [this] { return m_now_ms; }});
    }
    Json call(const std::string& method, const Json& params) { return answer_of(*m_host, method, params); }
    std::string refusal(const std::string& method, const Json& params) { return refusal_of(*m_host, method, params); }
    // A null id asks for a new note, and the answered id is what later calls use. Because force is
    // true, the first text is kept as a version, so a fresh note already has one entry in
    // noteVersions. Tests that count events call take_events afterwards to drop what this save
    // sent.
    std::string make(const std::string& title, const std::string& content, Json tags = Json::array()) {
        return call("noteSave", {{"id", nullptr}, {"title", title}, {"content", content}, {"tags", tags}, {"force", true}})
            .at("id");
    }
    // Sends neither blocksAt nor contentAt, so the answer holds the whole text and all the blocks,
    // which makes it the reference that partial reads are compared with. For a deleted note the
    // answer is null, so content() and revision(), which look inside it, suit living notes.
    Json get(const std::string& id) { return call("noteGet", {{"id", id}, {"colors", Json::object()}}); }
    std::string content(const std::string& id) { return get(id).at("content"); }
    int64_t revision(const std::string& id) { return get(id).at("meta").at("revision"); }
    std::vector<std::string> titles(Json params) {
        std::vector<std::string> out;
        const Json list = call("notesList", params);
        for (const Json& item : list.at("items")) out.push_back(item.at("title"));
        return out;
    }
    TempDir m_dir;
    // 2027-01-15 08:00 UTC, a Friday.
    int64_t m_now_ms = 1'800'000'000'000 - 1'800'000'000'000 % 86'400'000 + 8 * 3'600'000;
    // Declared last, so it is destroyed first: members go in reverse order, and the host's clock
    // reads m_now_ms through this fixture while its store lies in m_dir. Moving it above either of
    // them would let the host outlive what it uses.
    std::unique_ptr<Host> m_host;
};

using Titles = std::vector<std::string>;

// The blocks the page holds after taking a change as it does: the blocks
// after the changed ones move, their rows too, and every table of contents
// lists the new headings.
Json spliced(Json blocks, const Json& edit, const Json& toc) {
    // at and remove count blocks, not lines or characters, and at + remove must not pass the end
    // of the old list. With five old blocks, at 2, remove 1 and three new blocks, the result is
    // blocks 0 and 1, the three new ones, then old blocks 3 and 4: seven in all.
    const auto at = edit.at("at").get<size_t>();
    const auto remove = edit.at("remove").get<size_t>();
    const auto shift = edit.at("shift").get<int64_t>();
    Json out = Json::array();
    for (size_t k = 0; k < at; ++k) out.push_back(blocks[k]);
    for (const Json& b : edit.at("blocks")) out.push_back(b);
    for (size_t k = at + remove; k < blocks.size(); ++k) {
        Json b = blocks[k];
        // Blocks before the change keep their lines and the new ones already carry final ones, so
        // only those behind it move. The shift is signed: two lines put in give +2, a removed line
        // gives -1. A block with a "lines" list, as tables have, needs each entry moved too, or
        // its cells would be addressed at old lines.
        b["line"] = b.at("line").get<int64_t>() + shift;
        if (b.contains("lines"))
            for (Json& line : b["lines"]) line = line.get<int64_t>() + shift;
        out.push_back(std::move(b));
    }
    // A null toc means no new headings were sent, and the tables of contents stay as they are.
    // Otherwise the list goes into every toc block, also those far from the edit, since a heading
    // made anywhere changes what they show.
    if (!toc.is_null())
        for (Json& b : out)
            if (b.at("kind") == "toc") b["headings"] = toc;
    return out;
}

// The same for the changes a read answers, in order.
Json spliced_all(Json blocks, const Json& edits) {
    // Order matters: each edit's block positions refer to the list left by the edit before it, so
    // the result is fed back in. An edit without a "toc" key yields a null value, which spliced()
    // takes as leave the headings alone.
    for (const Json& edit : edits) blocks = spliced(std::move(blocks), edit, edit.value("toc", Json()));
    return blocks;
}

TEST_F(NotesTest, SavesCarryTheirRevisionAndAStaleOneIsRefused) {
    const std::string id = make("Groceries", "- [ ] milk\n- [x] eggs", {"home", " Home ", ""});
    // Drops the event of the save that made the note, so the count of one further down belongs to
    // the autosave alone.
    m_host->take_events();
    Json note = get(id);
    // Of "home", " Home " and "" one tag is left: spaces around a tag are cut, a tag that differs
    // only in case counts as a duplicate with the first spelling kept, and an empty one is
    // dropped.
    EXPECT_EQ(note.at("meta").at("tags"), Json::parse(R"(["home"])"));
    EXPECT_EQ(note.at("tasks"), Json::parse(R"({"open":1,"done":1})"));
    // The words are "milk" and "eggs"; list dashes and checkboxes are not counted.
    EXPECT_EQ(note.at("words"), 2);
    const int64_t first = note.at("meta").at("revision");

    // An autosave made from the revision read goes through and answers the next.
    Json saved = call("noteSave", {{"id", id}, {"title", "Groceries"}, {"content", "- [ ] milk\n- [ ] bread"},
                                   {"force", false}, {"revision", first}});
    EXPECT_EQ(saved.at("revision"), first + 1);
    EXPECT_EQ(m_host->take_events().size(), 1u);

    // A second writer still holding the first revision is refused and
    // overwrites nothing; nor does a line-addressed change made from it.
    EXPECT_NE(refusal("noteSave", {{"id", id}, {"title", "Groceries"}, {"content", "old tab's text"}, {"force", true},
                                   {"revision", first}}),
              "");
    EXPECT_NE(refusal("noteFlip", {{"id", id}, {"task", 0}, {"revision", first}}), "");
    EXPECT_EQ(content(id), "- [ ] milk\n- [ ] bread");
    EXPECT_TRUE(m_host->take_events().empty());

    // An empty title keeps the note's; an unchanged text sends no event.
    call("noteSave", {{"id", id}, {"title", "  "}, {"content", "- [ ] milk\n- [ ] bread"}, {"force", false}});
    EXPECT_TRUE(m_host->take_events().empty());
    EXPECT_EQ(get(id).at("meta").at("title"), "Groceries");
    // An unknown id is refused instead of making a note under it; new notes come from a null id.
    EXPECT_NE(refusal("noteSave", {{"id", "999"}, {"title", "x"}, {"content", "y"}, {"force", false}}), "");
}

TEST_F(NotesTest, ListFiltersSearchesAndSortsWithPinnedFirst) {
    const std::string a = make("Alpha plan", "Straße work\n- [ ] call Bob", {"work"});
    // Each note gets its own second, because sorting by time would otherwise have ties and the
    // expected order would not be fixed.
    m_now_ms += 1000;
    const std::string b = make("beta", "nothing open here", {"home"});
    m_now_ms += 1000;
    make("Gamma", "x y", {"work", "later"});
    call("noteDetails", {{"id", b}, {"favorite", true}});
    call("notePin", {{"id", a}, {"on", true}});

    Json list = call("notesList", {{"query", ""}, {"filter", "all"}, {"sort", "modified"}});
    // Alpha plan is the oldest but pinned, so it leads; the other two follow with the newest edit
    // first. The favourite mark on beta does not lift it.
    EXPECT_EQ(titles({{"query", ""}, {"filter", "all"}, {"sort", "modified"}}), (Titles{"Alpha plan", "Gamma", "beta"}));
    // "tasks" counts notes that still have an open task, not the tasks themselves, and the per-tag
    // counts that follow are numbers of notes too.
    EXPECT_EQ(list.at("counts"), Json::parse(R"({"all":3,"favorites":1,"daily":0,"tasks":1,"diagrams":0})"));
    EXPECT_EQ(list.at("tags"),
              Json::parse(R"([{"name":"home","count":1},{"name":"later","count":1},{"name":"work","count":2}])"));
    EXPECT_EQ(list.at("sort"), "modified");
    EXPECT_EQ(list.at("diagrams"), true);
    const Json& alpha = list.at("items").at(0);
    EXPECT_EQ(alpha.at("pinned"), true);
    EXPECT_EQ(alpha.at("preview"), "Straße work");
    EXPECT_EQ(alpha.at("tasks"), "\u2713 0/1");
    EXPECT_TRUE(list.at("items").at(2).at("tasks").is_null());

    // Filter and query must both hold: "gamma" under tag:home finds nothing, though Gamma exists,
    // because its tags are work and later. "plan bob" matches with one word in the title and the
    // other in the text, while "plan nothing" fails because its words sit in two different notes.
    struct {
        const char* query;
        const char* filter;
        Titles titles;
    } cases[] = {
        {"", "favorites", {"beta"}},
        {"", "tasks", {"Alpha plan"}},
        {"", "tag:work", {"Alpha plan", "Gamma"}},
        {"", "diagrams", {}},
        {"STRASSE", "all", {"Alpha plan"}},  // case folded, ß as ss
        {"open", "all", {"beta"}},
        {"y", "all", {"Gamma"}},            // one character, through the short-word index
        {"plan bob", "all", {"Alpha plan"}},  // every word, title or text
        {"plan nothing", "all", {}},
        {"gamma", "tag:home", {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.query) + " in " + k.filter);
        EXPECT_EQ(titles({{"query", k.query}, {"filter", k.filter}, {"sort", "modified"}}), k.titles);
    }

    // The sort form stores the sort; a list without one uses it.
    EXPECT_TRUE(call("notesList", {{"sort", "titleDescending"}}).is_null());
    EXPECT_EQ(titles({{"query", ""}, {"filter", "all"}}), (Titles{"Alpha plan", "Gamma", "beta"}));
    // With the pin gone the title order shows in full. Gamma comes before beta, which a plain byte
    // comparison would turn round, as a lowercase "b" has a higher code than "G": titles are
    // compared without regard to case.
    call("notePin", {{"id", a}, {"on", false}});
    EXPECT_EQ(titles({{"query", ""}, {"filter", "all"}}), (Titles{"Gamma", "beta", "Alpha plan"}));
    EXPECT_EQ(titles({{"query", ""}, {"filter", "all"}, {"sort", "oldest"}}), (Titles{"Alpha plan", "beta", "Gamma"}));
    // The "oldest" sent with the query just before ordered that one answer and did not replace the
    // stored sort. Newest first would put these three notes in the same order as descending
    // titles, so the sort named in the answer is what tells the two apart.
    EXPECT_EQ(call("notesList", {{"query", ""}, {"filter", "all"}}).at("sort"), "titleDescending");
    EXPECT_NE(refusal("notesList", {{"sort", "random"}}), "");
    EXPECT_NE(refusal("notesList", {{"query", ""}, {"filter", "bogus"}}), "");
}

// The whole answer, every field of every item, as the page reads it through
// the line protocol: tags in the note's own order, text that needs escaping,
// broken UTF-8 left by an old store repaired, a deleted note left out of the
// items, the tags and the counts.
TEST_F(NotesTest, ListAnswerIsExactWithTagsSearchAndFilters) {
    const std::string a = make("Say \"hi\" \\ now", "# Say \"hi\" \\ now\n\nTab\there \u00e9t\u00e9 \U0001F600\n- [x] done",
                               {"zeta", "Alpha", "mid"});
    m_now_ms += 1000;
    const std::string b = make("Plain", "- [ ] open one\n- [ ] open two\n- [x] shut", {"alpha"});
    m_now_ms += 1000;
    const std::string c = make("No tags", "");
    m_now_ms += 1000;
    const std::string gone = make("Gone", "hi there", {"zeta", "only-gone"});
    // The icon, the favourite mark and the pin are set three seconds into the test, yet the
    // expected items keep the modifiedAt of their last text save. Changing such details must not
    // move a note in the time sorts.
    call("noteDetails", {{"id", a}, {"icon", "\U0001F4DD"}});
    call("noteDetails", {{"id", c}, {"favorite", true}});
    call("notePin", {{"id", b}, {"on", true}});
    call("noteDelete", {{"id", gone}});
    // A control character and a cut sequence, as only an old store holds them.
    m_host->db().exec("INSERT INTO note_tags(note, name, position) VALUES (" + b + ", 'b' || char(1) || 'd' || CAST(X'E282' AS TEXT), 1)");
    m_host->take_events();

    // Sends a raw request line and parses the raw reply, so the escaping and repair done while
    // writing the answer are tested as well. Json::parse throws on invalid UTF-8, so a broken tag
    // passed through unrepaired would fail here. The reply must also be a single line carrying the
    // request's id, 7.
    const auto answer = [&](const char* query, const char* filter, const char* sort) {
        std::string line = Json{{"id", 7}, {"method", "notesList"},
                                {"params", {{"query", query}, {"filter", filter}, {"sort", sort}}}}.dump();
        const auto out = m_host->handle_line(line.data(), line.size());
        EXPECT_EQ(out.size(), 1u);
        const Json reply = Json::parse(out.at(0));
        EXPECT_EQ(reply.at("id"), 7);
        return reply.at("result");
    };
    // The clock starts at exactly 1,800,000,000,000 ms: the start of that day plus 8 hours gives
    // back the 28,800,000 ms that the remainder took off. The preview skips the heading that
    // repeats the title and the blank line after it, and shows the tab as a space.
    const std::string item_a = R"({"favorite":false,"icon":"📝","id":")" + a +
                               R"(","modifiedAt":1800000000000,"pinned":false,"preview":"Tab here été 😀",)"
                               R"("tags":["zeta","Alpha","mid"],"tasks":"✓ 1/1","title":"Say \"hi\" \\ now"})";
    // The tag put straight into the table ends in E2 82, the first two bytes of a three-byte
    // character. Both together become one replacement character, while the control character stays
    // and is escaped. "1/3" is one finished task of three.
    const std::string item_b = R"({"favorite":false,"icon":"","id":")" + b +
                               R"(","modifiedAt":1800000001000,"pinned":true,"preview":"open one",)"
                               R"("tags":["alpha","b\u0001d�"],"tasks":"✓ 1/3","title":"Plain"})";
    const std::string item_c = R"({"favorite":true,"icon":"","id":")" + c +
                               R"(","modifiedAt":1800000002000,"pinned":false,"preview":"","tags":[],"tasks":null,"title":"No tags"})";
    // Counts and tags are the same for every query and filter here, because they describe the
    // whole store; just the items and the sort change. Tags that differ in case on different
    // notes, "Alpha" and "alpha", are listed apart. The comparison is between parsed values, so
    // the order of keys in the text does not matter.
    const auto whole = [&](const std::string& items, const char* sort) {
        return Json::parse(R"({"counts":{"all":3,"daily":0,"diagrams":0,"favorites":1,"tasks":1},"diagrams":true,"items":[)" + items +
               R"(],"sort":")" + sort +
               R"(","tags":[{"count":1,"name":"Alpha"},{"count":1,"name":"alpha"},{"count":1,"name":"b\u0001d�"},{"count":1,"name":"mid"},{"count":1,"name":"zeta"}]})");
    };
    EXPECT_EQ(answer("", "all", "modified"), whole(item_b + "," + item_c + "," + item_a, "modified"));
    EXPECT_EQ(answer("", "all", "title"), whole(item_b + "," + item_c + "," + item_a, "title"));
    EXPECT_EQ(answer("", "all", "oldest"), whole(item_b + "," + item_a + "," + item_c, "oldest"));
    EXPECT_EQ(answer("", "tag:zeta", "modified"), whole(item_a, "modified"));
    // The tag belonged to the deleted note alone. Filtering by it is no error: it answers no
    // items, with the usual counts and tags.
    EXPECT_EQ(answer("", "tag:only-gone", "modified"), whole("", "modified"));
    // The deleted note's text "hi there" would match as well, so this also shows that the search
    // leaves deleted notes out.
    EXPECT_EQ(answer("HI", "all", "modified"), whole(item_a, "modified"));
    EXPECT_EQ(answer("open", "tasks", "created"), whole(item_b, "created"));
    EXPECT_EQ(answer("", "favorites", "titleDescending"), whole(item_c, "titleDescending"));
}

TEST_F(NotesTest, LinksBackLinksMentionsAndLinkChoices) {
    const std::string hub = make("Hub", "See [[Spoke]] and [[spoke|the spoke]] and [[Nowhere]].");
    m_now_ms += 1000;
    const std::string spoke = make("Spoke", "Back to [[HUB]].");
    m_now_ms += 1000;
    const std::string aside = make("Aside", "I mention hub here without a link.");

    // The two spellings of one target stay separate entries with the same id, and the label after
    // the bar is not used as the title. A target without a note has a null id. Spoke contains the
    // word HUB, but inside a link, so it is in linkedFrom and not in mentionedIn; Aside is the
    // reverse.
    EXPECT_EQ(get(hub).at("links"), Json::parse(R"({"linksTo":[{"title":"Spoke","id":")" + spoke +
                                                R"("},{"title":"spoke","id":")" + spoke +
                                                R"("},{"title":"Nowhere","id":null}],"linkedFrom":[{"id":")" + spoke +
                                                R"(","title":"Spoke"}],"mentionedIn":[{"id":")" + aside +
                                                R"(","title":"Aside"}]})"));
    EXPECT_EQ(get(hub).at("blocks").at(0).at("spans").at(1), Json::parse(R"({"text":"Spoke","note":"Spoke"})"));

    // Following a missing link makes the note; following it again finds it.
    const std::string made = call("noteOpenLink", {{"title", " Nowhere "}}).at("id");
    EXPECT_EQ(call("noteOpenLink", {{"title", "nowhere"}}).at("id"), made);
    // Hub was not saved in between, yet its third link now has an id: titles are looked up when
    // the note is read, not fixed when it is written. The link back from the new note appears for
    // the same reason.
    EXPECT_EQ(get(hub).at("links").at("linksTo").at(2).at("id"), made);
    EXPECT_EQ(get(made).at("links").at("linkedFrom").at(0).at("id"), hub);

    // Choices: newest first, any case, never the open note.
    Json choices = call("noteLinkChoices", {{"query", "o"}, {"id", hub}});
    EXPECT_EQ(choices, Json::parse(R"([{"id":")" + made + R"(","title":"Nowhere"},{"id":")" + spoke +
                                   R"(","title":"Spoke"}])"));
    // "HU" matches the title Hub in any case, but Hub is the note being edited, so nothing is left
    // to offer.
    EXPECT_EQ(call("noteLinkChoices", {{"query", "HU"}, {"id", hub}}), Json::array());

    // Embedded notes: one level deep, never the note itself.
    const std::string shows = make("Shows", "![[spoke]]\n![[Shows]]\n![[Ghost]]");
    call("noteSave", {{"id", spoke}, {"title", "Spoke"}, {"content", "# Inside\n![[Hub]]"}, {"force", false}});
    Json blocks = get(shows).at("blocks");
    EXPECT_EQ(blocks[0].at("id"), spoke);
    EXPECT_EQ(blocks[0].at("title"), "Spoke");
    EXPECT_EQ(blocks[0].at("blocks").at(0).at("kind"), "heading");
    EXPECT_EQ(blocks[0].at("blocks").at(1).at("kind"), "embed");
    EXPECT_TRUE(blocks[0].at("blocks").at(1).at("blocks").empty());
    EXPECT_TRUE(blocks[1].at("message").is_string());
    EXPECT_TRUE(blocks[2].at("id").is_null());
    EXPECT_TRUE(blocks[2].at("message").is_string());
}

TEST_F(NotesTest, VersionsAreKeptOnForceAndAtAPaceAndRestore) {
    const std::string id = make("Draft", "one");
    // The helper names no revision, so calls can follow one another freely, and the clock and the
    // force flag alone decide whether a version is kept.
    auto save = [&](const std::string& text, bool force) {
        call("noteSave", {{"id", id}, {"title", "Draft"}, {"content", text}, {"force", force}});
    };
    m_now_ms += 1000;
    save("one two", false);  // within the pace: no version
    m_now_ms += 1000;
    save("one two three", true);
    m_now_ms += 11 * 60 * 1000;
    save("paced", false);  // the pace ran out: a version
    Json versions = call("noteVersions", {{"id", id}});
    std::vector<std::string> texts;
    for (const Json& v : versions) texts.push_back(v.at("content"));
    // Versions come newest first. "one two" is missing: it was saved a second after the first
    // version and not forced. "paced" is there without force, because eleven minutes had gone by
    // since the forced one.
    EXPECT_EQ(texts, (std::vector<std::string>{"paced", "one two three", "one"}));
    EXPECT_EQ(versions.at(0).at("savedAt"), m_now_ms);

    // Restoring is a forced save of the version's text.
    save(versions.at(2).at("content"), true);
    EXPECT_EQ(content(id), "one");
    // Restoring adds a fourth version even though an older one has the same text; no earlier
    // version is moved or replaced.
    EXPECT_EQ(call("noteVersions", {{"id", id}}).size(), 4u);
}

// An autosave from a known revision may send only what changed; positions
// count UTF-16 units, as the page's text area does.
TEST_F(NotesTest, ASaveMaySendOnlyTheStretchThatChanged) {
    const std::string id = make("Edits", "caf\u00e9 \U0001F600 end");
    // The revision is read anew on each call, so every row builds on the text the previous row
    // left. The rows therefore have to run in this order, and each expected text contains the
    // earlier edits.
    const auto edit = [&](int64_t at, int64_t remove, const std::string& text) {
        return Json{{"id", id}, {"title", "Edits"}, {"edit", {{"at", at}, {"remove", remove}, {"text", text}}},
                    {"force", false}, {"revision", revision(id)}};
    };
    // The starting text has 11 units: the accented letter counts one, at 3, and the emoji two, at
    // 5 and 6. So 11 is the very end and 7 the place just after the emoji. In UTF-8 that same
    // place is byte 10, which is why byte offsets would put the "+" elsewhere.
    struct Row {
        const char* name;
        int64_t at, remove;
        const char* text;
        const char* after;
    } rows[] = {
        {"typed at the end", 11, 0, "!", "caf\u00e9 \U0001F600 end!"},
        {"after the emoji, counted as two units", 7, 0, "+", "caf\u00e9 \U0001F600+ end!"},
        {"the accented letter replaced", 3, 1, "e", "cafe \U0001F600+ end!"},
        {"the emoji removed whole", 5, 2, "", "cafe + end!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        call("noteSave", edit(row.at, row.remove, row.text));
        EXPECT_EQ(content(id), row.after);
    }
    // Past the end, inside the emoji's two units, from a stale revision, or without one: refused, nothing written.
    call("noteSave", edit(5, 0, "\U0001F600"));
    const std::string before = content(id);
    EXPECT_FALSE(refusal("noteSave", edit(99, 0, "x")).empty());
    // Position 6 falls between the two halves of the emoji. Writing there would leave two broken
    // characters, so the save is refused instead of being moved to the nearest whole one.
    EXPECT_FALSE(refusal("noteSave", edit(6, 0, "x")).empty());
    Json stale = edit(0, 0, "x");
    stale["revision"] = revision(id) - 1;
    EXPECT_FALSE(refusal("noteSave", stale).empty());
    // Without a revision the host cannot know which text the positions were counted in, so a
    // partial save must name one, although a save of the whole text need not.
    Json bare = edit(0, 0, "x");
    bare.erase("revision");
    EXPECT_FALSE(refusal("noteSave", bare).empty());
    EXPECT_EQ(content(id), before);
}

TEST_F(NotesTest, ANoteReadAgainAfterItsOwnEditsComesAsTheChangesToItsBlocks) {
    std::string text = "# Title\n[TOC]\n";
    for (int i = 0; i < 300; ++i) text += i % 50 == 0 ? "## Part " + std::to_string(i) + "\n" : "line " + std::to_string(i) + "\n";
    const std::string id = make("Long", text);
    const Json before = get(id);
    const int64_t page_blocks = before.at("meta").at("revision");
    // The page's edits, saved one after another: a heading put in near the start moves every block after it (and the
    // table of contents lists it), then a word near the end.
    const auto save_edit = [&](int64_t revision, int64_t at, const std::string& put) {
        return call("noteSave", {{"id", id}, {"title", "Long"}, {"edit", {{"at", at}, {"remove", 0}, {"text", put}}},
                                 {"force", false}, {"revision", revision}})
            .at("revision")
            .get<int64_t>();
    };
    // The first two lines are 14 characters long, so position 20 lies inside "## Part 0", after
    // "## Par". The inserted text splits that heading and puts a new one between the halves, which
    // pushes the rest two lines down.
    const int64_t first_save = save_edit(page_blocks, 20, "\n# Made **it**\n");
    // The first edit added 15 characters, so the old length plus 10 is five before the new end.
    // The last line then reads "line end 299". The text is plain ASCII, so text.size() in bytes
    // equals the count of UTF-16 units the host expects.
    const int64_t page_text = save_edit(first_save, static_cast<int64_t>(text.size()) + 10, " end");
    // Read from the page's reading: the changes to its blocks, and no text (the page holds it).
    const Json again = call("noteGet", {{"id", id}, {"colors", Json::object()}, {"blocksAt", page_blocks}, {"contentAt", page_text}});
    EXPECT_FALSE(again.contains("content"));
    EXPECT_FALSE(again.contains("blocks"));
    ASSERT_EQ(again.at("blockEdits").size(), 2u);
    for (const Json& edit : again.at("blockEdits")) EXPECT_LT(edit.at("blocks").size(), 10u) << "only the blocks an edit reached";
    const Json whole = get(id);
    // The splice is the contract with the page: applying the answered edits to the old blocks must
    // give exactly what a fresh read gives, including line numbers and table of contents.
    EXPECT_EQ(spliced_all(before.at("blocks"), again.at("blockEdits")), whole.at("blocks"));
    EXPECT_EQ(again.at("headings"), whole.at("headings"));
    for (const char* key : {"words", "characters", "tasks", "links", "meta"}) EXPECT_EQ(again.at(key), whole.at(key)) << key;

    // Another writer saved meanwhile: the text comes too, and the blocks as the changes to the page's.
    const Json mine = get(id);
    const int64_t mine_at = mine.at("meta").at("revision");
    // Saved without a revision, as by a writer who never read the note, so it goes through. The
    // contentAt sent next is then behind, and the text has to be part of the answer.
    call("noteSave", {{"id", id}, {"title", "Long"}, {"content", "theirs\n" + std::string(whole.at("content"))}, {"force", false}});
    const Json theirs = call("noteGet", {{"id", id}, {"colors", Json::object()}, {"blocksAt", mine_at}, {"contentAt", mine_at}});
    EXPECT_EQ(theirs.at("content"), "theirs\n" + std::string(whole.at("content")));
    ASSERT_TRUE(theirs.contains("blockEdits"));
    const Json after = get(id);
    EXPECT_EQ(spliced_all(mine.at("blocks"), theirs.at("blockEdits")), after.at("blocks"));

    // Blocks the host no longer follows (read at another revision, or in other colours): all of them.
    const int64_t later_at = after.at("meta").at("revision");
    const struct {
        const char* what;
        Json params;
    } whole_again[] = {
        {"an older reading", {{"id", id}, {"colors", Json::object()}, {"blocksAt", later_at - 1}, {"contentAt", later_at}}},
        {"other colours", {{"id", id}, {"colors", {{"text", "#101010"}}}, {"blocksAt", later_at}, {"contentAt", later_at}}},
    };
    // A row may leave the host following blocks of other colours, so the read at the end of the
    // loop puts it back on the default ones. Without that, a later row could get whole blocks
    // because of the row before it and not because of its own parameters.
    for (const auto& c : whole_again) {
        const Json answer = call("noteGet", c.params);
        EXPECT_EQ(answer.at("blocks"), after.at("blocks")) << c.what;
        EXPECT_FALSE(answer.contains("blockEdits")) << c.what;
        get(id);
    }
}

TEST_F(NotesTest, ANoteShowingAnotherIsCutWholeEachTime) {
    // The note shown inside changes without this one changing: its blocks are never taken from before.
    const std::string other = make("Other", "first words");
    const std::string id = make("Host", "top\n![[Other]]\nend");
    const int64_t at = get(id).at("meta").at("revision");
    call("noteSave", {{"id", other}, {"title", "Other"}, {"content", "second words"}, {"force", false}});
    // Both marks are this note's current revision, since saving the other note did not change it.
    // Going by revision alone, the host would answer that nothing changed and the page would keep
    // showing "first words".
    const Json answer = call("noteGet", {{"id", id}, {"colors", Json::object()}, {"blocksAt", at}, {"contentAt", at}});
    ASSERT_TRUE(answer.contains("blocks"));
    EXPECT_EQ(answer.at("blocks")[1].at("blocks")[0].at("spans")[0].at("text"), "second words");
}

TEST_F(NotesTest, DeleteIsUndoneWholeUnderTheSameId) {
    const std::string id = make("Keep me", "body", {"t"});
    call("noteDetails", {{"id", id}, {"icon", " \U0001F4DA "}});
    call("noteSave", {{"id", id}, {"title", "Keep me"}, {"content", "body 2"}, {"force", true}});
    // Taken before the delete and compared after the undo: the restore brings back the old
    // versions and adds none of its own, although it is sent with force.
    const size_t versions = call("noteVersions", {{"id", id}}).size();
    m_host->take_events();

    call("noteDelete", {{"id", id}});
    EXPECT_EQ(m_host->take_events().size(), 1u);
    EXPECT_TRUE(get(id).is_null());
    EXPECT_EQ(titles({{"query", ""}, {"filter", "all"}}), Titles{});
    // A link to its title no longer finds it.
    EXPECT_NE(call("noteOpenLink", {{"title", "Keep me"}}).at("id"), id);

    // A null id with a restore id asks for the deleted note back. The icon is not part of this
    // call, yet it is there afterwards, so it comes from the kept row and not from what the page
    // sends.
    Json back = call("noteSave", {{"id", nullptr}, {"restore", id}, {"title", "Keep me"}, {"content", "body 2"},
                                  {"tags", {"t"}}, {"force", true}});
    EXPECT_EQ(back.at("id"), id);
    Json note = get(id);
    EXPECT_EQ(note.at("meta").at("icon"), "\U0001F4DA");
    EXPECT_EQ(note.at("meta").at("tags"), Json::parse(R"(["t"])"));
    EXPECT_EQ(call("noteVersions", {{"id", id}}).size(), versions);

    // Without `restore` (or once the note is gone for good) the undo makes a
    // new note.
    Json fresh = call("noteSave", {{"id", nullptr}, {"restore", "999"}, {"title", "New"}, {"content", ""},
                                   {"tags", Json::array()}, {"force", true}});
    EXPECT_NE(fresh.at("id"), id);
}

// Deleted notes leave the store a day after, by the host's timed work, even
// when no other note is deleted after them; their words leave the file too.
TEST_F(NotesTest, DeletedNotesArePurgedByTheTickADayLater) {
    const std::string marker = "PURGEME-7d3f";
    std::string big;
    while (big.size() < 10'000'000) big += marker + " lorem ipsum dolor sit amet\n";
    const std::string id = make("Big", big);
    const std::string kept = make("Kept", "still here");
    call("noteDelete", {{"id", id}});
    // Searches the raw bytes of the database file instead of asking the host, because SQLite can
    // leave deleted text in free pages where no query sees it. The checkpoint comes first so that
    // the file reflects the latest changes and not just an older state.
    const auto file_holds_marker = [&] {
        m_host->checkpoint();
        std::ifstream in(m_dir.path() + "/quillfern.db", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return bytes.find(marker) != std::string::npos;
    };

    // At start and within the day: kept, so its undo still brings it back.
    m_host->tick();
    m_now_ms += 23 * 3'600'000;
    m_host->tick();
    ASSERT_TRUE(file_holds_marker());
    // Brought back at 23 hours and deleted again, so the day is counted from the second delete.
    // The purge below comes 24 hours and one millisecond after that one, just past the limit.
    Json back = call("noteSave", {{"id", nullptr}, {"restore", id}, {"title", "Big"}, {"content", big},
                                  {"tags", Json::array()}, {"force", true}});
    ASSERT_EQ(back.at("id"), id);
    call("noteDelete", {{"id", id}});

    // A day after the delete the next tick purges it, versions and all.
    m_now_ms += 24 * 3'600'000 + 1;
    m_host->tick();
    Json fresh = call("noteSave", {{"id", nullptr}, {"restore", id}, {"title", "Big"}, {"content", ""},
                                   {"tags", Json::array()}, {"force", true}});
    // A purged note cannot be restored, so the same call that worked within the day now makes a
    // new note under another id.
    EXPECT_NE(fresh.at("id"), id);
    EXPECT_EQ(call("noteVersions", {{"id", id}}), Json::array());
    EXPECT_EQ(content(kept), "still here");
    EXPECT_FALSE(file_holds_marker());
}

// A host started after the day has passed purges at its first tick.
TEST_F(NotesTest, AHostStartedLaterPurgesAtItsFirstTick) {
    const std::string id = make("Old", "gone soon");
    call("noteDelete", {{"id", id}});
    // The first host is closed before another opens the same directory. The time of the delete
    // must come from the store, as nothing held in memory survives the reset.
    m_host.reset();
    m_now_ms += 2 * 24 * 3'600'000;
    m_host = open_test_host({m_dir.path(), "1.0.2", [this] { return m_now_ms; }});
    m_host->tick();
    Json fresh = call("noteSave", {{"id", nullptr}, {"restore", id}, {"title", "Old"}, {"content", ""},
                                   {"tags", Json::array()}, {"force", true}});
    EXPECT_NE(fresh.at("id"), id);
}

TEST_F(NotesTest, LineAddressedChangesEditOnlyTheirLine) {
    const std::string text =
        "- [ ] a\n> - [x] quoted\n> [!tip]- Folded\n<details>\n<summary>More</summary>\nhidden\n</details>\n"
        "| Task | Done |\n| --- | --- |\n| ship | [ ] |";
    const std::string id = make("Lines", text);
    struct {
        const char* name;
        Json change;
        const char* after;
    } flips[] = {
        {"task", {{"task", 0}}, "- [x] a"},
        {"quoted task", {{"task", 1}}, "> - [ ] quoted"},
        {"callout", {{"toggle", 2}}, "> [!tip]+ Folded"},
        {"toggle", {{"toggle", 3}}, "<details open>"},
        {"cell", {{"cell", {9, 1}}}, "| ship | [x] |"},
    };
    for (const auto& f : flips) {
        SCOPED_TRACE(f.name);
        Json params = f.change;
        params["id"] = id;
        // Each flip raises the revision, so it is read again for every row; the one from the start
        // would be stale by the second.
        params["revision"] = revision(id);
        call("noteFlip", params);
        const std::string now = content(id);
        EXPECT_NE(now.find(f.after), std::string::npos) << now;
    }
    // Flipping twice brings the text back.
    call("noteFlip", {{"id", id}, {"toggle", 3}});
    call("noteFlip", {{"id", id}, {"toggle", 2}});
    for (int line : {0, 1}) call("noteFlip", {{"id", id}, {"task", line}});
    call("noteFlip", {{"id", id}, {"cell", {9, 1}}});
    EXPECT_EQ(content(id), text);

    for (const Json& wrong : {Json{{"task", 2}}, Json{{"toggle", 0}}, Json{{"cell", {9, 0}}}, Json{{"task", 99}}}) {
        Json params = wrong;
        params["id"] = id;
        EXPECT_NE(refusal("noteFlip", params), "") << wrong.dump();
    }
    EXPECT_EQ(content(id), text);
}

TEST_F(NotesTest, FormAnswersAndButtonsWriteEscapedLines) {
    const std::string text = "```form\ntitle: Visits\nName*: text\nMood: choice(Good, Bad)\nEmail: email\n```\n\nend";
    const std::string id = make("Form", text);
    Json form = get(id).at("blocks").at(0).at("form");
    EXPECT_EQ(form.at("fields").at(1), Json::parse(R"({"label":"Mood","kind":"choice","options":["Good","Bad"],"required":false})"));

    // Answers are matched to fields by position. The star makes Name required; the third row
    // leaves Mood empty and gets as far as the email check, so an optional choice may stay blank.
    // A problem is an ordinary answer the page can show, not a refusal, and no row is written.
    struct {
        Json answers;
        const char* problem;
    } refused[] = {
        {{"", "Good", ""}, "\u201cName\u201d needs an answer."},
        {{"Ann", "Meh", ""}, "\u201cMood\u201d needs one of its choices."},
        {{"Ann", "", "not an address"}, "\u201cEmail\u201d needs an email address."},
    };
    for (const auto& r : refused)
        EXPECT_EQ(call("noteSubmitForm", {{"id", id}, {"line", 0}, {"answers", r.answers}}),
                  (Json{{"problem", r.problem}}));
    EXPECT_EQ(content(id), text);

    // The first answer has to make the table below the form, the second adds a row to it. A bar or
    // backtick in an answer is escaped and a line break becomes a space, since either could end a
    // cell or a row early. The lone backslash in the next answer is doubled, or it would escape
    // the bar that closes its cell.
    Json answered = call("noteSubmitForm", {{"id", id}, {"line", 0}, {"answers", {"A|n`n\nB", "Good", ""}}});
    EXPECT_EQ(answered.at("ok"), true);
    call("noteSubmitForm", {{"id", id}, {"line", 0}, {"answers", {"Cy \\", "", "c@d.e"}}});
    EXPECT_EQ(content(id), "```form\ntitle: Visits\nName*: text\nMood: choice(Good, Bad)\nEmail: email\n```\n\n"
                           "| Name | Mood | Email |\n| --- | --- | --- |\n| A\\|n\\`n B | Good |  |\n| Cy \\\\ |  | c@d.e |\n\nend");
    // The cells read back as they were answered.
    Json table = get(id).at("blocks").at(2);
    ASSERT_EQ(table.at("kind"), "table");
    EXPECT_EQ(table.at("cells").at(1).at(0), "A|n`n B");
    EXPECT_EQ(table.at("cells").at(2).at(0), "Cy \\");
    EXPECT_EQ(table.at("lines"), Json::parse("[7,9,10]"));

    const std::string button = make("Button", "```button\ntitle: Log\n- {{date}} {{time}} {{clipboard}}\n```\nafter");
    EXPECT_EQ(get(button).at("blocks").at(0).at("button"), "Log");
    // The line is written right below the button's block, above "after", with the title line left
    // out. Clipboard text gets the same treatment as a form answer: "x|y", a line break and "z"
    // become "x\|y z" on one line.
    call("notePressButton", {{"id", button}, {"line", 0}, {"clipboard", "x|y\nz"}});
    EXPECT_EQ(content(button), "```button\ntitle: Log\n- {{date}} {{time}} {{clipboard}}\n```\n- 2027-01-15 08:00 x\\|y z\nafter");
    EXPECT_NE(refusal("notePressButton", {{"id", button}, {"line", 4}, {"clipboard", ""}}), "");
}

TEST_F(NotesTest, TodaysNoteAsksAboutOpenTasksAndCarriesThem) {
    const std::string day1 = call("noteDaily", Json::object()).at("id");
    EXPECT_EQ(get(day1).at("meta").at("title"), "2027-01-15");
    EXPECT_EQ(call("noteDaily", Json::object()).at("id"), day1);
    call("noteSave", {{"id", day1}, {"title", "2027-01-15"}, {"content", "- [ ] one\n- [x] two\n  - [ ] three"}, {"force", false}});

    m_now_ms += 86'400'000;
    // While the earlier daily note has open tasks, the answer is a question in place of an id. The
    // caller repeats the call with carry set to true or false to get the note.
    EXPECT_EQ(call("noteDaily", Json::object()), Json::parse(R"({"ask":{"count":2,"from":"2027-01-15"}})"));
    const std::string day2 = call("noteDaily", {{"carry", true}}).at("id");
    // The finished task stays behind, and the nested one loses its indentation, as its parent was
    // the finished task and does not come along.
    EXPECT_EQ(content(day2), "## Carried over from 2027-01-15\n- [ ] one\n- [ ] three\n");
    EXPECT_EQ(titles({{"query", ""}, {"filter", "daily"}}), (Titles{"2027-01-16", "2027-01-15"}));

    m_now_ms += 86'400'000;
    call("noteDelete", {{"id", day2}});
    const std::string day3 = call("noteDaily", {{"carry", false}}).at("id");
    EXPECT_EQ(content(day3), "");
}

TEST_F(NotesTest, TemplatesMakeNotes) {
    Json all = call("noteTemplates", {{"query", ""}});
    ASSERT_GE(all.size(), 3u);
    Json found = call("noteTemplates", {{"query", "MEETING"}});
    ASSERT_EQ(found.size(), 1u);
    const std::string id = call("noteFromTemplate", {{"id", found.at(0).at("id")}}).at("id");
    EXPECT_EQ(get(id).at("meta").at("title"), "Meeting notes");
    EXPECT_EQ(content(id), found.at(0).at("body"));

    // A note of the user's tagged "template" is offered too.
    make("Standup", "- yesterday\n- today", {"Template", "team"});
    Json mine = call("noteTemplates", {{"query", "stand"}});
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine.at(0).at("origin"), "Your notes");
    const std::string copy = call("noteFromTemplate", {{"id", mine.at(0).at("id")}}).at("id");
    // The copy keeps "team" but not the template tag, whatever its case; with it, each note made
    // from a template would be offered as a template itself.
    EXPECT_EQ(get(copy).at("meta").at("tags"), Json::parse(R"(["team"])"));
    EXPECT_TRUE(call("noteFromTemplate", {{"id", "builtin-none"}}).is_null());
    EXPECT_EQ(call("noteBlockTemplates", Json::object()).at("forms").at(0).at("block").get<std::string>().substr(0, 7), "```form");
}

TEST_F(NotesTest, ExportWritesAPrivateFileNamedSafely) {
    // Exports go to Documents under the home directory, so home is moved into the temporary one.
    // The config directory is moved as well, because a user's directory settings there may name
    // another Documents folder and send the files into the real one.
    setenv("HOME", m_dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_dir.path() + "/config").c_str(), 1);
    const std::string id = make("../etc/passwd <b>", "# Head\n<script>alert(1)</script> **bold**");
    const std::string md = call("noteExport", {{"id", id}, {"format", "md"}}).at("path");
    // Slashes, leading dots and angle brackets are gone, so a title cannot lead out of the folder:
    // "../etc/passwd <b>" becomes "etc passwd b".
    EXPECT_EQ(md, m_dir.path() + "/Documents/etc passwd b.md");
    const std::string html = call("noteExport", {{"id", id}, {"format", "html"}}).at("path");
    struct stat info {};
    ASSERT_EQ(stat(html.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions, which must be read and write
    // for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(html);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_NE(read.str().find("&lt;script&gt;alert(1)&lt;/script&gt; <strong>bold</strong>"), std::string::npos) << read.str();
    EXPECT_EQ(read.str().find("<script>"), std::string::npos);
    // A second export of the same note writes a new file.
    EXPECT_EQ(call("noteExport", {{"id", id}, {"format", "md"}}).at("path"), m_dir.path() + "/Documents/etc passwd b 2.md");
}

// The Markdown export always carries the note's title: it is added unless
// the text already opens with it as its top heading.
TEST_F(NotesTest, MarkdownExportKeepsTheTitle) {
    setenv("HOME", m_dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_dir.path() + "/config").c_str(), 1);
    // A second-level heading does not count as the title, nor does a top heading with other words,
    // so both get the title put above. In the last row the blank line before the heading and the
    // extra spaces around it do not matter. A final line break is added where missing and not
    // doubled where present.
    struct Row {
        const char* title;
        const char* body;
        const char* file;
    } rows[] = {
        {"Trip plan", "# Packing\n- socks", "# Trip plan\n\n# Packing\n- socks\n"},
        {"Trip list", "## Day one\nwalk", "# Trip list\n\n## Day one\nwalk\n"},
        {"Plain", "just text", "# Plain\n\njust text\n"},
        {"Said once", "# Said once\nbody", "# Said once\nbody\n"},
        {"Spaced", "\n#  Spaced \nbody\n", "\n#  Spaced \nbody\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const std::string id = make(row.title, row.body);
        const std::string path = call("noteExport", {{"id", id}, {"format", "md"}}).at("path");
        std::ifstream in(path);
        std::stringstream read;
        read << in.rdbuf();
        EXPECT_EQ(read.str(), row.file);
    }
}

TEST(NotesDurability, AnsweredSaveSurvivesKillNine) {
    TempDir dir;
    std::string id;
    {
        // The inner scope ends the first process before the second opens the same directory. The
        // kill follows the save's answer at once, so the text has to be stored before the answer
        // goes out, not by later or closing work.
        HostProcess host(HostProcess::standard_args(dir.path()));
        Reply made = host.call("noteSave", {{"id", nullptr}, {"title", "Kept"}, {"content", "a"}, {"tags", {"x"}}, {"force", true}});
        ASSERT_FALSE(made.error);
        id = made.result.at("id");
        ASSERT_FALSE(host.call("noteSave", {{"id", id}, {"title", "Kept"}, {"content", "typed just now"}, {"force", false}}).error);
        host.kill_hard();
    }
    HostProcess again(HostProcess::standard_args(dir.path()));
    Json note = again.call("noteGet", {{"id", id}, {"colors", Json::object()}}).result;
    EXPECT_EQ(note.at("content"), "typed just now");
    EXPECT_EQ(note.at("meta").at("tags"), Json::parse(R"(["x"])"));
    // The search must find the new word as well, so the index is kept together with the text.
    EXPECT_EQ(again.call("notesList", {{"query", "just"}, {"filter", "all"}}).result.at("items").size(), 1u);
}

TEST(NoteBlocks, CutsTogglesCodeTablesAndNotesOwnBlocks) {
    const std::string text =
        "<details>\n<summary>Shut **tight**</summary>\nhidden\n<details open>\ninner\n</details>\n</details>\n"
        "<details open><summary>Open</summary>\nshown\n</details>\n"
        "```js\nconst s = \"é\"; // note 42\n```\n"
        "| [x] | a \\| b |\n|---|---|\n"
        "![[Other]]\n"
        "```form\nName*: text\n```\n```button\ntitle: Go\n- x\n```\n"
        "<script>alert(1)</script> <img src=x onerror=alert(1)>";
    NoteBlockContext notes;
    // The two callbacks stand in for the store and the drawing code. What embed answers is merged
    // into the block beside its kind, line and target. The picture callback draws for js alone, so
    // the form and button blocks, which are fenced code too, get no picture.
    notes.embed = [](std::string_view target) {
        return Json{{"title", std::string(target) + "!"}, {"id", "7"}, {"message", nullptr}, {"blocks", Json::array()}};
    };
    notes.picture = [](std::string_view language, std::string_view) -> std::optional<std::string> {
        if (language == "js") return "data:image/svg+xml,x";
        return std::nullopt;
    };
    Json blocks = markdown_blocks(text, &notes);
    std::vector<std::string> kinds;
    for (const Json& b : blocks) kinds.push_back(b.at("kind"));
    // The first toggle is closed, so its line "hidden" and the open toggle nested in it give no
    // blocks. The second is open and its line shows up as a text block after it, not inside it.
    EXPECT_EQ(kinds, (std::vector<std::string>{"toggle", "toggle", "text", "code", "table", "embed", "code", "code", "text"}));
    EXPECT_EQ(blocks[0], Json::parse(R"({"kind":"toggle","line":0,"open":false,"spans":[{"text":"Shut "},{"text":"tight","bold":true}]})"));
    EXPECT_EQ(blocks[1].at("open"), true);
    EXPECT_EQ(blocks[2].at("line"), 8);  // what the closed toggle held is left out; "</details>" too
    // Positions count UTF-16 units: "é" is one.
    EXPECT_EQ(blocks[3].at("spans"), Json::parse(R"([{"start":0,"end":5,"tone":"keyword"},{"start":10,"end":13,"tone":"string"},)"
                                                 R"({"start":15,"end":25,"tone":"comment"}])"));
    EXPECT_EQ(blocks[3].at("picture"), "data:image/svg+xml,x");
    // An escaped bar belongs to its cell, so the header has two cells and not three, and the
    // backslash is gone in both the plain text and the spans.
    EXPECT_EQ(blocks[4].at("cells"), Json::parse(R"([["[x]","a | b"]])"));
    EXPECT_EQ(blocks[4].at("rows")[0][1], Json::parse(R"([{"text":"a | b"}])"));
    EXPECT_EQ(blocks[5], Json::parse(R"({"kind":"embed","line":15,"target":"Other","title":"Other!","id":"7","message":null,"blocks":[]})"));
    EXPECT_EQ(blocks[6].at("form").at("fields").at(0).at("required"), true);
    EXPECT_EQ(blocks[7].at("button"), "Go");
    // Markup in a note is text, never markup.
    EXPECT_EQ(blocks[8].at("spans"), Json::parse(R"([{"text":"<script>alert(1)</script> <img src=x onerror=alert(1)>"}])"));

    // Without the notes' context (the drawer's preview) none of theirs.
    Json plain = markdown_blocks(text);
    EXPECT_EQ(plain[5].at("kind"), "text");
    EXPECT_FALSE(plain[6].contains("form"));
    EXPECT_FALSE(plain[3].contains("picture"));
}

// One edit applied to a text: `remove` bytes at `at` give way to `text`.
struct TextChange {
    size_t at;
    size_t remove;
    std::string text;
};

std::string changed(const std::string& before, const TextChange& change) {
    // Both ends must lie within the text: std::string::substr throws when its start is past the
    // end. A start equal to the length is fine and gives an empty piece, which is how text is
    // added at the very end.
    return before.substr(0, change.at) + change.text + before.substr(change.at + change.remove);
}

// Cut again after an edit, the blocks are the ones a whole cut of the new text
// gives, and so are the marks, for the edit after.
void expect_cut_again(const std::string& before, const std::string& after, const std::string& what) {
    std::vector<BlockMark> marks;
    const Json old_blocks = markdown_blocks(before, nullptr, &marks);
    // The marks go in describing the old text and come out describing the new one, which is why
    // the old blocks are cut first and the headings are taken from the marks afterwards. Calling
    // it with marks of another text would compare the wrong lines.
    const BlockSplice splice = markdown_blocks_again(before, after, marks, nullptr);
    const Json edit{{"at", splice.at}, {"remove", splice.remove}, {"blocks", splice.blocks}, {"shift", splice.shift}};
    // The new headings are passed on only if a table of contents is left after the edit. Otherwise
    // a null is passed, and spliced() touches no headings.
    bool tocs = false;
    for (const BlockMark& m : marks) tocs = tocs || m.toc;
    std::vector<BlockMark> whole;
    const Json expected = markdown_blocks(after, nullptr, &whole);
    EXPECT_EQ(spliced(old_blocks, edit, tocs ? toc_headings(marks) : Json()), expected) << what;
    // An assertion and not an expectation, because the loop below indexes both lists by the same
    // number and would read past the shorter one.
    ASSERT_EQ(marks.size(), whole.size()) << what;
    for (size_t k = 0; k < marks.size(); ++k) {
        EXPECT_EQ(marks[k].line, whole[k].line) << what << ", block " << k;
        EXPECT_EQ(marks[k].toggles, whole[k].toggles) << what << ", block " << k;
        EXPECT_EQ(marks[k].title, whole[k].title) << what << ", block " << k;
    }
}

TEST(NoteBlocks, AnEditCutsAgainOnlyWhatItReaches) {
    const std::string body =
        "# Top\n[TOC]\nplain *line*\n\n- [ ] task\n  - inner\n1. one\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\nafter table\n"
        "```js\nlet x = 1;\n```\n"
        "<details>\n<summary>Shut</summary>\nhidden\n</details>\n"
        "<details open>\n<summary>Open</summary>\nshown\n</details>\n"
        "$$\nx^2\n$$\n> quote\n> [!note] Callout\n## Second\n</details>\nlast line";
    // 253 lines go in front, so the same edits fall far from the start. A cut that begins again
    // near the edit then has to work out its line numbers and open toggles from the marks, not
    // from the first line. The opening properties also have to stay recognised.
    std::string far = "---\ntitle: x\n---\n";
    for (int i = 0; i < 250; ++i) far += "filler " + std::to_string(i) + "\n";
    // The same edits at the start of a text, and far into one that starts with properties.
    for (const std::string& text : {body, far + body}) {
        // Finds the first place a piece occurs, so pieces that appear twice in the body, such as a
        // closing tag, are searched together with the text after them.
        auto at = [&](const std::string& piece) { return text.find(piece); };
        const struct {
            const char* what;
            TextChange change;
        } cases[] = {
            {"a letter in a line", {at("plain") + 2, 0, "x"}},
            {"a new line in a line", {at("plain") + 5, 0, "\n"}},
            {"a line joined to the next", {at("after table") - 1, 1, ""}},
            {"a heading made", {at("plain"), 0, "### "}},
            {"a heading's title changed", {at("Second"), 6, "Other"}},
            {"a fence opened, swallowing the rest", {at("plain"), 0, "```\n"}},
            {"a fence's close removed", {at("```\n<details>"), 4, ""}},
            {"a table grown by the line after it", {at("after table"), 0, "| c | d |\n"}},
            {"a table's line made plain", {at("| 1 | 2 |"), 1, ""}},
            {"a closed toggle opened", {at("<details>\n<summary>Shut"), 9, "<details open>"}},
            {"a toggle's close removed", {at("</details>\n<details open>"), 11, ""}},
            {"a toggle's summary moved off its line", {at("<summary>Open"), 0, "x\n"}},
            {"a toggle opened that a stray close ends", {at("plain"), 0, "<details open>\n"}},
            {"maths left open", {at("$$\n> quote"), 2, "x"}},
            {"a quote made a list item", {at("> quote") + 2, 0, "- "}},
            {"the table of contents removed", {at("[TOC]"), 6, ""}},
            {"lines removed across blocks", {at("1. one"), at("after table") - at("1. one"), ""}},
            {"text put before the first heading", {at("# Top"), 0, "first\n\n"}},
            {"text put at the very end", {text.size(), 0, "\n\n# End"}},
            {"the last line removed", {at("last line") - 1, 10, ""}},
            {"everything after the first heading replaced", {at("[TOC]"), text.size() - at("[TOC]"), "new\ntext"}},
            {"a line ended in CR LF", {at("plain *line*") + 12, 0, "\r"}},
            {"nothing changed", {0, 0, ""}},
        };
        for (const auto& c : cases) expect_cut_again(text, changed(text, c.change), c.what);
    }
    // Properties made, unmade and closed no more; from nothing and to nothing.
    const std::string props = "---\ntitle: x\n---\n" + body;
    // Removes the opening rule and its line break, four characters. The lines that were properties
    // then become ordinary text, so an edit at the very start changes how later lines are read.
    expect_cut_again(props, props.substr(4), "the properties' first line removed");
    expect_cut_again(body, "---\na: b\n---\n" + body, "properties put at the start");
    expect_cut_again(props, changed(props, {props.find("---\n# Top"), 3, "--"}), "the properties closed no more");
    expect_cut_again("", "# Made\ntext", "a text written into an empty one");
    expect_cut_again("# Made\ntext", "", "a text emptied");
}

TEST(NoteBlocks, EditsOneAfterAnotherKeepTheCutWhole) {
    // Pieces that open, close and fill every kind of block, put in and taken
    // out at places a seeded generator picks: each cut again equals the whole.
    const std::vector<std::string> pieces = {
        "\n", "x", "# ", "```\n", "~~~\n", "| a |\n", "|---|\n", "<details>\n", "<details open>\n", "</details>\n",
        "<summary>S</summary>\n", "$$\n", "> ", "- [ ] ", "1. ", "[TOC]\n", "---\n", "\n\n", "**b** ", "![a](b)\n"};
    std::string text = "# One\nsome words\n- item\n\n| a | b |\n|---|---|\n```\ncode\n```\n<details>\nin\n</details>\nend";
    std::vector<BlockMark> marks;
    Json blocks = markdown_blocks(text, nullptr, &marks);
    // A fixed seed gives the same edits on each run, so a failing round can be repeated. The text
    // and the pieces are ASCII, so no position can fall inside a character.
    uint32_t seed = 12345;
    auto next = [&](uint32_t most) {
        seed = seed * 1103515245u + 12345u;
        // The unsigned product wraps round by definition, which the generator relies on. The low
        // eight bits are dropped because in such a generator they repeat after few steps. The
        // check for zero keeps the remainder from dividing by nothing.
        return most == 0 ? 0u : (seed >> 8) % most;
    };
    for (int round = 0; round < 400; ++round) {
        // The + 1 lets a piece land at the very end. About one round in four removes up to 11
        // bytes, cut to what is left, and about half of those put nothing in their place; the
        // other rounds only insert.
        const size_t at = next(static_cast<uint32_t>(text.size() + 1));
        const size_t remove = next(4) == 0 ? std::min<size_t>(next(12), text.size() - at) : 0;
        const std::string put = remove > 0 && next(2) == 0 ? "" : pieces[next(static_cast<uint32_t>(pieces.size()))];
        const std::string after = changed(text, {at, remove, put});
        // Marks and blocks are carried from round to round and never cut afresh, so a small
        // mistake in one round would build up. The whole cut at the end of each round catches it
        // there, and the assertion stops before later rounds hide its cause.
        const BlockSplice splice = markdown_blocks_again(text, after, marks, nullptr);
        const Json edit{{"at", splice.at}, {"remove", splice.remove}, {"blocks", splice.blocks}, {"shift", splice.shift}};
        bool tocs = false;
        for (const BlockMark& m : marks) tocs = tocs || m.toc;
        blocks = spliced(blocks, edit, tocs ? toc_headings(marks) : Json());
        text = after;
        ASSERT_EQ(blocks, markdown_blocks(text)) << "round " << round << ": put \"" << put << "\" at " << at << " for " << remove;
    }
}

TEST(NoteBlocks, CodeTonesByLanguage) {
    // Ends are exclusive, so in the first row the key "a" with its quotes is 1 to 4. An unnamed
    // language has no keywords, which leaves "if" plain, but numbers are still toned. The C
    // comment is one span across its line break, nine units long.
    struct {
        const char* language;
        const char* code;
        const char* tones;
    } cases[] = {
        {"json", R"({"a": 1, "b": "c"})", R"([[1,4,"key"],[6,7,"number"],[9,12,"key"],[14,17,"string"]])"},
        {"yaml", "key: 'v' # c", R"([[0,3,"key"],[5,8,"string"],[9,12,"comment"]])"},
        {"python", "def f(): return 0x1F", R"([[0,3,"keyword"],[9,15,"keyword"],[16,20,"number"]])"},
        {"sql", "SELECT a FROM t -- x", R"([[0,6,"keyword"],[9,13,"keyword"],[16,20,"comment"]])"},
        {"", "if 1", R"([[3,4,"number"]])"},
        {"c", "/* a\nb */ x", R"([[0,9,"comment"]])"},
    };
    for (const auto& c : cases) {
        Json got = Json::array();
        for (const Json& span : code_spans(c.language, c.code)) got.push_back({span.at("start"), span.at("end"), span.at("tone")});
        EXPECT_EQ(got, Json::parse(c.tones)) << c.language << ": " << c.code;
    }
}

std::string svg_of(const std::optional<std::string>& url) {
    const std::string prefix = "data:image/svg+xml;base64,";
    // A missing picture or another kind of address gives an empty string, so the tests fail on
    // their search for a shape or label instead of reading an empty optional.
    if (!url || !url->starts_with(prefix)) return "";
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : url->substr(prefix.size())) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<uint32_t>(digits.find(c));
        // count is the number of bits waiting. Four digits give three bytes: it goes to 6, then 12
        // and down to 4, then 10 and down to 2, then 8 and down to 0. Older bits stay in the word
        // above the waiting ones, and the mask keeps them out of each byte.
        if ((count += 6) >= 8) out += static_cast<char>((bits >> (count -= 8)) & 0xFF);
    }
    return out;
}

TEST(NotePictures, ChartsAndFlowchartsDrawInTheColoursSent) {
    const Json colors = {{"accent", "#ff0088"}, {"canvas", "#101010"}, {"text", "#eeeeee"}, {"secondary", "#999999"},
                         {"hairline", "#333333"}, {"backdrop", "#101010"}, {"dark", true}};
    const std::string bar = svg_of(note_picture("chart", "type: bar\ntitle: Sales <Q1>\n| Label | Value |\n| --- | --- |\n"
                                                         "| A&B | 3 |\n| B | 1,500 |",
                                                colors));
    EXPECT_TRUE(bar.starts_with("<svg")) << bar;
    EXPECT_NE(bar.find("fill=\"#ff0088\""), std::string::npos);
    EXPECT_NE(bar.find("Sales &lt;Q1&gt;"), std::string::npos);
    EXPECT_NE(bar.find(">A&amp;B<"), std::string::npos);
    EXPECT_EQ(bar.find("<Q1>"), std::string::npos);
    EXPECT_NE(svg_of(note_picture("chart", "type: pie\n| a | 1 |\n| b | 2 |", colors)).find("<path"), std::string::npos);
    // A chart whose rows hold no number has nothing to draw, so there is no picture at all and the
    // block stays code. A language that is not a drawing ends the same way.
    EXPECT_FALSE(note_picture("chart", "type: bar\n| Label | Value |\n| x | y |", colors));

    const std::string flow = svg_of(note_picture("mermaid", "flowchart LR\n  A[Start] -->|go| B{Choose}\n  B --> C(End)", colors));
    EXPECT_NE(flow.find(">Start<"), std::string::npos) << flow;
    // Braces make a choice node, drawn as a polygon, and the words between the bars become the
    // arrow's label.
    EXPECT_NE(flow.find("<polygon"), std::string::npos);
    EXPECT_NE(flow.find(">go<"), std::string::npos);
    EXPECT_NE(flow.find("stroke=\"#999999\""), std::string::npos);
    // A colour that is not "#rrggbb" never reaches the drawing.
    const std::string odd = svg_of(note_picture("mermaid", "graph TD\nA-->B", {{"accent", "red\"/><script>"}}));
    EXPECT_EQ(odd.find("script"), std::string::npos);
    EXPECT_FALSE(note_picture("python", "print(1)", colors));
}

TEST(SafeFileName, KeepsNoSeparatorDotsOrReservedName) {
    // A title with nothing usable left falls back to the given name. Windows device names are
    // taken in any case and with an extension as well, so "nul.txt" needs the underscore as much
    // as "CON". Accented letters stay, since they are valid in file names.
    struct {
        const char* title;
        const char* name;
    } cases[] = {
        {"Plan: Q1/Q2", "Plan Q1 Q2"}, {"..", "Note"},          {"../../x", "x"},   {".hidden", "hidden"},
        {"CON", "_CON"},               {"nul.txt", "_nul.txt"}, {"a\\b\tc", "a b c"}, {"", "Note"},
        {"trailing. ", "trailing"},    {"Caf\u00e9", "Caf\u00e9"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.title, "Note"), c.name) << c.title;
    const std::string long_title(300, 'a');
    // 300 letters and one more are cut to 100 bytes, which leaves room for an ending and a number
    // within the 255 bytes common file systems allow for a name.
    EXPECT_EQ(safe_file_name(long_title + "\u00e9", "Note").size(), 100u);
}

}  // namespace
}  // namespace qf::host::test
