// SPDX-License-Identifier: MIT
// Backups: a round trip of texts, files, pictures and Vault items (sealed and
// unsealed; the Vault opens only where it was sealed), backups sent in
// pieces, every bad file refused with its problem and the store untouched,
// stores holding what no setter lets in, bombs refused before they are
// written, sealed files of the first version, a restore that fails part way,
// and the history's export.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <ctime>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "clips/clips.h"
#include "host_fixture.h"
#include "store/db.h"
#include "protocol/host.h"
#include "host_process.h"
#include "text/text_kind.h"

namespace qf::host::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "correct horse battery";
constexpr const char* kPassphrase = "a passphrase for the backup";
constexpr int64_t kStart = 1797336000000;

std::string base64(std::string_view bytes) {
    static const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out += letters[(v >> s) & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint8_t(bytes[i]) << 16;
        out += letters[(v >> 18) & 63];
        out += letters[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        for (int s : {18, 12, 6}) out += letters[(v >> s) & 63];
        out += '=';
    }
    return out;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A zip of the given entries, made in memory.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_source_keep(buffer);
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    zip_close(archive);
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::string out(static_cast<size_t>(size), '\0');
    zip_source_read(buffer, out.data(), out.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    return out;
}

const std::string kManifest = R"({"format":"quillfern-backup","version":1})";

struct Store {
    TempDir dir;
    int64_t now = kStart;
    std::unique_ptr<Host> host;

    explicit Store(uint64_t unpacked = 256ull * 1024 * 1024) {
        HostOptions options{dir.path(), "1.0.2", [this] { return now; }};
        options.backup_unpacked_bytes = unpacked;
        host = open_test_host(options);
    }
    Json call(const std::string& method, const Json& params = Json::object()) {
        const Outcome answer = host->call(method, params);
        if (answer.error) throw std::runtime_error(method + ": " + *answer.error);
        return answer.result;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        Stmt rows(host->db().handle(), "SELECT text FROM clips ORDER BY seq");
        while (rows.step()) out.push_back(rows.text_at(0));
        return out;
    }
    void copy(const std::string& text) {
        ++now;
        call("copied", {{"text", text}, {"source", "Editor"}});
    }
    Json open(const std::string& file, const std::string& passphrase = "") {
        return call("openBackup", {{"data", base64(file)}, {"passphrase", passphrase}});
    }
};

// A history of every kind, with a card in the Vault; answers the card's id.
std::string fill(Store& s) {
    s.copy("alpha");
    s.copy("beta, \"quoted\"\nsecond line");
    ++s.now;
    s.call("copied", {{"files", {"/home/ada/report.pdf"}}, {"text", "/home/ada/report.pdf"}, {"source", "Files"}});
    const std::string picture = add_picture_clip(*s.host, 2, 3, CopySource{"Paint", ""}, 77);
    fs::create_directories(fs::path(s.dir.path()) / "items");
    std::ofstream(fs::path(s.dir.path()) / "items" / (picture + ".png"), std::ios::binary) << "\x89PNG picture bytes";
    s.call("vaultSetUp", {{"password", kPassword}});
    EXPECT_EQ(s.call("vaultUnlock", {{"password", kPassword}}), (Json{{"result", "ok"}}));
    const Json card = s.call("vaultSaveCard", {{"label", "Work"}, {"name", "Ada Lovelace"}, {"number", "4111111111111111"},
                                               {"expiry", "12/29"}, {"cvv", "737"}, {"notes", ""}});
    s.call("vaultLock");
    return card.at("id");
}

TEST(Backup, RoundTripsTheWholeHistorySealedAndUnsealed) {
    for (const std::string passphrase : {"", kPassphrase}) {
        SCOPED_TRACE(passphrase.empty() ? "unsealed" : "sealed");
        Store s;
        const std::string card = fill(s);
        const std::vector<std::string> before = s.texts();
        const fs::path path = s.call("saveBackup", {{"passphrase", passphrase}}).at("path").get<std::string>();
        EXPECT_EQ(path.extension(), passphrase.empty() ? ".zip" : ".quillfernbackup");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const std::string file = read_all(path);
        EXPECT_EQ(file.substr(0, 2) == "PK", passphrase.empty());

        // The history changes after the backup; the restore brings it back.
        s.call("delete", {{"ids", {"1", "2"}}});
        s.copy("made after the backup");
        std::error_code ec;
        fs::remove_all(fs::path(s.dir.path()) / "items", ec);
        EXPECT_EQ(s.call("count"), 3);
        EXPECT_EQ(s.open(file, passphrase), (Json{{"clips", 4}, {"current", 3}}));
        EXPECT_EQ(s.call("restoreBackup"), (Json{{"clips", 4}}));
        EXPECT_EQ(s.texts(), before);
        EXPECT_EQ(s.call("count"), 4);
        EXPECT_EQ(read_all(fs::path(s.dir.path()) / "items" / "4.png"), "\x89PNG picture bytes");
        EXPECT_EQ(s.call("content", {{"id", "3"}}), "/home/ada/report.pdf");
        // The Vault came back sealed, and opens here with its password.
        EXPECT_EQ(s.call("vaultStatus")["unlocked"], false);
        EXPECT_EQ(s.call("vaultUnlock", {{"password", kPassword}}), (Json{{"result", "ok"}}));
        EXPECT_EQ(s.call("vaultUse", {{"id", card}}), (Json{{"text", "4111 1111 1111 1111"}}));

        // On another computer the history comes back, the Vault stays shut.
        Store other;
        EXPECT_EQ(other.open(file, passphrase)["clips"], 4);
        other.call("restoreBackup");
        EXPECT_EQ(other.texts(), before);
        // Its items are listed as sealed elsewhere; the other computer's
        // password is not this one's, and nothing opens them here.
        const Json items = other.call("vaultItems");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]["elsewhere"], true);
        EXPECT_EQ(other.call("vaultStatus")["setUp"], false);
        EXPECT_EQ(other.call("vaultUnlock", {{"password", kPassword}}), (Json{{"result", "none"}}));
        EXPECT_NE(other.call("vaultUse", {{"id", card}}), (Json{{"text", "4111 1111 1111 1111"}}));
    }
}

// A backup made before the clips' rows were rebuilt (schema 22) passes the
// same check (its store is exactly what this host made at that version, read
// by a connection that distrusts its schema) and comes back with every field.
TEST(Backup, ABackupFromBeforeTheRowsWereRebuiltRestoresEveryField) {
    TempDir old;
    const fs::path history = fs::path(old.path()) / "history.sqlite";
    {
        std::string error;
        auto db = Db::open(history.string(), error, 22);
        ASSERT_TRUE(db) << error;
        db->exec("INSERT INTO apps(id, name, origin) VALUES (1, 'Editor', '/usr/bin/editor')");
        db->exec("INSERT INTO clips(kind, text, hash, size, chars, ts_ms, seq, app, pinned, copy_count, "
                 "created_before_ms, used_ms, use_count) "
                 "VALUES ('text', 'pinned words', 1, 12, 12, 1797336000000, 1, 1, 1, 3, 60000, 1797336000500, 2)");
        db->exec("INSERT INTO clips(kind, text, hash, size, chars, ts_ms, seq, files) VALUES ('file', "
                 "'/home/ada/a.pdf', 2, 15, 15, 1797336000001, 2, '[\"/home/ada/a.pdf\"]')");
        db->exec("INSERT INTO clips(kind, text, hash, size, chars, ts_ms, seq, width, height, burn) "
                 "VALUES ('image', '', 3, 10, 0, 1797336000002, 3, 32, 16, 1)");
        db->exec("INSERT INTO labels(id, name) VALUES (1, 'Work')");
        db->exec("INSERT INTO clip_labels(label_id, clip_id) VALUES (1, 1)");
        db->exec("PRAGMA journal_mode = DELETE");
    }
    const std::string zip = make_zip({{"manifest.json", R"({"format":"quillfern-backup","version":1,"clips":3})"},
                                      {"history.sqlite", read_all(history)}});
    Store s;
    s.copy("kept until the restore");
    EXPECT_EQ(s.open(zip), (Json{{"clips", 3}, {"current", 1}}));
    EXPECT_EQ(s.call("restoreBackup"), (Json{{"clips", 3}}));
    const Json rows = s.call("page", {{"query", ""}, {"limit", 10}});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("preview"), "[Image] 32x16");
    EXPECT_EQ(rows[0].at("burn"), true);
    EXPECT_EQ(rows[1].at("files"), Json({"/home/ada/a.pdf"}));
    EXPECT_EQ(rows[2].at("pinned"), true);
    EXPECT_EQ(rows[2].at("copyCount"), 3);
    EXPECT_EQ(rows[2].at("source"), "Editor");
    EXPECT_EQ(rows[2].at("labels"), Json({"Work"}));
    Stmt kept(s.host->db().handle(), "SELECT ts_ms - created_before_ms, used_ms, use_count FROM clips WHERE rowid = 1");
    ASSERT_TRUE(kept.step());
    EXPECT_EQ(kept.int_at(0), 1797335940000);
    EXPECT_EQ(kept.int_at(1), 1797336000500);
    EXPECT_EQ(kept.int_at(2), 2);
}

// A backup made before the hash buckets (schema 23) passes the same check and
// comes back with every field; a copy of a text or picture it holds finds
// that clip again rather than adding another.
TEST(Backup, ABackupFromBeforeTheHashBucketsFindsItsClipsAgain) {
    TempDir old;
    const fs::path history = fs::path(old.path()) / "history.sqlite";
    {
        std::string error;
        auto db = Db::open(history.string(), error, 23);
        ASSERT_TRUE(db) << error;
        db->exec("INSERT INTO apps(id, name, origin) VALUES (1, 'Editor', '/usr/bin/editor')");
        Stmt text(db->handle(), "INSERT INTO clips(kind_code, text, hash, size, chars, ts_ms, seq, app, extras) "
                                "VALUES (0, 'pinned words', ?, 12, 12, 1797336000000, 1, 1, ';copy_count=3;pinned=1')");
        text.bind(1, stored_hash("text", content_hash("text", "pinned words"))).step();
        Stmt picture(db->handle(), "INSERT INTO clips(kind_code, text, hash, size, chars, ts_ms, seq, extras) "
                                   "VALUES (5, '', 77, 10, 0, 1797336000001, 2, ';width=32;height=16')");
        picture.step();
        db->exec("PRAGMA journal_mode = DELETE");
    }
    const std::string zip = make_zip({{"manifest.json", R"({"format":"quillfern-backup","version":1,"clips":2})"},
                                      {"history.sqlite", read_all(history)}});
    Store s;
    s.copy("kept until the restore");
    EXPECT_EQ(s.open(zip), (Json{{"clips", 2}, {"current", 1}}));
    EXPECT_EQ(s.call("restoreBackup"), (Json{{"clips", 2}}));
    const Json rows = s.call("page", {{"query", ""}, {"limit", 10}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("preview"), "[Image] 32x16");
    EXPECT_EQ(rows[1].at("pinned"), true);
    EXPECT_EQ(rows[1].at("copyCount"), 3);
    EXPECT_EQ(rows[1].at("source"), "Editor");
    s.copy("pinned words");
    EXPECT_EQ(s.call("page", {{"query", ""}, {"limit", 10}}).at(0).at("copyCount"), 4);
    bool added = true;
    EXPECT_EQ(add_picture_clip(*s.host, 32, 16, CopySource{}, 77, &added), "2");
    EXPECT_FALSE(added);
    EXPECT_EQ(s.call("count"), 2);
}

// Another computer's backup brings its Vault items, never its key: this
// computer's password still opens this computer's Vault, its own cards stay,
// and an item added afterwards opens here.
TEST(Backup, AnotherComputersBackupLeavesThisComputersVaultWorking) {
    constexpr const char* kMine = "this computer's password";
    std::string file;
    {
        Store maker;
        fill(maker);
        file = read_all(maker.call("saveBackup", {{"passphrase", ""}}).at("path").get<std::string>());
    }
    for (const bool own_vault : {true, false}) {
        SCOPED_TRACE(own_vault ? "this computer has a Vault" : "this computer has no Vault yet");
        Store s;
        std::string mine;
        if (own_vault) {
            ASSERT_EQ(s.call("vaultSetUp", {{"password", kMine}}), (Json{{"ok", true}}));
            ASSERT_EQ(s.call("vaultUnlock", {{"password", kMine}}), (Json{{"result", "ok"}}));
            mine = s.call("vaultSaveCard", {{"label", "Mine"}, {"name", "Grace Hopper"}, {"number", "5555555555554444"},
                                            {"expiry", "10/30"}, {"cvv", ""}, {"notes", ""}})
                       .at("id");
            s.call("vaultLock");
        }
        ASSERT_EQ(s.open(file)["clips"], 4);
        ASSERT_EQ(s.call("restoreBackup"), (Json{{"clips", 4}}));

        EXPECT_EQ(s.call("vaultStatus")["setUp"], own_vault);
        EXPECT_EQ(s.call("vaultUnlock", {{"password", kPassword}}), (Json{{"result", own_vault ? "wrong" : "none"}}))
            << "the other computer's password opens nothing here";
        if (!own_vault) {
            // A first password here makes this computer's own key.
            ASSERT_EQ(s.call("vaultSetUp", {{"password", kMine}}), (Json{{"ok", true}}));
        }
        ASSERT_EQ(s.call("vaultUnlock", {{"password", kMine}}), (Json{{"result", "ok"}}));

        // The backup's card is listed as sealed elsewhere; this computer's
        // own card came through and opens.
        std::map<std::string, bool> elsewhere;
        for (const Json& item : s.call("vaultItems")) elsewhere[item.at("title")] = item.at("elsewhere");
        EXPECT_EQ(elsewhere["Work"], true);
        EXPECT_EQ(elsewhere.count("Mine"), own_vault ? 1u : 0u);
        if (own_vault) {
            EXPECT_EQ(elsewhere["Mine"], false);
            std::string restored_mine;
            for (const Json& item : s.call("vaultItems"))
                if (item.at("title") == "Mine") restored_mine = item.at("id");
            EXPECT_EQ(s.call("vaultUse", {{"id", restored_mine}}), (Json{{"text", "5555 5555 5555 4444"}}));
        }

        // A card and a captured secret added after the restore open here.
        const Json added = s.call("vaultSaveCard", {{"label", "After"}, {"name", "Ada"}, {"number", "4012888888881881"},
                                                    {"expiry", "11/31"}, {"cvv", ""}, {"notes", ""}});
        ASSERT_TRUE(added.contains("id")) << added;
        s.call("setSetting", {{"key", "vaultDetection"}, {"value", true}});
        s.copy("ghp_abcdefghijklmnopqrstuvwxyz0123456789");
        s.call("vaultLock");
        ASSERT_EQ(s.call("vaultUnlock", {{"password", kMine}}), (Json{{"result", "ok"}}));
        EXPECT_EQ(s.call("vaultUse", {{"id", added.at("id")}}), (Json{{"text", "4012 8888 8888 1881"}}));
        std::string secret;
        for (const Json& item : s.call("vaultItems")) {
            if (item.at("kind") == "secret") secret = item.at("id");
            if (item.at("title") != "Work") {
                EXPECT_EQ(item.at("elsewhere"), false) << item;
            }
        }
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(s.call("vaultUse", {{"id", secret}}), (Json{{"text", "ghp_abcdefghijklmnopqrstuvwxyz0123456789"}}));
    }
}

// Wrong passwords count here, whatever the backup's store says: a restore
// never lifts a pause.
TEST(Backup, ARestoreNeverEndsAPause) {
    std::string file;
    {
        Store maker;
        maker.copy("one");
        file = read_all(maker.call("saveBackup", {{"passphrase", ""}}).at("path").get<std::string>());
    }
    Store s;
    s.call("vaultSetUp", {{"password", kPassword}});
    for (int i = 0; i < 3; ++i) s.call("vaultUnlock", {{"password", "not the password"}});
    ASSERT_EQ(s.call("vaultUnlock", {{"password", kPassword}})["result"], "paused");
    s.open(file);
    s.call("restoreBackup");
    EXPECT_EQ(s.call("vaultUnlock", {{"password", kPassword}})["result"], "paused");
    s.now += 10'000;
    EXPECT_EQ(s.call("vaultUnlock", {{"password", kPassword}}), (Json{{"result", "ok"}}));
}

TEST(Backup, ALargeBackupTravelsInPieces) {
    Store s;
    fill(s);
    const std::string file = read_all(s.call("saveBackup", {{"passphrase", ""}}).at("path").get<std::string>());
    s.copy("after");
    const std::string text = base64(file);
    const size_t piece = 4 * ((text.size() / 3 + 4) / 4);
    int64_t pieces = 0;
    for (size_t at = 0; at < text.size(); at += piece, ++pieces) {
        s.call("backupPiece", {{"index", pieces}, {"data", text.substr(at, piece)}});
    }
    ASSERT_GT(pieces, 1);
    EXPECT_TRUE(s.host->call("backupPiece", {{"index", pieces + 1}, {"data", "AAAA"}}).error) << "a piece out of order";
    EXPECT_TRUE(s.host->call("openBackup", {{"pieces", pieces + 1}, {"passphrase", ""}}).error);
    EXPECT_EQ(s.call("openBackup", {{"pieces", pieces}, {"passphrase", ""}}), (Json{{"clips", 4}, {"current", 5}}));
    EXPECT_EQ(s.call("restoreBackup"), (Json{{"clips", 4}}));
}

TEST(Backup, RefusesEveryBadFileAndChangesNothing) {
    std::string sealed, unsealed;
    {
        Store maker;
        fill(maker);
        sealed = read_all(maker.call("saveBackup", {{"passphrase", kPassphrase}}).at("path").get<std::string>());
        unsealed = read_all(maker.call("saveBackup", {{"passphrase", ""}}).at("path").get<std::string>());
    }
    std::string tampered = sealed;
    tampered[tampered.size() / 2] ^= 1;
    std::string newer = sealed;
    newer[8] = 3;
    // The salt and the scrypt parameters make the key: changed, they made a
    // wrong key, which read as a wrong passphrase.
    std::string salted = sealed;
    salted[12] ^= 1;
    std::string slower = sealed;
    slower[9] = 16;
    std::string rechecked = sealed;
    rechecked[45] ^= 1;

    std::string not_ours;
    {
        // A store with a trigger of its own is never opened for writing.
        TempDir other;
        std::string error;
        auto db = Db::open((fs::path(other.path()) / "x.sqlite").string(), error);
        db->exec("CREATE TRIGGER mine AFTER INSERT ON clips BEGIN DELETE FROM settings; END");
        db->exec("PRAGMA journal_mode = DELETE");
        not_ours = read_all(fs::path(other.path()) / "x.sqlite");
    }
    const std::string zeros(40 * 1024 * 1024, '\0');

    struct Case {
        const char* what;
        std::string file;
        std::string passphrase;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"plain text", "hello, this is not a backup", "", "notABackup"},
        {"a zip of something else", make_zip({{"notes.txt", "hi"}}), "", "notABackup"},
        {"a '..' entry", make_zip({{"manifest.json", kManifest}, {"../../evil.txt", "x"}}), "", "unsafeEntry"},
        {"an absolute entry", make_zip({{"manifest.json", kManifest}, {"/tmp/evil.txt", "x"}}), "", "unsafeEntry"},
        {"a zip bomb", make_zip({{"manifest.json", kManifest}, {"history.sqlite", zeros}}), "", "tooLarge"},
        {"a cut zip", unsealed.substr(0, unsealed.size() / 2), "", "damaged"},
        {"a newer manifest", make_zip({{"manifest.json", R"({"format":"quillfern-backup","version":9})"}}), "",
         "unsupportedVersion"},
        {"a store that is no store", make_zip({{"manifest.json", kManifest}, {"history.sqlite", "junk"}}), "",
         "cannotRestore"},
        {"a store with a trigger of its own", make_zip({{"manifest.json", kManifest}, {"history.sqlite", not_ours}}),
         "", "cannotRestore"},
        {"sealed, no passphrase", sealed, "", "needsPassphrase"},
        {"sealed, wrong passphrase", sealed, "not it", "wrongPassphrase"},
        {"sealed, cut short", sealed.substr(0, sealed.size() - 100), kPassphrase, "damaged"},
        {"sealed, changed", tampered, kPassphrase, "damaged"},
        {"sealed, a salt byte changed", salted, kPassphrase, "damaged"},
        {"sealed, a salt byte changed, no passphrase", salted, "", "damaged"},
        {"sealed, the work factor changed", slower, kPassphrase, "damaged"},
        {"sealed, the key check changed", rechecked, kPassphrase, "damaged"},
        {"sealed by a newer version", newer, kPassphrase, "unsupportedVersion"},
    };
    Store s(1024 * 1024);
    s.copy("kept");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(s.open(c.file, c.passphrase), (Json{{"problem", c.problem}}));
        EXPECT_TRUE(s.host->call("restoreBackup", Json::object()).error) << "nothing was opened to restore";
        EXPECT_EQ(s.texts(), std::vector<std::string>{"kept"});
    }
    EXPECT_FALSE(fs::exists(fs::path(s.dir.path()).parent_path() / "evil.txt"));
    EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
    // The right passphrase opens what the wrong one did not.
    EXPECT_EQ(s.open(sealed, kPassphrase)["clips"], 4);
}

// A sealed file of the first version: no checksum after its 56 header bytes.
std::string seal_first_version(const std::string& zip, const std::string& passphrase) {
    const std::string salt(16, 's'), nonce(12, 'n');
    unsigned char key[32];
    EXPECT_EQ(EVP_PBE_scrypt(passphrase.data(), passphrase.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                             salt.size(), uint64_t{1} << 14, 8, 1, 64ull << 20, key, sizeof key), 1);
    const char* label = "quillfern backup key check";
    unsigned char check[EVP_MAX_MD_SIZE];
    unsigned int check_len = 0;
    HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(label), std::strlen(label), check, &check_len);
    std::string out = "QFBACKUP";
    out += '\x01';
    out += static_cast<char>(14);
    out += static_cast<char>(8);
    out += static_cast<char>(1);
    out += salt + nonce + std::string(reinterpret_cast<char*>(check), 16);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    std::string body(zip.size(), '\0');
    unsigned char tag[16];
    EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_EncryptInit_ex(c, nullptr, nullptr, key, reinterpret_cast<const unsigned char*>(nonce.data()));
    EVP_EncryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(out.data()), static_cast<int>(out.size()));
    EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(body.data()), &len,
                      reinterpret_cast<const unsigned char*>(zip.data()), static_cast<int>(zip.size()));
    EVP_EncryptFinal_ex(c, nullptr, &len);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(c);
    return out + body + std::string(reinterpret_cast<char*>(tag), 16);
}

TEST(Backup, ASealedBackupOfTheFirstVersionStillOpens) {
    std::string zip;
    {
        Store maker;
        fill(maker);
        zip = read_all(maker.call("saveBackup", {{"passphrase", ""}}).at("path").get<std::string>());
    }
    const std::string first = seal_first_version(zip, kPassphrase);
    Store s;
    EXPECT_EQ(s.open(first, ""), (Json{{"problem", "needsPassphrase"}}));
    EXPECT_EQ(s.open(first, "not it"), (Json{{"problem", "wrongPassphrase"}}));
    std::string changed = first;
    changed[first.size() / 2] ^= 1;
    EXPECT_EQ(s.open(changed, kPassphrase), (Json{{"problem", "damaged"}}));
    EXPECT_EQ(s.open(first, kPassphrase), (Json{{"clips", 4}, {"current", 0}}));
    EXPECT_EQ(s.call("restoreBackup"), (Json{{"clips", 4}}));
}

TEST(Backup, AStoreHoldingWhatNoSetterLetsInIsRefusedAndNothingChanges) {
    const Json rule = {{"name", "r"}, {"enabled", true}, {"pin", true}, {"pattern", ""}};
    struct Case {
        const char* what;
        std::function<void(Db&)> craft;
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"5,000 rules",
         [&](Db& db) {
             db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                     "INSERT INTO capture_rules(position, body) SELECT i, '" + rule.dump() + "' FROM n");
         },
         "5000 capture rules"},
        {"a pattern that does not compile",
         [&](Db& db) {
             Json bad = rule;
             bad["pattern"] = "(unclosed";
             db.exec("INSERT INTO capture_rules(position, body) VALUES (1, '" + bad.dump() + "')");
         },
         "The pattern is not valid"},
        {"a rule that is no rule",
         [&](Db& db) { db.exec("INSERT INTO capture_rules(position, body) VALUES (1, '[1, 2]')"); },
         "must be an object"},
        {"a sharing server that is no address",
         [&](Db& db) { db.exec("INSERT INTO settings(key, value) VALUES ('shareServer', '\"file:///etc/\"')"); },
         "shareServer"},
        {"a setting of the wrong kind",
         [&](Db& db) { db.exec("INSERT INTO settings(key, value) VALUES ('shareServer', '42')"); },
         "shareServer"},
        {"a shortcut that is no combo",
         [&](Db& db) { db.exec("INSERT INTO hotkeys(action, chosen) VALUES ('open', 'not a combo')"); },
         "shortcut open is not valid"},
        {"a shortcut without Ctrl, Alt or Super",
         [&](Db& db) { db.exec("INSERT INTO hotkeys(action, chosen) VALUES ('emoji', 'shift+a')"); },
         "shortcut emoji is not valid"},
        {"a shortcut of no action",
         [&](Db& db) { db.exec("INSERT INTO hotkeys(action, chosen) VALUES ('formatDisk', 'ctrl+alt+q')"); },
         "Unknown shortcut: formatDisk"},
        {"a shortcut on the store's own slot keys",
         [&](Db& db) {
             db.exec("INSERT INTO settings(key, value) VALUES ('slotKeys', '\"ctrlShift\"')");
             db.exec("INSERT INTO hotkeys(action, chosen) VALUES ('emoji', 'ctrl+shift+4')");
         },
         "taken:Slot 4"},
        {"two shortcuts on the same keys",
         [&](Db& db) { db.exec("INSERT INTO hotkeys(action, chosen) VALUES ('open', 'ctrl+alt+q'), ('undo', 'ctrl+alt+q')"); },
         "taken:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file;
        {
            Store maker;
            maker.copy("from the backup");
            c.craft(maker.host->db());
            file = read_all(maker.call("saveBackup", {{"passphrase", ""}}).at("path").get<std::string>());
        }
        Store s;
        s.copy("kept");
        s.call("saveRule", {{"rule", {{"name", "mine"}, {"addToLabel", "Mine"}}}});
        const Json answer = s.open(file);
        EXPECT_EQ(answer.value("problem", ""), "cannotRestore") << answer.dump();
        EXPECT_NE(answer.value("detail", "").find(c.detail), std::string::npos) << answer.dump();
        EXPECT_TRUE(s.host->call("restoreBackup", Json::object()).error);
        EXPECT_EQ(s.texts(), std::vector<std::string>{"kept"});
        EXPECT_EQ(s.call("captureRules").at("rules").size(), 1u);
    }
    // The setters refuse the same sharing server and shortcuts.
    Store s;
    for (const auto& [action, combo] : std::vector<std::pair<std::string, std::string>>{
             {"open", "not a combo"}, {"emoji", "shift+a"}, {"formatDisk", "ctrl+alt+q"}})
        EXPECT_TRUE(s.host->call("setHotkey", {{"action", action}, {"combo", combo}}).error) << action << " " << combo;
    EXPECT_TRUE(s.host->call("setSetting", {{"key", "shareServer"}, {"value", "file:///etc/"}}).error);
    EXPECT_FALSE(s.host->call("setSetting", {{"key", "shareServer"}, {"value", "https://dav.example.org/notes/"}}).error);
    EXPECT_FALSE(s.host->call("setSetting", {{"key", "shareServer"}, {"value", ""}}).error);
}

TEST(Backup, RestoredRulesAreTheOnesThatRunAtOnce) {
    std::string file;
    {
        Store maker;
        maker.call("saveRule", {{"rule", {{"name", "Backed up"}, {"textContains", "invoice"}, {"addToLabel", "Bills"}}}});
        maker.copy("first");
        file = read_all(maker.call("saveBackup", {{"passphrase", ""}}).at("path").get<std::string>());
    }
    Store s;
    s.call("saveRule", {{"rule", {{"name", "Before"}, {"pin", true}}}});
    s.copy("an invoice before");
    ASSERT_EQ(s.call("captureRules").at("rules").size(), 1u);
    ASSERT_EQ(s.open(file)["clips"], 1);
    s.call("restoreBackup");
    const Json rules = s.call("captureRules").at("rules");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules.at(0).at("name"), "Backed up");
    s.copy("an invoice after");
    const Json row = s.call("page", {{"query", "after"}, {"limit", 10}}).at(0);
    EXPECT_EQ(row.at("labels"), Json{"Bills"});
    EXPECT_EQ(row.at("pinned"), false);
}

// Everything under the staging folder, in bytes.
uint64_t staged_bytes(Store& s) {
    uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(fs::path(s.dir.path()) / "restore", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) total += it->file_size();
    }
    return total;
}

TEST(Backup, ABombIsRefusedBeforeMoreIsWrittenThanARealBackupOfAsManyClipsHolds) {
    // Each file packs well within the ratio a whole backup may have (100 to
    // 1 beyond the allowance, 1 MiB here), yet holds more than a real backup
    // of as many clips as its manifest names.
    std::string lines;
    for (uint32_t i = 0; lines.size() < 6 * 1024 * 1024; ++i) lines += std::to_string(i * 2654435761u % 1000) + "\n";
    const std::string zeros(900 * 1024, '\0');
    const std::string none = R"({"format":"quillfern-backup","version":1,"clips":0})";
    const std::string one = R"({"format":"quillfern-backup","version":1,"clips":1})";
    struct Case {
        const char* what;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"a store bigger than its clips can make", make_zip({{"manifest.json", none}, {"history.sqlite", lines}})},
        {"a picture that unpacks to far more than it packs", make_zip({{"manifest.json", one}, {"history.sqlite", "x"},
                                                                       {"items/1.png", zeros}})},
        {"more pictures than clips", make_zip({{"manifest.json", one}, {"history.sqlite", "x"}, {"items/1.png", "a"},
                                               {"items/2.png", "b"}})},
    };
    Store s(1024 * 1024);
    s.copy("kept");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(s.open(c.file), (Json{{"problem", "tooLarge"}}));
        EXPECT_LE(staged_bytes(s), 1024u * 1024);
        EXPECT_EQ(s.texts(), std::vector<std::string>{"kept"});
    }
}

TEST(Backup, ARestoreThatFailsPartWayLeavesTheHistoryAsItWas) {
    std::string file;
    {
        Store maker;
        for (int i = 0; i < 300; ++i) maker.copy("clip number " + std::to_string(i) + std::string(2000, 'x'));
        file = read_all(maker.call("saveBackup", {{"passphrase", ""}}).at("path").get<std::string>());
    }
    Store s;
    s.copy("kept");
    ASSERT_EQ(s.open(file)["clips"], 300);
    // The opened store is cut before the restore reads it.
    const fs::path staged = fs::path(s.dir.path()) / "restore" / "history.sqlite";
    fs::resize_file(staged, fs::file_size(staged) / 2);
    EXPECT_TRUE(s.host->call("restoreBackup", Json::object()).error);
    EXPECT_EQ(s.texts(), std::vector<std::string>{"kept"});
    s.copy("still writable");
    EXPECT_EQ(s.texts().size(), 2u);
}

// The replies to the next `n` requests, in the order they came.
std::vector<Json> replies_of(HostProcess& host, size_t n) {
    std::vector<Json> replies;
    while (replies.size() < n) {
        auto line = host.read_line(120'000);
        if (!line) break;
        Json value = Json::parse(*line);
        if (value.contains("id")) replies.push_back(value);
    }
    return replies;
}

// The key's derivation alone takes a second: a sealed backup's save and
// opening run beside the other requests, which are answered meanwhile.
TEST(BackupProcess, OtherRequestsAreAnsweredWhileASealedBackupIsSavedAndOpened) {
    TempDir dir;
    HostProcess host(HostProcess::standard_args(dir.path()));
    for (const char* text : {"one", "two", "three"}) ASSERT_FALSE(host.call("copied", {{"text", text}}).error);

    // Both requests in one write: the count line arrives while the save runs.
    host.send_raw(Json{{"id", 100}, {"method", "saveBackup"}, {"params", {{"passphrase", kPassphrase}}}}.dump() + "\n" +
                  R"({"id":101,"method":"count","params":{}})");
    std::vector<Json> replies = replies_of(host, 2);
    ASSERT_EQ(replies.size(), 2u) << "no reply";
    EXPECT_EQ(replies[0], (Json{{"id", 101}, {"result", 3}})) << "the count waited for the save";
    ASSERT_EQ(replies[1].at("id"), 100);
    const std::string file = read_all(replies[1].at("result").at("path").get<std::string>());

    ASSERT_FALSE(host.call("backupPiece", {{"index", 0}, {"data", base64(file)}}).error);
    host.send_raw(Json{{"id", 102}, {"method", "openBackup"}, {"params", {{"pieces", 1}, {"passphrase", kPassphrase}}}}.dump() +
                  "\n" + R"({"id":103,"method":"copied","params":{"text":"four"}})");
    replies = replies_of(host, 2);
    ASSERT_EQ(replies.size(), 2u) << "no reply";
    EXPECT_EQ(replies[0].at("id"), 103) << "the copy waited for the opening";
    EXPECT_EQ(replies[1], (Json{{"id", 102}, {"result", {{"clips", 3}, {"current", 4}}}}));
    EXPECT_EQ(host.call("restoreBackup").result, (Json{{"clips", 3}}));
    EXPECT_EQ(host.call("count").result, 3);
}

// The shortcuts a user set, their report from the shell and a label's keys
// come back with the rest of the store.
TEST(Backup, TheBackupsOwnShortcutsComeBack) {
    std::string file;
    {
        Store maker;
        maker.copy("one");
        maker.call("setHotkey", {{"action", "open"}, {"combo", "ctrl+shift+f5"}});
        maker.call("setHotkey", {{"action", "undo"}, {"combo", "off"}});
        maker.call("setHotkeysActive", {{"active", {{{"action", "open"}, {"combo", "ctrl+shift+f5"}, {"problem", nullptr}},
                                                    {{"action", "stackNext"}, {"combo", nullptr}, {"problem", "taken"}}}}});
        file = read_all(maker.call("saveBackup", {{"passphrase", ""}}).at("path").get<std::string>());
    }
    Store s;
    ASSERT_EQ(s.open(file), (Json{{"clips", 1}, {"current", 0}}));
    s.call("restoreBackup");
    std::map<std::string, Json> chosen;
    for (const Json& e : s.call("hotkeys")) chosen[e.at("action")] = e.at("chosen");
    EXPECT_EQ(chosen["open"], "ctrl+shift+f5");
    EXPECT_EQ(chosen["undo"], "off");
    EXPECT_EQ(chosen["stackNext"], nullptr);
}

// An HTTP server on a port of its own that answers every request with 204
// and keeps each request's first line.
class RecordingServer {
public:
    RecordingServer() {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(m_socket, 8) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&at), &length) != 0)
            throw std::runtime_error("cannot listen");
        m_port = ntohs(at.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~RecordingServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }
    std::string folder(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::vector<std::string> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd fd{m_socket, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char chunk[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                request.append(chunk, static_cast<size_t>(n));
            }
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request.substr(0, request.find("\r\n")));
            }
            const std::string answer = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// A backup's share links are data: their copies are removed only from this
// computer's sharing server, never at an address the backup names, even
// when the backup's settings name that server too.
TEST(Backup, ARestoredStoreSendsNoRequestToTheAddressesItsLinksName) {
    RecordingServer elsewhere;
    const std::string name = std::string(32, 'a') + ".html";
    const std::string mine = "https://dav.example.org/notes/";
    std::string file;
    {
        Store maker;
        maker.copy("one");
        maker.call("setSetting", {{"key", "shareServer"}, {"value", elsewhere.folder("/s/")}});
        struct Row {
            const char* id;
            std::string address;
            int64_t expires_ms;
        };
        for (const Row& row : std::vector<Row>{{"a1", elsewhere.folder("/s/") + name, kStart - 1000},
                                               {"a2", elsewhere.folder("/admin/delete-everything"), kStart - 1000},
                                               {"a3", elsewhere.folder("/s/") + name, kStart + 1000},
                                               {"a4", mine + "../" + name, kStart - 1000},
                                               {"a5", mine + std::string(32, 'b') + ".html", kStart + 3'600'000}}) {
            Stmt insert(maker.host->db().handle(),
                        "INSERT INTO shared_links(id, source, kind, title, address, link_key, expires_ms, updated_ms) "
                        "VALUES (?, 1, 'note', 'T', ?, zeroblob(32), ?, ?)");
            insert.bind(1, row.id).bind(2, row.address).bind(3, row.expires_ms).bind(4, kStart).step();
        }
        file = read_all(maker.call("saveBackup", {{"passphrase", ""}}).at("path").get<std::string>());
    }
    Store s;
    s.call("setSetting", {{"key", "shareServer"}, {"value", mine}});
    ASSERT_EQ(s.open(file)["clips"], 1);
    s.call("restoreBackup");
    // The links of this computer's server stay; none other is left to send for.
    std::vector<std::string> kept;
    for (const Json& link : s.call("shareLinks")) kept.push_back(link.at("id"));
    EXPECT_EQ(kept, std::vector<std::string>{"a5"});
    for (const char* id : {"a1", "a2", "a3", "a4"}) EXPECT_EQ(s.call("shareStop", {{"id", id}}), (Json{{"failure", "ended"}}));
    for (int tick = 0; tick < 3; ++tick) {
        s.now += 2 * 60 * 60 * 1000;
        s.host->tick();
    }
    EXPECT_EQ(elsewhere.requests(), std::vector<std::string>{});
}

// What a member unpacks to is bounded by what it packs to: a store that
// packs fifty to one, within the ratio of the whole file and under the size
// the manifest's fifty clips could hold, is refused before it is written.
// The test allows the opening to write no file beyond 4 MiB.
TEST(Backup, AStoreThatUnpacksFarBeyondItsPackedBytesIsRefusedBeforeItIsWritten) {
    std::mt19937 random(7);
    std::string runs;
    while (runs.size() < 24u * 1024 * 1024) {
        runs.append(600, 'a');
        for (int i = 0; i < 8; ++i) runs += static_cast<char>(random());
    }
    runs.resize(24u * 1024 * 1024);
    const std::string file =
        make_zip({{"manifest.json", R"({"format":"quillfern-backup","version":1,"clips":50})"}, {"history.sqlite", runs}});
    ASSERT_LT(file.size(), runs.size() / 30) << "packs well";
    ASSERT_GT(1024 * 1024 + 100 * file.size(), runs.size()) << "within the ratio of the whole file";

    Store s(1024 * 1024);
    s.copy("kept");
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit bounded = before;
    bounded.rlim_cur = 4 * 1024 * 1024;
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &bounded), 0);
    const Outcome answer = s.host->call("openBackup", {{"data", base64(file)}, {"passphrase", ""}});
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    // The refusal's log line went to a standard error that may be a file past the bound.
    std::cerr.clear();

    ASSERT_FALSE(answer.error) << *answer.error;
    EXPECT_EQ(answer.result.value("problem", ""), "tooLarge") << answer.result.dump();
    EXPECT_NE(answer.result.value("detail", "").find("unpacks to 25165824 bytes"), std::string::npos) << answer.result.dump();
    EXPECT_TRUE(s.host->call("restoreBackup", Json::object()).error);
    EXPECT_EQ(s.texts(), std::vector<std::string>{"kept"});
}

// The name the host gives a file it writes at `now_ms` in the backups folder.
std::string stamped(const std::string& stem, int64_t now_ms, const std::string& extension) {
    const std::time_t seconds = static_cast<std::time_t>(now_ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H%M%S", &local);
    return stem + " " + text + extension;
}

// Nothing is written through a link planted at the backups folder or at the
// name of a file written there: a folder that is a link is refused with
// words that say so, a name that is a link is passed over, and the link's
// target stays as it was.
TEST(Backup, NothingIsWrittenThroughALinkPlantedInTheBackupsPlace) {
    struct Case {
        const char* method;
        Json params;
        std::string stem, extension;
    };
    const std::vector<Case> cases = {
        {"exportHistory", {{"format", "csv"}}, "Quillfern history", ".csv"},
        {"exportHistory", {{"format", "json"}}, "Quillfern history", ".json"},
        {"saveBackup", {{"passphrase", kPassphrase}}, "Quillfern backup", ".quillfernbackup"},
        {"saveBackup", {{"passphrase", ""}}, "Quillfern backup", ".zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
        {
            // The folder: a link to another folder.
            Store s;
            s.copy("one");
            TempDir target;
            ASSERT_EQ(::chmod(target.path().c_str(), 0755), 0);
            fs::create_directory_symlink(target.path(), fs::path(s.dir.path()) / "backups");
            const Outcome answer = s.host->call(c.method, c.params);
            EXPECT_NE(answer.error.value_or("").find("backups is not a folder"), std::string::npos)
                << answer.error.value_or(answer.result.dump());
            EXPECT_TRUE(fs::is_empty(target.path()));
            struct stat info {};
            ASSERT_EQ(::stat(target.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0755u);
        }
        {
            // The file's name: a link to a file that is not there yet.
            Store s;
            s.copy("one");
            TempDir target;
            const fs::path victim = fs::path(target.path()) / "victim";
            const fs::path folder = fs::path(s.dir.path()) / "backups";
            fs::create_directory(folder);
            const fs::path planted = folder / stamped(c.stem, s.now, c.extension);
            fs::create_symlink(victim, planted);
            const std::string path = s.call(c.method, c.params).at("path");
            EXPECT_NE(path, planted.string());
            EXPECT_FALSE(fs::exists(victim));
            EXPECT_TRUE(fs::is_symlink(planted));
            struct stat info {};
            ASSERT_EQ(::lstat(path.c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
    }
}

TEST(Backup, ExportsTheHistoryNewestFirstAsCsvAndJson) {
    Store s;
    fill(s);
    const Json csv = s.call("exportHistory", {{"format", "csv"}});
    EXPECT_EQ(csv["clips"], 4);
    const std::string text = read_all(csv["path"].get<std::string>());
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "time,type,app,size,uses,preview");
    // Newest first: the picture, the file, then the texts; a text with a
    // comma, quotes and a line break is one quoted field.
    EXPECT_LT(text.find("[Image] 2x3"), text.find("/home/ada/report.pdf"));
    EXPECT_NE(text.find(",Editor,26,0,\"beta, \"\"quoted\"\"\nsecond line\"\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("4111"), std::string::npos) << "the Vault is never exported";

    const Json json = s.call("exportHistory", {{"format", "json"}});
    const Json rows = Json::parse(read_all(json["path"].get<std::string>()));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["type"], "image");
    EXPECT_EQ(rows[3], (Json{{"time", "2026-12-15T12:00:00.001Z"}, {"type", "text"}, {"app", "Editor"},
                             {"size", 5}, {"uses", 0}, {"preview", "alpha"}}));
    EXPECT_NE(json["path"], csv["path"]);
    EXPECT_TRUE(s.host->call("exportHistory", {{"format", "xml"}}).error);
}

// A cell a spreadsheet would take for a formula (= + - @, a tab or a carriage
// return first) is written with a leading apostrophe; every other byte of
// the export is as before.
TEST(Backup, ExportedCsvCellsNeverStartAFormula) {
    Store s;
    struct Case {
        std::string copied, cell;
    };
    const std::vector<Case> cases = {
        {"=HYPERLINK(\"http://x.example\",\"go\")", "\"'=HYPERLINK(\"\"http://x.example\"\",\"\"go\"\")\""},
        {"+1 555 0100", "'+1 555 0100"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\tindented", "'\tindented"},
        {"\rreturn first", "\"'\rreturn first\""},
        {"safe = text, with a comma", "\"safe = text, with a comma\""},
        {"plain", "plain"},
    };
    for (const Case& c : cases) s.copy(c.copied);
    ++s.now;
    s.call("copied", {{"text", "from a spreadsheet"}, {"source", "=cmd|' /C calc'!A0"}});
    const std::string text = read_all(s.call("exportHistory", {{"format", "csv"}})["path"].get<std::string>());
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "time,type,app,size,uses,preview");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].copied);
        const std::string line = "2026-12-15T12:00:00.00" + std::to_string(i + 1) + "Z,text,Editor," +
                                 std::to_string(cases[i].copied.size()) + ",0," + cases[i].cell + "\r\n";
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    EXPECT_NE(text.find(",text,'=cmd|' /C calc'!A0,18,0,from a spreadsheet\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace qf::host::test
