// SPDX-License-Identifier: MIT
// The capture rules on real `copied` requests: each action, the word
// conditions, refusals, the order and the ready-made rules, the rule offer
// after deletes by hand, pinned clips under every action, the cap on
// transforms, and runaway patterns through the real host's pipes (on a 10 MB
// clip, and patterns cheap at each position but slow over the text while
// other requests are answered).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "store/db.h"
#include "host_fixture.h"

namespace qf::host::test {
namespace {

constexpr int64_t kStart = 1'800'000'000'000;

Json blank_rule() {
    return Json{{"id", ""},        {"name", ""},       {"enabled", true},     {"sourceContains", ""}, {"type", ""},
                {"textContains", ""}, {"minLen", 0},   {"maxLen", 0},         {"pattern", ""},        {"skip", false},
                {"stripTrackers", false}, {"transform", ""}, {"pin", false}, {"burn", false},          {"addToLabel", ""},
                {"stopAfterMatch", false}, {"extract", ""}, {"compressImage", false}, {"expireMinutes", 0}};
}

Json rule_with(const Json& fields) {
    Json rule = blank_rule();
    for (const auto& [key, value] : fields.items()) rule[key] = value;
    return rule;
}

class RulesTest : public HostTest {
protected:
    void SetUp() override {
        m_now_ms = kStart;
        HostTest::SetUp();
    }
    void add_rule(const Json& fields) { result("saveRule", {{"rule", rule_with(fields)}}); }
    // The stored clip's row, or null when nothing was stored.
    Json copy(const std::string& text, const std::string& source = "") {
        Json params = {{"text", text}};
        if (!source.empty()) params.update({{"source", source}, {"origin", "/usr/bin/" + source}});
        Json answer = result("copied", params);
        if (answer.is_null()) return nullptr;
        for (const auto& row : result("page", {{"limit", 1000}})) {
            if (row.at("id") == answer.at("id")) return row;
        }
        return nullptr;
    }
    Json rules() { return result("captureRules").at("rules"); }
};

TEST_F(RulesTest, EachActionActsOnTheCopyItMatches) {
    struct Case {
        const char* what;
        Json rule;
        std::string text;
        std::string source;
        // Checks on the stored row (null when the copy must not be stored) and its text.
        std::function<void(const Json& row, const std::string& text)> check;
    };
    const std::vector<Case> cases = {
        {"skip by program", {{"sourceContains", "Slack | Mail -draft"}, {"skip", true}}, "from slack", "Slack",
         [](const Json& row, const std::string&) { EXPECT_TRUE(row.is_null()); }},
        {"an excluded word keeps it", {{"sourceContains", "Slack | Mail -draft"}, {"skip", true}}, "a draft", "Mail draft",
         [](const Json& row, const std::string&) { EXPECT_FALSE(row.is_null()); }},
        {"skip by word", {{"textContains", "\"top secret\" | password"}, {"skip", true}}, "this is TOP SECRET stuff", "",
         [](const Json& row, const std::string&) { EXPECT_TRUE(row.is_null()); }},
        {"clean a link", {{"stripTrackers", true}}, "see https://example.com/a?utm_source=x&id=7&fbclid=y#top", "",
         [](const Json&, const std::string& text) { EXPECT_EQ(text, "see https://example.com/a?id=7#top"); }},
        {"transform", {{"type", "text"}, {"transform", "UPPERCASE"}}, "shout", "",
         [](const Json&, const std::string& text) { EXPECT_EQ(text, "SHOUT"); }},
        {"keep the email", {{"extract", "email"}}, "write to Ann <ann.lee@mail.example.org>, thanks", "",
         [](const Json&, const std::string& text) { EXPECT_EQ(text, "ann.lee@mail.example.org"); }},
        {"keep the domain", {{"extract", "domain"}}, "at https://docs.example.com/x/y today", "",
         [](const Json&, const std::string& text) { EXPECT_EQ(text, "docs.example.com"); }},
        {"keep the number", {{"extract", "number"}}, "Order #-12,345.50 shipped", "",
         [](const Json&, const std::string& text) { EXPECT_EQ(text, "-12,345.50"); }},
        {"pin", {{"pattern", "^INV-\\d+$"}, {"pin", true}}, "INV-42", "",
         [](const Json& row, const std::string&) { EXPECT_EQ(row.at("pinned"), true); }},
        {"burn", {{"minLen", 3}, {"maxLen", 5}, {"burn", true}}, "abcd", "",
         [](const Json& row, const std::string&) { EXPECT_EQ(row.value("burn", false), true); }},
        {"labels", {{"addToLabel", " Work , ,Clients "}}, "labelled", "",
         [](const Json& row, const std::string&) { EXPECT_EQ(row.at("labels"), (Json{"Work", "Clients"})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& rule : rules()) result("deleteRule", {{"id", rule.at("id")}});
        add_rule(c.rule);
        Json row = copy(c.text, c.source);
        c.check(row, row.is_null() ? std::string() : result("content", {{"id", row.at("id")}}).get<std::string>());
        // A copy no rule matched is stored as it came.
        Json other = copy("nothing to see 1234567");
        ASSERT_FALSE(other.is_null());
        if (c.rule.contains("extract") || c.rule.contains("transform")) continue;
        EXPECT_EQ(result("content", {{"id", other.at("id")}}), "nothing to see 1234567");
    }
}

TEST_F(RulesTest, MatchesAreCountedAndARulesTimeDeletesTheClip) {
    add_rule({{"name", "Codes"}, {"pattern", "^\\d{6}$"}, {"expireMinutes", 5}});
    add_rule({{"name", "Never"}, {"textContains", "zzz"}, {"pin", true}});
    const Json row = copy("123456");
    copy("654321");
    copy("not a code");
    Json answer = result("captureRules");
    const std::string codes = answer.at("rules").at(0).at("id");
    const std::string never = answer.at("rules").at(1).at("id");
    EXPECT_EQ(answer.at("stats").at(codes).at("count"), 2);
    EXPECT_EQ(answer.at("stats").at(codes).at("last"), kStart);
    EXPECT_EQ(answer.at("stats").at(never).at("count"), 0);
    EXPECT_TRUE(answer.at("stats").at(never).at("last").is_null());

    m_now_ms += 4 * 60'000;
    m_host->tick();
    EXPECT_FALSE(result("content", {{"id", row.at("id")}}).is_null());
    m_now_ms += 2 * 60'000;
    m_host->tick();
    EXPECT_TRUE(result("content", {{"id", row.at("id")}}).is_null());
    EXPECT_EQ(result("count"), 1);
}

TEST_F(RulesTest, RulesRunInOrderStopWhereToldAndPauseWithTheMasterSwitch) {
    add_rule({{"name", "Work"}, {"addToLabel", "Work"}, {"stopAfterMatch", true}});
    add_rule({{"name", "Pin"}, {"pin", true}});
    Json tested = result("testRules", {{"text", "hello"}});
    const Json ids = {rules().at(0).at("id"), rules().at(1).at("id")};
    EXPECT_EQ(tested.at("matched"), Json{ids.at(0)});
    EXPECT_EQ(tested.at("labels"), Json{"Work"});
    EXPECT_EQ(tested.at("pin"), false);
    EXPECT_TRUE(tested.at("rewritten").is_null());

    result("moveRule", {{"id", ids.at(1)}, {"by", -1}});
    EXPECT_EQ(rules().at(0).at("name"), "Pin");
    Json row = copy("hello");
    EXPECT_EQ(row.at("pinned"), true);
    EXPECT_EQ(row.at("labels"), Json{"Work"});

    result("setSetting", {{"key", "captureRulesEnabled"}, {"value", false}});
    EXPECT_EQ(result("captureRules").at("enabled"), false);
    EXPECT_EQ(copy("another").at("pinned"), false);
}

TEST_F(RulesTest, BadRulesAreRefusedWithAMessageAndNothingIsStored) {
    EXPECT_NE(error("saveRule", {{"rule", rule_with({{"pattern", "(unclosed"}})}}).find("The pattern is not valid"), std::string::npos);
    EXPECT_NE(error("saveRule", {{"rule", rule_with({{"type", "movie"}})}}), "");
    EXPECT_NE(error("saveRule", {{"rule", rule_with({{"minLen", -1}})}}), "");
    EXPECT_NE(error("saveRule", {{"rule", rule_with({{"transform", "No such transform"}})}}), "");
    EXPECT_NE(error("saveRule", {{"rule", rule_with({{"id", "999"}})}}), "");
    EXPECT_NE(error("moveRule", {{"id", "1"}, {"by", 2}}), "");
    EXPECT_TRUE(rules().empty());
}

TEST_F(RulesTest, AReadyMadeRuleIsAddedOnceAndNoLongerOffered) {
    Json answer = result("captureRules");
    ASSERT_FALSE(answer.at("starters").empty());
    const Json starter = answer.at("starters").at(0);
    EXPECT_FALSE(starter.at("category").get<std::string>().empty());
    EXPECT_FALSE(starter.at("blurb").get<std::string>().empty());
    result("addStarterRule", {{"id", starter.at("id")}});
    result("addStarterRule", {{"id", starter.at("id")}});
    answer = result("captureRules");
    ASSERT_EQ(answer.at("rules").size(), 1u);
    EXPECT_EQ(answer.at("rules").at(0).at("name"), starter.at("name"));
    for (const auto& offered : answer.at("starters")) EXPECT_NE(offered.at("id"), starter.at("id"));
    EXPECT_NE(error("addStarterRule", {{"id", "no-such-starter"}}), "");
}

TEST_F(RulesTest, FiveDeletesByHandOfOneProgramsClipsOfferASkipRule) {
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(copy("note " + std::to_string(i), "Scratchpad").at("id"));
    const std::string other = copy("kept", "Editor").at("id");
    result("delete", {{"ids", {other}}});
    for (int i = 0; i < 4; ++i) result("delete", {{"ids", {ids[i]}}, {"byHand", true}});
    m_host->take_events();
    EXPECT_TRUE(result("takeNudge").is_null());
    result("delete", {{"ids", {ids[4]}}, {"byHand", true}});
    bool nudged = false;
    for (const auto& event : m_host->take_events()) nudged = nudged || event.at("event") == "nudge";
    EXPECT_TRUE(nudged);
    Json offer = result("takeNudge");
    ASSERT_FALSE(offer.is_null());
    EXPECT_EQ(offer.at("kind"), "rule");
    EXPECT_EQ(offer.at("app"), "Scratchpad");
    EXPECT_EQ(offer.at("count"), 5);
    EXPECT_EQ(offer.at("rule").at("sourceContains"), "Scratchpad");
    EXPECT_EQ(offer.at("rule").at("skip"), true);
    // Offered once; the offered rule, saved, skips that program's copies.
    result("delete", {{"ids", {ids[5]}}, {"byHand", true}});
    EXPECT_TRUE(result("takeNudge").is_null());
    result("saveRule", {{"rule", offer.at("rule")}});
    EXPECT_TRUE(copy("more", "Scratchpad").is_null());
}

TEST_F(RulesTest, AClipPinnedByHandIsKeptUnderEveryRuleAction) {
    // Each rule matches the text; the clip was copied and pinned before the
    // rule existed, then copied again under it. Whatever the rule does, the
    // pinned clip outlives its times and a paste, and keeps its marks.
    const std::string text = "code 123456 at https://example.com/a?utm_source=x&id=7";
    const std::vector<std::pair<const char*, Json>> actions = {
        {"skip", {{"skip", true}}},
        {"clean links", {{"stripTrackers", true}}},
        {"transform", {{"transform", "UPPERCASE"}}},
        {"keep the number", {{"extract", "number"}}},
        {"pin", {{"pin", true}}},
        {"burn", {{"burn", true}}},
        {"labels", {{"addToLabel", "Codes"}}},
        {"delete after 5 minutes", {{"expireMinutes", 5}}},
        {"burn and delete", {{"burn", true}, {"expireMinutes", 5}}},
        {"stop here", {{"stopAfterMatch", true}, {"expireMinutes", 5}}},
    };
    for (const auto& [what, action] : actions) {
        SCOPED_TRACE(what);
        for (const auto& rule : rules()) result("deleteRule", {{"id", rule.at("id")}});
        result("delete", {{"ids", Json::array()}});
        const Json first = copy(text);
        ASSERT_FALSE(first.is_null());
        const Json id = first.at("id");
        result("pin", {{"id", id}, {"on", true}});
        Json rule = action;
        rule["pattern"] = "\\d{6}";
        add_rule(rule);
        copy(text);
        m_now_ms += 2 * 24 * 60 * 60'000LL;
        m_host->tick();
        Json row = nullptr;
        for (const auto& r : result("page", {{"limit", 1000}})) {
            if (r.at("id") == id) row = r;
        }
        ASSERT_FALSE(row.is_null()) << "the pinned clip was deleted";
        EXPECT_EQ(row.at("pinned"), true);
        EXPECT_FALSE(row.value("burn", false));
        EXPECT_EQ(row.at("labels"), Json::array());
        EXPECT_EQ(result("use", {{"id", id}}).at("text"), text);
        EXPECT_EQ(result("content", {{"id", id}}), text);
        result("delete", {{"ids", {id}}});
    }
}

TEST_F(RulesTest, AOneTimeCodePinnedByHandIsNeitherBurnedNorDeletedOnTime) {
    result("addStarterRule", {{"id", "burn-codes"}});
    const Json row = copy("482913");
    ASSERT_FALSE(row.is_null());
    EXPECT_EQ(row.value("burn", false), true);
    result("pin", {{"id", row.at("id")}, {"on", true}});
    m_now_ms += 16 * 60'000;
    m_host->tick();
    EXPECT_EQ(result("content", {{"id", row.at("id")}}), "482913");
    EXPECT_EQ(result("use", {{"id", row.at("id")}}).at("text"), "482913");
    EXPECT_EQ(result("content", {{"id", row.at("id")}}), "482913");

    // Unpinned and copied anew, a code goes on time as the rule says.
    const Json fresh = copy("777123");
    m_now_ms += 16 * 60'000;
    m_host->tick();
    EXPECT_TRUE(result("content", {{"id", fresh.at("id")}}).is_null());
}

TEST_F(RulesTest, AChainOfTransformsNeverGrowsACopyPastTheCap) {
    // Forty Base64 encodes in a row would grow 100 bytes to 10.5 MB; each
    // encode that would pass 8,000,000 bytes is left out instead.
    for (int i = 0; i < 40; ++i) add_rule({{"transform", "Base64 encode"}});
    const std::string text(100, 'x');
    const Json row = copy(text);
    ASSERT_FALSE(row.is_null());
    const std::string stored = result("content", {{"id", row.at("id")}}).get<std::string>();
    EXPECT_LE(stored.size(), 8'000'000u);
    // Exactly the encodes that fit were made: one more would pass the cap.
    size_t size = text.size();
    int fit = 0;
    while ((size + 2) / 3 * 4 <= 8'000'000u && fit < 40) {
        size = (size + 2) / 3 * 4;
        ++fit;
    }
    ASSERT_LT(fit, 40);
    EXPECT_EQ(stored.size(), size);
    const Json tested = result("testRules", {{"text", text}});
    EXPECT_EQ(tested.at("rewritten").get<std::string>().size(), size);
    // A copy already past the cap is stored as it came.
    const std::string big(8'000'001, 'y');
    const Json whole = copy(big);
    ASSERT_FALSE(whole.is_null());
    EXPECT_EQ(result("content", {{"id", whole.at("id")}}).get<std::string>().size(), big.size());
}

TEST_F(RulesTest, APatternCutAtItsOwnLimitsLeavesTheRulesAfterItTheirTurn) {
    // The first pattern runs away at its one start position and is stopped
    // by PCRE2's backtracking depth limit: it counts as no match, and the next
    // rule still runs. It is cut after some 13,000 steps, far inside the time
    // the patterns share on a copy even on a slow or instrumented build; a
    // runaway cut by the step limit instead takes 2.4 million steps, which
    // ThreadSanitizer's build does not finish within that time.
    add_rule({{"pattern", "^(?:(a)|b)*c"}, {"skip", true}});
    add_rule({{"pattern", "b$"}, {"addToLabel", "Ends in b"}});
    testing::internal::CaptureStderr();
    const Json row = copy(std::string(20'000, 'a') + "b");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("patterns were cut off"), std::string::npos) << "the first pattern was not cut at a limit";
    ASSERT_FALSE(row.is_null());
    EXPECT_EQ(row.at("labels"), Json{"Ends in b"});
}

// Sends a copy and then `count` without waiting, and answers the ids of the
// replies in the order they came.
std::vector<int> replies_in_order(HostProcess& host, const std::string& text) {
    host.send_raw(Json{{"id", 9001}, {"method", "copied"}, {"params", {{"text", text}}}}.dump());
    host.send_raw(Json{{"id", 9002}, {"method", "count"}, {"params", Json::object()}}.dump());
    std::vector<int> order;
    while (order.size() < 2) {
        auto line = host.read_line(120'000);
        if (!line) break;
        Json value = Json::parse(*line);
        if (value.contains("id")) {
            EXPECT_FALSE(value.contains("error")) << *line;
            order.push_back(value.at("id").get<int>());
        }
    }
    return order;
}

TEST(RulesProcess, PatternsSlowOverTheTextAreCutOffWhileOtherRequestsAreAnswered) {
    // Each pattern is cheap at any one start position, so PCRE2's own limit
    // (per position) never stops it; over the whole text it ran for minutes.
    std::string orders;
    while (orders.size() < 100'000) orders += "order 123456789012345 shipped.\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"(?:a|\\w){1,16}$", std::string(10'001, 'a')},
        {"(\\d+,?)+\\.\\d{2}", orders},
    };
    for (const auto& [pattern, text] : cases) {
        SCOPED_TRACE(pattern);
        TempDir dir;
        HostProcess host(HostProcess::standard_args(dir.path()));
        ASSERT_FALSE(host.call("saveRule", {{"rule", rule_with({{"pattern", pattern}, {"skip", true}})}}).error);
        // The count is answered while the patterns work on the copy, before
        // the copy's own reply; the copy, its pattern cut off, is stored.
        EXPECT_EQ(replies_in_order(host, text), (std::vector<int>{9002, 9001}));
        EXPECT_EQ(host.call("count").result, 1);
        EXPECT_NE(host.stderr_text().find("patterns were cut off"), std::string::npos);
    }
}

// Two hundred rules on an eight-megabyte copy: the first and the last act on
// every copy, those between either search it for eight words it lacks or
// rewrite it, which all together took tens of seconds. The whole pass works
// within one budget per copy: it ends part way, the rules from there on do
// nothing and count the copy as one they were cut off on, the copy is
// stored, and the host answers meanwhile. A small copy after it has the whole
// budget to itself.
TEST(RulesProcess, ManyHeavyRulesOnABigCopyEndWithinThePassBudgetAndTheCopyIsStored) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    std::vector<Json> saved = {{{"name", "First"}, {"addToLabel", "First"}}};
    for (int i = 0; i < 198; ++i) {
        if (i % 2 == 0) {
            saved.push_back({{"textContains", "invoice receipt refund payslip ledger voucher audit tax"}, {"addToLabel", "Never"}});
        } else {
            saved.push_back({{"transform", i % 4 == 1 ? "UPPERCASE" : "lowercase"}});
        }
    }
    saved.push_back({{"name", "Last"}, {"addToLabel", "Last"}});
    // Sent without waiting for each answer (and the events after it).
    for (size_t i = 0; i < saved.size(); ++i) {
        host.send_raw(Json{{"id", 5000 + i}, {"method", "saveRule"}, {"params", {{"rule", rule_with(saved[i])}}}}.dump());
    }
    for (size_t answered = 0; answered < saved.size();) {
        const auto line = host.read_line(60'000);
        ASSERT_TRUE(line) << "saveRule was not answered";
        const Json value = Json::parse(*line);
        if (!value.contains("id")) continue;
        ASSERT_FALSE(value.contains("error")) << *line;
        ++answered;
    }
    std::string text;
    while (text.size() < 8'000'000) text += "order 123456 shipped to Ada Lovelace, London\n";

    const std::vector<int> order = replies_in_order(host, text);
    EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int>{9001, 9002})) << "a reply is missing";
    ASSERT_EQ(host.call("count").result, 1) << "the copy was not stored";
    const Json row = host.call("page", {{"limit", 10}}).result.at(0);
    EXPECT_EQ(row.at("labels"), Json{"First"});
    EXPECT_EQ(host.call("content", {{"id", row.at("id")}}).result.get<std::string>().size(), text.size());

    const Json answer = host.call("captureRules").result;
    const Json& rules = answer.at("rules");
    ASSERT_EQ(rules.size(), 200u);
    std::vector<int64_t> cut;
    for (const Json& rule : rules) cut.push_back(answer.at("stats").at(rule.at("id").get<std::string>()).value("cut", -1));
    // The rules cut off are those from one rule to the last, each once.
    const auto first_cut = std::find(cut.begin(), cut.end(), 1);
    ASSERT_NE(first_cut, cut.end()) << "no rule says it was cut off";
    EXPECT_EQ(cut.front(), 0) << "the first rule did not run";
    EXPECT_TRUE(std::all_of(cut.begin(), first_cut, [](int64_t n) { return n == 0; }));
    EXPECT_TRUE(std::all_of(first_cut, cut.end(), [](int64_t n) { return n == 1; }));
    EXPECT_NE(host.stderr_text().find("capture rules did nothing on a copy of 8000"), std::string::npos);

    const Reply small = host.call("copied", {{"text", "order 7 shipped"}});
    ASSERT_FALSE(small.error);
    const Json small_row = host.call("page", {{"limit", 10}}).result.at(0);
    EXPECT_EQ(small_row.at("labels"), (Json{"First", "Last"}));
    const Json after = host.call("captureRules").result.at("stats");
    EXPECT_EQ(after.at(rules.back().at("id").get<std::string>()).at("cut"), 1) << "a small copy was cut off";
}

TEST(RulesProcess, ARunawayPatternOnATenMegabyteClipNeitherStallsTheHostNorLosesTheCopy) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    for (const char* pattern : {"^(a+)+$", "(a|aa)*c", "(.*)*x(.*)*y"}) {
        ASSERT_FALSE(host.call("saveRule", {{"rule", rule_with({{"pattern", pattern}, {"skip", true}})}}).error);
    }
    const std::string text = std::string(10'000'000, 'a') + "b";
    // Every rule runs on the copy; each stops at its limit and counts as no
    // match, so the copy is stored (the call fails if no reply comes).
    Reply stored = host.call("copied", {{"text", text}});
    ASSERT_FALSE(stored.error) << *stored.error;
    ASSERT_TRUE(stored.result.is_object());
    EXPECT_EQ(host.call("count").result, 1);
    Reply small = host.call("copied", {{"text", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaab"}});
    ASSERT_TRUE(small.result.is_object());
    EXPECT_EQ(host.call("count").result, 2);
}

}  // namespace
}  // namespace qf::host::test
