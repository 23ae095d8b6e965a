// SPDX-License-Identifier: MIT
// The update check: once a day while `checkUpdates` is on (the first a
// little after the host starts, so a start never waits on the network), and
// whenever the user asks. The request runs without the host's lock; its
// outcome is kept beside the settings and a newer version is announced with
// `updateAvailable`.
#include "updates/updates.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "protocol/host.h"
#include "settings/settings.h"
#include "net/update_fetch.h"

namespace qf::host {

namespace {

constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr int64_t kFirstCheckAfterMs = 30'000;

constexpr const char* kCheckedAt = "update.checkedAt";
constexpr const char* kLatest = "update.latest";
constexpr const char* kFailed = "update.failed";
constexpr const char* kDismissed = "update.dismissed";

// The address kept in the settings; the environment's replaces it.
std::string address(Host& host) {
    const char* override = std::getenv("QUILLFERN_UPDATE_URL");
    if (override && *override) return override;
    const Json kept = setting_value(host, kUpdateAddressSetting);
    return kept.is_string() && !kept.get_ref<const std::string&>().empty() ? kept.get<std::string>() : kUpdateAddress;
}

Json kept_or_null(Host& host, const char* key) {
    auto value = kept_value(host, key);
    return value ? *value : Json(nullptr);
}

// What one check found (nothing: it failed), kept and announced.
void record(Host& host, const std::optional<std::string>& version) {
    Savepoint sp(host.db());
    keep_value(host, kCheckedAt, host.now_ms());
    keep_value(host, kFailed, !version.has_value());
    std::optional<Json> announce;
    if (version) {
        if (is_newer(*version, host.options().app_version)) {
            announce = Json{{"version", *version}, {"url", kDownloadPage}};
            keep_value(host, kLatest, *announce);
        } else {
            keep_value(host, kLatest, nullptr);
        }
    }
    sp.release();
    if (announce) host.emit("updateAvailable", *announce);
}

// The daily check's worker: one request on a thread of its own, whose answer
// the next tick takes.
struct CheckAnswer {
    std::mutex lock;
    bool done = false;
    std::optional<std::string> version;
};

struct DailyCheck {
    std::optional<int64_t> first_tick_ms;
    std::shared_ptr<CheckAnswer> pending;
    std::thread worker;
    ~DailyCheck() {
        if (worker.joinable()) worker.join();  // bounded by the request's time limit
    }
};

Outcome handle_update_status(Host& host, const Json&) {
    const std::string& current = host.options().app_version;
    return ok(Json{
        {"on", setting_value(host, "checkUpdates") != Json(false)},
        {"current", current.empty() ? Json(nullptr) : Json(current)},
        {"latest", kept_or_null(host, kLatest)},
        {"checkedAt", kept_or_null(host, kCheckedAt)},
        {"failed", kept_or_null(host, kFailed) == Json(true)},
        {"dismissed", kept_or_null(host, kDismissed)},
    });
}

Outcome handle_dismiss_update(Host& host, const Json& params) {
    auto version = param_string(params, "version");
    if (!version || !is_version(*version)) return fail("dismissUpdate needs a version");
    keep_value(host, kDismissed, *version);
    return ok();
}

Outcome handle_check_for_updates(Host& host, const Json&) {
    std::optional<std::string> version;
    std::string from = address(host);
    host.run_unlocked([&](Db&, const WriteTurn&) { version = fetch_latest_version(from); });
    record(host, version);
    return ok();
}

}  // namespace

void updates_tick(Host& host) {
    if (!host.options().daily_update_check) return;
    auto& daily = host.state<DailyCheck>();
    int64_t now = host.now_ms();
    if (!daily.first_tick_ms) daily.first_tick_ms = now;
    if (daily.pending) {
        std::optional<std::string> version;
        {
            std::lock_guard guard(daily.pending->lock);
            if (!daily.pending->done) return;
            version = daily.pending->version;
        }
        daily.worker.join();
        daily.pending.reset();
        record(host, version);
        return;
    }
    if (setting_value(host, "checkUpdates") == Json(false)) return;
    if (now - *daily.first_tick_ms < kFirstCheckAfterMs) return;
    Json checked = kept_or_null(host, kCheckedAt);
    if (checked.is_number() && now - checked.get<int64_t>() < kDayMs && now >= checked.get<int64_t>()) return;
    auto box = std::make_shared<CheckAnswer>();
    daily.pending = box;
    daily.worker = std::thread([box, from = address(host)] {
        auto version = fetch_latest_version(from);
        std::lock_guard guard(box->lock);
        box->version = std::move(version);
        box->done = true;
    });
}

void register_update_methods(MethodTable& table) {
    table["updateStatus"] = handle_update_status;
    table["dismissUpdate"] = handle_dismiss_update;
    table["checkForUpdates"] = Method{handle_check_for_updates, Lane::Aside};
}

}  // namespace qf::host
