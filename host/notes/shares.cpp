// SPDX-License-Identifier: MIT
#include "notes/shares.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "net/webdav.h"
#include "store/db.h"
#include "notes/notes.h"
#include "text/secret_shapes.h"
#include "settings/settings.h"
#include "text/text_kind.h"
#include "vault/vault_crypto.h"

namespace qf::host {

namespace {

constexpr size_t kLinkKeyBytes = 32;
// Random bytes in a copy's name and in a link's id (as hex).
constexpr size_t kNameBytes = 16;
constexpr size_t kIdBytes = 12;
// Expired copies removed from the server per link made, so a long list of
// them never holds one request up for long.
constexpr int kSweepPerCreate = 3;
// The timed work removes one expired copy a tick (a request takes at most
// 8 s), looks again at once while more are due, and otherwise once a minute;
// after a server that did not answer or refused, five minutes later.
constexpr int kSweepPerTick = 1;
constexpr int64_t kSweepCheckMs = 60 * 1000;
constexpr int64_t kSweepRetryMs = 5 * 60 * 1000;

// The page's one script: it reads the key from the fragment, opens the
// sealed copy with WebCrypto and shows it. Nothing of it depends on the
// note, so the page's policy allows exactly this text by its hash.
constexpr std::string_view kPageScript = R"js(
(async () => {
  const say = (text) => { document.getElementById("say").textContent = text; };
  const bytes = (text) => Uint8Array.from(atob(text.replace(/-/g, "+").replace(/_/g, "/")), (c) => c.charCodeAt(0));
  const fragment = location.hash.slice(1);
  if (!fragment) return say("This link is missing its key. Ask for the whole link.");
  if (!window.crypto || !crypto.subtle) return say("This page can only be read over HTTPS.");
  try {
    const sealed = bytes(document.getElementById("sealed").textContent.trim());
    const key = await crypto.subtle.importKey("raw", bytes(fragment), "AES-GCM", false, ["decrypt"]);
    const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: sealed.slice(0, 12) }, key, sealed.slice(12));
    const copy = JSON.parse(new TextDecoder().decode(plain));
    if (Date.now() > copy.expiresMs) return say("This link has ended.");
    if (copy.title) document.title = copy.title;
    document.getElementById("title").textContent = copy.title;
    document.getElementById("body").innerHTML = copy.html;
    document.getElementById("say").remove();
  } catch {
    say("This link is incomplete or damaged. Ask for the whole link.");
  }
})();
)js";

constexpr std::string_view kPageStyle =
    "body{font:16px/1.55 system-ui,sans-serif;max-width:46rem;margin:2.5rem auto;padding:0 1.25rem;color:#1d1d1f;"
    "background:#fff}@media (prefers-color-scheme:dark){body{color:#e8e8ea;background:#161618}a{color:#8ab4ff}}"
    "pre{white-space:pre-wrap;background:rgba(127,127,127,.12);padding:.75rem;border-radius:6px}"
    "h1{font-size:1.7rem}#say{opacity:.7}img{max-width:100%;height:auto}";

const std::string& script_hash() {
    static const std::string hash = [] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest(kPageScript.data(), kPageScript.size(), digest, &size, EVP_sha256(), nullptr);
        return base64_encoded(std::string_view(reinterpret_cast<const char*>(digest), size));
    }();
    return hash;
}

bool luhn(const std::string& digits) {
    int sum = 0;
    bool twice = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = *it - '0';
        if (twice && (d *= 2) > 9) d -= 9;
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// Runs of digits with single spaces or dashes between groups, as cards are written.
bool holds_card_number(std::string_view text) {
    std::string digits;
    char last = ' ';
    auto ends = [&] {
        const bool card = digits.size() >= 13 && digits.size() <= 19 && luhn(digits);
        digits.clear();
        return card;
    };
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if ((c == ' ' || c == '-') && !digits.empty() && last >= '0' && last <= '9') {
            // a separator inside the number
        } else if (ends()) {
            return true;
        }
        last = c;
    }
    return ends();
}

// ---- The store of links ----

struct LinkRow {
    std::string id;
    int64_t source = 0;
    std::string kind, title, address, key;
    int64_t expires_ms = 0, updated_ms = 0;
};

constexpr const char* kLinkColumns = "id, source, kind, title, address, link_key, expires_ms, updated_ms";

LinkRow link_of(const Stmt& s) {
    return LinkRow{s.text_at(0), s.int_at(1), s.text_at(2), s.text_at(3), s.text_at(4), s.text_at(5), s.int_at(6),
                   s.int_at(7)};
}

std::optional<LinkRow> load_link(Db& db, std::string_view id) {
    Stmt s(db.handle(), std::string("SELECT ") + kLinkColumns + " FROM shared_links WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return link_of(s);
}

void forget_link(Db& db, std::string_view id) {
    Stmt s(db.handle(), "DELETE FROM shared_links WHERE id = ?");
    s.bind(1, id).step();
}

Json link_json(const LinkRow& row) {
    return Json{{"id", row.id},
                {"url", row.address + "#" + share_fragment(row.key)},
                {"title", row.title},
                {"kind", row.kind},
                {"source", std::to_string(row.source)},
                {"expiresMs", row.expires_ms},
                {"updatedMs", row.updated_ms}};
}

std::optional<ShareServer> configured_server(Host& host) {
    const Json value = setting_value(host, "shareServer");
    if (!value.is_string()) return std::nullopt;
    return share_server(value.get_ref<const std::string&>());
}

// Where requests about a copy go: through the configured folder (with its
// user name) while the copy is in it, else straight to the copy's address.
std::string upload_address(Host& host, const std::string& address) {
    if (auto server = configured_server(host); server && address.starts_with(server->shown))
        return server->upload + address.substr(server->shown.size());
    return address;
}

std::optional<int64_t> note_param(const Json& params) {
    if (auto id = param_int(params, "id")) return *id;
    auto text = param_string(params, "id");
    if (!text || text->empty() || text->size() > 18 ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(*text);
}

std::string_view trimmed(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// A Diagrams item is a diagram; a note that is one chart block (as "Make a
// chart" writes them) is a chart.
std::string kind_of(const NoteCopy& note) {
    if (note.diagram) return "diagram";
    const std::string_view text = trimmed(note.body);
    if (text.starts_with("```chart\n") && text.ends_with("```") && text.find("\n```") == text.size() - 4)
        return "chart";
    return "note";
}

Json failure_answer(ShareFailure failure) { return Json{{"failure", share_failure_name(failure)}}; }

struct Sweep {
    bool more = false;      // as many were due as could be taken
    bool refused = false;   // a copy could not be removed: the server is away or said no
};

// Removes at most `most` expired copies from the server; the link of a copy
// removed, or one the server no longer has, is forgotten. A link whose copy
// could not be removed stays listed (the person can still stop it) and is
// tried again later.
Sweep sweep_expired(Host& host, int most) {
    std::vector<LinkRow> due;
    {
        Stmt s(host.db().handle(), std::string("SELECT ") + kLinkColumns +
                                       " FROM shared_links WHERE expires_ms <= ? ORDER BY expires_ms LIMIT ?");
        s.bind(1, host.now_ms()).bind(2, int64_t{most});
        while (s.step()) due.push_back(link_of(s));
    }
    Sweep sweep;
    if (due.empty()) return sweep;
    sweep.more = static_cast<int>(due.size()) == most;
    for (LinkRow& row : due) row.address = upload_address(host, row.address);
    std::vector<std::string> gone;
    host.run_unlocked([&](Db&, const WriteTurn&) {
        for (const LinkRow& row : due) {
            const ShareFailure failure = share_delete(row.address);
            if (failure == ShareFailure::None || failure == ShareFailure::Ended) gone.push_back(row.id);
            else sweep.refused = true;
        }
    });
    for (const std::string& id : gone) forget_link(host.db(), id);
    return sweep;
}

// When the host's timed work next looks for expired copies.
struct SweepCheck {
    int64_t last_ms = 0;
    int64_t next_ms = 0;
};

Outcome handle_share_preview(Host& host, const Json& params) {
    auto id = note_param(params);
    if (!id) return fail("sharePreview needs a note id");
    auto note = note_copy(host, *id);
    Json existing = nullptr;
    if (note) {
        Stmt s(host.db().handle(), std::string("SELECT ") + kLinkColumns +
                                       " FROM shared_links WHERE source = ? AND expires_ms > ? "
                                       "ORDER BY updated_ms DESC LIMIT 1");
        s.bind(1, *id).bind(2, host.now_ms());
        if (s.step()) existing = link_json(link_of(s));
    }
    const bool has_text = note && !(trimmed(note->title).empty() && trimmed(note->body).empty());
    const auto server = configured_server(host);
    const bool secret = note && share_looks_secret(note->title + "\n" + note->body);
    Json answer{{"existing", existing}, {"secret", secret}, {"shareable", has_text && server.has_value()}};
    // The folder without its password: the offline message names its host.
    if (server) answer["server"] = server->shown;
    return ok(std::move(answer));
}

Outcome handle_share_create(Host& host, const Json& params) {
    auto id = note_param(params);
    if (!id) return fail("shareCreate needs a note id");
    auto server = configured_server(host);
    auto note = note_copy(host, *id);
    if (!server || !note) return ok(failure_answer(ShareFailure::Refused));
    LinkRow row;
    row.key = vault_crypto::random_bytes(kLinkKeyBytes);
    row.expires_ms = host.now_ms() + kShareLifetimeMs;
    const std::string page = share_page(row.key, note->title, note->html, row.expires_ms);
    if (page.size() > kShareMaxBytes) return ok(failure_answer(ShareFailure::TooLarge));
    (void)sweep_expired(host, kSweepPerCreate);
    const std::string name = hex_encoded(vault_crypto::random_bytes(kNameBytes)) + ".html";
    ShareFailure failure = ShareFailure::None;
    host.run_unlocked([&](Db&, const WriteTurn&) { failure = share_put(server->upload + name, page); });
    if (failure != ShareFailure::None) return ok(failure_answer(failure));
    row.id = hex_encoded(vault_crypto::random_bytes(kIdBytes));
    row.source = *id;
    row.kind = kind_of(*note);
    row.title = note->title;
    row.address = server->shown + name;
    row.updated_ms = host.now_ms();
    Stmt insert(host.db().handle(), std::string("INSERT INTO shared_links(") + kLinkColumns +
                                        ") VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, row.id).bind(2, row.source).bind(3, row.kind).bind(4, row.title).bind(5, row.address);
    insert.bind_blob(6, row.key).bind(7, row.expires_ms).bind(8, row.updated_ms).step();
    return ok(Json{{"link", link_json(row)}});
}

Outcome handle_share_update(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("shareUpdate needs a link id");
    auto row = load_link(host.db(), *id);
    if (!row) return ok(failure_answer(ShareFailure::Ended));
    const std::string upload = upload_address(host, row->address);
    if (row->expires_ms <= host.now_ms()) {
        host.run_unlocked([&](Db&, const WriteTurn&) { (void)share_delete(upload); });
        forget_link(host.db(), row->id);
        return ok(failure_answer(ShareFailure::Ended));
    }
    auto note = note_copy(host, row->source);
    if (!note) return ok(failure_answer(ShareFailure::Refused));
    // The same key and end: the link already given out opens the new copy.
    const std::string page = share_page(row->key, note->title, note->html, row->expires_ms);
    if (page.size() > kShareMaxBytes) return ok(failure_answer(ShareFailure::TooLarge));
    ShareFailure failure = ShareFailure::None;
    host.run_unlocked([&](Db&, const WriteTurn&) { failure = share_put(upload, page); });
    if (failure != ShareFailure::None) return ok(failure_answer(failure));
    row->title = note->title;
    row->kind = kind_of(*note);
    row->updated_ms = host.now_ms();
    Stmt update(host.db().handle(), "UPDATE shared_links SET title = ?, kind = ?, updated_ms = ? WHERE id = ?");
    update.bind(1, row->title).bind(2, row->kind).bind(3, row->updated_ms).bind(4, row->id).step();
    return ok(Json{{"link", link_json(*row)}});
}

Outcome handle_share_stop(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("shareStop needs a link id");
    auto row = load_link(host.db(), *id);
    if (!row) return ok(failure_answer(ShareFailure::Ended));
    const std::string upload = upload_address(host, row->address);
    ShareFailure failure = ShareFailure::None;
    host.run_unlocked([&](Db&, const WriteTurn&) { failure = share_delete(upload); });
    if (failure != ShareFailure::None && failure != ShareFailure::Ended) return ok(failure_answer(failure));
    forget_link(host.db(), row->id);
    if (failure == ShareFailure::Ended || row->expires_ms <= host.now_ms())
        return ok(failure_answer(ShareFailure::Ended));
    return ok(Json{{"stopped", true}});
}

// Every link whose copy may still be on the server, ended ones too until
// their copy is gone, so none is out of the person's reach while it can be read.
Outcome handle_share_links(Host& host, const Json&) {
    Stmt s(host.db().handle(), std::string("SELECT ") + kLinkColumns + " FROM shared_links ORDER BY updated_ms DESC, id");
    Json links = Json::array();
    while (s.step()) links.push_back(link_json(link_of(s)));
    return ok(std::move(links));
}

}  // namespace

std::string share_fragment(std::string_view key) {
    std::string text = base64_encoded(key);
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

std::string share_page(std::string_view key, std::string_view title, std::string_view html, int64_t expires_ms) {
    const std::string plain = dump_line(Json{{"title", title}, {"html", html}, {"expiresMs", expires_ms}});
    std::string sealed = vault_crypto::seal_with_key(key, plain, {});
    std::string page;
    page.reserve(sealed.size() * 4 / 3 + kPageScript.size() + 1024);
    page += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n";
    page += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'sha256-";
    page += script_hash();
    page += "'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'\">\n";
    page += "<meta name=\"referrer\" content=\"no-referrer\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>Shared note</title>\n<style>";
    page += kPageStyle;
    page += "</style></head>\n<body>\n<h1 id=\"title\"></h1>\n<p id=\"say\">Opening…</p>\n<main id=\"body\"></main>\n";
    page += "<script type=\"application/octet-stream\" id=\"sealed\">";
    page += base64_encoded(sealed);
    page += "</script>\n<script>";
    page += kPageScript;
    page += "</script>\n</body></html>\n";
    return page;
}

bool share_looks_secret(std::string_view text) {
    if (text.find("-----BEGIN ") != std::string_view::npos && text.find("PRIVATE KEY-----") != std::string_view::npos)
        return true;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(" \t\r\n", at);
        if (start == std::string_view::npos) break;
        size_t end = text.find_first_of(" \t\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        if (looks_sensitive(text.substr(start, end - start))) return true;
        at = end;
    }
    return !labelled_secrets(text).empty() || holds_card_number(text);
}

void keep_own_share_links(Host& host, sqlite3* staged) {
    const auto server = configured_server(host);
    // A copy's name as shareCreate gives it: kNameBytes of hex, then ".html".
    auto own = [&](std::string_view address) {
        if (!server || !address.starts_with(server->shown)) return false;
        const std::string_view name = address.substr(server->shown.size());
        return name.size() == 2 * kNameBytes + 5 && name.ends_with(".html") &&
               std::all_of(name.begin(), name.end() - 5, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    };
    std::vector<std::string> foreign;
    {
        Stmt rows(staged, "SELECT id, address FROM shared_links");
        while (rows.step())
            if (!own(rows.text_at(1))) foreign.push_back(rows.text_at(0));
    }
    for (const std::string& id : foreign) {
        Stmt drop(staged, "DELETE FROM shared_links WHERE id = ?");
        drop.bind(1, id).step();
    }
}

void shares_tick(Host& host) {
    auto& check = host.state<SweepCheck>();
    const int64_t now = host.now_ms();
    // The first tick comes right after start; a clock set back looks at once.
    if (check.last_ms != 0 && now >= check.last_ms && now < check.next_ms) return;
    check.last_ms = now;
    const Sweep sweep = sweep_expired(host, kSweepPerTick);
    check.next_ms = now + (sweep.refused ? kSweepRetryMs : sweep.more ? 0 : kSweepCheckMs);
}

void register_share_methods(MethodTable& table) {
    table["sharePreview"] = handle_share_preview;
    table["shareCreate"] = Method{handle_share_create, Lane::Aside};
    table["shareUpdate"] = Method{handle_share_update, Lane::Aside};
    table["shareStop"] = Method{handle_share_stop, Lane::Aside};
    table["shareLinks"] = handle_share_links;
}

}  // namespace qf::host
