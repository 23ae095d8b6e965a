// SPDX-License-Identifier: MIT
// Snippets in the real host: saving, editing and deleting them with the
// events the shell and the drawer wait for, the problems a save can meet,
// the keyword list, expandKeyword's answers, the Snippets view's sections,
// the fill-in fields of a body, and using a snippet with its answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "snippets/snippets.h"

namespace qf::host::test {
namespace {

using Names = std::vector<std::string>;

class SnippetsTest : public ::testing::Test {
protected:
    TempDir m_dir;
    std::unique_ptr<HostProcess> m_host = std::make_unique<HostProcess>(HostProcess::standard_args(m_dir.path()));

    std::string save(Json params) {
        Reply reply = m_host->call("saveSnippet", params);
        EXPECT_FALSE(reply.error) << *reply.error;
        EXPECT_TRUE(reply.result.contains("id")) << reply.result.dump();
        return reply.result.value("id", "");
    }
    Json keywords() { return m_host->call("keywords").result; }
};

TEST_F(SnippetsTest, SavedEditedAndDeletedWithTheirEvents) {
    const std::string id =
        save({{"name", " Address "}, {"keyword", " ;addr "}, {"group", "Home"}, {"body", "12 Main Street"}});
    EXPECT_EQ(id, "s1");
    EXPECT_EQ(m_host->take_event_names(), (Names{"keywordsChanged", "clipsChanged"}));
    EXPECT_EQ(m_host->call("snippet", {{"id", id}}).result,
              (Json{{"name", "Address"}, {"keyword", ";addr"}, {"group", "Home"}, {"body", "12 Main Street"},
                    {"waitsForDelimiter", true}}));
    EXPECT_EQ(keywords(), Json::parse(R"([{"id":"s1","keyword":";addr","waitsForDelimiter":true}])"));

    // A snippet without a keyword is no keyword entry, and its save changes
    // no keywords.
    const std::string plain = save({{"name", "Sign-off"}, {"keyword", ""}, {"group", ""}, {"body", "Best, Ann"}});
    EXPECT_EQ(m_host->take_event_names(), Names{"clipsChanged"});

    struct {
        const char* name;
        Json params;
        Names events;
        Json keywords;
    } edits[] = {
        {"the body alone", {{"id", id}, {"name", "Address"}, {"keyword", ";addr"}, {"group", "Home"}, {"body", "Flat 2"}},
         {"clipsChanged"}, Json::parse(R"([{"id":"s1","keyword":";addr","waitsForDelimiter":true}])")},
        {"the delimiter flag",
         {{"id", id}, {"name", "Address"}, {"keyword", ";addr"}, {"group", "Home"}, {"body", "Flat 2"},
          {"waitsForDelimiter", false}},
         {"keywordsChanged", "clipsChanged"}, Json::parse(R"([{"id":"s1","keyword":";addr","waitsForDelimiter":false}])")},
        {"the flag stays when not given",
         {{"id", id}, {"name", "Address"}, {"keyword", ";home"}, {"group", ""}, {"body", "Flat 2"}},
         {"keywordsChanged", "clipsChanged"}, Json::parse(R"([{"id":"s1","keyword":";home","waitsForDelimiter":false}])")},
        {"a keyword for the other",
         {{"id", plain}, {"name", "Sign-off"}, {"keyword", "bst"}, {"group", ""}, {"body", "Best, Ann"}},
         {"keywordsChanged", "clipsChanged"},
         Json::parse(R"([{"id":"s1","keyword":";home","waitsForDelimiter":false},)"
                     R"({"id":"s2","keyword":"bst","waitsForDelimiter":true}])")},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        EXPECT_EQ(save(edit.params), edit.params.at("id"));
        EXPECT_EQ(m_host->take_event_names(), edit.events);
        EXPECT_EQ(keywords(), edit.keywords);
    }

    // The store keeps them across a restart.
    ASSERT_EQ(m_host->close_and_wait(), 0);
    m_host = std::make_unique<HostProcess>(HostProcess::standard_args(m_dir.path()));
    EXPECT_EQ(keywords().size(), 2u);

    EXPECT_TRUE(m_host->call("deleteSnippet", {{"id", id}}).result.is_null());
    EXPECT_EQ(m_host->take_event_names(), (Names{"keywordsChanged", "clipsChanged"}));
    EXPECT_TRUE(m_host->call("snippet", {{"id", id}}).result.is_null());
    EXPECT_EQ(keywords().size(), 1u);
    // Deleting what is gone changes nothing.
    EXPECT_FALSE(m_host->call("deleteSnippet", {{"id", id}}).error);
    EXPECT_TRUE(m_host->take_event_names().empty());
}

TEST_F(SnippetsTest, SaveProblemsAndBadParametersChangeNothing) {
    save({{"name", "Address"}, {"keyword", ";addr"}, {"group", ""}, {"body", "12 Main Street"}});
    m_host->take_events();
    const Json before = keywords();
    const std::string too_long(49, 'k');
    struct {
        const char* name;
        Json params;
        const char* problem;  // nullptr: an error answer
    } specs[] = {
        {"an empty name", {{"name", "  "}, {"keyword", "x"}, {"group", ""}, {"body", "text"}}, "empty"},
        {"a blank body", {{"name", "N"}, {"keyword", "x"}, {"group", ""}, {"body", " \n\t"}}, "empty"},
        {"a keyword another has", {{"name", "N"}, {"keyword", ";addr"}, {"group", ""}, {"body", "b"}}, "keywordTaken"},
        {"a keyword with a blank inside", {{"name", "N"}, {"keyword", "a b"}, {"group", ""}, {"body", "b"}},
         "keywordInvalid"},
        {"a keyword of 49 characters", {{"name", "N"}, {"keyword", too_long}, {"group", ""}, {"body", "b"}},
         "keywordInvalid"},
        {"a keyword beyond the Basic Multilingual Plane",
         {{"name", "N"}, {"keyword", "x\U0001F600"}, {"group", ""}, {"body", "b"}}, "keywordInvalid"},
        {"an id that names nothing", {{"id", "s99"}, {"name", "N"}, {"keyword", ""}, {"group", ""}, {"body", "b"}},
         "missing"},
        {"a clip's id", {{"id", "1"}, {"name", "N"}, {"keyword", ""}, {"group", ""}, {"body", "b"}}, "missing"},
        {"no body", {{"name", "N"}, {"keyword", ""}, {"group", ""}}, nullptr},
        {"a number for a keyword", {{"name", "N"}, {"keyword", 5}, {"group", ""}, {"body", "b"}}, nullptr},
        {"a text for the flag", {{"name", "N"}, {"body", "b"}, {"waitsForDelimiter", "yes"}}, nullptr},
        {"not an object", Json::array(), nullptr},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        Reply reply = m_host->call("saveSnippet", spec.params);
        if (spec.problem) {
            ASSERT_FALSE(reply.error) << *reply.error;
            EXPECT_EQ(reply.result, (Json{{"problem", spec.problem}}));
        } else {
            EXPECT_TRUE(reply.error);
        }
        EXPECT_TRUE(m_host->take_event_names().empty());
    }
    EXPECT_EQ(keywords(), before);
    EXPECT_EQ(m_host->call("snippets", {{"query", ""}}).result.at(0).at("rows").size(), 1u);
}

TEST_F(SnippetsTest, ExpandKeywordFillsTheClipboardOrAsksForFields) {
    struct {
        const char* name;
        const char* body;
        Json answer;
    } specs[] = {
        {"plain text", "12 Main Street", {{"text", "12 Main Street"}, {"fields", false}}},
        {"the clipboard field", "Re: {clipboard}!", {{"text", "Re: copied words!"}, {"fields", false}}},
        {"in any case", "{Clipboard}", {{"text", "copied words"}, {"fields", false}}},
        {"a field to fill in", "Dear {Name=Sir}, {clipboard}", {{"text", ""}, {"fields", true}}},
        {"braces that hold no field", R"({"a": 1} and { spaced })",
         {{"text", R"({"a": 1} and { spaced })"}, {"fields", false}}},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.name);
        const std::string id = save({{"name", spec.name}, {"keyword", ""}, {"group", ""}, {"body", spec.body}});
        m_host->take_events();
        Reply reply = m_host->call("expandKeyword", {{"id", id}, {"clipboard", "copied words"}});
        ASSERT_FALSE(reply.error) << *reply.error;
        EXPECT_EQ(reply.result, spec.answer);
    }
    // An expansion counts as a use of its snippet.
    Json rows = m_host->call("snippets", {{"query", "12 Main"}}).result.at(0).at("rows");
    EXPECT_EQ(rows.at(0).at("copyCount"), 1);
    // A snippet that is gone, and bad parameters, are errors.
    EXPECT_EQ(m_host->call("expandKeyword", {{"id", "s99"}, {"clipboard", ""}}).error, "That snippet is gone");
    EXPECT_TRUE(m_host->call("expandKeyword", {{"id", "s1"}, {"clipboard", 3}}).error);
    EXPECT_TRUE(m_host->call("expandKeyword", {{"clipboard", ""}}).error);
}

TEST_F(SnippetsTest, SectionsGroupSearchAndPreview) {
    const std::string long_body(130, 'x');
    save({{"name", "beta"}, {"keyword", "bt"}, {"group", "Work"}, {"body", "Regards"}});
    save({{"name", "Alpha"}, {"keyword", ""}, {"group", "Work"}, {"body", "Kind regards"}});
    save({{"name", "zeta"}, {"keyword", ""}, {"group", ""}, {"body", long_body}});
    save({{"name", "Gamma"}, {"keyword", ";g"}, {"group", "home"}, {"body", "At home"}});
    const auto names = [&](const std::string& query) {
        std::vector<std::pair<std::string, Names>> out;
        for (const Json& section : m_host->call("snippets", {{"query", query}}).result) {
            Names rows;
            for (const Json& row : section.at("rows")) rows.push_back(row.at("name"));
            out.emplace_back(section.at("group"), rows);
        }
        return out;
    };
    using Sections = std::vector<std::pair<std::string, Names>>;
    EXPECT_EQ(names(""), (Sections{{"", {"zeta"}}, {"home", {"Gamma"}}, {"Work", {"Alpha", "beta"}}}));
    EXPECT_EQ(names("REGARDS"), (Sections{{"Work", {"Alpha", "beta"}}}));
    EXPECT_EQ(names("kind reg"), (Sections{{"Work", {"Alpha"}}}));
    EXPECT_EQ(names(";g"), (Sections{{"home", {"Gamma"}}}));
    EXPECT_EQ(names("nothing like it"), Sections{});

    Json zeta = m_host->call("snippets", {{"query", "zeta"}}).result.at(0).at("rows").at(0);
    EXPECT_EQ(zeta.at("preview"), std::string(120, 'x'));
    EXPECT_EQ(zeta.at("keyword"), "");
    EXPECT_EQ(zeta.at("copyCount"), 0);
    EXPECT_EQ(zeta.at("id"), "s3");
    EXPECT_TRUE(m_host->call("snippets", {{"query", 4}}).error);
}

TEST_F(SnippetsTest, TheQueryTakesTheSearchLanguage) {
    save({{"name", "Site"}, {"keyword", ""}, {"group", ""}, {"body", "Find us at https://example.com"}});
    save({{"name", "Sign-off"}, {"keyword", ""}, {"group", ""}, {"body", "Kind regards"}});
    const auto names = [&](const std::string& query) {
        Names rows;
        for (const Json& section : m_host->call("snippets", {{"query", query}}).result)
            for (const Json& row : section.at("rows")) rows.push_back(row.at("name"));
        return rows;
    };
    // has: reads the body; a filter of a copy's kind, program or time says
    // nothing of a snippet and never hides one; filters are no search words.
    const std::vector<std::pair<std::string, Names>> cases = {
        {"has:link", {"Site"}},
        {"HAS:LINK", {"Site"}},
        {"-has:link", {"Sign-off"}},
        {"regards type:url", {"Sign-off"}},
        {"app:\"Google Chrome\" after:7d", {"Sign-off", "Site"}},
        {"example has:email", {}},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(names(query), expected) << query;
}

TEST(SnippetBody, FieldsAndLiteralBraces) {
    struct Part {
        bool field;
        std::string text;
        std::string fallback;
        bool operator==(const Part&) const = default;
    };
    struct {
        const char* body;
        std::vector<Part> parts;
    } specs[] = {
        {"Hi {Name}!", {{false, "Hi ", ""}, {true, "Name", ""}, {false, "!", ""}}},
        {"{Date=today}{clipboard}", {{true, "Date", "today"}, {true, "clipboard", ""}}},
        {"{Имя} {first_name-2.b}", {{true, "Имя", ""}, {false, " ", ""}, {true, "first_name-2.b", ""}}},
        {"{ x} {x }{}{a", {{false, "{ x} {x }{}{a", ""}}},
        {"{\"k\": 1}", {{false, "{\"k\": 1}", ""}}},
        {"{a=line\nbreak}", {{false, "{a=line\nbreak}", ""}}},
        {"{{Name}}", {{false, "{", ""}, {true, "Name", ""}, {false, "}", ""}}},
        {"", {}},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.body);
        std::vector<Part> parts;
        for (const BodyPart& p : parse_snippet_body(spec.body)) parts.push_back({p.field, p.text, p.default_value});
        EXPECT_EQ(parts, spec.parts);
    }
}

// Using a snippet in-process, on a clock the test sets and in UTC, so a
// date field's first answer is known.
class UseSnippetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) m_old_tz = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        m_host = open_test_host({m_dir.path(), "1.0.2", [] { return int64_t{1'800'000'000'000}; }});  // 2027-01-15
    }
    void TearDown() override {
        if (m_old_tz) setenv("TZ", m_old_tz->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::string save(const std::string& body) {
        Outcome saved = m_host->call("saveSnippet", {{"name", "n" + std::to_string(++m_count)}, {"body", body}});
        EXPECT_FALSE(saved.error) << *saved.error;
        return saved.result.value("id", "");
    }
    Json call(const char* method, const Json& params) {
        Outcome answer = m_host->call(method, params);
        EXPECT_FALSE(answer.error) << method << ": " << *answer.error;
        return answer.result;
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& event : m_host->take_events()) names.push_back(event.at("event"));
        return names;
    }
    std::optional<std::string> m_old_tz;
    TempDir m_dir;
    std::unique_ptr<Host> m_host;
    int m_count = 0;
};

TEST_F(UseSnippetTest, FieldsFirstAnswersAndTheTextTheyGive) {
    struct {
        const char* body;
        Json fields;
        Json answers;
        bool reads_clipboard;
        const char* text_at_start;  // with the first answers and the clipboard "the memo"
        Json given;
        const char* text_given;
    } specs[] = {
        {"Dear {Name=Sir}, re {clipboard}. {Name}", Json::parse(R"([{"name":"Name","defaultValue":"Sir","kind":"text"}])"),
         {{"Name", "Sir"}}, true, "Dear Sir, re the memo. Sir", {{"Name", "Ann"}, {"Unknown", "x"}},
         "Dear Ann, re the memo. Ann"},
        {"{A}{B=b}{A=other}", Json::parse(R"([{"name":"A","defaultValue":"","kind":"text"},)"
                                          R"({"name":"B","defaultValue":"b","kind":"text"}])"),
         {{"A", ""}, {"B", "b"}}, false, "b", {{"A", "1"}}, "1b1"},
        {"{Notes=lines:first}", Json::parse(R"([{"name":"Notes","defaultValue":"first","kind":"multiline"}])"),
         {{"Notes", "first"}}, false, "first", {{"Notes", "a\nb"}}, "a\nb"},
        {"{Notes=lines}", Json::parse(R"([{"name":"Notes","defaultValue":"","kind":"multiline"}])"),
         {{"Notes", ""}}, false, "", {{"Notes", "x"}}, "x"},
        {"Due {When=date:DD.MM.YYYY}",
         Json::parse(R"([{"name":"When","defaultValue":"15.01.2027","kind":"date","format":"DD.MM.YYYY"}])"),
         {{"When", "15.01.2027"}}, false, "Due 15.01.2027", {{"When", "soon"}}, "Due soon"},
        {"{Day=date}", Json::parse(R"([{"name":"Day","defaultValue":"2027-01-15","kind":"date","format":"YYYY-MM-DD"}])"),
         {{"Day", "2027-01-15"}}, false, "2027-01-15", Json::object(), "2027-01-15"},
        {"{Tone=formal | casual|formal}",
         Json::parse(R"([{"name":"Tone","defaultValue":"formal","kind":"choice","options":["formal","casual"]}])"),
         {{"Tone", "formal"}}, false, "formal", {{"Tone", "casual"}}, "casual"},
        {"Thanks{PS=[x] , see you}", Json::parse(R"([{"name":"PS","defaultValue":"true","kind":"toggle"}])"),
         {{"PS", "true"}}, false, "Thanks, see you", {{"PS", ""}}, "Thanks"},
        {"{Copy=[ ] yes}", Json::parse(R"([{"name":"Copy","defaultValue":"","kind":"toggle"}])"), {{"Copy", ""}},
         false, "", {{"Copy", "on"}}, "yes"},
        {"{Size=a|}", Json::parse(R"([{"name":"Size","defaultValue":"a|","kind":"text"}])"), {{"Size", "a|"}}, false,
         "a|", {{"Size", "b"}}, "b"},
        {R"(No fields {"a": 1})", Json::array(), Json::object(), false, R"(No fields {"a": 1})", Json::object(),
         R"(No fields {"a": 1})"},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.body);
        const std::string id = save(spec.body);
        EXPECT_EQ(call("startSnippet", {{"id", id}}),
                  (Json{{"fields", spec.fields}, {"answers", spec.answers}, {"readsClipboard", spec.reads_clipboard}}));
        EXPECT_EQ(call("expandSnippet", {{"id", id}, {"answers", spec.answers}, {"clipboard", "the memo"}}),
                  spec.text_at_start);
        EXPECT_EQ(call("expandSnippet", {{"id", id}, {"answers", spec.given}, {"clipboard", "the memo"}}),
                  spec.text_given);
        EXPECT_EQ(call("useSnippet", {{"id", id}, {"answers", spec.given}, {"clipboard", "the memo"}}),
                  (Json{{"text", spec.text_given}}));
    }
}

TEST_F(UseSnippetTest, AUseThatGivesTextCountsAndAGoneSnippetIsSaid) {
    const std::string id = save("Hi {Name}");
    const std::string empty = save("{Name}");
    const auto use_count = [&](const std::string& of) {
        for (const Json& section : call("snippets", {{"query", ""}}))
            for (const Json& row : section.at("rows"))
                if (row.at("id") == of) return row.at("copyCount").get<int>();
        ADD_FAILURE() << of << " not listed";
        return -1;
    };
    m_host->take_events();
    // A preview is no use; a use is, once its text comes out.
    call("expandSnippet", {{"id", id}, {"answers", {{"Name", "Ann"}}}, {"clipboard", ""}});
    EXPECT_TRUE(event_names().empty());
    EXPECT_EQ(use_count(id), 0);
    EXPECT_EQ(call("useSnippet", {{"id", id}, {"answers", {{"Name", "Ann"}}}, {"clipboard", ""}}),
              (Json{{"text", "Hi Ann"}}));
    EXPECT_EQ(event_names(), std::vector<std::string>{"clipsChanged"});
    EXPECT_EQ(use_count(id), 1);
    // Nothing comes out, so nothing is used.
    EXPECT_EQ(call("useSnippet", {{"id", empty}, {"answers", {{"Name", ""}}}, {"clipboard", ""}}),
              (Json{{"text", ""}}));
    EXPECT_TRUE(event_names().empty());
    EXPECT_EQ(use_count(empty), 0);

    EXPECT_EQ(call("startSnippet", {{"id", "s99"}}), (Json{{"unusable", "missing"}}));
    for (const char* method : {"expandSnippet", "useSnippet"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(m_host->call(method, {{"id", "s99"}, {"answers", Json::object()}, {"clipboard", ""}}).error,
                  "That snippet is gone");
    }
}

TEST_F(UseSnippetTest, BadParametersAreRefusedClearly) {
    const std::string id = save("Hi {Name}");
    EXPECT_EQ(m_host->call("startSnippet", {{"id", 1}}).error, "startSnippet needs {id: text}");
    EXPECT_TRUE(m_host->call("startSnippet", Json::object()).error);
    const Json bad[] = {
        Json::object(),
        {{"id", 7}},
        {{"id", id}, {"answers", Json::array({"Ann"})}},
        {{"id", id}, {"answers", {{"Name", 3}}}},
        {{"id", id}, {"answers", {{"Name", "Ann"}}}, {"clipboard", false}},
    };
    for (const char* method : {"expandSnippet", "useSnippet"}) {
        for (const Json& params : bad) {
            SCOPED_TRACE(std::string(method) + " " + params.dump());
            Outcome refused = m_host->call(method, params);
            ASSERT_TRUE(refused.error);
            EXPECT_EQ(*refused.error, std::string(method) + " needs {id: text, answers: {name: text}, clipboard: text}");
        }
    }
    m_host->take_events();
    EXPECT_EQ(call("snippets", {{"query", ""}}).at(0).at("rows").at(0).at("copyCount"), 0);
}

}  // namespace
}  // namespace qf::host::test
