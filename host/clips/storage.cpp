// SPDX-License-Identifier: MIT
// Room the history takes, and the three limits that trim it: the days a clip
// stays, the clips kept at most and the megabytes used at most. Pinned clips
// and snippets are never trimmed; the oldest of the others go first.
#include "clips/storage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "settings/settings.h"
#include "store/clip_order.h"

namespace qf::host {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kMegabyte = 1'048'576;
// Retention is checked by the timed work at most this often.
constexpr int64_t kRetentionCheckMs = 60'000;

struct LimitSpec {
    const char* key;
    int64_t low;
    int64_t high;
    std::vector<std::pair<int64_t, const char*>> presets;
};

const std::vector<LimitSpec>& limit_specs() {
    static const std::vector<LimitSpec> specs = {
        {"retentionDays", 1, 3650, {{7, "1 week"}, {30, "1 month"}, {90, "3 months"}, {365, "1 year"}, {0, "Forever"}}},
        {"maxItems", 10, 1'000'000, {{500, "500"}, {1000, "1,000"}, {5000, "5,000"}, {10000, "10,000"}, {0, "No limit"}}},
        {"storageCapMB", 10, 102'400, {{250, "250 MB"}, {500, "500 MB"}, {1024, "1 GB"}, {5120, "5 GB"}, {0, "No limit"}}},
    };
    return specs;
}

const LimitSpec* find_limit(std::string_view key) {
    for (const auto& spec : limit_specs()) {
        if (key == spec.key) return &spec;
    }
    return nullptr;
}

std::string limit_label(const LimitSpec& spec, int64_t value) {
    for (const auto& [preset, label] : spec.presets) {
        if (preset == value) return label;
    }
    const std::string key = spec.key;
    if (key == "retentionDays") return grouped(value) + (value == 1 ? " day" : " days");
    if (key == "maxItems") return grouped(value);
    if (value % 1024 == 0) return grouped(value / 1024) + " GB";
    return grouped(value) + " MB";
}

std::string items_folder(Host& host) { return (fs::path(host.options().data_dir) / "items").string(); }

uintmax_t file_bytes(const fs::path& path) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// The pictures' files (clip pictures and file thumbnails), by clip id.
std::vector<std::pair<std::string, uintmax_t>> picture_files(Host& host) {
    std::vector<std::pair<std::string, uintmax_t>> out;
    std::error_code ec;
    for (fs::directory_iterator it(items_folder(host), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() != ".png") continue;
        std::error_code size_ec;
        const uintmax_t size = it->file_size(size_ec);
        if (!size_ec) out.emplace_back(path.stem().string(), size);
    }
    return out;
}

// The store's pages in use (deleted clips' pages are free at once, so this
// shrinks as clips go, before the file itself does).
int64_t store_bytes(Db& db) {
    Stmt pages(db.handle(), "SELECT (SELECT page_count FROM pragma_page_count) - "
                            "(SELECT freelist_count FROM pragma_freelist_count), (SELECT page_size FROM pragma_page_size)");
    pages.step();
    return pages.int_at(0) * pages.int_at(1);
}

struct Usage {
    int64_t store = 0;     // the store's pages in use
    int64_t pictures = 0;  // every picture file
    int64_t texts = 0;     // the clips' own bytes in the store
    int64_t total() const { return store + pictures; }
};

Usage usage(Host& host) {
    Usage out;
    out.store = store_bytes(host.db());
    for (const auto& [id, size] : picture_files(host)) out.pictures += static_cast<int64_t>(size);
    Stmt texts(host.db().handle(), "SELECT COALESCE(SUM(size), 0) FROM clips");
    texts.step();
    out.texts = texts.int_at(0);
    return out;
}

// The clips a limit may trim that meet `where`, oldest first: neither pinned
// nor snippets.
Sql trimmable(const Sql& where) {
    return clips_in_order("c.rowid, c.size", Sql("c.pinned = 0 AND c.kind <> 'snippet' AND ").add(where), "ASC");
}

// The clips that `key` set to `value` would trim now, oldest first.
std::vector<int64_t> trimmed_by(Host& host, std::string_view key, int64_t value) {
    std::vector<int64_t> out;
    if (value <= 0) return out;
    Db& db = host.db();
    if (key == "retentionDays") {
        Stmt old(db.handle(), trimmable(Sql().add("c.ts_ms < ?", host.now_ms() - value * kDayMs)));
        while (old.step()) out.push_back(old.int_at(0));
    } else if (key == "maxItems") {
        Stmt count(db.handle(), "SELECT COUNT(*) FROM clips");
        count.step();
        int64_t over = count.int_at(0) - value;
        if (over <= 0) return out;
        Stmt old(db.handle(), trimmable(Sql("1")).add(" LIMIT ?", over));
        while (old.step()) out.push_back(old.int_at(0));
    } else if (key == "storageCapMB") {
        const Usage now = usage(host);
        int64_t over = now.total() - value * kMegabyte;
        if (over <= 0) return out;
        // A clip's share of the store: its own bytes, with the index and the
        // rest of the store spread over the clips in proportion.
        const double store_per_byte =
            static_cast<double>(now.store) / static_cast<double>(std::max<int64_t>(1, now.texts));
        Stmt old(db.handle(), trimmable(Sql("1")));
        const fs::path folder = items_folder(host);
        while (over > 0 && old.step()) {
            const int64_t rowid = old.int_at(0);
            const auto freed = static_cast<int64_t>(static_cast<double>(old.int_at(1)) * store_per_byte) +
                               static_cast<int64_t>(file_bytes(folder / (std::to_string(rowid) + ".png")));
            over -= std::max<int64_t>(freed, 1);
            out.push_back(rowid);
        }
    }
    return out;
}

int64_t current_limit(Host& host, const LimitSpec& spec) {
    auto value = kept_value(host, std::string("limits.") + spec.key);
    return value && value->is_number_integer() ? std::max<int64_t>(0, value->get<int64_t>()) : 0;
}

void remove_clips(Host& host, const std::vector<int64_t>& rows) {
    if (rows.empty()) return;
    Json ids = Json::array();
    for (int64_t row : rows) ids.push_back(std::to_string(row));
    host.call("delete", Json{{"ids", ids}});
}

// A limit's key and value as a request gives them: a whole number from the
// key's range, or 0 for no limit.
std::optional<std::pair<const LimitSpec*, int64_t>> read_limit(const Json& params, std::string& problem) {
    auto key = param_string(params, "key");
    const LimitSpec* spec = key ? find_limit(*key) : nullptr;
    if (!spec) {
        problem = "key must be retentionDays, maxItems or storageCapMB";
        return std::nullopt;
    }
    auto value = param_int(params, "value");
    if (!value || (*value != 0 && (*value < spec->low || *value > spec->high))) {
        problem = "value must be 0 or a whole number from " + std::to_string(spec->low) + " to " +
                  std::to_string(spec->high);
        return std::nullopt;
    }
    return std::make_pair(spec, *value);
}

Outcome handle_limit_choices(Host&, const Json&) {
    Json out = Json::object();
    for (const auto& spec : limit_specs()) {
        Json presets = Json::array();
        for (const auto& [value, label] : spec.presets) presets.push_back({{"value", value}, {"label", label}});
        out[spec.key] = presets;
    }
    return ok(out);
}

Outcome handle_storage(Host& host, const Json&) {
    const Usage now = usage(host);
    std::map<std::string, int64_t> picture_bytes;
    for (const auto& [id, size] : picture_files(host)) picture_bytes[id] = static_cast<int64_t>(size);
    struct Bucket {
        int64_t count = 0;
        int64_t bytes = 0;
    };
    std::map<std::string, Bucket> buckets;
    int64_t clips = 0;
    int64_t clip_bytes = 0;
    Stmt rows(host.db().handle(), "SELECT rowid, kind, size FROM clips");
    while (rows.step()) {
        auto& bucket = buckets[rows.text_at(1)];
        ++bucket.count;
        int64_t bytes = rows.int_at(2);
        auto picture = picture_bytes.find(std::to_string(rows.int_at(0)));
        if (picture != picture_bytes.end()) bytes += picture->second;
        bucket.bytes += bytes;
        clip_bytes += bytes;
        ++clips;
    }
    std::vector<std::pair<std::string, Bucket>> sorted(buckets.begin(), buckets.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
    Json list = Json::array();
    for (const auto& [type, bucket] : sorted) {
        list.push_back({{"type", type}, {"count", bucket.count}, {"bytes", bucket.bytes}, {"size", size_text(bucket.bytes)}});
    }
    const int64_t other = std::max<int64_t>(0, now.total() - clip_bytes);
    Json labels = Json::object();
    Json ranges = Json::object();
    for (const auto& spec : limit_specs()) {
        labels[spec.key] = limit_label(spec, current_limit(host, spec));
        ranges[spec.key] = {{"low", spec.low}, {"high", spec.high}};
    }
    return ok(Json{{"diskBytes", now.total()},
                   {"disk", size_text(now.total())},
                   {"clips", clips},
                   {"buckets", list},
                   {"otherBytes", other},
                   {"other", size_text(other)},
                   {"labels", labels},
                   {"ranges", ranges}});
}

Outcome handle_limit_impact(Host& host, const Json& params) {
    std::string problem;
    auto limit = read_limit(params, problem);
    if (!limit) return fail("limitImpact: " + problem);
    return ok(static_cast<int64_t>(trimmed_by(host, limit->first->key, limit->second).size()));
}

Outcome handle_set_limit(Host& host, const Json& params) {
    std::string problem;
    auto limit = read_limit(params, problem);
    if (!limit) return fail("setLimit: " + problem);
    keep_value(host, std::string("limits.") + limit->first->key, limit->second);
    enforce_limits(host);
    return ok();
}

struct RetentionCheck {
    int64_t last_ms = 0;
};

}  // namespace

std::string grouped(int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

std::string size_text(int64_t bytes) {
    char text[32];
    if (bytes < 1024) return grouped(bytes) + (bytes == 1 ? " byte" : " bytes");
    if (bytes < kMegabyte) return grouped((bytes + 512) / 1024) + " KB";
    if (bytes < 1024 * kMegabyte) {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / static_cast<double>(kMegabyte));
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1024.0 * kMegabyte));
    }
    return text;
}

void enforce_limits(Host& host) {
    for (const auto& spec : limit_specs()) {
        remove_clips(host, trimmed_by(host, spec.key, current_limit(host, spec)));
    }
}

void storage_tick(Host& host) {
    auto& check = host.state<RetentionCheck>();
    if (check.last_ms != 0 && host.now_ms() - check.last_ms < kRetentionCheckMs) return;
    check.last_ms = host.now_ms();
    const LimitSpec* days = find_limit("retentionDays");
    remove_clips(host, trimmed_by(host, days->key, current_limit(host, *days)));
}

void register_storage_methods(MethodTable& table) {
    table["limitChoices"] = handle_limit_choices;
    table["storage"] = handle_storage;
    table["limitImpact"] = handle_limit_impact;
    table["setLimit"] = handle_set_limit;
}

}  // namespace qf::host
