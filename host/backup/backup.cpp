// SPDX-License-Identifier: MIT
// Backups of the whole store, their restore, and the history's export.
// A backup is a zip (libzip): manifest.json, history.sqlite (a snapshot of
// the store) and items/<id>.png (the pictures). Sealed with a passphrase it
// is that zip under AES-256-GCM with a key from scrypt (OpenSSL); the layout
// is in docs/backup.md. A chosen backup is outside input: it is read within
// bounds, its store is checked against this host's own schema before anything
// of it is used, and the store is replaced in one transaction.
#include "backup/backup.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <variant>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>

#include "base/private_files.h"
#include "hotkeys/hotkeys.h"
#include "notes/shares.h"
#include "store/big_texts.h"
#include "store/clip_order.h"
#include "clips/clips.h"
#include "protocol/host.h"
#include "base/iso_time.h"
#include "rules/rules.h"
#include "settings/settings.h"
#include "clips/storage.h"
#include "text/text_kind.h"
#include "vault/vault.h"
#include "vault/vault_crypto.h"

namespace qf::host {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSealMagic = "QFBACKUP";
// Version 2 adds a checksum of the header: a changed salt or parameter of
// version 1 made a wrong key, indistinguishable from a wrong passphrase.
constexpr uint8_t kSealVersion = 2;
constexpr size_t kSaltBytes = 16;
constexpr size_t kNonceBytes = 12;
constexpr size_t kCheckBytes = 16;
constexpr size_t kTagBytes = 16;
constexpr size_t kHeaderSumBytes = 16;
// Version 1's header; version 2's is followed by the checksum of it.
constexpr size_t kSealHeaderBytes = 8 + 4 + kSaltBytes + kNonceBytes + kCheckBytes;
// scrypt: N = 2^17, r = 8, p = 1 (128 MiB). What a file may ask for is
// bounded, so a crafted header cannot make the host take more.
constexpr uint8_t kLogN = 17;
constexpr uint8_t kLowestLogN = 14;
constexpr uint8_t kHighestLogN = 18;
constexpr uint64_t kScryptMaxMem = 512ull * 1024 * 1024;

constexpr int kManifestVersion = 1;
constexpr std::string_view kManifestFormat = "quillfern-backup";
constexpr size_t kManifestMaxBytes = 64 * 1024;
// The biggest backup file the host takes in (the sum of its pieces).
constexpr size_t kMaxBackupBytes = 1024ull * 1024 * 1024;
// Unpacked, a backup may take this much beyond 100 times its packed size.
constexpr uint64_t kUnpackRatio = 100;
// A store of clips packs (deflate, as a backup is made) to a third or a
// quarter of its size, less for pictures' rows or a search index of few
// words, never to a sixteenth: a snapshot that does is no store of clips but
// a bomb. Beyond the allowance it may unpack to this many times what it packs to.
constexpr uint64_t kStoreUnpackRatio = 16;
// What one clip can add to a store at most: the longest text the app takes
// (8,000,000 UTF-16 units, at most 3 bytes each in UTF-8). A store of n clips
// unpacks to at most n times this beyond the allowance of backup_unpacked_bytes.
constexpr uint64_t kClipMaxBytes = 24'000'000;
// The biggest picture the app keeps (the clipboard's own cap), and how much a
// picture may unpack to beyond its packed size: a backup stores its PNGs as
// they are, and a PNG hardly shrinks, so only a bomb unpacks to much more.
constexpr uint64_t kPictureMaxBytes = 40ull << 20;
constexpr uint64_t kPictureSlackBytes = 1024;
constexpr size_t kPreviewChars = 120;
// The export writes its rows in slices of about this many bytes.
constexpr std::streamoff kExportSliceBytes = 64 * 1024;

struct Problem {
    Problem(std::string code_, std::string detail_ = {}) : code(std::move(code_)), detail(std::move(detail_)) {}
    std::string code;
    // What is wrong, in words, for a store this host would not have made.
    std::string detail;
};

// What openBackup left for restoreBackup, and the pieces of a backup sent
// in parts.
struct BackupState {
    std::string pieces;
    int64_t next_piece = 0;
    bool opened = false;
};

fs::path data_dir(Host& host) { return fs::path(host.options().data_dir); }
fs::path backups_folder(Host& host) { return data_dir(host) / "backups"; }
fs::path staging_folder(Host& host) { return data_dir(host) / "restore"; }

// Folders the host writes here are its user's alone, and never a link to
// somewhere else.
void private_folder(const fs::path& folder) {
    std::string problem;
    if (!make_private_folder(folder, problem)) throw std::runtime_error(problem);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string stamp(int64_t now_ms) {
    const std::time_t seconds = static_cast<std::time_t>(now_ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H%M%S", &local);
    return text;
}

// "stem.zip", then "stem (2).zip" and on: the names a new file is given.
NameFor numbered(const std::string& stem, const std::string& extension) {
    return [stem, extension](int n) { return n == 1 ? stem + extension : stem + " (" + std::to_string(n) + ")" + extension; };
}

// A new file of the user's alone at the first free numbered name, never
// through a link standing at one.
NewFile new_file(const fs::path& folder, const NameFor& names) {
    std::string problem;
    auto file = NewFile::create(folder, names, problem);
    if (!file) throw std::runtime_error(problem);
    return std::move(*file);
}

void finish(NewFile& file) {
    std::string problem;
    if (!file.finish(problem)) throw std::runtime_error(problem);
}

// ---- Base64 (strict: the alphabet, padding only at the end) --------------

std::optional<std::string> decode_base64(std::string_view text, std::string& out) {
    static const auto table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(letters[i])] = static_cast<int8_t>(i);
        return t;
    }();
    if (text.size() % 4 != 0) return "the data is not Base64";
    out.reserve(out.size() + text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                values[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return "the data is not Base64";
            values[k] = table[static_cast<unsigned char>(c)];
            if (values[k] < 0) return "the data is not Base64";
        }
        const uint32_t bits = (uint32_t(values[0]) << 18) | (uint32_t(values[1]) << 12) | (uint32_t(values[2]) << 6) |
                              uint32_t(values[3]);
        out.push_back(static_cast<char>(bits >> 16));
        if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
        if (padding < 1) out.push_back(static_cast<char>(bits & 0xff));
    }
    return std::nullopt;
}

// ---- Sealing -------------------------------------------------------------

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

void derive_key(std::string_view passphrase, std::string_view salt, int log_n, unsigned char* key) {
    if (EVP_PBE_scrypt(passphrase.data(), passphrase.size(), bytes_of(salt), salt.size(), uint64_t{1} << log_n, 8, 1,
                       kScryptMaxMem, key, 32) != 1)
        throw std::runtime_error("scrypt failed");
}

// Tells a wrong passphrase from a damaged file: a short keyed check of the
// key, which costs a guesser no less than the scrypt before it.
std::string key_check(const unsigned char* key) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    static constexpr std::string_view kLabel = "quillfern backup key check";
    if (!HMAC(EVP_sha256(), key, 32, bytes_of(kLabel), kLabel.size(), out, &len))
        throw std::runtime_error("HMAC failed");
    return std::string(reinterpret_cast<char*>(out), kCheckBytes);
}

// The first bytes of the header's SHA-256: no secret, only a way to tell a
// header changed by damage from a key made with another passphrase.
std::string header_sum(std::string_view header) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(header.data(), header.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<char*>(digest), kHeaderSumBytes);
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

std::string seal(std::string_view plain, std::string_view passphrase) {
    const std::string salt = vault_crypto::random_bytes(kSaltBytes);
    const std::string nonce = vault_crypto::random_bytes(kNonceBytes);
    unsigned char key[32];
    derive_key(passphrase, salt, kLogN, key);
    std::string out(kSealMagic);
    out += static_cast<char>(kSealVersion);
    out += static_cast<char>(kLogN);
    out += static_cast<char>(8);
    out += static_cast<char>(1);
    out += salt;
    out += nonce;
    out += key_check(key);
    out += header_sum(out);
    const size_t header = out.size();
    CipherContext c;
    int len = 0;
    bool fine = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
                EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key, bytes_of(nonce)) == 1 &&
                EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes_of(out), static_cast<int>(header)) == 1;
    OPENSSL_cleanse(key, sizeof key);
    out.resize(header + plain.size() + kTagBytes);
    auto* dest = reinterpret_cast<unsigned char*>(out.data()) + header;
    // EVP takes an int length: the zip goes through in slices.
    constexpr size_t kSlice = 1 << 30;
    for (size_t at = 0; fine && at < plain.size(); at += kSlice) {
        const size_t n = std::min(kSlice, plain.size() - at);
        fine = EVP_EncryptUpdate(c.ctx, dest + at, &len, bytes_of(plain.substr(at, n)), static_cast<int>(n)) == 1;
    }
    fine = fine && EVP_EncryptFinal_ex(c.ctx, dest + plain.size(), &len) == 1 &&
           EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, dest + plain.size()) == 1;
    if (!fine) throw std::runtime_error("sealing failed");
    return out;
}

std::variant<std::string, Problem> unseal(std::string_view file, std::string_view passphrase) {
    if (file.size() < kSealHeaderBytes + kTagBytes) return Problem{"damaged"};
    const auto version = static_cast<uint8_t>(file[8]);
    if (version > kSealVersion) return Problem{"unsupportedVersion"};
    // The whole header, checksum included, is the cipher's associated data.
    const size_t header = version >= 2 ? kSealHeaderBytes + kHeaderSumBytes : kSealHeaderBytes;
    if (file.size() < header + kTagBytes) return Problem{"damaged"};
    if (version >= 2 && CRYPTO_memcmp(header_sum(file.substr(0, kSealHeaderBytes)).data(),
                                      file.data() + kSealHeaderBytes, kHeaderSumBytes) != 0)
        return Problem{"damaged"};
    const auto log_n = static_cast<uint8_t>(file[9]);
    if (version < 1 || log_n < kLowestLogN || log_n > kHighestLogN || file[10] != 8 || file[11] != 1)
        return Problem{"damaged"};
    if (passphrase.empty()) return Problem{"needsPassphrase"};
    const std::string_view salt = file.substr(12, kSaltBytes);
    const std::string_view nonce = file.substr(12 + kSaltBytes, kNonceBytes);
    const std::string_view check = file.substr(12 + kSaltBytes + kNonceBytes, kCheckBytes);
    unsigned char key[32];
    derive_key(passphrase, salt, log_n, key);
    if (CRYPTO_memcmp(key_check(key).data(), check.data(), kCheckBytes) != 0) {
        OPENSSL_cleanse(key, sizeof key);
        return Problem{"wrongPassphrase"};
    }
    const std::string_view body = file.substr(header, file.size() - header - kTagBytes);
    std::string tag(file.substr(file.size() - kTagBytes));
    CipherContext c;
    int len = 0;
    bool fine = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
                EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key, bytes_of(nonce)) == 1 &&
                EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes_of(file), static_cast<int>(header)) == 1;
    OPENSSL_cleanse(key, sizeof key);
    std::string plain(body.size(), '\0');
    auto* dest = reinterpret_cast<unsigned char*>(plain.data());
    constexpr size_t kSlice = 1 << 30;
    for (size_t at = 0; fine && at < body.size(); at += kSlice) {
        const size_t n = std::min(kSlice, body.size() - at);
        fine = EVP_DecryptUpdate(c.ctx, dest + at, &len, bytes_of(body.substr(at, n)), static_cast<int>(n)) == 1;
    }
    fine = fine && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
           EVP_DecryptFinal_ex(c.ctx, dest + body.size(), &len) == 1;
    if (!fine) {
        // The key was right, so the file was changed or cut.
        vault_crypto::wipe(plain);
        return Problem{"damaged"};
    }
    return plain;
}

// ---- Zip -----------------------------------------------------------------

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// A picture's name inside items/: what the store names its pictures.
bool picture_name(std::string_view name) {
    if (name.size() < 5 || name.size() > 68 || name.substr(name.size() - 4) != ".png") return false;
    for (char c : name.substr(0, name.size() - 4)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    return true;
}

// A name no archive of ours holds and none may: absolute, with a drive,
// with a backslash or with a ".." step.
bool unsafe_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        (name.size() > 1 && name[1] == ':'))
        return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// Copies one entry out, reading no more than it said it holds; false when it
// holds more or less, or cannot be read.
bool extract(zip_t* archive, zip_uint64_t index, uint64_t size, const std::function<void(std::string_view)>& sink) {
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) return false;
    std::string buffer(256 * 1024, '\0');
    uint64_t left = size;
    while (true) {
        const zip_uint64_t want = std::min<uint64_t>(buffer.size(), left + 1);
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), want);
        if (n < 0) return false;
        if (n == 0) break;
        if (static_cast<uint64_t>(n) > left) return false;
        left -= static_cast<uint64_t>(n);
        sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    return left == 0;
}

void add_entry(zip_t* archive, const std::string& name, zip_source_t* source, bool compress) {
    if (!source) throw std::runtime_error(std::string("zip: ") + zip_strerror(archive));
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        throw std::runtime_error(std::string("zip: ") + zip_strerror(archive));
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                             compress ? 1 : 0);
}

// ---- The staged store ----------------------------------------------------

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// The schema as sqlite_master holds it, SQLite's own tables left out.
std::vector<std::string> schema_of(sqlite3* db) {
    std::vector<std::string> out;
    Stmt rows(db, "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || COALESCE(sql, '') FROM sqlite_master "
                  "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
    while (rows.step()) out.push_back(rows.text_at(0));
    return out;
}

int64_t count_clips(sqlite3* db) {
    Stmt count(db, "SELECT COUNT(*) FROM clips");
    count.step();
    return count.int_at(0);
}

std::optional<std::string> kept_rows_problem(sqlite3* db) {
    try {
        if (auto wrong = check_kept_rules(db)) return wrong;
        if (auto wrong = check_kept_settings(db)) return wrong;
        return check_kept_hotkeys(db);
    } catch (const DbError& e) {
        return "cannot be read: " + e.text;
    }
}

// Checks the staged store and brings it to this host's schema; answers its
// number of clips, or the problem.
std::variant<int64_t, Problem> check_staged(const fs::path& folder) {
    const std::string path = (folder / "history.sqlite").string();
    int version = 0;
    {
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        std::unique_ptr<sqlite3, SqliteCloser> db(raw);
        if (rc != SQLITE_OK) return Problem{"cannotRestore"};
        sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        try {
            Stmt check(raw, "PRAGMA quick_check");
            if (!check.step() || check.text_at(0) != "ok") return Problem{"cannotRestore"};
            Stmt user_version(raw, "PRAGMA user_version");
            user_version.step();
            version = static_cast<int>(user_version.int_at(0));
        } catch (const DbError&) {
            return Problem{"cannotRestore"};
        }
        std::string error;
        const std::string fresh_path = (folder / "fresh.sqlite").string();
        {
            auto latest = Db::open(fresh_path, error);
            if (!latest) throw std::runtime_error(error);
            if (version > latest->schema_version()) return Problem{"unsupportedVersion"};
        }
        fs::remove(fresh_path);
        if (version < 1) return Problem{"cannotRestore"};
        // Only a store whose tables, indexes and triggers are exactly the
        // ones this host made at that version is opened for writing: no
        // trigger or view of the file's own ever runs.
        auto fresh = Db::open(fresh_path, error, version);
        if (!fresh) throw std::runtime_error(error);
        try {
            if (schema_of(raw) != schema_of(fresh->handle())) return Problem{"cannotRestore"};
        } catch (const DbError&) {
            return Problem{"cannotRestore"};
        }
    }
    fs::remove(folder / "fresh.sqlite");
    std::string error;
    auto staged = Db::open(path, error);
    if (!staged) return Problem{"cannotRestore"};
    // One file, whatever journal the store it came from kept.
    staged->exec("PRAGMA journal_mode = DELETE");
    // What the store holds must be what this host's own methods would have
    // let in: a crafted store with thousands of rules or a setting no setter
    // takes is refused before it replaces anything.
    if (auto wrong = kept_rows_problem(staged->handle())) return Problem{"cannotRestore", "The backup's store " + *wrong};
    return count_clips(staged->handle());
}

// Unpacks a backup's zip into the staging folder; answers the clips in it.
std::variant<int64_t, Problem> stage(Host& host, std::string_view zip_bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
    if (!source) return Problem{"damaged"};
    Zip archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        return Problem{"damaged"};
    }
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    if (entries < 0) return Problem{"damaged"};
    const uint64_t budget = host.options().backup_unpacked_bytes + kUnpackRatio * zip_bytes.size();
    uint64_t total = 0;
    std::optional<zip_uint64_t> manifest_at, history_at;
    std::vector<std::pair<zip_uint64_t, std::string>> pictures;
    std::vector<uint64_t> sizes(static_cast<size_t>(entries));
    std::vector<uint64_t> packed(static_cast<size_t>(entries));
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE))
            return Problem{"damaged"};
        const std::string name = stat.name;
        if (unsafe_name(name)) return Problem{"unsafeEntry"};
        total += stat.size;
        if (stat.size > budget || total > budget) return Problem{"tooLarge"};
        sizes[static_cast<size_t>(i)] = stat.size;
        packed[static_cast<size_t>(i)] = stat.comp_size;
        if (name == "manifest.json") manifest_at = static_cast<zip_uint64_t>(i);
        if (name == "history.sqlite") history_at = static_cast<zip_uint64_t>(i);
        if (name.rfind("items/", 0) == 0 && picture_name(std::string_view(name).substr(6)))
            pictures.emplace_back(static_cast<zip_uint64_t>(i), name.substr(6));
    }
    if (!manifest_at) return Problem{"notABackup"};
    if (sizes[*manifest_at] > kManifestMaxBytes) return Problem{"damaged"};
    std::string manifest_text;
    if (!extract(archive.get(), *manifest_at, sizes[*manifest_at], [&](std::string_view b) { manifest_text += b; }))
        return Problem{"damaged"};
    const Json manifest = Json::parse(manifest_text, nullptr, false);
    if (!manifest.is_object() || manifest.value("format", "") != kManifestFormat) return Problem{"notABackup"};
    if (!manifest.contains("version") || !manifest["version"].is_number_integer()) return Problem{"damaged"};
    if (manifest["version"].get<int64_t>() > kManifestVersion) return Problem{"unsupportedVersion"};
    if (!history_at) return Problem{"damaged"};
    const uint64_t allowance = host.options().backup_unpacked_bytes;
    // What the store unpacks to is bounded by the bytes it packs to, whatever
    // the manifest claims: a real store packs far less well than a bomb.
    if (sizes[*history_at] > allowance + kStoreUnpackRatio * packed[*history_at])
        return Problem{"tooLarge", "The backup's store unpacks to " + std::to_string(sizes[*history_at]) +
                                       " bytes from " + std::to_string(packed[*history_at]) +
                                       ", far more than a store of clips packs to"};
    // Nor is anything written beyond what a real backup of as many clips as
    // its manifest names can hold: a store of that many clips of the longest
    // text, and one picture of at most the biggest size per clip.
    const Json& named = manifest.contains("clips") ? manifest["clips"] : Json(nullptr);
    const uint64_t clips = named.is_number_unsigned() ? named.get<uint64_t>() : 0;
    if (clips > (UINT64_MAX - allowance) / kClipMaxBytes || sizes[*history_at] > allowance + clips * kClipMaxBytes)
        return Problem{"tooLarge"};
    if (pictures.size() > clips) return Problem{"tooLarge"};
    for (const auto& [index, name] : pictures) {
        if (sizes[index] > kPictureMaxBytes || sizes[index] > 2 * packed[index] + kPictureSlackBytes)
            return Problem{"tooLarge"};
    }

    const fs::path folder = staging_folder(host);
    std::error_code ec;
    fs::remove_all(folder, ec);
    private_folder(folder);
    private_folder(folder / "items");
    // A name met twice in the zip is refused with it, never written over.
    auto to_file = [&](zip_uint64_t index, const fs::path& dir, const std::string& name) {
        std::string problem;
        auto file = NewFile::create(dir, [&](int) { return name; }, problem);
        if (!file) return false;
        const bool read = extract(archive.get(), index, sizes[index], [&](std::string_view b) { file->write(b); });
        return file->finish(problem) && read;
    };
    if (!to_file(*history_at, folder, "history.sqlite")) return Problem{"damaged"};
    for (const auto& [index, name] : pictures) {
        if (!to_file(index, folder / "items", name)) return Problem{"damaged"};
    }
    return check_staged(folder);
}

void forget_staged(Host& host) {
    host.state<BackupState>().opened = false;
    std::error_code ec;
    fs::remove_all(staging_folder(host), ec);
}

std::variant<int64_t, Problem> open_backup(Host& host, std::string_view file, std::string_view passphrase) {
    if (file.size() >= kSealMagic.size() && file.substr(0, kSealMagic.size()) == kSealMagic) {
        auto plain = unseal(file, passphrase);
        if (auto* problem = std::get_if<Problem>(&plain)) return *problem;
        auto& zip_bytes = std::get<std::string>(plain);
        auto staged = stage(host, zip_bytes);
        vault_crypto::wipe(zip_bytes);
        return staged;
    }
    if (file.size() >= 4 && file.substr(0, 2) == "PK") return stage(host, file);
    return Problem{"notABackup"};
}

Outcome handle_backup_piece(Host& host, const Json& params) {
    auto index = param_int(params, "index");
    auto data = param_string(params, "data");
    if (!index || !data) return fail("backupPiece needs index and data");
    auto& state = host.state<BackupState>();
    if (*index == 0) {
        state.pieces.clear();
        state.pieces.shrink_to_fit();
        state.next_piece = 0;
    }
    if (*index != state.next_piece) return fail("backupPiece: piece " + std::to_string(*index) + " out of order");
    if (state.pieces.size() + data->size() / 4 * 3 > kMaxBackupBytes) {
        state.pieces.clear();
        return ok(Json{{"problem", "tooLarge"}});
    }
    if (auto problem = decode_base64(*data, state.pieces)) return fail("backupPiece: " + *problem);
    ++state.next_piece;
    return ok(Json{{"received", state.pieces.size()}});
}

Outcome handle_open_backup(Host& host, const Json& params) {
    const std::string passphrase = param_string(params, "passphrase").value_or("");
    auto& state = host.state<BackupState>();
    forget_staged(host);
    std::string whole;
    std::string_view file;
    if (auto data = param_string(params, "data")) {
        if (data->size() / 4 * 3 > kMaxBackupBytes) return ok(Json{{"problem", "tooLarge"}});
        if (decode_base64(*data, whole)) return ok(Json{{"problem", "notABackup"}});
        file = whole;
    } else if (auto pieces = param_int(params, "pieces"); pieces && *pieces == state.next_piece && *pieces > 0) {
        // Taken out of the state: the pieces are sent again for each opening.
        whole = std::move(state.pieces);
        state.pieces.clear();
        state.next_piece = 0;
        file = whole;
    } else {
        return fail("openBackup needs data, or pieces: the number of pieces sent");
    }
    std::variant<int64_t, Problem> opened;
    try {
        // The key's derivation, the unsealing and the unpacking grow with the
        // backup: they run with the host's lock let go, so that the other
        // requests are answered meanwhile. They touch only the file and the
        // staging folder.
        std::exception_ptr failed;
        host.run_unlocked([&](Db&, const WriteTurn&) {
            try {
                opened = open_backup(host, file, passphrase);
            } catch (...) {
                failed = std::current_exception();
            }
        });
        if (failed) std::rethrow_exception(failed);
    } catch (const std::exception& e) {
        forget_staged(host);
        return fail(std::string("openBackup: ") + e.what());
    } catch (const DbError& e) {
        forget_staged(host);
        return fail("openBackup: " + e.text);
    }
    if (auto* problem = std::get_if<Problem>(&opened)) {
        forget_staged(host);
        if (problem->detail.empty()) return ok(Json{{"problem", problem->code}});
        std::cerr << "[restore] " << problem->detail << ": the backup was not opened" << std::endl;
        return ok(Json{{"problem", problem->code}, {"detail", problem->detail}});
    }
    state.opened = true;
    return ok(Json{{"clips", std::get<int64_t>(opened)}, {"current", count_clips(host.db().handle())}});
}

Outcome handle_restore_backup(Host& host, const Json&) {
    auto& state = host.state<BackupState>();
    const fs::path folder = staging_folder(host);
    if (!state.opened) return fail("restoreBackup: open a backup first");
    const std::string path = (folder / "history.sqlite").string();
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        return fail("restoreBackup: the opened backup is gone");
    }
    std::unique_ptr<sqlite3, SqliteCloser> staged(raw);
    // The Vault's key is this computer's, never the backup's, and so is the
    // sharing server that links are removed from: done on the staged copy,
    // so the store is still replaced in one step.
    try {
        vault_keep_through_restore(host, raw);
        keep_own_share_links(host, raw);
    } catch (const DbError& e) {
        return fail("restoreBackup: " + e.text);
    }
    // The store is replaced in one write transaction: a failure part way
    // leaves it as it was.
    sqlite3_backup* copy = sqlite3_backup_init(host.db().handle(), "main", raw, "main");
    if (!copy) return fail(std::string("restoreBackup: ") + sqlite3_errmsg(host.db().handle()));
    const int rc = sqlite3_backup_step(copy, -1);
    sqlite3_backup_finish(copy);
    if (rc != SQLITE_DONE) return fail(std::string("restoreBackup: ") + sqlite3_errstr(rc));
    staged.reset();
    forget_clip_count(host);
    // The rules are read again from the store just restored.
    forget_rules(host);

    // The pictures follow the store: the backup's take the old ones' place.
    const fs::path items = data_dir(host) / "items";
    const fs::path old = data_dir(host) / "items.replaced";
    std::error_code ec;
    fs::remove_all(old, ec);
    fs::rename(items, old, ec);
    fs::rename(folder / "items", items, ec);
    if (ec) {
        std::string problem;
        if (!make_private_folder(items, problem)) std::cerr << "[restore] " << problem << std::endl;
    }
    fs::remove_all(old, ec);
    forget_staged(host);

    // A Vault opened before belongs to the store that was replaced.
    host.call("vaultLock", Json::object());
    enforce_limits(host);
    const int64_t clips = count_clips(host.db().handle());
    for (const char* event : {"clipsChanged", "stackChanged", "slotsChanged", "keywordsChanged", "notesChanged",
                              "hotkeysChanged", "lookChanged"})
        host.emit(event);
    return ok(Json{{"clips", clips}});
}

Outcome handle_save_backup(Host& host, const Json& params) {
    const std::string passphrase = param_string(params, "passphrase").value_or("");
    try {
        const fs::path folder = backups_folder(host);
        const fs::path items = data_dir(host) / "items";
        const int64_t now = host.now_ms();
        const std::string app_version = host.options().app_version;
        private_folder(folder);
        const std::string name = "Quillfern backup " + stamp(now);
        const fs::path snapshot = folder / (".snapshot-" + std::to_string(now) + ".sqlite");
        const fs::path zip_path = folder / (".saving-" + std::to_string(now) + ".zip");
        std::error_code ec;
        fs::remove(snapshot, ec);
        struct Cleanup {
            fs::path a, b;
            ~Cleanup() {
                std::error_code e;
                fs::remove(a, e);
                fs::remove(b, e);
            }
        } cleanup{snapshot, zip_path};
        fs::path out;
        // The snapshot, the zip and the sealing grow with the history: they
        // run with the host's lock let go, on the store connection of their
        // own (a snapshot of the store as it is at the start), so that the
        // other requests are answered meanwhile.
        std::exception_ptr failed;
        host.run_unlocked([&](Db& db, const WriteTurn&) {
            try {
                {
                    Stmt vacuum(db.handle(), "VACUUM INTO ?");
                    vacuum.bind(1, snapshot.string());
                    vacuum.step();
                }
                const Json manifest = {{"format", kManifestFormat},
                                       {"version", kManifestVersion},
                                       {"app", app_version},
                                       {"created", iso_time(now)},
                                       {"clips", count_clips(db.handle())}};
                const std::string manifest_text = manifest.dump(2);
                {
                    int error = 0;
                    zip_t* raw = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
                    if (!raw) throw std::runtime_error("cannot make the backup file");
                    Zip archive(raw);
                    add_entry(raw, "manifest.json", zip_source_buffer(raw, manifest_text.data(), manifest_text.size(), 0), true);
                    add_entry(raw, "history.sqlite", zip_source_file(raw, snapshot.c_str(), 0, 0), true);
                    std::error_code walk;
                    for (fs::directory_iterator it(items, walk), end; !walk && it != end; it.increment(walk)) {
                        const std::string file = it->path().filename().string();
                        if (!picture_name(file) || !it->is_regular_file()) continue;
                        add_entry(raw, "items/" + file, zip_source_file(raw, it->path().c_str(), 0, 0), false);
                    }
                    if (zip_close(raw) != 0) throw std::runtime_error(std::string("zip: ") + zip_strerror(raw));
                    archive.release();
                }
                ::chmod(zip_path.c_str(), 0600);
                if (passphrase.empty()) {
                    std::string problem;
                    auto named = rename_to_new_name(zip_path, folder, numbered(name, ".zip"), problem);
                    if (!named) throw std::runtime_error(problem);
                    out = *named;
                } else {
                    std::string zip_bytes = read_file(zip_path);
                    const std::string sealed = seal(zip_bytes, passphrase);
                    vault_crypto::wipe(zip_bytes);
                    NewFile file = new_file(folder, numbered(name, ".quillfernbackup"));
                    file.write(sealed);
                    finish(file);
                    out = file.path();
                }
            } catch (...) {
                failed = std::current_exception();
            }
        });
        if (failed) std::rethrow_exception(failed);
        return ok(Json{{"path", out.string()}});
    } catch (const std::exception& e) {
        return fail(std::string("saveBackup: ") + e.what());
    } catch (const DbError& e) {
        return fail("saveBackup: " + e.text);
    }
}

std::string csv_field(std::string_view text) {
    // A cell a spreadsheet would run as a formula is kept as text: a leading
    // apostrophe, as spreadsheets themselves write it.
    std::string guarded;
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        guarded = "'";
        guarded.append(text);
        text = guarded;
    }
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

Outcome handle_export_history(Host& host, const Json& params) {
    auto format = param_string(params, "format");
    if (!format || (*format != "csv" && *format != "json")) return fail("exportHistory needs format: csv or json");
    try {
        private_folder(backups_folder(host));
        NewFile file = new_file(backups_folder(host), numbered("Quillfern history " + stamp(host.now_ms()), "." + *format));
        // Rows go to the file a slice at a time: a long history is never whole in memory.
        std::ostringstream out;
        auto flush = [&] {
            file.write(out.view());
            out.str({});
        };
        if (*format == "csv") out << "time,type,app,size,uses,preview\r\n";
        else out << "[";
        Stmt rows(host.db().handle(),
                  clips_in_order("c.ts_ms, c.kind, COALESCE((SELECT a.name FROM apps a WHERE a.id = c.app), ''), c.size, "
                                 "c.use_count, c.concealed, c.width, c.height, c.rowid, c.body",
                                 Sql("1"), "DESC"));
        int64_t clips = 0;
        while (rows.step()) {
            const std::string kind = rows.text_at(1);
            std::string preview;
            if (rows.int_at(5) != 0) preview = "Private copy";
            else if (kind == "image") preview = "[Image] " + std::to_string(rows.int_at(6)) + "x" + std::to_string(rows.int_at(7));
            else {
                const size_t bytes = kPreviewChars * 4;
                preview = first_chars(rows.is_null(9) ? host.db().read_prefix("clips", "text", rows.int_at(8), bytes)
                                                      : body_prefix(host.db(), rows.int_at(9), bytes),
                                      kPreviewChars);
            }
            const std::string time = iso_time(rows.int_at(0));
            const std::string app = rows.text_at(2);
            if (*format == "csv") {
                out << csv_field(time) << ',' << kind << ',' << csv_field(app) << ',' << rows.int_at(3) << ','
                    << rows.int_at(4) << ',' << csv_field(preview) << "\r\n";
            } else {
                const Json row = {{"time", time}, {"type", kind}, {"app", app},
                                  {"size", rows.int_at(3)}, {"uses", rows.int_at(4)}, {"preview", preview}};
                out << (clips == 0 ? "\n" : ",\n") << dump_line(row);
            }
            ++clips;
            if (out.tellp() >= kExportSliceBytes) flush();
        }
        if (*format == "json") out << "\n]\n";
        flush();
        finish(file);
        return ok(Json{{"path", file.path().string()}, {"clips", clips}});
    } catch (const std::exception& e) {
        return fail(std::string("exportHistory: ") + e.what());
    } catch (const DbError& e) {
        return fail("exportHistory: " + e.text);
    }
}

}  // namespace

void register_backup_methods(MethodTable& table) {
    table["saveBackup"] = Method{handle_save_backup, Lane::Long};
    table["backupPiece"] = handle_backup_piece;
    table["openBackup"] = Method{handle_open_backup, Lane::Long};
    table["restoreBackup"] = Method{handle_restore_backup, Lane::Long};
    table["exportHistory"] = handle_export_history;
}

}  // namespace qf::host
