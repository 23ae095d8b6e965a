// SPDX-License-Identifier: MIT
// The Vault: cards and captured secrets, each sealed as it is saved, opened
// only with the password (docs/vault.md has the format).
//
// Saving needs no password: an item is sealed to the Vault's public key. The
// private key is kept wrapped by a key made from the password with scrypt and
// this computer's own secret; unlocking unwraps it into locked memory for the
// grace time, and locking, the grace's end and the host's end wipe it. Nothing
// a request carries of a password or a value is ever logged or put into an
// error text.
#include "base/base64.h"
#include "vault/vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <variant>

#include "base/iso_time.h"
#include "text/secret_shapes.h"
#include "settings/settings.h"
#include "vault/password_shape.h"
#include "vault/vault_crypto.h"
#include "text/text_kind.h"

namespace qf::host {

namespace crypto = vault_crypto;

namespace {

// In seconds. vaultSettings accepts only these and vaultStatus sends them to be shown. 0 means ask
// always, which still lasts kLeastGraceSeconds.
constexpr int64_t kGraceChoices[] = {0, 30, 60, 300, 900};
// In hours, counted from the capture: 24 is a day and 168 a week. 0 stores no expiry at all
// (NULL), so vault_tick leaves the secret alone.
constexpr int64_t kExpiryChoices[] = {0, 1, 24, 168};
// Even "ask always" keeps the Vault open long enough for the use it was
// opened for; the drawer draws the tab again after the same time.
constexpr int64_t kLeastGraceSeconds = 5;
// scrypt's cost: N = 2^15, r = 8, p = 1 (32 MiB, a tenth of a second).
constexpr int kScryptLogN = 15;
// Each wrap of the private key, at set-up and at a change of password, draws a new salt of this
// length.
constexpr size_t kSaltBytes = 16;
// Counted in characters with count_chars, while the upper limit, kPasswordBytes, counts bytes.
constexpr size_t kLeastPasswordChars = 8;
// No password, card field or copied secret is longer than these.
constexpr size_t kPasswordBytes = 1024;
// vault_capture passes over a longer text altogether; it is not cut to fit.
constexpr size_t kSecretBytes = 16 * 1024;
// check_card refuses a longer label or name, while typed cuts what it is given to this many bytes.
constexpr size_t kFieldBytes = 256;
constexpr size_t kNotesBytes = 4096;
// The wrong password that starts the first pause, that pause's length and the cap.
constexpr int64_t kFreeTries = 3;
// With the doubling in count_wrong the pauses run 5, 10, 20, 40, 80, 160 and then 300 seconds.
constexpr int64_t kFirstPauseSeconds = 5;
constexpr int64_t kLongestPauseSeconds = 300;

// Also the answer for an id that is not in the form item_row reads, and for an item of another
// kind than the one asked for.
constexpr const char* kMissing = "That item is not in the Vault.";
constexpr const char* kElsewhere = "Sealed on another device. Only that device can open it.";
constexpr const char* kDamaged = "This item is damaged and cannot be opened.";

// What the Vault keeps in memory while the host runs: the unwrapped key and
// when it locks again, and this computer's secret.
struct Session {
    // Null while the Vault is locked. Read it through open_key, which first drops a key whose
    // grace has run out.
    std::unique_ptr<crypto::SecretKey> key;
    // In milliseconds on the host's clock. It means something only while key is set.
    int64_t until_ms = 0;
    // Empty until device_secret first reads or creates the file, then kept as long as the host's
    // state.
    std::string device_secret;
};

// One row of vault_keys. public_key, wrapped and salt are raw bytes and are stored as blobs; salt
// and log_n are what wrapped was made with, so the three must be replaced together.
struct Keys {
    std::string public_key, wrapped, salt, device;
    int log_n = kScryptLogN;
};

// The one row of vault_state. paused_until is a time in milliseconds, while the grace is in
// seconds and the expiry in hours. load_state fills the members by position, so their order must
// stay that of its SELECT.
struct State {
    int64_t failures = 0, paused_until = 0, grace_seconds = 60, expiry_hours = 0;
};

// This computer's secret: 32 random bytes in a file only the user can read,
// beside the store but never inside it, so neither a copied store nor a
// backup carries it.
const std::string& device_secret(Host& host) {
    // A reference into the Session, so assigning to it below also fills the cache, and later calls
    // do not touch the disk.
    std::string& secret = host.state<Session>().device_secret;
    if (!secret.empty()) return secret;
    const std::string path = (std::filesystem::path(host.options().data_dir) / "vault-device.key").string();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::string bytes(crypto::kKeyBytes, '\0');
        const ssize_t got = ::read(fd, bytes.data(), bytes.size());
        ::close(fd);
        // A file that is too short is an error and is not replaced by a new secret: a new one
        // would change device_id and the wrapping, and every item sealed here would stop opening.
        if (got == static_cast<ssize_t>(bytes.size())) return secret = bytes;
        throw DbError{"the Vault's device key is damaged"};
    }
    std::string bytes = crypto::random_bytes(crypto::kKeyBytes);
    // Reached whenever the file could not be opened for reading, not only when it does not exist.
    // O_EXCL makes creation fail if a file is there after all, so an unreadable secret is never
    // overwritten.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw DbError{"cannot create the Vault's device key"};
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // The secret must be on the disk before anything depends on it: a Vault key wrapped with a
    // secret that a power cut then loses could not be unwrapped again.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced) throw DbError{"cannot write the Vault's device key"};
    return secret = bytes;
}

// The first 8 bytes of the secret's SHA-256, in hex. It is stored in the clear beside keys and
// items to tell which computer sealed them, and the secret cannot be worked out from it.
std::string device_id(Host& host) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const std::string& secret = device_secret(host);
    SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest);
    return hex_encoded(std::string_view(reinterpret_cast<char*>(digest), 8));
}

// Lets two equal values be recognised without opening either, so duplicates are found while the
// Vault is locked. The kind goes in front ("card:" and then the digits), so a card and a copied
// secret with the same text get different prints. The device secret is part of the key, so the
// same value has another print on another computer.
std::string fingerprint(Host& host, std::string_view kind, std::string_view value) {
    const std::string key = crypto::keyed_fingerprint(device_secret(host), "quillfern vault fingerprint");
    std::string text(kind);
    text += ':';
    text.append(value);
    std::string out = crypto::keyed_fingerprint(key, text);
    // This copy holds the card number or the secret in plain text.
    crypto::wipe(text);
    return out;
}

// Takes a bare database handle, not the Host, because a restore also reads the keys of the staged
// backup with it. It does not ask which computer made them; load_keys does.
std::optional<Keys> keys_in(sqlite3* db) {
    Stmt stmt(db, "SELECT public_key, wrapped_key, salt, scrypt_log_n, device FROM vault_keys");
    if (!stmt.step()) return std::nullopt;
    // The columns are not in the order of the struct: device is column 4 and comes before log_n,
    // column 3.
    return Keys{stmt.text_at(0), stmt.text_at(1), stmt.text_at(2), stmt.text_at(4), static_cast<int>(stmt.int_at(3))};
}

// The Vault's key, when this computer made it. A key another computer made
// (a store copied over from it) unwraps with no password here: it counts as
// none, so no item is ever sealed to it and a new password replaces it.
std::optional<Keys> load_keys(Host& host) {
    auto keys = keys_in(host.db().handle());
    if (!keys || keys->device != device_id(host)) return std::nullopt;
    return keys;
}

// Without a row the defaults of State hold: no failures, no pause, 60 seconds of grace and no
// expiry.
State load_state(Host& host) {
    Stmt stmt(host.db().handle(), "SELECT failures, paused_until, grace_seconds, expiry_hours FROM vault_state");
    State state;
    if (stmt.step()) state = {stmt.int_at(0), stmt.int_at(1), stmt.int_at(2), stmt.int_at(3)};
    return state;
}

// Has no WHERE because vault_state holds a single row. It changes that row and does not create
// one.
void save_failures(Host& host, int64_t failures, int64_t paused_until) {
    Stmt stmt(host.db().handle(), "UPDATE vault_state SET failures = ?, paused_until = ?");
    stmt.bind(1, failures).bind(2, paused_until).step();
}

// May be called when the Vault is locked already.
void lock(Host& host) {
    Session& session = host.state<Session>();
    session.key.reset();  // wipes it
    session.until_ms = 0;
}

// The key while the Vault is open; locks first when the grace ran out.
const crypto::SecretKey* open_key(Host& host) {
    Session& session = host.state<Session>();
    // The grace is checked when the key is asked for, so a late tick cannot stretch it. At
    // until_ms itself the Vault is already locked. The pointer returned below is borrowed and ends
    // with the next lock.
    if (session.key && host.now_ms() >= session.until_ms) lock(host);
    return session.key.get();
}

// Seconds left of a pause, rounded up; 0 when none runs.
int64_t pause_left(Host& host, const State& state) {
    const int64_t left = state.paused_until - host.now_ms();
    // 1 ms left gives 1 and 5001 ms give 6, so a running pause never reads as 0, which callers
    // take for no pause.
    return left > 0 ? (left + 999) / 1000 : 0;
}

// Counts a wrong password; from the third on, each starts a pause twice
// as long as the last, up to five minutes. Kept in the store, so a restart
// does not end it.
void count_wrong(Host& host, const State& state) {
    const int64_t failures = state.failures + 1;
    // The first two wrong passwords leave the stored time as it was.
    int64_t until = state.paused_until;
    if (failures >= kFreeTries) {
        // The third failure gives 5 << 0 = 5 seconds, the fourth 10, and the ninth 5 << 6 = 320,
        // cut to 300. The count goes on rising after a pause ends, so the limit of 16 keeps the
        // shift from overflowing however many failures there are.
        const int64_t doublings = std::min<int64_t>(failures - kFreeTries, 16);
        const int64_t seconds = std::min(kLongestPauseSeconds, kFirstPauseSeconds << doublings);
        until = host.now_ms() + seconds * 1000;
    }
    save_failures(host, failures, until);
}

// Reads the id that handle_items and handle_save_card give out: "v12" is row 12. Anything but a
// "v" followed by digits gives nothing, which callers answer with kMissing.
std::optional<int64_t> item_row(const Json& params) {
    const auto id = param_string(params, "id");
    if (!id || id->size() < 2 || id->size() > 20 || (*id)[0] != 'v') return std::nullopt;
    int64_t row = 0;
    for (size_t i = 1; i < id->size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>((*id)[i]))) return std::nullopt;
        row = row * 10 + ((*id)[i] - '0');
    }
    return row;
}

// The columns needed to open an item: which computer sealed it, the sealed bytes, and the kind
// they were sealed under.
struct Item {
    std::string kind, device, sealed;
};

std::optional<Item> load_item(Host& host, int64_t row) {
    Stmt stmt(host.db().handle(), "SELECT kind, device, sealed FROM vault_items WHERE id = ?");
    stmt.bind(1, row);
    if (!stmt.step()) return std::nullopt;
    return Item{stmt.text_at(0), stmt.text_at(1), stmt.text_at(2)};
}

// The item opened, or the answer that says why it cannot be.
std::variant<std::string, Json> open_item(Host& host, int64_t row, const char* want_kind) {
    // The checks run from what no password can change to what one can. The variant holds the plain
    // text on success, otherwise an answer the handler returns as it is. A null want_kind takes
    // either kind.
    auto item = load_item(host, row);
    if (!item || (want_kind && item->kind != want_kind)) return Json{{"failure", kMissing}};
    // Asked before the key, so nobody is made to type a password for an item that would not open
    // anyway.
    if (item->device != device_id(host)) return Json{{"failure", kElsewhere}};
    const crypto::SecretKey* key = open_key(host);
    // Kept apart from "failure": the item is in order and the same call can succeed after an
    // unlock.
    if (!key) return Json{{"locked", true}};
    // The kind goes in here just as it went into crypto::seal, so the kind column has to keep the
    // word the item was sealed with.
    auto plain = crypto::open(*key, item->sealed, item->kind);
    if (!plain) return Json{{"failure", kDamaged}};
    // The plain text now belongs to the caller, who wipes it after use.
    return std::move(*plain);
}

// Cards ------------------------------------------------------------------

std::string digits_of(std::string_view text) {
    // Keeps the ASCII digits and drops the rest without complaint: "4111-1111" gives "41111111". A
    // caller that must refuse other characters checks for them itself.
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// The Luhn check, from the last digit to the first, doubling every second one: "18" gives 8 + 2 =
// 10 and passes. An empty text sums to 0 and passes too, so callers check the length first. The
// text must hold digits only.
bool luhn(std::string_view digits) {
    int sum = 0;
    bool twice = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = *it - '0';
        // A doubled digit above 9 counts as the sum of its two digits: 7 becomes 14, and 14 - 9 =
        // 5 = 1 + 4.
        if (twice) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// With too few digits it gives -1, which lies in none of the ranges of brand_of, so a number still
// being typed matches nothing too early. The text must be digits only, or std::stoi could throw.
int prefix(std::string_view digits, size_t count) {
    if (digits.size() < count) return -1;
    return std::stoi(std::string(digits.substr(0, count)));
}

// Works on a part of a number as well as on a whole one: "35" has no brand yet, "3530" is JCB. An
// unknown prefix gives an empty text, which is not an error; such a card can still be saved.
std::string brand_of(std::string_view digits) {
    const int p2 = prefix(digits, 2), p3 = prefix(digits, 3), p4 = prefix(digits, 4);
    if (p2 == 34 || p2 == 37) return "American Express";
    if (!digits.empty() && digits[0] == '4') return "Visa";
    if ((p2 >= 51 && p2 <= 55) || (p4 >= 2221 && p4 <= 2720)) return "Mastercard";
    if (p4 == 6011 || p2 == 65 || (p3 >= 644 && p3 <= 649)) return "Discover";
    if (p4 >= 3528 && p4 <= 3589) return "JCB";
    if (p2 == 36 || p2 == 38 || (p3 >= 300 && p3 <= 305)) return "Diners Club";
    if (p2 == 62) return "UnionPay";
    return "";
}

// This brand alone has its own grouping and a CVV of 4 digits.
bool is_amex(std::string_view digits) { return brand_of(digits) == "American Express"; }

// Removes whatever grouping the text had and sets it anew, so its own output comes back unchanged.
// Digits after the nineteenth are dropped.
std::string group_number(std::string_view typed) {
    const std::string digits = digits_of(typed).substr(0, 19);
    std::string out;
    if (is_amex(digits)) {
        for (size_t i = 0; i < digits.size(); ++i) {
            // Groups of 4, 6 and 5: "341234567890123" becomes "3412 345678 90123".
            if (i == 4 || i == 10) out += ' ';
            out += digits[i];
        }
        return out;
    }
    for (size_t i = 0; i < digits.size(); ++i) {
        // The space goes in before the digit that starts a new group, so a number never ends in
        // one, even when it stops at a full group.
        if (i > 0 && i % 4 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

// Shapes the expiry while it is typed: "1227" becomes "12/27". It does not judge the month or the
// year; check_card does that on saving.
std::string format_expiry(std::string_view typed) {
    std::string digits = digits_of(typed).substr(0, 4);
    // No month of two digits starts with 2 to 9, so "5" can only mean "05". A "1" waits, since 10,
    // 11 and 12 are still possible.
    if (digits.size() == 1 && digits[0] > '1') digits = "0" + digits;
    if (digits.size() < 2) return digits;
    // "12" stays without a slash and "12/" keeps its own. If the slash were added here, deleting
    // it from "12/" would bring it straight back.
    if (digits.size() == 2 && typed.find('/') == std::string_view::npos && typed.size() <= 2) return digits;
    return digits.substr(0, 2) + "/" + digits.substr(2);
}

// What to tell the user and the name of the form's field to mark. Both point to string literals,
// so a Problem may be copied and kept freely.
struct Problem {
    const char* sentence;
    const char* field;
};

// Gives the first problem found, or nothing when the card may be saved. The host is needed only
// for its clock. The CVV and the notes may be empty, and so may the label and the name.
std::optional<Problem> check_card(Host& host, const std::string& label, const std::string& name,
                                  const std::string& number, const std::string& expiry, const std::string& cvv,
                                  const std::string& notes) {
    if (label.size() > kFieldBytes) return Problem{"Use a shorter label.", "label"};
    if (name.size() > kFieldBytes) return Problem{"Use a shorter name.", "name"};
    const std::string digits = digits_of(number);
    // Looks at the text as typed, because digits_of has already dropped stray letters and the
    // checks below would not notice them.
    for (char c : number)
        if (!(c >= '0' && c <= '9') && c != ' ' && c != '-') return Problem{"A card number has only digits.", "number"};
    // Must come before luhn, which accepts an empty text. handle_save_card also relies on it when
    // it takes the last four digits.
    if (digits.size() < 12 || digits.size() > 19) return Problem{"A card number has 12 to 19 digits.", "number"};
    if (!luhn(digits)) return Problem{"That card number is not valid. Check its digits.", "number"};
    // Compiled once. It lets through at most two digits for the month and four for the year, so
    // the std::stoi calls below cannot throw.
    static const std::regex kExpiry(R"(^\s*(\d{1,2})\s*/\s*(\d{2}|\d{4})\s*$)");
    std::smatch m;
    if (!std::regex_match(expiry, m, kExpiry)) return Problem{"Write the expiry as MM/YY.", "expiry"};
    const int month = std::stoi(m[1].str());
    int year = std::stoi(m[2].str());
    if (year < 100) year += 2000;
    if (month < 1 || month > 12) return Problem{"Write the expiry as MM/YY.", "expiry"};
    const std::time_t now = static_cast<std::time_t>(host.now_ms() / 1000);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Both sides count months, and a card is good through its own month, in UTC. In March 2026 the
    // right side is 2026 * 12 + 3 = 24315: 03/26 gives 24315 and passes, 02/26 gives 24314 and has
    // expired.
    if (year * 12 + month < (utc.tm_year + 1900) * 12 + utc.tm_mon + 1) return Problem{"This card has expired.", "expiry"};
    if (!cvv.empty()) {
        const size_t want = is_amex(digits) ? 4 : 3;
        // The first comparison fails when the CVV holds anything but digits, the second when its
        // length does not fit the brand.
        if (digits_of(cvv) != cvv || cvv.size() != want)
            return Problem{want == 4 ? "The CVV has 4 digits." : "The CVV has 3 digits.", "cvv"};
    }
    if (notes.size() > kNotesBytes) return Problem{"Use shorter notes.", "notes"};
    return std::nullopt;
}

// Secrets ----------------------------------------------------------------

bool one_token(std::string_view text) {
    // True for an empty text too. The cast matters: std::isspace is undefined for the negative
    // values a plain char can have for bytes above 127.
    return std::none_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// A value after a secret's label that is one: one word, not a placeholder
// ("${DB_PASSWORD}", "<token>") or a path.
bool secret_value(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    while (!value.empty() && (value.back() == ',' || value.back() == ';')) value.remove_suffix(1);
    // Quotes are tried a second time because a comma may have stood outside them: in "hunter22",
    // with its quotes and comma, the first try sees the comma last and does nothing, the loop
    // removes it, and only now do the quotes match.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    // The least length also guarantees a first character for the line below to look at.
    if (value.size() < 4 || value.size() > 1024 || !one_token(value)) return false;
    return std::string_view("$<{/%").find(value.front()) == std::string_view::npos;
}

// Divides labelled values between two rules: with passwords true only password labels count,
// otherwise only the others. So "password" and "apiKey" never claim the same labelled value and
// can be switched off separately.
bool labelled(std::string_view text, bool passwords) {
    const auto found = labelled_secrets(text);
    return std::any_of(found.begin(), found.end(), [&](const LabelledSecret& secret) {
        return is_password_label(secret.label) == passwords && secret_value(secret.value);
    });
}

// The test behind each rule of kSecretKinds, chosen by the rule's id. An id without a branch here
// matches nothing, so a new rule needs one.
bool matches(std::string_view id, std::string_view text) {
    if (id == "privateKey")
        return text.find("-----BEGIN ") != std::string_view::npos &&
               text.find("PRIVATE KEY-----") != std::string_view::npos;
    // std::regex_match takes a std::string but no string_view, hence the copy.
    const std::string s(text);
    if (id == "jwt") {
        // Three parts joined by dots, with at least 8 characters in the second, the third and the
        // rest of the first. The whole text must be the token; one inside a sentence does not
        // count.
        static const std::regex kJwt(R"(^eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}$)");
        return one_token(text) && std::regex_match(s, kJwt);
    }
    if (id == "apiKey") {
        // Comes before the one-word test because a label and its value are often several words or
        // lines, while a key known by its prefix must be the whole text.
        if (labelled(text, false)) return true;
        if (!one_token(text) || text.size() > 4096) return false;
        static const std::regex kKnown(
            R"(^(sk-|sk_live_|sk_test_|rk_live_|pk_live_|ghp_|gho_|ghs_|github_pat_|glpat-|xox[abpr]-|AKIA|AIza|hf_)[A-Za-z0-9_\-]{16,}$)");
        // A key is known by its label or its prefix: a long random word
        // alone reads the same as a document's or a video's id.
        return std::regex_match(s, kKnown);
    }
    if (id == "cardNumber") {
        // Four digits and then two to four groups of two to four, with a space, a dash or nothing
        // between them. That alone allows 8 to 20 digits; the count below narrows it to 13 to 19,
        // and luhn turns away most other long numbers.
        static const std::regex kCard(R"(^\s*\d{4}([ -]?\d{2,4}){2,4}\s*$)");
        if (text.size() > 40 || !std::regex_match(s, kCard)) return false;
        const std::string digits = digits_of(s);
        return digits.size() >= 13 && digits.size() <= 19 && luhn(digits);
    }
    // Any one of three signs will do: a single word shaped like a password, an address that holds
    // one, or a value after a password label.
    if (id == "password") return password_shaped(text) || holds_address_password(text) || labelled(text, true);
    return false;
}

// A rule is on unless its setting is exactly false. The main switch, vaultDetection, works the
// other way and must be exactly true.
bool rule_on(Host& host, const char* id) { return setting_value(host, std::string("vaultRule.") + id) != Json(false); }

// Handlers -----------------------------------------------------------------

Outcome handle_status(Host& host, const Json&) {
    // Needs no password. Asking for the state also ends a grace that has run out, since "unlocked"
    // comes from open_key.
    const State state = load_state(host);
    Stmt count(host.db().handle(), "SELECT count(*) FROM vault_items");
    // count(*) gives a row even for an empty table, so the result of the step needs no check.
    count.step();
    return ok(Json{{"setUp", load_keys(host).has_value()},
                   {"unlocked", open_key(host) != nullptr},
                   {"pauseLeft", pause_left(host, state)},
                   {"graceSeconds", state.grace_seconds},
                   {"graceChoices", kGraceChoices},
                   {"expiryHours", state.expiry_hours},
                   {"expiryChoices", kExpiryChoices},
                   {"detection", setting_value(host, "vaultDetection") == Json(true)},
                   {"count", count.int_at(0)},
                   {"quickUnlock", false}});
}

// Lists the items without opening any, so it works while the Vault is locked: titles, brands and
// last digits are stored in the clear. Expired secrets are deleted first, so the list never shows
// one.
Outcome handle_items(Host& host, const Json&) {
    vault_tick(host);
    const std::string here = device_id(host);
    Json out = Json::array();
    // kind = 'secret' is 0 for a card, which puts cards first. Cards follow in the order they were
    // added (by id), secrets with the newest first (by -ts).
    Stmt stmt(host.db().handle(),
              "SELECT id, kind, title, ts, source, expires, brand, last4, device FROM vault_items "
              "ORDER BY kind = 'secret', CASE WHEN kind = 'card' THEN id ELSE -ts END");
    while (stmt.step()) {
        // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "v" + std::to_string(...).
        std::string id = "v";
        id += std::to_string(stmt.int_at(0));
        Json entry{{"id", std::move(id)},
                   {"kind", stmt.text_at(1)},
                   {"title", stmt.text_at(2)},
                   {"ts", iso_time(stmt.int_at(3))},
                   {"elsewhere", stmt.text_at(8) != here}};
        if (!stmt.text_at(4).empty()) entry["source"] = stmt.text_at(4);
        if (stmt.text_at(1) == "card") {
            entry["cardLabel"] = stmt.text_at(2);
            entry["brand"] = stmt.text_at(6);
            entry["last4"] = stmt.text_at(7);
        } else {
            entry["label"] = stmt.text_at(2);
            // No expiry is sent for a secret that is kept without end.
            if (!stmt.is_null(5)) entry["expires"] = iso_time(stmt.int_at(5));
        }
        out.push_back(std::move(entry));
    }
    return ok(out);
}

// A pause is looked at before the password is tried, so during one even the right password is
// answered "paused", and the attempt is not counted.
Outcome handle_unlock(Host& host, const Json& params) {
    const auto password = param_string(params, "password");
    if (!password) return fail("vaultUnlock needs {password: text}");
    const auto keys = load_keys(host);
    if (!keys) return ok(Json{{"result", "none"}});
    const State state = load_state(host);
    if (const int64_t wait = pause_left(host, state)) return ok(Json{{"result", "paused"}, {"wait", wait}});
    // Filled aside and moved into the Session only on success, so a wrong password does not close
    // a Vault that is open.
    auto key = std::make_unique<crypto::SecretKey>();
    // A password over the limit cannot be the right one, since set-up and change refuse it. It
    // counts as wrong without costing a run of scrypt.
    if (password->size() > kPasswordBytes ||
        !crypto::unwrap_key(*password, keys->salt, keys->log_n, device_secret(host), keys->wrapped, *key)) {
        count_wrong(host, state);
        return ok(Json{{"result", "wrong"}});
    }
    if (state.failures != 0) save_failures(host, 0, 0);
    Session& session = host.state<Session>();
    session.key = std::move(key);
    // Counted from the unlock and not moved by later use. A grace of 0 gives max(5, 0) = 5
    // seconds, one of 60 gives 60.
    session.until_ms = host.now_ms() + std::max(kLeastGraceSeconds, state.grace_seconds) * 1000;
    return ok(Json{{"result", "ok"}});
}

std::string pause_sentence(int64_t wait) {
    return "Too many wrong passwords. Try again in " + std::to_string(wait) + " seconds.";
}

Outcome handle_set_up(Host& host, const Json& params) {
    const auto password = param_string(params, "password");
    if (!password) return fail("vaultSetUp needs {password: text}");
    // A pause also holds set-up back, so it cannot be used to try passwords.
    if (const int64_t wait = pause_left(host, load_state(host))) return ok(Json{{"failure", pause_sentence(wait)}});
    // Only a key made by this computer stops the set-up. Replacing that one would leave its items
    // with no key to open them.
    if (load_keys(host)) return ok(Json{{"failure", "The Vault already has a password."}});
    if (count_chars(*password) < kLeastPasswordChars) return ok(Json{{"failure", "Use at least 8 characters."}});
    if (password->size() > kPasswordBytes) return ok(Json{{"failure", "Use a shorter password."}});
    const std::string salt = crypto::random_bytes(kSaltBytes);
    // The public key is what items are sealed to; the private key leaves make_key_pair only in its
    // wrapped form. Setting up does not unlock the Vault.
    const auto pair = crypto::make_key_pair(*password, salt, kScryptLogN, device_secret(host));
    Stmt stmt(host.db().handle(),
              "INSERT OR REPLACE INTO vault_keys(id, public_key, wrapped_key, salt, scrypt_log_n, device) "
              "VALUES (1, ?, ?, ?, ?, ?)");
    // The cost is stored beside the key, and unwrapping uses the stored one, so a later change of
    // kScryptLogN does not shut out a key wrapped before it.
    stmt.bind_blob(1, pair.public_key).bind_blob(2, pair.wrapped).bind_blob(3, salt).bind(4, int64_t{kScryptLogN});
    stmt.bind(5, device_id(host)).step();
    return ok(Json{{"ok", true}});
}

// Only the wrapping changes. The key pair stays the same, so no item has to be sealed again, and a
// Vault that is open or locked stays so.
Outcome handle_change_password(Host& host, const Json& params) {
    const auto current = param_string(params, "current");
    const auto next = param_string(params, "next");
    if (!current || !next) return fail("vaultChangePassword needs {current: text, next: text}");
    const auto keys = load_keys(host);
    if (!keys) return ok(Json{{"result", "none"}});
    const State state = load_state(host);
    if (const int64_t wait = pause_left(host, state)) return ok(Json{{"result", "paused"}, {"wait", wait}});
    // Checked before the current password, so an unusable new one costs neither a run of scrypt
    // nor a counted failure. "short" is also the answer for one that is too long.
    if (count_chars(*next) < kLeastPasswordChars || next->size() > kPasswordBytes) return ok(Json{{"result", "short"}});
    crypto::SecretKey key;
    if (current->size() > kPasswordBytes ||
        !crypto::unwrap_key(*current, keys->salt, keys->log_n, device_secret(host), keys->wrapped, key)) {
        count_wrong(host, state);
        return ok(Json{{"result", "wrong"}});
    }
    const std::string salt = crypto::random_bytes(kSaltBytes);
    const std::string wrapped = crypto::wrap_key(key, *next, salt, kScryptLogN, device_secret(host));
    // The three columns change in one statement, because a new wrapping with an old salt or cost
    // would not unwrap with any password.
    Stmt stmt(host.db().handle(), "UPDATE vault_keys SET wrapped_key = ?, salt = ?, scrypt_log_n = ?");
    stmt.bind_blob(1, wrapped).bind_blob(2, salt).bind(3, int64_t{kScryptLogN}).step();
    save_failures(host, 0, 0);
    return ok(Json{{"result", "ok"}});
}

Outcome handle_lock(Host& host, const Json&) {
    lock(host);
    return ok();
}

constexpr const char* kUseUsage = "vaultUse needs {id: text, field?: number, cvv, expiry or name}";

// Gives one text ready to use: the secret itself, or one field of a card. A malformed call gets
// fail with the usage; what the user can run into gets ok with a "failure" sentence or "locked".
Outcome handle_use(Host& host, const Json& params) {
    const auto row = item_row(params);
    std::optional<std::string> field;
    if (has_param(params, "field")) {
        field = param_string(params, "field");
        if (!field || (*field != "number" && *field != "cvv" && *field != "expiry" && *field != "name"))
            return fail(kUseUsage);
    }
    if (!param_string(params, "id")) return fail(kUseUsage);
    if (!row) return ok(Json{{"failure", kMissing}});
    auto opened = open_item(host, *row, nullptr);
    if (auto* answer = std::get_if<Json>(&opened)) return ok(*answer);
    std::string& plain = std::get<std::string>(opened);
    // open_item does not tell the kind, so the row, which it has just found, is read again.
    auto item = load_item(host, *row);
    // A secret is a single text; a field given with it is ignored.
    if (item->kind == "secret") {
        Json answer{{"text", plain}};
        crypto::wipe(plain);
        return ok(answer);
    }
    // With false as the third argument a parse error gives a discarded value and no exception.
    // That is not an object, so it ends in the kDamaged answer below.
    Json card = Json::parse(plain, nullptr, false);
    crypto::wipe(plain);
    if (!card.is_object()) return ok(Json{{"failure", kDamaged}});
    // Without a field the card's number is meant.
    const Json& value = card.value(field.value_or("number"), Json(""));
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return ok(Json{{"failure", "That field of the card is empty."}});
    return ok(Json{{"text", value}});
}

Outcome handle_card(Host& host, const Json& params) {
    if (!param_string(params, "id")) return fail("vaultCard needs {id: text}");
    const auto row = item_row(params);
    if (!row) return ok(Json{{"failure", kMissing}});
    // Only cards: the id of a secret is answered as missing.
    auto opened = open_item(host, *row, "card");
    if (auto* answer = std::get_if<Json>(&opened)) return ok(*answer);
    std::string& plain = std::get<std::string>(opened);
    Json card = Json::parse(plain, nullptr, false);
    crypto::wipe(plain);
    if (!card.is_object()) return ok(Json{{"failure", kDamaged}});
    Json out = Json::object();
    // An empty CVV or empty notes are left out, while the other fields are sent even when empty,
    // so a caller can count on finding them.
    for (const char* key : {"label", "name", "number", "expiry", "cvv", "notes"}) {
        const std::string value = card.value(key, std::string());
        if (!value.empty() || (std::string_view(key) != "cvv" && std::string_view(key) != "notes")) out[key] = value;
    }
    return ok(Json{{"card", out}});
}

// A missing field becomes an empty text and a long one is cut, so the formatting below works on at
// most that many bytes.
std::string typed(const Json& params, const char* key, size_t most) {
    std::string value = param_string(params, key).value_or("");
    if (value.size() > most) value.resize(most);
    return value;
}

// Shapes the fields of a card form as they are typed. It neither checks nor stores anything, and
// it does not need the Vault to be set up or open.
Outcome handle_card_format(Host&, const Json& params) {
    if (!params.is_object()) return fail("vaultCardFormat needs {number, expiry, cvv}");
    const std::string number = typed(params, "number", kFieldBytes);
    const std::string digits = digits_of(number);
    std::string cvv = digits_of(typed(params, "cvv", kFieldBytes));
    // Cut to what the brand allows, which two digits of the number already settle: 4 for "34" and
    // "37", otherwise 3.
    cvv.resize(std::min<size_t>(cvv.size(), is_amex(digits) ? 4 : 3));
    return ok(Json{{"number", {{"text", group_number(number)}, {"brand", brand_of(digits)}}},
                   {"expiry", format_expiry(typed(params, "expiry", kFieldBytes))},
                   {"cvv", cvv}});
}

// Adds a card, or replaces the one named by id. Sealing takes only the public key, so this works
// while the Vault is locked. Whatever the user can put right comes back as "problem" with the
// field to mark.
Outcome handle_save_card(Host& host, const Json& params) {
    if (!params.is_object()) return fail("vaultSaveCard needs the card's fields");
    // Checked first, so that an empty text from the value_or calls below means the field was left
    // out and not that it had a wrong type.
    for (const char* key : {"id", "label", "name", "number", "expiry", "cvv", "notes"})
        if (has_param(params, key) && !params.at(key).is_string())
            return fail(std::string("vaultSaveCard: ") + key + " must be a text");
    const auto keys = load_keys(host);
    if (!keys) return ok(Json{{"problem", "Set a Vault password first."}, {"field", "label"}});
    std::optional<int64_t> editing;
    if (has_param(params, "id")) {
        editing = item_row(params);
        auto item = editing ? load_item(host, *editing) : std::nullopt;
        if (!item || item->kind != "card") return ok(Json{{"problem", kMissing}, {"field", "label"}});
        // The UPDATE below does not touch the device column, so a card sealed anew here would
        // still count as another computer's and never open.
        if (item->device != device_id(host)) return ok(Json{{"problem", kElsewhere}, {"field", "label"}});
    }
    const std::string label = param_string(params, "label").value_or("");
    const std::string name = param_string(params, "name").value_or("");
    std::string number = param_string(params, "number").value_or("");
    const std::string expiry = param_string(params, "expiry").value_or("");
    const std::string cvv = param_string(params, "cvv").value_or("");
    const std::string notes = param_string(params, "notes").value_or("");
    if (auto problem = check_card(host, label, name, number, expiry, cvv, notes))
        return ok(Json{{"problem", problem->sentence}, {"field", problem->field}});
    std::string digits = digits_of(number);
    // Made from the digits alone, so the same number typed with spaces, dashes or neither is found
    // as one card.
    const std::string print = fingerprint(host, "card", digits);
    Stmt same(host.db().handle(), "SELECT id FROM vault_items WHERE fingerprint = ? AND kind = 'card'");
    same.bind_blob(1, print);
    // A card being edited finds itself by its own number, which is no duplicate.
    if (same.step() && (!editing || same.int_at(0) != *editing))
        return ok(Json{{"problem", "This card is already in the Vault."}, {"field", "number"}});
    Json card{{"label", label}, {"name", name}, {"number", group_number(digits)}, {"expiry", format_expiry(expiry)},
              {"cvv", cvv}, {"notes", notes}};
    std::string plain = card.dump();
    // Sealed under the same word that the kind column gets, which open_item passes when it opens
    // the card.
    const std::string sealed = crypto::seal(keys->public_key, plain, "card");
    crypto::wipe(plain);
    // check_card has made sure of at least 12 digits, so the subtraction cannot go below zero. The
    // last four and the brand are stored in the clear for the list.
    const std::string last4 = digits.substr(digits.size() - 4);
    const std::string brand = brand_of(digits);
    // Only after the last use of the digits: the print, the last four and the brand are all taken
    // from them.
    crypto::wipe(digits);
    crypto::wipe(number);
    if (editing) {
        // ts and device stay as they were, and so does the id, which keeps the card at its place
        // in the list.
        Stmt stmt(host.db().handle(),
                  "UPDATE vault_items SET title = ?, brand = ?, last4 = ?, fingerprint = ?, sealed = ? WHERE id = ?");
        stmt.bind(1, label).bind(2, brand).bind(3, last4).bind_blob(4, print).bind_blob(5, sealed).bind(6, *editing);
        stmt.step();
        return ok(Json{{"id", "v" + std::to_string(*editing)}});
    }
    Stmt stmt(host.db().handle(),
              "INSERT INTO vault_items(kind, title, ts, brand, last4, fingerprint, device, sealed) "
              "VALUES ('card', ?, ?, ?, ?, ?, ?, ?)");
    stmt.bind(1, label).bind(2, host.now_ms()).bind(3, brand).bind(4, last4).bind_blob(5, print);
    stmt.bind(6, device_id(host)).bind_blob(7, sealed).step();
    return ok(Json{{"id", "v" + std::to_string(host.db().last_insert_rowid())}});
}

Outcome handle_delete(Host& host, const Json& params) {
    if (!param_string(params, "id")) return fail("vaultDelete needs {id: text}");
    // An id that is malformed or already gone still gets ok, so deleting twice does no harm. No
    // password is needed, and another computer's items can be deleted too.
    if (const auto row = item_row(params)) {
        Stmt stmt(host.db().handle(), "DELETE FROM vault_items WHERE id = ?");
        stmt.bind(1, *row).step();
    }
    return ok();
}

// Erases items and key together and needs no password, so it also serves someone who has forgotten
// theirs. The grace and expiry choices stay, and so does this computer's secret.
Outcome handle_reset(Host& host, const Json&) {
    lock(host);
    // All or nothing: items left without their key could never be opened again.
    host.db().exec("BEGIN");
    try {
        host.db().exec("DELETE FROM vault_items");
        host.db().exec("DELETE FROM vault_keys");
        host.db().exec("UPDATE vault_state SET failures = 0, paused_until = 0");
        host.db().exec("COMMIT");
    } catch (...) {
        host.db().exec("ROLLBACK");
        throw;
    }
    // An open Vault tab (behind the Settings that erased it) lists nothing now.
    host.emit("vaultChanged");
    return ok();
}

Outcome handle_settings(Host& host, const Json& params) {
    constexpr const char* kUsage =
        "vaultSettings needs {expiryHours: 0, 1, 24 or 168} or {graceSeconds: 0, 30, 60, 300 or 900}";
    // One setting for each call; when both are given, the expiry is taken and the grace ignored.
    if (const auto hours = param_int(params, "expiryHours")) {
        if (std::find(std::begin(kExpiryChoices), std::end(kExpiryChoices), *hours) == std::end(kExpiryChoices))
            return fail(kUsage);
        Stmt stmt(host.db().handle(), "UPDATE vault_state SET expiry_hours = ?");
        stmt.bind(1, *hours).step();
        // Secrets already kept follow the new choice, counted from their capture.
        Stmt items(host.db().handle(),
                   "UPDATE vault_items SET expires = CASE WHEN ? = 0 THEN NULL ELSE ts + ? END WHERE kind = 'secret'");
        // An hour is 3600000 ms. With the choice 24, a secret captured 30 hours ago gets a time 6
        // hours past, and the next vault_tick deletes it. With 0 the expiry becomes NULL.
        items.bind(1, *hours).bind(2, *hours * 3600000).step();
        return ok();
    }
    if (const auto seconds = param_int(params, "graceSeconds")) {
        if (std::find(std::begin(kGraceChoices), std::end(kGraceChoices), *seconds) == std::end(kGraceChoices))
            return fail(kUsage);
        // Holds from the next unlock; a grace already running keeps its end.
        Stmt stmt(host.db().handle(), "UPDATE vault_state SET grace_seconds = ?");
        stmt.bind(1, *seconds).step();
        return ok();
    }
    return fail(kUsage);
}

// Tells each rule's own switch, whether or not detection as a whole is on.
Outcome handle_secret_rules(Host& host, const Json&) {
    Json out = Json::array();
    for (const SecretKind& rule : kSecretKinds) out.push_back({{"id", rule.id}, {"label", rule.label}, {"on", rule_on(host, rule.id)}});
    return ok(out);
}

}  // namespace

// Decides about one copied text. None means it is no secret as far as the settings go, HeldBack
// that it is one but there is no key to seal it to, and Vaulted that it is kept. Sealing and
// finding duplicates need no password, so this works while the Vault is locked.
VaultCapture vault_capture(Host& host, std::string_view text, std::string_view source) {
    if (setting_value(host, "vaultDetection") != Json(true)) return VaultCapture::None;
    if (text.empty() || text.size() > kSecretBytes) return VaultCapture::None;
    const SecretKind* found = nullptr;
    // The first rule that is on and matches wins, so the order of kSecretKinds decides the title
    // of a text that fits several. A rule that is off is skipped, and a later one may still take
    // the text.
    for (const SecretKind& rule : kSecretKinds) {
        if (rule_on(host, rule.id) && matches(rule.id, text)) {
            found = &rule;
            break;
        }
    }
    if (!found) return VaultCapture::None;
    const auto keys = load_keys(host);
    // Without a password the secret has nowhere safe to go: only the fact
    // of the copy is kept.
    if (!keys) return VaultCapture::HeldBack;
    const int64_t now = host.now_ms();
    const State state = load_state(host);
    Json expires = nullptr;
    // Made from the exact text: the same secret with one more space is another secret.
    const std::string print = fingerprint(host, "secret", text);
    // A secret copied again keeps one row, with the newer capture time.
    Stmt same(host.db().handle(), "SELECT id FROM vault_items WHERE fingerprint = ? AND kind = 'secret'");
    same.bind_blob(1, print);
    if (same.step()) {
        Stmt touch(host.db().handle(), "UPDATE vault_items SET ts = ?, source = ?, expires = ? WHERE id = ?");
        touch.bind(1, now).bind(2, source);
        // The expiry starts again from this copy. The title and the sealed bytes stay those of the
        // first capture.
        if (state.expiry_hours > 0) touch.bind(3, now + state.expiry_hours * 3600000);
        else touch.bind_null(3);
        touch.bind(4, same.int_at(0)).step();
        host.emit("vaultChanged");
        return VaultCapture::Vaulted;
    }
    const std::string sealed = crypto::seal(keys->public_key, text, "secret");
    Stmt stmt(host.db().handle(),
              "INSERT INTO vault_items(kind, title, ts, source, expires, fingerprint, device, sealed) "
              "VALUES ('secret', ?, ?, ?, ?, ?, ?, ?)");
    // The title comes from the rule and not from the text, because the list shows it while the
    // Vault is locked.
    stmt.bind(1, std::string_view(found->title)).bind(2, now).bind(3, source);
    if (state.expiry_hours > 0) stmt.bind(4, now + state.expiry_hours * 3600000);
    else stmt.bind_null(4);
    stmt.bind_blob(5, print).bind(6, device_id(host)).bind_blob(7, sealed).step();
    // An open Vault tab draws its rows again on it.
    host.emit("vaultChanged");
    return VaultCapture::Vaulted;
}

namespace {

// Changes the staged store, inside the transaction of vault_keep_through_restore, so that it can
// take the place of the current one. ours is this computer's key now, theirs the backup's, and
// kept the one the result shall have.
void keep_through_restore(Host& host, sqlite3* staged, const std::string& here, const std::optional<Keys>& ours,
                          const std::optional<Keys>& theirs, const std::optional<Keys>& kept) {
    // The backup's key goes in any case. If none is kept, the restored Vault has no password until
    // one is set up.
    Stmt clear(staged, "DELETE FROM vault_keys");
    clear.step();
    if (kept) {
        Stmt put(staged,
                 "INSERT INTO vault_keys(id, public_key, wrapped_key, salt, scrypt_log_n, device) VALUES (1, ?, ?, ?, ?, ?)");
        put.bind_blob(1, kept->public_key).bind_blob(2, kept->wrapped).bind_blob(3, kept->salt);
        put.bind(4, int64_t{kept->log_n}).bind(5, kept->device).step();
    }
    // Items sealed here to a key this computer has since replaced (the Vault
    // was erased and set up again after the backup) open nowhere any more.
    if (theirs && theirs->device == here && (!kept || kept->public_key != theirs->public_key)) {
        // An empty device equals no device_id, so these items are listed as sealed elsewhere, and
        // the statement gone below can tell them from items that still open.
        Stmt retire(staged, "UPDATE vault_items SET device = '' WHERE device = ?");
        retire.bind(1, here).step();
    }
    // This computer's own items come through: the backup's store would
    // otherwise drop cards and secrets that only this computer can open. One
    // the backup holds too (sealed here, found by its fingerprint) stays as
    // the backup has it; a twin sealed to a key gone since gives way.
    if (ours) {
        Stmt mine(host.db().handle(),
                  "SELECT kind, title, ts, source, expires, brand, last4, fingerprint, sealed FROM vault_items "
                  "WHERE device = ? ORDER BY id");
        mine.bind(1, here);
        // These three statements are used again for each item. SQLite wants a reset before a
        // stepped statement gets new values, hence the reset before each bind.
        Stmt gone(staged, "DELETE FROM vault_items WHERE kind = ? AND fingerprint = ? AND device = ''");
        Stmt twin(staged, "SELECT 1 FROM vault_items WHERE kind = ? AND fingerprint = ? AND device = ?");
        Stmt add(staged,
                 "INSERT INTO vault_items(kind, title, ts, source, expires, brand, last4, fingerprint, device, sealed) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        while (mine.step()) {
            // An item without a fingerprint cannot be compared with the backup's, so it is added
            // in any case.
            if (!mine.is_null(7)) {
                gone.reset();
                gone.bind(1, mine.text_at(0)).bind_blob(2, mine.text_at(7)).step();
                twin.reset();
                twin.bind(1, mine.text_at(0)).bind_blob(2, mine.text_at(7)).bind(3, here);
                // The retired twin is already deleted; this one is sealed to the key in use, so a
                // second row would show the item twice.
                if (twin.step()) continue;
            }
            add.reset();
            // The old id is not carried over, since the backup may use that number for something
            // else. Reading mine in the order of id keeps the cards in their order.
            add.bind(1, mine.text_at(0)).bind(2, mine.text_at(1)).bind(3, mine.int_at(2)).bind(4, mine.text_at(3));
            // NULL must stay NULL: copied as 0 it would be a time long past, and the next
            // vault_tick would delete the secret.
            if (mine.is_null(4)) add.bind_null(5);
            else add.bind(5, mine.int_at(4));
            add.bind(6, mine.text_at(5)).bind(7, mine.text_at(6));
            if (mine.is_null(7)) add.bind_null(8);
            else add.bind_blob(8, mine.text_at(7));
            add.bind(9, here).bind_blob(10, mine.text_at(8)).step();
        }
    }
    // The lock state is this computer's: a restore never ends a pause.
    const State state = load_state(host);
    Stmt keep(staged,
              "INSERT OR REPLACE INTO vault_state(id, failures, paused_until, grace_seconds, expiry_hours) "
              "VALUES (1, ?, ?, ?, ?)");
    keep.bind(1, state.failures).bind(2, state.paused_until).bind(3, state.grace_seconds).bind(4, state.expiry_hours);
    keep.step();
}

}  // namespace

void vault_keep_through_restore(Host& host, sqlite3* staged) {
    const std::string here = device_id(host);
    const auto ours = load_keys(host);
    const auto theirs = keys_in(staged);
    // A key of this computer's in the backup still unwraps here; it is taken
    // only when this computer has none of its own now.
    std::optional<Keys> kept = ours;
    // With a key of its own this computer keeps it, and with none it takes the backup's if it was
    // made here. A key from another computer is never kept.
    if (!kept && theirs && theirs->device == here) kept = theirs;
    Stmt(staged, "BEGIN").step();
    try {
        keep_through_restore(host, staged, here, ours, theirs, kept);
        Stmt(staged, "COMMIT").step();
    } catch (...) {
        // Called directly and its result ignored, so a rollback that fails does not hide the
        // exception that is passed on below.
        sqlite3_exec(staged, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void vault_tick(Host& host) {
    // Called for its effect, not its result: it wipes a key whose grace is over even when nobody
    // asks for an item.
    open_key(host);
    // A secret goes at the very millisecond it expires. Cards have no expiry and are never deleted
    // here.
    Stmt stmt(host.db().handle(), "DELETE FROM vault_items WHERE kind = 'secret' AND expires IS NOT NULL AND expires <= ?");
    stmt.bind(1, host.now_ms()).step();
}

// The names requests use for the handlers above. A handler that is not entered here cannot be
// reached by name.
void register_vault_methods(MethodTable& table) {
    table["vaultStatus"] = handle_status;
    table["vaultItems"] = handle_items;
    table["vaultUnlock"] = handle_unlock;
    table["vaultSetUp"] = handle_set_up;
    table["vaultChangePassword"] = handle_change_password;
    table["vaultUse"] = handle_use;
    table["vaultCard"] = handle_card;
    table["vaultCardFormat"] = handle_card_format;
    table["vaultSaveCard"] = handle_save_card;
    table["vaultDelete"] = handle_delete;
    table["vaultLock"] = handle_lock;
    table["vaultReset"] = handle_reset;
    table["vaultSettings"] = handle_settings;
    table["secretRules"] = handle_secret_rules;
}

}  // namespace qf::host
