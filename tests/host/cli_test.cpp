// SPDX-License-Identifier: MIT
// The verbs a second start of the program sends to the host.
#include <gtest/gtest.h>

#include "clips/clips.h"
#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "transforms/transforms.h"

namespace qf::host::test {
namespace {

// These tests send command-line verbs to an in-process host through its "cli" method and check
// what a shell would get back: the printed text, the exit code, and at times a view to open or a
// text to copy. Each test starts with a new host on its own temporary directory, fills the history
// with "copied" calls, then runs verbs against it. Clip numbers count from the newest clip, so the
// order of the copies decides what every number in the expectations means. Effects are checked
// through other host methods such as "page", "settings" and "count", not by the verb's own answer
// alone.
class CliVerbs : public ::testing::Test {
protected:
    // The clock gives the same time on every call, which lets the pause test compare the end of a
    // pause to the millisecond.
    void SetUp() override {
        m_host = open_test_host({m_dir.path(), "1.0.2", [] { return int64_t(1'800'000'000'000); }});
    }
    Outcome cli(Json args, std::string input = "") { return m_host->call("cli", {{"args", args}, {"input", input}}); }
    // A failed ASSERT here returns from this helper only; the calling test is marked failed but
    // runs on.
    void copy(const std::string& text) { ASSERT_FALSE(m_host->call("copied", {{"text", text}}).error); }
    // The "?" stands for a reply without "out", so a test that expects empty output cannot pass on
    // a missing field.
    std::string out(Json args, std::string input = "") { return cli(std::move(args), std::move(input)).result.value("out", "?"); }
    Json settings() { return m_host->call("settings", Json::object()).result; }
    bool pinned(const std::string& text) {
        // The query may match several clips, so the preview is compared in full. This suits short
        // one-line texts only. A clip that is not found also reads as not pinned, so check for
        // true before checking for false.
        for (const Json& row : m_host->call("page", {{"query", text}}).result)
            if (row.at("preview") == text) return row.at("pinned").get<bool>();
        return false;
    }
    // A bad argument list answers code 1 with one line, and changes nothing.
    void expect_refused(const Json& args, const std::string& input = "") {
        SCOPED_TRACE(args.dump());
        // The clips and the settings are read before and after the verb and must be equal, so a
        // verb that refuses but has already stored, deleted, pinned or paused something fails
        // here.
        const Json before = m_host->call("page", {{"query", ""}}).result;
        const Json settings_before = settings();
        Outcome o = cli(args, input);
        // A refusal is an ordinary result with code 1, not an error of the call; a malformed
        // request is the other case, shown in the help test.
        ASSERT_FALSE(o.error);
        EXPECT_EQ(o.result.at("code"), 1);
        const std::string text = o.result.at("out");
        EXPECT_FALSE(text.empty());
        // The message carries no line break at all, not even at its end.
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_FALSE(o.result.contains("copy"));
        EXPECT_EQ(m_host->call("page", {{"query", ""}}).result, before);
        EXPECT_EQ(settings(), settings_before);
    }
    TempDir m_dir;
    std::unique_ptr<Host> m_host;
};

TEST_F(CliVerbs, ViewVerbsAnswerTheirView) {
    // No argument at all means the same as "open", and a further word after "open" is accepted.
    struct Row {
        Json args;
        std::string view;
    } rows[] = {{Json::array(), "all"}, {{"open"}, "all"}, {{"open", "more"}, "all"},
                {{"snippets"}, "snippets"}, {{"emoji"}, "emoji"}, {{"notes"}, "notes"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.dump());
        Outcome o = cli(row.args);
        ASSERT_FALSE(o.error);
        EXPECT_EQ(o.result.at("view"), row.view);
        EXPECT_EQ(o.result.at("code"), 0);
    }
}

TEST_F(CliVerbs, SaveStoresThePipedTextAsAClip) {
    Outcome saved = cli({"save"}, "from a pipe");
    ASSERT_FALSE(saved.error);
    EXPECT_EQ(saved.result.at("code"), 0);
    Json rows = m_host->call("page", {{"query", ""}, {"limit", 10}}).result;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("preview"), "from a pipe");

    EXPECT_EQ(cli({"save"}).result.at("code"), 1);  // nothing piped in
    EXPECT_EQ(cli({"save", "x"}, "text").result.at("code"), 1);
    // Still the one clip from the first save: neither refused call stored anything.
    EXPECT_EQ(m_host->call("count", {}).result, 1);
}

TEST_F(CliVerbs, ListPrintsTheLatestClipsOneLineEach) {
    for (const char* text : {"first", "second\nline", "third"}) m_host->call("copied", {{"text", text}});
    // Longer than a list line may be: 100 characters are printed, then an ellipsis. As the newest
    // clip it is number 1.
    m_host->call("copied", {{"text", std::string(150, 'x')}});
    Outcome all = cli({"list"});
    EXPECT_EQ(all.result.at("code"), 0);
    // The line break inside "second\nline" is printed as a blank, which keeps one clip to one
    // line, and no line break follows the last clip.
    EXPECT_EQ(all.result.at("out"), "1  " + std::string(100, 'x') + "\u2026\n2  third\n3  second line\n4  first");
    EXPECT_EQ(cli({"list", "2"}).result.at("out"), "1  " + std::string(100, 'x') + "\u2026\n2  third");
    // Zero and 1001 lie just outside the range of counts; the number is refused, not clamped.
    for (const char* bad : {"0", "-1", "x", "1001", "99999"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(cli({"list", bad}).result.at("code"), 1);
    }
    EXPECT_EQ(cli({"list", "1", "2"}).result.at("code"), 1);
}

TEST_F(CliVerbs, HelpListsVerbsAndUnknownVerbsFail) {
    Outcome help = cli({"help"});
    EXPECT_EQ(help.result.at("code"), 0);
    EXPECT_NE(help.result.at("out").get<std::string>().find("save"), std::string::npos);
    // Verbs are matched with their case, unlike transform names, and the message repeats the word
    // as typed.
    Outcome unknown = cli({"Save"});
    EXPECT_EQ(unknown.result.at("code"), 1);
    EXPECT_EQ(unknown.result.at("out"), "Unknown command: Save (quillfern help lists them)");
    // An argument that is not a string, or no argument list at all, is an error of the call itself
    // and gives no exit code.
    EXPECT_TRUE(m_host->call("cli", {{"args", {1}}}).error);
    EXPECT_TRUE(m_host->call("cli", Json::object()).error);
}

TEST_F(CliVerbs, SearchPrintsTheDrawersMatchesNewestFirstWhateverItsOrder) {
    for (const char* text : {"apple pie", "banana split", "Apple tart\nwith cream"}) copy(text);
    // The drawer's own order and pins do not change what the command line counts.
    m_host->call("setSetting", {{"key", "searchSort"}, {"value", "oldest"}});
    m_host->call("setSetting", {{"key", "pinToTop"}, {"value", true}});
    // Clip 2 is "banana split". With pins on top and oldest first, the drawer would show it in
    // another place, yet the list below keeps its order.
    ASSERT_EQ(out({"pin", "2"}), "Pinned");
    EXPECT_EQ(out({"list"}), "1  Apple tart with cream\n2  banana split\n3  apple pie");
    // Each match after the number the other verbs take for it.
    EXPECT_EQ(out({"search", "apple"}), "1  Apple tart with cream\n3  apple pie");
    // Words from separate arguments must all occur, whatever their case: "apple pie" drops out
    // because it lacks "cream".
    EXPECT_EQ(out({"search", "APPLE", "cream"}), "1  Apple tart with cream");
    // One argument with a blank in it is split into words too, and their order does not matter.
    EXPECT_EQ(out({"search", "pie apple"}), "3  apple pie");
    Outcome none = cli({"search", "cherry"});
    // Finding nothing is a success with empty output, unlike a search without words, which is
    // refused.
    EXPECT_EQ(none.result.at("code"), 0);
    EXPECT_EQ(none.result.at("out"), "");
    // The drawer's search setting holds here too.
    m_host->call("setSetting", {{"key", "searchBody"}, {"value", false}});
    // "cream" stands on the second line of its clip, and with searchBody off only the first line
    // counts.
    EXPECT_EQ(out({"search", "cream"}), "");
}

TEST_F(CliVerbs, SearchTakesTheDrawersFilters) {
    m_host->call("copied", {{"text", "https://example.com/pie"}, {"source", "Google Chrome"}});
    m_host->call("copied", {{"text", "apple pie"}, {"source", "Google Chrome"}});
    m_host->call("copied", {{"text", "pie chart"}, {"source", "Sheets"}});
    // The match keeps its number in the whole history, 3, although it is the only line printed.
    EXPECT_EQ(out({"search", "pie", "type:url"}), "3  https://example.com/pie");
    EXPECT_EQ(out({"search", "pie -type:url"}), "1  pie chart\n2  apple pie");
    // As a shell hands it over: the value's quotes already taken off.
    EXPECT_EQ(out({"search", "app:Google Chrome", "-type:url"}), "2  apple pie");
    EXPECT_EQ(out({"search", "-APP:\"google chrome\""}), "1  pie chart");
    EXPECT_EQ(cli({"search", "type:nonsense"}).result.at("out"), "");
    // Other words with a colon and blanks stay words.
    m_host->call("copied", {{"text", "note: pie later"}});
    EXPECT_EQ(out({"search", "note: pie"}), "1  note: pie later");
}

// The number search shows is the one copy takes, also past the tenth clip
// (right-aligned), and a match older than the highest clip number has none.
TEST_F(CliVerbs, SearchShowsTheNumbersTheOtherVerbsTake) {
    copy("needle one");
    for (int i = 0; i < 1000; ++i) copy("hay " + std::to_string(i));
    copy("needle two");
    for (int i = 0; i < 10; ++i) copy("straw " + std::to_string(i));
    // Ten straws are newer than "needle two", so it is number 11. "needle one" has 10 + 1 + 1000
    // newer clips and would be 1012, past the highest number 1000, so a dash takes its place,
    // padded to the same width.
    EXPECT_EQ(out({"search", "needle"}), "11  needle two\n -  needle one");
    EXPECT_EQ(cli({"copy", "11"}).result.at("copy"), "needle two");
}

TEST_F(CliVerbs, NumberedVerbsActOnTheClipListShowsAtThatNumber) {
    for (const char* text : {"oldest", "middle", "newest"}) copy(text);
    Outcome copied = cli({"copy", "2"});
    EXPECT_EQ(copied.result.at("code"), 0);
    EXPECT_EQ(copied.result.at("copy"), "middle");
    EXPECT_FALSE(copied.result.contains("view"));

    EXPECT_EQ(out({"pin", "3"}), "Pinned");
    EXPECT_TRUE(pinned("oldest"));
    EXPECT_EQ(out({"unpin", "3"}), "Unpinned");
    EXPECT_FALSE(pinned("oldest"));

    // Takes the events that earlier calls left, so that the first one read below belongs to the
    // delete.
    m_host->take_events();
    EXPECT_EQ(out({"delete", "1"}), "Deleted");
    EXPECT_EQ(m_host->take_events().at(0).at("event"), "clipsChanged");
    // The numbers close up after a delete: the clip that was 2 is now 1, so a number is good only
    // until the history changes.
    EXPECT_EQ(out({"list"}), "1  middle\n2  oldest");
    EXPECT_EQ(out({"count"}), "2");

    // A picture or a private copy has no text for the shell to copy.
    add_picture_clip(*m_host, 4, 4, {"", ""}, 9);
    expect_refused({"copy", "1"});
    m_host->call("copied", {{"concealed", true}, {"text", ""}});
    expect_refused({"copy", "1"});
}

TEST_F(CliVerbs, BadArgumentsAnswerOneLineAndCodeOne) {
    for (const char* text : {"a", "b", "c"}) copy(text);
    // The history holds three clips, so 4 and 9 are well-formed numbers without a clip. A
    // transform title with a blank must come as one argument, and an empty name between commas
    // refuses the whole recipe.
    const Json refused[] = {
        {"copy"}, {"copy", "0"}, {"copy", "4"}, {"copy", "x"}, {"copy", "-1"}, {"copy", "1", "2"}, {"copy", "1001"},
        {"delete"}, {"delete", "9"}, {"pin", "1.5"}, {"pin"}, {"unpin", ""}, {"search"}, {"search", " "},
        {"pause", "0"}, {"pause", "x"}, {"pause", "5", "6"}, {"pause", "-5"}, {"resume", "now"}, {"count", "all"},
        {"format"}, {"format", "Rot13"}, {"format", "Title", "Case"}, {"recipe"}, {"recipe", "UPPERCASE,,lowercase"},
        {"recipe", "UPPERCASE,Rot13"}, {"recipe", ""}, {"Copy", "1"},
    };
    // Input is given each time, so format and recipe are refused for their arguments and not for
    // want of a text.
    for (const Json& args : refused) expect_refused(args, "text");
    expect_refused({"format", "UPPERCASE"}, "");  // nothing piped in
    EXPECT_EQ(out({"copy", "4"}), "There is no clip 4: the history holds 3 (quillfern list shows them)");
    EXPECT_EQ(out({"format", "Rot13"}, "x"), "Unknown transform: Rot13 (quillfern help lists them)");
}

TEST_F(CliVerbs, PauseAndResumeSwitchCaptureAndSaveSaysWhenItStoresNothing) {
    EXPECT_EQ(out({"pause"}), "Capture paused until you resume it (quillfern resume)");
    EXPECT_EQ(settings().at("capturePaused"), true);
    // A pause without minutes has no end, and the setting is then absent rather than zero.
    EXPECT_FALSE(settings().contains("pausedUntilMs"));
    EXPECT_EQ(m_host->take_events().back().at("event"), "pauseChanged");
    // Saving obeys the pause as captures do, and says so with code 1 instead of dropping the text
    // silently.
    Outcome saved = cli({"save"}, "while paused");
    EXPECT_EQ(saved.result.at("code"), 1);
    EXPECT_EQ(saved.result.at("out"), "Not saved: capture is paused (quillfern resume)");
    EXPECT_EQ(out({"count"}), "0");

    EXPECT_EQ(out({"resume"}), "Capture resumed");
    EXPECT_EQ(settings().at("capturePaused"), false);
    EXPECT_EQ(out({"save"}, "after"), "Saved");
    EXPECT_EQ(out({"count"}), "1");

    EXPECT_EQ(out({"pause", "30"}), "Capture paused for 30 minutes");
    EXPECT_EQ(settings().at("capturePaused"), true);
    // 30 minutes are 1,800,000 ms, so the pause ends at 1,800,001,800,000 on the fixed clock.
    EXPECT_EQ(settings().at("pausedUntilMs"), 1'800'000'000'000 + 30 * 60'000);
    EXPECT_EQ(out({"pause", "1"}), "Capture paused for 1 minute");
}

TEST_F(CliVerbs, FormatAndRecipeRunTransformsOnTheInput) {
    EXPECT_EQ(out({"format", "UPPERCASE"}, "hi there"), "HI THERE");
    // Blanks around a transform's name and its case are ignored.
    EXPECT_EQ(out({"format", " title case "}, "hi there"), "Hi There");
    // Nothing to change passes the text through.
    Outcome same = cli({"format", "UPPERCASE"}, "HI");
    EXPECT_EQ(same.result.at("code"), 0);
    EXPECT_EQ(same.result.at("out"), "HI");
    // Steps run from left to right, each on the result of the one before: "  hi  " becomes "hi",
    // then "aGk=". Trimming second would leave the blanks encoded.
    EXPECT_EQ(out({"recipe", "Trim whitespace, Base64 encode"}, "  hi  "), "aGk=");
    // The first two steps cancel out, so the result is the SHA-1 of "hello" itself.
    EXPECT_EQ(out({"recipe", "Base64 encode,Base64 decode,sha-1 hash"}, "hello"),
              "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
    // Sorting gives c, c, b, a, and the second step drops the repeated c.
    EXPECT_EQ(out({"recipe", "Sort lines Z to A,Remove duplicate lines"}, "a\nc\nb\nc"), "c\nb\na");
    // Nothing is stored.
    EXPECT_EQ(out({"count"}), "0");
}

// A recipe's steps and every text it takes or makes are capped: a chain of
// Base64 steps once grew the host by gigabytes. Over a cap it answers one
// line, code 1, and no text.
TEST_F(CliVerbs, RecipesAreBoundedInStepsAndInTheTextTheyMake) {
    // The step may itself name several transforms: a pair repeated 5 times makes ten steps.
    const auto chain = [](const std::string& step, int times) {
        std::string names = step;
        for (int i = 1; i < times; ++i) names += "," + step;
        return names;
    };
    EXPECT_EQ(out({"recipe", chain("Base64 encode,Base64 decode", 5)}, "hi"), "hi");  // ten steps
    EXPECT_EQ(out({"recipe", chain("Base64 encode", 11)}, "hi"),
              "A recipe runs at most 10 transforms; this one names 11");

    const std::string cap(8'000'000, 'a');
    // The cap is inclusive: exactly 8,000,000 bytes are transformed, and one byte more is refused.
    EXPECT_EQ(out({"format", "UPPERCASE"}, cap), std::string(8'000'000, 'A'));
    EXPECT_EQ(out({"format", "UPPERCASE"}, cap + "a"),
              "The text is longer than 8,000,000 bytes: nothing was transformed");
    // 1,000,000 bytes grow by a third each step: 9,988,776 bytes at the eighth.
    EXPECT_EQ(out({"recipe", chain("Base64 encode", 10)}, std::string(1'000'000, 'a')),
              "Step 8, Base64 encode, would make the text longer than 8,000,000 bytes: nothing was transformed");
    // Each blank becomes the three bytes "%20", so 3,000,000 bytes would grow to 9,000,000 in a
    // single step.
    EXPECT_EQ(out({"recipe", "URL encode"}, std::string(3'000'000, ' ')),
              "Step 1, URL encode, would make the text longer than 8,000,000 bytes: nothing was transformed");

    // Gives the before and after comparison in expect_refused a clip to look at.
    copy("kept");
    for (const auto& [names, input] : std::vector<std::pair<std::string, std::string>>{
             {chain("Base64 encode", 1000), "hi"},
             {chain("Base64 encode", 10), std::string(1'000'000, 'a')},
             {"UPPERCASE", cap + "a"},
         }) {
        expect_refused({"recipe", names}, input);
    }
}

TEST_F(CliVerbs, HelpNamesEveryVerbAndTransform) {
    const std::string help = out({"help"});
    for (const char* verb : {"open", "snippets", "emoji", "notes", "list [n]", "search <words>", "copy <n>",
                             "delete <n>", "pin <n>", "unpin <n>", "pause [minutes]", "resume", "count", "save",
                             "format <name>", "recipe <names>", "help", "--version"}) {
        // The line start, two blanks and the blank after the name make sure the verb has its own
        // line; "pin <n>" cannot be satisfied by the line for "unpin <n>".
        EXPECT_NE(help.find("\n  " + std::string(verb) + " "), std::string::npos) << verb;
    }
    // The titles come from the transforms themselves, so a new transform that the help leaves out
    // fails here, while the verbs above are listed by hand.
    for (const std::string& title : transform_titles()) EXPECT_NE(help.find(" " + title), std::string::npos) << title;
}

}  // namespace
}  // namespace qf::host::test
