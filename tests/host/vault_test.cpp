// SPDX-License-Identifier: MIT
// The Vault's store: setting up, unlocking (and the pause after wrong
// passwords), changing the password, the lock at the grace's end, cards and
// their problems, detected secrets, and that nothing sealed is ever readable
// at rest, in the logs or while locked.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

constexpr const char* kPassword = "correct horse battery";
constexpr const char* kCardNumber = "4111111111111111";
constexpr const char* kToken = "ghp_Zx8Kq2mB7vR4tY9pL3nW6sD1fH5jA0cE";
// 2026-12-15T12:00:00Z
constexpr int64_t kStart = 1797336000000;

struct Vault {
    TempDir dir;
    int64_t now = kStart;
    std::unique_ptr<Host> host;

    Vault() { reopen(); }
    void reopen() {
        host.reset();
        host = open_test_host({dir.path(), "1.0.2", [this] { return now; }});
    }
    Json call(const std::string& method, const Json& params = Json::object()) {
        const Outcome answer = host->call(method, params);
        if (answer.error) throw std::runtime_error(method + ": " + *answer.error);
        return answer.result;
    }
    std::optional<std::string> error_of(const std::string& method, const Json& params) {
        return host->call(method, params).error;
    }
    void set_up() { ASSERT_EQ(call("vaultSetUp", {{"password", kPassword}}), (Json{{"ok", true}})); }
    Json unlock(const std::string& password) { return call("vaultUnlock", {{"password", password}}); }
    std::string add_card(const std::string& number = kCardNumber, const std::string& cvv = "737") {
        const Json answer = call("vaultSaveCard", {{"label", "Work"}, {"name", "Ada Lovelace"}, {"number", number},
                                                   {"expiry", "12/29"}, {"cvv", cvv}, {"notes", "travel"}});
        if (!answer.contains("id")) throw std::runtime_error("card not saved: " + answer.dump());
        return answer["id"];
    }
    Json items() { return call("vaultItems"); }
    int64_t clips() {
        Stmt stmt(host->db().handle(), "SELECT count(*) FROM clips");
        stmt.step();
        return stmt.int_at(0);
    }
};

TEST(Vault, SetUpUnlockLockAndChangeThePassword) {
    Vault v;
    EXPECT_EQ(v.call("vaultStatus")["setUp"], false);
    EXPECT_EQ(v.unlock(kPassword), (Json{{"result", "none"}}));
    EXPECT_EQ(v.call("vaultChangePassword", {{"current", "x"}, {"next", "yyyyyyyy"}}), (Json{{"result", "none"}}));
    // Eight code points are needed: four emoji are eight UTF-16 units but four characters.
    EXPECT_EQ(v.call("vaultSetUp", {{"password", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}}),
              (Json{{"failure", "Use at least 8 characters."}}));
    v.set_up();
    EXPECT_EQ(v.call("vaultSetUp", {{"password", "another password"}}),
              (Json{{"failure", "The Vault already has a password."}}));
    Json status = v.call("vaultStatus");
    EXPECT_EQ(status["setUp"], true);
    EXPECT_EQ(status["unlocked"], false) << "setting up leaves the Vault locked";
    EXPECT_EQ(status["quickUnlock"], false);

    EXPECT_EQ(v.unlock("not the password"), (Json{{"result", "wrong"}}));
    EXPECT_EQ(v.unlock(kPassword), (Json{{"result", "ok"}}));
    EXPECT_EQ(v.call("vaultStatus")["unlocked"], true);
    v.call("vaultLock");
    EXPECT_EQ(v.call("vaultStatus")["unlocked"], false);

    EXPECT_EQ(v.call("vaultChangePassword", {{"current", "wrong one"}, {"next", "new password 1"}}),
              (Json{{"result", "wrong"}}));
    EXPECT_EQ(v.call("vaultChangePassword", {{"current", kPassword}, {"next", "short"}}), (Json{{"result", "short"}}));
    const std::string card = v.add_card();
    EXPECT_EQ(v.call("vaultChangePassword", {{"current", kPassword}, {"next", "new password 1"}}),
              (Json{{"result", "ok"}}));
    EXPECT_EQ(v.unlock(kPassword), (Json{{"result", "wrong"}}));
    EXPECT_EQ(v.unlock("new password 1"), (Json{{"result", "ok"}}));
    // Items sealed before the change still open: only the wrapping changed.
    EXPECT_EQ(v.call("vaultUse", {{"id", card}}), (Json{{"text", "4111 1111 1111 1111"}}));

    for (const auto& [method, params] : std::vector<std::pair<std::string, Json>>{
             {"vaultUnlock", Json::object()}, {"vaultSetUp", {{"password", 8}}},
             {"vaultChangePassword", {{"current", "x"}}}, {"vaultUse", Json::object()},
             {"vaultUse", {{"id", card}, {"field", "pin"}}}, {"vaultCard", Json::object()},
             {"vaultDelete", Json::object()}, {"vaultSettings", {{"graceSeconds", 7}}},
             {"vaultSettings", Json::object()}, {"vaultSaveCard", {{"number", 4111}}}}) {
        EXPECT_TRUE(v.error_of(method, params)) << method << " " << params.dump();
    }
}

// Wrong passwords: two are free, then each starts a pause twice as long as
// the last (5 s, 10 s, 20 s ... at most 5 min). A try during a pause is not
// checked, and the pause holds set-up and password changes back too, and
// outlives a restart.
TEST(Vault, WrongPasswordsAreSlowedByAGrowingPause) {
    Vault v;
    v.set_up();
    std::vector<int64_t> pauses;
    for (int attempt = 0; attempt < 20; ++attempt) {
        Json answer = v.unlock("wrong password");
        while (answer["result"] == "paused") {
            const int64_t wait = answer["wait"];
            ASSERT_GT(wait, 0);
            EXPECT_EQ(v.call("vaultChangePassword", {{"current", kPassword}, {"next", "new password 1"}}),
                      (Json{{"result", "paused"}, {"wait", wait}}));
            EXPECT_EQ(v.call("vaultSetUp", {{"password", kPassword}}),
                      (Json{{"failure", "Too many wrong passwords. Try again in " + std::to_string(wait) + " seconds."}}));
            // Even the right password is not tried while paused.
            EXPECT_EQ(v.unlock(kPassword)["result"], "paused");
            pauses.push_back(wait);
            v.now += wait * 1000;
            answer = v.unlock("wrong password");
        }
        ASSERT_EQ(answer, (Json{{"result", "wrong"}}));
    }
    const std::vector<int64_t> expected = {5, 10, 20, 40, 80, 160, 300, 300, 300, 300, 300, 300, 300, 300, 300, 300, 300};
    EXPECT_EQ(pauses, expected);
    EXPECT_GT(v.call("vaultStatus")["pauseLeft"], 0);
    v.reopen();
    EXPECT_EQ(v.unlock(kPassword)["result"], "paused") << "a restart does not end the pause";
    v.now += 300 * 1000;
    EXPECT_EQ(v.unlock(kPassword)["result"], "ok");
    v.call("vaultLock");
    EXPECT_EQ(v.unlock("wrong password")["result"], "wrong") << "the right password starts the count again";
}

TEST(Vault, TheGraceEndLocksAndWipesTheKey) {
    Vault v;
    v.set_up();
    const std::string card = v.add_card();
    for (const auto& [grace, open_for] : std::vector<std::pair<int64_t, int64_t>>{{0, 5}, {30, 30}, {300, 300}}) {
        SCOPED_TRACE(grace);
        v.call("vaultSettings", {{"graceSeconds", grace}});
        EXPECT_EQ(v.call("vaultStatus")["graceSeconds"], grace);
        ASSERT_EQ(v.unlock(kPassword)["result"], "ok");
        v.now += open_for * 1000 - 1;
        v.host->tick();
        EXPECT_EQ(v.call("vaultStatus")["unlocked"], true);
        v.now += 1;
        v.host->tick();
        EXPECT_EQ(v.call("vaultStatus")["unlocked"], false);
        EXPECT_EQ(v.call("vaultUse", {{"id", card}}), (Json{{"locked", true}}));
        EXPECT_EQ(v.call("vaultCard", {{"id", card}}), (Json{{"locked", true}}));
    }
}

TEST(Vault, CardFormatBrandsAndGroupsWhatWasTyped) {
    Vault v;
    struct Case {
        const char* number;
        const char* expiry;
        const char* cvv;
        Json want;
    };
    for (const Case& c : std::vector<Case>{
             {"4111111111111111", "1229", "7373", {{"number", {{"text", "4111 1111 1111 1111"}, {"brand", "Visa"}}}, {"expiry", "12/29"}, {"cvv", "737"}}},
             {"3782-822463-10005", "3", "1234", {{"number", {{"text", "3782 822463 10005"}, {"brand", "American Express"}}}, {"expiry", "03"}, {"cvv", "1234"}}},
             {"5555 55", "12/", "ab1", {{"number", {{"text", "5555 55"}, {"brand", "Mastercard"}}}, {"expiry", "12/"}, {"cvv", "1"}}},
             {"", "", "", {{"number", {{"text", ""}, {"brand", ""}}}, {"expiry", ""}, {"cvv", ""}}},
         }) {
        EXPECT_EQ(v.call("vaultCardFormat", {{"number", c.number}, {"expiry", c.expiry}, {"cvv", c.cvv}}), c.want)
            << c.number;
    }
}

TEST(Vault, CardsAreRefusedOnTheFieldAtFault) {
    Vault v;
    EXPECT_EQ(v.call("vaultSaveCard", {{"number", kCardNumber}, {"expiry", "12/29"}}),
              (Json{{"problem", "Set a Vault password first."}, {"field", "label"}}));
    v.set_up();
    struct Case {
        const char* number;
        const char* expiry;
        const char* cvv;
        const char* field;
        const char* problem;
    };
    for (const Case& c : std::vector<Case>{
             {"4111111111111112", "12/29", "", "number", "That card number is not valid. Check its digits."},
             {"4111 1111 abcd", "12/29", "", "number", "A card number has only digits."},
             {"41111111", "12/29", "", "number", "A card number has 12 to 19 digits."},
             {kCardNumber, "11/26", "", "expiry", "This card has expired."},
             {kCardNumber, "13/29", "", "expiry", "Write the expiry as MM/YY."},
             {kCardNumber, "1229", "", "expiry", "Write the expiry as MM/YY."},
             {kCardNumber, "12/29", "73", "cvv", "The CVV has 3 digits."},
             {"378282246310005", "12/29", "737", "cvv", "The CVV has 4 digits."},
         }) {
        EXPECT_EQ(v.call("vaultSaveCard", {{"label", "L"}, {"number", c.number}, {"expiry", c.expiry}, {"cvv", c.cvv}}),
                  (Json{{"problem", c.problem}, {"field", c.field}}))
            << c.number << " " << c.expiry << " " << c.cvv;
    }
    // This month still counts.
    EXPECT_TRUE(v.call("vaultSaveCard", {{"number", kCardNumber}, {"expiry", "12/26"}}).contains("id"));
    EXPECT_EQ(v.call("vaultSaveCard", {{"number", "4111 1111 1111 1111"}, {"expiry", "01/30"}}),
              (Json{{"problem", "This card is already in the Vault."}, {"field", "number"}}))
        << "the keyed fingerprint spots the same number";
    EXPECT_EQ(v.items().size(), 1u);
}

TEST(Vault, CardsAreSavedWithoutThePasswordAndOpenOnlyWithIt) {
    Vault v;
    v.set_up();
    const std::string id = v.add_card("5555555555554444");
    const Json items = v.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["id"], id);
    EXPECT_EQ(items[0]["kind"], "card");
    EXPECT_EQ(items[0]["cardLabel"], "Work");
    EXPECT_EQ(items[0]["brand"], "Mastercard");
    EXPECT_EQ(items[0]["last4"], "4444");
    EXPECT_EQ(items[0]["elsewhere"], false);
    EXPECT_EQ(items[0]["ts"], "2026-12-15T12:00:00.000Z");

    EXPECT_EQ(v.call("vaultCard", {{"id", id}}), (Json{{"locked", true}}));
    EXPECT_EQ(v.call("vaultUse", {{"id", id}, {"field", "cvv"}}), (Json{{"locked", true}}));
    ASSERT_EQ(v.unlock(kPassword)["result"], "ok");
    EXPECT_EQ(v.call("vaultCard", {{"id", id}}),
              (Json{{"card", {{"label", "Work"}, {"name", "Ada Lovelace"}, {"number", "5555 5555 5555 4444"},
                              {"expiry", "12/29"}, {"cvv", "737"}, {"notes", "travel"}}}}));
    for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
             {"number", "5555 5555 5555 4444"}, {"cvv", "737"}, {"expiry", "12/29"}, {"name", "Ada Lovelace"}}) {
        EXPECT_EQ(v.call("vaultUse", {{"id", id}, {"field", field}}), (Json{{"text", text}})) << field;
    }
    // Editing keeps the id; an emptied CVV is left out of the card.
    EXPECT_EQ(v.call("vaultSaveCard", {{"id", id}, {"label", "Home"}, {"number", "5555555555554444"},
                                       {"expiry", "01/30"}, {"cvv", ""}}),
              (Json{{"id", id}}));
    EXPECT_EQ(v.call("vaultCard", {{"id", id}})["card"],
              (Json{{"label", "Home"}, {"name", ""}, {"number", "5555 5555 5555 4444"}, {"expiry", "01/30"}}));
    EXPECT_EQ(v.call("vaultUse", {{"id", id}, {"field", "cvv"}}), (Json{{"failure", "That field of the card is empty."}}));
    v.call("vaultDelete", {{"id", id}});
    EXPECT_TRUE(v.items().empty());
    EXPECT_EQ(v.call("vaultUse", {{"id", id}}), (Json{{"failure", "That item is not in the Vault."}}));
    EXPECT_EQ(v.call("vaultCard", {{"id", "v99"}}), (Json{{"failure", "That item is not in the Vault."}}));
}

TEST(Vault, DetectedSecretsGoToTheVaultAndNeverToTheHistory) {
    Vault v;
    v.call("setSetting", {{"key", "vaultDetection"}, {"value", true}});
    const Json rules = v.call("secretRules");
    ASSERT_EQ(rules.size(), 5u);
    for (const Json& rule : rules) EXPECT_EQ(rule["on"], true) << rule.dump();

    // Without a password a detected secret has nowhere safe to go: the copy
    // is kept as a private one, its text and program are not.
    v.call("copied", {{"text", kToken}, {"source", "Terminal"}});
    ASSERT_EQ(v.clips(), 1);
    const Json held = v.call("page", {{"query", ""}, {"limit", 10}});
    EXPECT_EQ(held[0]["preview"], "Private copy");
    EXPECT_EQ(held[0]["source"], "");
    EXPECT_EQ(v.call("content", {{"id", held[0]["id"]}}), "");
    v.set_up();
    v.call("vaultSettings", {{"expiryHours", 24}});
    for (const char* secret : {kToken, "4242 4242 4242 4242", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
                               "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----",
                               "Tr0ub4dor&3x"}) {
        v.call("copied", {{"text", secret}, {"source", "Terminal"}});
    }
    v.now += 1000;
    v.call("copied", {{"text", kToken}, {"source", "Editor"}});  // the same secret again
    EXPECT_EQ(v.clips(), 1);
    for (const char* plain : {"hello world", "https://example.com/a?b=c", "/home/Ada9/notes.txt", "deadbeefdeadbeefdeadbeefdeadbeef"})
        v.call("copied", {{"text", plain}, {"source", "Terminal"}});
    EXPECT_EQ(v.clips(), 5);

    Json items = v.items();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0]["title"], "API key") << "newest first, and a repeat keeps one row";
    EXPECT_EQ(items[0]["source"], "Editor");
    EXPECT_EQ(items[0]["ts"], "2026-12-15T12:00:01.000Z");
    EXPECT_EQ(items[0]["expires"], "2026-12-16T12:00:01.000Z");
    ASSERT_EQ(v.unlock(kPassword)["result"], "ok");
    EXPECT_EQ(v.call("vaultUse", {{"id", items[0]["id"]}}), (Json{{"text", kToken}}));

    // A kind switched off is left to the history.
    v.call("setSetting", {{"key", "vaultRule.apiKey"}, {"value", false}});
    v.call("copied", {{"text", "AKIAIOSFODNN7EXAMPLE1234"}, {"source", "Terminal"}});
    EXPECT_EQ(v.clips(), 6);
    // Detection off: everything is history as before.
    v.call("setSetting", {{"key", "vaultDetection"}, {"value", false}});
    v.call("copied", {{"text", "Xy7!passWord"}, {"source", "Terminal"}});
    EXPECT_EQ(v.clips(), 7);

    v.now += 24 * 3600 * 1000;
    v.host->tick();
    EXPECT_EQ(v.items().size(), 0u) << "captured secrets delete themselves at their expiry";
}

// What detection takes: secrets written after a label, in an address or in
// a KEY=value line, keys known by their prefix, card numbers that pass their
// check, and made-up passwords; never a word with structure that has the
// same mix of lower case, capitals, digits and symbols, nor an id labelled
// nowhere, which stay ordinary clips.
TEST(Vault, DetectionTakesSecretsAndLeavesOrdinaryCopies) {
    struct Case {
        const char* text;
        const char* vaulted_as;  // the item's title, or null for a clip
    };
    const std::vector<Case> cases = {
        // Branches, paths (Unix and Windows), links with queries.
        {"feature/JIRA-1234-fix", nullptr},
        {"bugfix/PROJ-42_Login2", nullptr},
        {"hotfix/Issue#512-Crash", nullptr},
        {"docs/Guide2/intro", nullptr},
        {"/usr/lib/Python3.11/site.py", nullptr},
        {"C:\\Users\\Ada1", nullptr},
        {"%APPDATA%\\App1", nullptr},
        {"$HOME/Docs2", nullptr},
        {"https://example.com/Path?id=A1&b=2", nullptr},
        {"github.com/Ada/Repo2?tab=readme", nullptr},
        {"example.org/Search?q=Term1&page=2", nullptr},
        {"localhost:8080/Api?id=A1", nullptr},
        {"youtu.be/dQw4w9WgXcQ?t=42", nullptr},
        // Addresses, handles, hashtags.
        {"Ada.Lovelace1@example.com", nullptr},
        {"ada+News2@Mail.com", nullptr},
        {"@ada_Lovelace1984", nullptr},
        {"#Throwback2024!", nullptr},
        {"#Team2,#Win", nullptr},
        // Style rules.
        {"margin:0;color:#FFF", nullptr},
        {"color:#Fff;top:2px", nullptr},
        {"width:calc(100%-2Rem)", nullptr},
        {"#Nav2>li:hover", nullptr},
        {"@media(max-width:600px)", nullptr},
        // Code: calls, identifiers, assignments, templates.
        {"Foo.bar(1)", nullptr},
        {"getUserAccountBalanceForQuarter2024Q3", nullptr},
        {"XMLHttpRequestEventTarget2Handler", nullptr},
        {"handleOAuth2CallbackRedirectResponse", nullptr},
        {"std::vector<Int32>", nullptr},
        {"items[Index2]", nullptr},
        {"user_Id2:number", nullptr},
        {"self.Item2=None", nullptr},
        {"arr[i]+=Val2;", nullptr},
        {"myVar2!=null", nullptr},
        {"{{user.Name}}:Hi2", nullptr},
        {"&#39;Quote2&#39;", nullptr},
        {"if (password == Expected1) return;", nullptr},
        // Times and dates.
        {"Fri,12:30PM", nullptr},
        {"Mon,15Jan2024", nullptr},
        {"15Jan2024@10:30am", nullptr},
        {"3:45pm(EST)", nullptr},
        {"Sat,09Mar24", nullptr},
        {"Mon-Fri:9am-5pm", nullptr},
        {"20241218T1030Z+Mtg", nullptr},
        {"Dec25,2024!", nullptr},
        // Tickets.
        {"TODO:FixBug#123", nullptr},
        {"JIRA-1234:Login", nullptr},
        {"Fixes#42(Crash)", nullptr},
        {"BUG-77:Crash!", nullptr},
        {"[PROJ-12]Fix", nullptr},
        {"Fwd:Invoice#77", nullptr},
        // Key combinations.
        {"Ctrl+Shift+F5", nullptr},
        {"Shift+F10", nullptr},
        {"Cmd+Shift+4", nullptr},
        {"PgUp/PgDn:Scroll2", nullptr},
        // Spreadsheet formulas.
        {"=Sum(A1:B2)", nullptr},
        {"=VLOOKUP(A2,Sheet1!A:C,3,FALSE)", nullptr},
        {"=Sheet1!A1*2", nullptr},
        {"=$A$1*Rate2", nullptr},
        {"=IF(B2>0,\"Yes\",\"No\")", nullptr},
        // Markdown.
        {"**Bold1:**", nullptr},
        {"[Docs2](#intro)", nullptr},
        {"~~Old1~~!", nullptr},
        {"`Item2[i]`", nullptr},
        {"|Col1|Col2|", nullptr},
        // Versions.
        {"Version2.0-Beta", nullptr},
        {"v1.2.3-rc1+Build.5", nullptr},
        {"v2.3.1-Beta+build5", nullptr},
        {"Python3.11:slim", nullptr},
        {"node:18-Alpine3.19", nullptr},
        {"ES2022+TS5.3", nullptr},
        // Ids, colours, digests, phone numbers, product codes, addresses of
        // machines, units.
        {"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", nullptr},
        {"#1e90FF80", nullptr},
        {"MD5:d41d8cd9Ef", nullptr},
        {"Tel:+44-20-7946-0958", nullptr},
        {"+1(555)010-9999x3;Ada", nullptr},
        {"SKU:AB-1234-xy", nullptr},
        {"Model#XR-500b", nullptr},
        {"iPhone15Pro,256GB", nullptr},
        {"IPv4:192.168.1.10", nullptr},
        {"00:1A:2b:3C:4d:5E", nullptr},
        {"Load:5kW;Vol:10mL", nullptr},
        // Chemical formulas.
        {"Mg3(PO4)2", nullptr},
        {"K4[Fe(CN)6]", nullptr},
        {"NaHCO3+HCl", nullptr},
        {"CuSO4(aq)+Zn", nullptr},
        // Words with marks, file names, labels with no secret after them.
        {"Report_Q3-2024.pdf", nullptr},
        {"Budget#2-Final.xlsx", nullptr},
        {"O'Brien2024", nullptr},
        {"Rock&Roll2", nullptr},
        {"AT&T:Plan5", nullptr},
        {"50%Off!Now", nullptr},
        {"Price:$19.99/Mo", nullptr},
        {"Q3'24-Plan", nullptr},
        {"MyWiFi_5G!", nullptr},
        {"LinkedIn2024!", nullptr},
        {"Token: see the wiki for the details", nullptr},
        {"pwd: /home/ada", nullptr},
        // Ids labelled nowhere (a document's, a video's) read the same as a
        // key without its label or prefix.
        {"1BxiMVs0XRA5nFMdKvBdBZjgmUUqptlbs74OgvE2upms", nullptr},
        {"Xk9fQ2mZ7pL4vR8sT1wY6bN3cJ5hG0dA", nullptr},
        // A number that fails the card check.
        {"4242 4242 4242 4241", nullptr},
        // Labelled passwords, passwords in addresses, made-up passwords.
        {"password: hunter2zebra", "Password"},
        {"postgres://admin:S3cretPa55@db.internal/prod", "Password"},
        {"DB_PASSWORD=Zq8!mR2#pL", "Password"},
        {"Tr0ub4dor&3x", "Password"},
        {"Tr0ub4dor&3", "Password"},
        {"x7#Qm!pL2vR9", "Password"},
        {"kT9$vB2!qW", "Password"},
        {"G7k!mP2@xZ9#", "Password"},
        {"e6L!sV9#qX2$tB7@mK4", "Password"},
        {"vT8qLm2Zx9Rk!", "Password"},
        {"P@ssw0rd!23", "Password"},
        {"W3lc0me!", "Password"},
        {"D@rkKn1ght", "Password"},
        // Keys after a label, and keys known by their prefix.
        {"export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "API key"},
        {"{\"api_key\": \"9f8e7d6c5b4a\"}", "API key"},
        {kToken, "API key"},
        {"github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz", "API key"},
        {"sk-proj-Ab12Cd34Ef56Gh78Ij90", "API key"},
        {"xoxb-1234567890-0987654321-AbCdEfGhIjKl", "API key"},
        {"AKIAIOSFODNN7EXAMPLE", "API key"},
        {"glpat-xY7zQ2mN9pL4vR8sT1wK", "API key"},
        // Card numbers that pass their check.
        {"4242 4242 4242 4242", "Card number"},
        {"4111-1111-1111-1111", "Card number"},
    };
    Vault v;
    v.call("setSetting", {{"key", "vaultDetection"}, {"value", true}});
    v.set_up();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int64_t clips = v.clips();
        const size_t items = v.items().size();
        v.now += 1000;
        v.call("copied", {{"text", c.text}, {"source", "Terminal"}});
        if (c.vaulted_as) {
            EXPECT_EQ(v.clips(), clips) << "a secret reached the history";
            ASSERT_EQ(v.items().size(), items + 1);
            EXPECT_EQ(v.items()[0]["title"], c.vaulted_as) << "newest first";
        } else {
            EXPECT_EQ(v.clips(), clips + 1) << "an ordinary copy was taken for a secret";
            EXPECT_EQ(v.items().size(), items);
        }
    }
}

std::string bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void change_sealed(const std::string& dir, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((std::filesystem::path(dir) / "quillfern.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST(Vault, TamperedItemsAndAStoreFromAnotherComputerExposeNothing) {
    Vault v;
    v.set_up();
    const std::string card = v.add_card();
    const std::string other = v.add_card("5555555555554444");
    v.host.reset();
    // One byte flipped in the middle (always a change), and one item cut short.
    change_sealed(v.dir.path(), ("UPDATE vault_items SET sealed = substr(sealed, 1, 40) WHERE id = " + card.substr(1)).c_str());
    change_sealed(v.dir.path(), ("UPDATE vault_items SET sealed = CAST(substr(sealed, 1, 59) || CASE WHEN substr(sealed, 60, 1) = X'00' THEN X'01' ELSE X'00' END || substr(sealed, 61) AS BLOB) WHERE id = " + other.substr(1)).c_str());
    v.reopen();
    ASSERT_EQ(v.unlock(kPassword)["result"], "ok");
    for (const std::string& id : {card, other}) {
        EXPECT_EQ(v.call("vaultUse", {{"id", id}}), (Json{{"failure", "This item is damaged and cannot be opened."}}));
        EXPECT_EQ(v.call("vaultCard", {{"id", id}}), (Json{{"failure", "This item is damaged and cannot be opened."}}));
    }

    // The store copied to another computer (without this one's device key).
    TempDir elsewhere;
    v.host.reset();
    std::filesystem::copy_file(std::filesystem::path(v.dir.path()) / "quillfern.db",
                               std::filesystem::path(elsewhere.path()) / "quillfern.db");
    auto copy = open_test_host({elsewhere.path(), "1.0.2", [] { return kStart; }});
    const Json items = copy->call("vaultItems", Json::object()).result;
    ASSERT_EQ(items.size(), 2u);
    for (const Json& item : items) EXPECT_EQ(item["elsewhere"], true);
    // Its key unwraps only where it was made: here the Vault has no
    // password, and no new item is sealed to that key.
    EXPECT_EQ(copy->call("vaultStatus", Json::object()).result["setUp"], false);
    EXPECT_EQ(copy->call("vaultUnlock", {{"password", kPassword}}).result, (Json{{"result", "none"}}));
    EXPECT_EQ(copy->call("vaultSaveCard", {{"label", "x"}, {"name", "x"}, {"number", "4012888888881881"},
                                          {"expiry", "11/31"}})
                  .result["problem"],
              "Set a Vault password first.");
    EXPECT_EQ(copy->call("vaultUse", {{"id", card}}).result,
              (Json{{"failure", "Sealed on another device. Only that device can open it."}}));
    // A password set here makes this computer's own key; the copied items
    // stay listed as sealed elsewhere.
    EXPECT_EQ(copy->call("vaultSetUp", {{"password", kPassword}}).result, (Json{{"ok", true}}));
    EXPECT_EQ(copy->call("vaultItems", Json::object()).result.size(), 2u);
    // Erasing is another way out: the Vault then starts anew.
    copy->call("vaultReset", Json::object());
    EXPECT_EQ(copy->call("vaultStatus", Json::object()).result["setUp"], false);
    EXPECT_TRUE(copy->call("vaultItems", Json::object()).result.empty());
}

// Erasing the Vault is announced, as a vaulted copy is: the drawer's open
// Vault tab draws its rows again and no longer lists what was erased.
TEST(VaultProcess, ErasingTheVaultIsAnnounced) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    ASSERT_EQ(host.call("vaultSetUp", {{"password", kPassword}}).result, (Json{{"ok", true}}));
    ASSERT_TRUE(host.call("vaultSaveCard", {{"label", "Work"}, {"name", "Ada"}, {"number", kCardNumber}, {"expiry", "12/29"}})
                    .result.contains("id"));
    host.take_events();
    ASSERT_FALSE(host.call("vaultReset").error);
    const std::vector<std::string> events = host.take_event_names();
    EXPECT_NE(std::find(events.begin(), events.end(), "vaultChanged"), events.end());
    EXPECT_TRUE(host.call("vaultItems").result.empty());
}

// The real host: after a card and a secret are stored, neither the store,
// its journal nor the log holds them; killed while unlocked, it starts locked.
TEST(VaultProcess, NothingIsInClearAtRestOrInTheLogAndAKillLocks) {
    TempDir dir;
    const std::string cvv = "9317";
    {
        HostProcess host(HostProcess::standard_args(dir.path()));
        ASSERT_FALSE(host.call("setSetting", {{"key", "vaultDetection"}, {"value", true}}).error);
        ASSERT_EQ(host.call("vaultSetUp", {{"password", kPassword}}).result, (Json{{"ok", true}}));
        const Reply saved = host.call("vaultSaveCard", {{"label", "Work"}, {"name", "Ada"}, {"number", "378282246310005"},
                                                        {"expiry", "12/29"}, {"cvv", cvv}});
        ASSERT_TRUE(saved.result.contains("id")) << saved.result.dump();
        ASSERT_FALSE(host.call("copied", {{"text", kToken}, {"source", "Terminal"}}).error);
        // Wrong inputs and failing requests must not echo the secrets either.
        host.call("vaultUnlock", {{"password", "wrong password xyz"}});
        host.call("vaultSaveCard", {{"number", "378282246310006"}, {"expiry", "12/29"}});
        host.call("vaultUnlock", {{"password", std::string(kPassword)}, {"extra", Json::array({1})}});
        ASSERT_EQ(host.call("vaultUnlock", {{"password", kPassword}}).result, (Json{{"result", "ok"}}));
        ASSERT_EQ(host.call("vaultUse", {{"id", saved.result["id"]}}).result, (Json{{"text", "3782 822463 10005"}}));
        host.kill_hard();  // while unlocked, the journal not checkpointed
        const std::string log = host.stderr_text();
        for (const std::string& secret : {std::string(kToken), std::string("378282246310005"), std::string("822463"),
                                          std::string(kPassword), std::string("wrong password xyz"), cvv})
            EXPECT_EQ(log.find(secret), std::string::npos) << "log holds " << secret;
    }
    bool saw_journal = false;
    for (const auto& file : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!file.is_regular_file()) continue;
        saw_journal |= file.path().string().ends_with("-wal");
        const std::string bytes = bytes_of(file.path());
        for (const std::string& secret : {std::string(kToken), std::string("378282246310005"),
                                          std::string("3782 822463 10005"), std::string(kPassword)})
            EXPECT_EQ(bytes.find(secret), std::string::npos) << file.path() << " holds " << secret;
    }
    EXPECT_TRUE(saw_journal) << "the check must read the journal too";
    HostProcess again(HostProcess::standard_args(dir.path()));
    EXPECT_EQ(again.call("vaultStatus").result["unlocked"], false);
    const Json items = again.call("vaultItems").result;
    ASSERT_EQ(items.size(), 2u);
    for (const Json& item : items) EXPECT_EQ(again.call("vaultUse", {{"id", item["id"]}}).result, (Json{{"locked", true}}));
    EXPECT_EQ(again.close_and_wait(), 0);
}

}  // namespace
}  // namespace qf::host::test
