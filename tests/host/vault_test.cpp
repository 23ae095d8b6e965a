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

// What detection takes: secrets, including those written after a label, in
// an address or in a KEY=value line; never names, paths, calls, versions or
// identifiers, which stay ordinary clips.
TEST(Vault, DetectionTakesSecretsAndLeavesOrdinaryCopies) {
    struct Case {
        const char* text;
        const char* vaulted_as;  // the item's title, or null for a clip
    };
    const std::vector<Case> cases = {
        {"Report_Q3-2024.pdf", nullptr},
        {"Foo.bar(1)", nullptr},
        {"C:\\Users\\Ada1", nullptr},
        {"Version2.0-Beta", nullptr},
        {"v1.2.3-rc1+Build.5", nullptr},
        {"getUserAccountBalanceForQuarter2024Q3", nullptr},
        {"XMLHttpRequestEventTarget2Handler", nullptr},
        {"handleOAuth2CallbackRedirectResponse", nullptr},
        {"Ada.Lovelace1@example.com", nullptr},
        {"Budget#2-Final.xlsx", nullptr},
        {"@ada_Lovelace1984", nullptr},
        {"std::vector<Int32>", nullptr},
        {"items[Index2]", nullptr},
        {"/usr/lib/Python3.11/site.py", nullptr},
        {"https://example.com/Path?id=A1&b=2", nullptr},
        {"Token: see the wiki for the details", nullptr},
        {"if (password == Expected1) return;", nullptr},
        {"pwd: /home/ada", nullptr},
        {"password: hunter2zebra", "Password"},
        {"postgres://admin:S3cretPa55@db.internal/prod", "Password"},
        {"DB_PASSWORD=Zq8!mR2#pL", "Password"},
        {"Tr0ub4dor&3x", "Password"},
        {"export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "API key"},
        {"{\"api_key\": \"9f8e7d6c5b4a\"}", "API key"},
        {"Xk9fQ2mZ7pL4vR8sT1wY6bN3cJ5hG0dA", "API key"},
        {kToken, "API key"},
        {"4242 4242 4242 4242", "Card number"},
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
