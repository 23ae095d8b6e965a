// SPDX-License-Identifier: MIT
#include "transforms/peek.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "base/iso_time.h"
#include "text/text_kind.h"

namespace qf::host {

namespace {

// Parameters that only say where a click came from.
constexpr std::string_view kTrackingExact[] = {
    "fbclid", "gclid", "gclsrc", "dclid", "msclkid", "mc_cid", "mc_eid", "igshid", "yclid", "twclid",
    "_hsenc", "_hsmi", "mkt_tok", "ref_src", "ref_url", "vero_id", "oly_anon_id", "oly_enc_id", "wickedid",
    "s_cid", "trk", "spm", "si",
};
constexpr std::string_view kTrackingPrefixes[] = {"utm_", "pk_", "mtm_", "hsa_"};

// Lower-cases a copy of the key, so the lists above must be in lower case. The exact names must
// match whole: "si" marks only that key, not "site".
bool tracking(std::string_view key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (auto exact : kTrackingExact) {
        if (lower == exact) return true;
    }
    for (auto prefix : kTrackingPrefixes) {
        if (lower.starts_with(prefix)) return true;
    }
    return false;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes and "+" read back; a broken escape stays as written.
std::string decoded(std::string_view text, bool plus_is_space = true) {
    // One pass writes each result straight to the output, so "%2B" becomes a plus that is not read
    // again as a space.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' && plus_is_space) {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<int64_t> rowid_of(const std::string& id) {
    // Eighteen digits always fit in 64 bits. A leading zero is refused, so "7" and "007" cannot
    // both name a row.
    if (id.empty() || id.size() > 18 || id[0] == '0') return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    // The whole id must be used up: "12a" parses as 12 but stops early, so it is refused.
    if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return value;
}

const char* kind_name(const std::string& kind) {
    if (kind == "url") return "Link";
    if (kind == "json") return "JSON";
    if (kind == "image") return "Image";
    if (kind == "file") return "File";
    if (kind == "snippet") return "Snippet";
    return "Text";
}

size_t words_of(std::string_view text) {
    size_t words = 0;
    bool in_word = false;
    for (unsigned char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        // A word counts at its first byte, when a blank or the start of the text came before it,
        // so runs of blanks add nothing.
        if (!blank && !in_word) ++words;
        in_word = !blank;
    }
    return words;
}

// Counts levels of nesting: a plain value is 0, an empty array 1 and {"a":[1]} 2, as each
// container adds one to its deepest item.
int depth_of(const Json& value) {
    int deepest = 0;
    if (value.is_object() || value.is_array()) {
        for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
        return deepest + 1;
    }
    return 0;
}

// "2026-05-01 14:03 UTC": the ISO time to the minute, read by a person.
std::string readable_time(int64_t unix_ms) {
    std::string iso = iso_time(unix_ms);
    if (iso.size() < 16) return iso;
    iso[10] = ' ';
    return iso.substr(0, 16) + " UTC";
}

void fact(Json& facts, const std::string& label, const std::string& value) {
    facts.push_back({{"label", label}, {"value", value}});
}

// JSON this long is not parsed again for Peek's pretty form and facts.
constexpr size_t kPrettyBytes = 8 * 1024 * 1024;

// Gathers a clip's row and its whole text into one view. A missing `id` is an error, while an id
// that is malformed or matches no row gives a plain ok().
Outcome handle_peek(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("peek needs a clip id");
    auto rowid = rowid_of(*id);
    if (!rowid) return ok();
    // The left join keeps a clip that has no app, and coalesce turns its missing name into an
    // empty string, which leaves out the From fact below.
    Stmt row(host.db().handle(),
             "SELECT c.kind, c.concealed, coalesce(a.name, ''), c.ts_ms, c.copy_count, c.width, c.height, c.files "
             "FROM clips c LEFT JOIN apps a ON a.id = c.app WHERE c.rowid = ?");
    row.bind(1, *rowid);
    if (!row.step()) return ok();
    const std::string kind = row.text_at(0);
    const bool concealed = row.int_at(1) != 0;
    const std::string source = row.text_at(2);
    Outcome content = host.call("content", Json{{"id", *id}});
    if (content.error) return content;
    std::string text = content.result.is_string() ? content.result.get<std::string>() : "";

    Json facts = Json::array();
    if (!source.empty()) fact(facts, "From", source);
    fact(facts, "Type", concealed ? "Private copy" : kind_name(kind));
    const int64_t copies = row.int_at(4);
    fact(facts, "Copied", readable_time(row.int_at(3)) + "\n" + (copies == 1 ? "once" : std::to_string(copies) + " times"));
    // The three keys start as null so that they are present on each kind of clip; `link` and
    // `pretty` are filled only where they apply.
    Json view = {{"facts", nullptr}, {"link", nullptr}, {"pretty", nullptr}};
    if (kind == "image") {
        fact(facts, "Size", std::to_string(row.int_at(5)) + " × " + std::to_string(row.int_at(6)));
        view["text"] = "";
        if (!text.empty()) view["pictureText"] = text;
    } else if (kind == "file") {
        // With exceptions off, text that does not parse gives a discarded value, which is no array
        // and so counts as 0 files.
        Json files = Json::parse(row.is_null(7) ? "[]" : row.text_at(7), nullptr, false);
        fact(facts, "Files", std::to_string(files.is_array() ? files.size() : 0));
        view["text"] = text;
    } else if (!concealed) {
        view["text"] = text;
        const size_t words = words_of(text);
        fact(facts, "Characters", std::to_string(count_chars(text)));
        fact(facts, "Words", std::to_string(words));
        fact(facts, "Lines", std::to_string(std::count(text.begin(), text.end(), '\n') + 1));
        // At 200 words a minute, rounded up: 200 words take 1 min and 201 take 2.
        if (words >= 200) fact(facts, "Reading time", std::to_string((words + 199) / 200) + " min");
        if (kind == "json" && text.size() <= kPrettyBytes) {
            Json parsed = Json::parse(text, nullptr, false);
            if (!parsed.is_discarded()) {
                fact(facts, "JSON", "Valid");
                fact(facts, "Top level", parsed.is_object() ? "Object" : parsed.is_array() ? "Array" : "Value");
                fact(facts, "Depth", std::to_string(depth_of(parsed)));
                view["pretty"] = parsed.dump(2, ' ', false, Json::error_handler_t::replace);
            }
        }
        // Tried on each kind that gets here, as `link_parts` itself turns away what is no address.
        // The facts are read before the parts are moved into the view.
        if (auto link = link_parts(text)) {
            fact(facts, "Site", (*link)["host"].get<std::string>());
            fact(facts, "Secure", (*link)["secure"].get<bool>() ? "Yes" : "No");
            fact(facts, "Parameters", std::to_string((*link)["params"].size()));
            view["link"] = std::move(*link);
        }
    } else {
        view["text"] = "";
    }
    view["facts"] = std::move(facts);
    return ok(std::move(view));
}

}  // namespace

bool tracking_parameter(std::string_view key) { return tracking(key); }

// Narrows one view step by step and decodes only the finished pieces. After the host,
// "/a%20b?utm_source=x&q=a+b#top" gives the path "/a b" and two parameters: utm_source, marked as
// tracking, and q with the value "a b".
std::optional<Json> link_parts(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    bool secure;
    if (text.starts_with("https://")) {
        secure = true;
        text.remove_prefix(8);
    } else if (text.starts_with("http://")) {
        secure = false;
        text.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    if (text.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
    // The fragment goes first, so a ? or / inside it cannot be taken for the start of the query or
    // path.
    if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    const size_t end_of_host = text.find_first_of("/?");
    std::string_view host = text.substr(0, end_of_host);
    // Everything up to the last @ is the user and password, which stay out of the result; a port
    // stays with the host.
    if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    if (host.empty()) return std::nullopt;
    std::string_view rest = end_of_host == std::string_view::npos ? std::string_view() : text.substr(end_of_host);
    std::string_view query;
    if (auto mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }
    Json params = Json::array();
    while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t equals = pair.find('=');
        // Pairs are split before decoding, so an escaped & or = stays part of its key or value.
        // Only the first = splits: "a=b=c" gives the value "b=c".
        std::string key = decoded(pair.substr(0, equals));
        std::string value = equals == std::string_view::npos ? "" : decoded(pair.substr(equals + 1));
        // Worked out before the next line moves the key away.
        const bool marks = tracking(key);
        params.push_back({{"key", std::move(key)}, {"value", std::move(value)}, {"tracking", marks}});
    }
    // A plus in a path is a plus, so only percent escapes are read there; an address with no path
    // gives "/".
    return Json{{"host", std::string(host)}, {"path", rest.empty() ? "/" : decoded(rest, false)}, {"secure", secure},
                {"params", std::move(params)}};
}

void register_peek_methods(MethodTable& table) { table["peek"] = handle_peek; }

}  // namespace qf::host
