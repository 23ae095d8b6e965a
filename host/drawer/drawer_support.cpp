// SPDX-License-Identifier: MIT
// What the drawer asks beside its rows: `rememberSearch` keeps the searches
// the user typed (the filter panel lists them as Recent), and `takeNudge`
// answers a routine offer when one waits. `searches`, `saveSearch` and
// `forgetSearch` read and keep the searches the filter panel offers again.
//
// Of the two routine offers the snippet offer is made here: a text copied
// five times or more is offered once as a snippet. The rule offer (five
// deletes by hand of one program's clips) is counted and made in rules.cpp.
#include "drawer/drawer_support.h"

#include <string>

#include "rules/rules.h"
#include "settings/settings.h"
#include "text/text_kind.h"

namespace qf::host {

namespace {

// The filter panel shows six; a few more survive a run of short searches.
constexpr int64_t kRecentSearchesKept = 20;
constexpr size_t kSearchMinChars = 2;
// A search longer than this is not a search worth offering again.
constexpr size_t kSearchMaxChars = 500;

// Saved searches are chosen by hand, one chip each: a bound keeps the panel
// usable.
constexpr int64_t kSavedSearchesKept = 100;

constexpr int64_t kSnippetOfferCopies = 5;
// A snippet is something typed often: a clip bigger than this is no offer.
constexpr int64_t kSnippetOfferMaxBytes = 8 * 1024;
constexpr size_t kSnippetNameChars = 40;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

Outcome handle_remember_search(Host& host, const Json& params) {
    auto query = param_string(params, "query");
    if (!query) return fail("rememberSearch needs a query text");
    const std::string text = trimmed(*query);
    const size_t chars = count_chars(text);
    if (chars < kSearchMinChars || chars > kSearchMaxChars) return ok();
    Savepoint sp(host.db());
    Stmt add(host.db().handle(),
             "INSERT INTO recent_searches(query, turn) VALUES (?1, (SELECT coalesce(max(turn), 0) + 1 FROM recent_searches)) "
             "ON CONFLICT(query) DO UPDATE SET turn = excluded.turn");
    add.bind(1, text).step();
    Stmt trim(host.db().handle(),
              "DELETE FROM recent_searches WHERE query NOT IN "
              "(SELECT query FROM recent_searches ORDER BY turn DESC LIMIT ?)");
    trim.bind(1, kRecentSearchesKept).step();
    sp.release();
    return ok();
}

// The saved searches, first saved first.
Json saved_searches(Host& host) {
    Stmt stmt(host.db().handle(), "SELECT query FROM saved_searches ORDER BY turn");
    Json out = Json::array();
    while (stmt.step()) out.push_back(stmt.text_at(0));
    return out;
}

Outcome handle_searches(Host& host, const Json&) {
    Stmt recent(host.db().handle(), "SELECT query FROM recent_searches ORDER BY turn DESC");
    Json texts = Json::array();
    while (recent.step()) texts.push_back(recent.text_at(0));
    Json sort = setting_value(host, "searchSort");
    return ok(Json{{"recent", std::move(texts)},
                   {"saved", saved_searches(host)},
                   {"sort", sort.is_string() ? sort : Json("newest")}});
}

Outcome handle_save_search(Host& host, const Json& params) {
    auto query = param_string(params, "query");
    if (!query) return fail("saveSearch needs a query text");
    const std::string text = trimmed(*query);
    if (text.empty()) return fail("Nothing to save: the search is empty");
    if (count_chars(text) > kSearchMaxChars) return fail("The search is too long to save: at most 500 characters");
    Savepoint sp(host.db());
    Stmt count(host.db().handle(), "SELECT count(*) FROM saved_searches WHERE query <> ?");
    count.bind(1, text).step();
    if (count.int_at(0) >= kSavedSearchesKept) return fail("At most 100 searches can be saved: forget one first");
    // Saving a saved search again keeps its place.
    Stmt add(host.db().handle(),
             "INSERT INTO saved_searches(query, turn) VALUES (?1, (SELECT coalesce(max(turn), 0) + 1 FROM saved_searches)) "
             "ON CONFLICT(query) DO NOTHING");
    add.bind(1, text).step();
    sp.release();
    return ok(saved_searches(host));
}

Outcome handle_forget_search(Host& host, const Json& params) {
    auto query = param_string(params, "query");
    if (!query) return fail("forgetSearch needs a query text");
    Stmt forget(host.db().handle(), "DELETE FROM saved_searches WHERE query = ? OR query = ?");
    forget.bind(1, *query).bind(2, trimmed(*query)).step();
    return ok(saved_searches(host));
}

// The newest text copied often enough that has not been offered yet; the
// offer is recorded, so each clip is offered once.
Json take_snippet_offer(Host& host) {
    if (setting_value(host, "routineSnippetNudge") == Json(false)) return nullptr;
    // `copy_count > 1` lets SQLite use an index of clips copied again.
    Stmt find(host.db().handle(),
              "SELECT rowid, text, copy_count FROM clips WHERE copy_count > 1 AND copy_count >= ? "
              "AND concealed = 0 AND kind IN ('text', 'long', 'json', 'url') AND size <= ? "
              "AND rowid NOT IN (SELECT clip FROM snippet_offers) ORDER BY seq DESC LIMIT 1");
    find.bind(1, kSnippetOfferCopies).bind(2, kSnippetOfferMaxBytes);
    if (!find.step()) return nullptr;
    const int64_t rowid = find.int_at(0);
    const std::string body = find.text_at(1);
    const int64_t count = find.int_at(2);
    Stmt mark(host.db().handle(), "INSERT OR IGNORE INTO snippet_offers(clip) VALUES (?)");
    mark.bind(1, rowid).step();
    return Json{{"kind", "snippet"},
                {"count", count},
                {"name", first_chars(trimmed(first_line(trimmed(body))), kSnippetNameChars)},
                {"body", body}};
}

Outcome handle_take_nudge(Host& host, const Json&) {
    Json offer = take_snippet_offer(host);
    return ok(offer.is_null() ? take_rule_offer(host) : offer);
}

}  // namespace

void register_drawer_methods(MethodTable& table) {
    table["rememberSearch"] = handle_remember_search;
    table["takeNudge"] = handle_take_nudge;
    table["searches"] = handle_searches;
    table["saveSearch"] = handle_save_search;
    table["forgetSearch"] = handle_forget_search;
}

}  // namespace qf::host
