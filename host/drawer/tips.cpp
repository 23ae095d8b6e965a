// SPDX-License-Identifier: MIT
// The drawer's header tips: the facts the page chooses a tip by, the tip it
// showed last (the rotation goes on from it) and the tips the user retired.
#include "drawer/tips.h"

#include <algorithm>
#include <string>

#include "store/db.h"
#include "protocol/host.h"
#include "settings/settings.h"

namespace qf::host {

namespace {

constexpr const char* kLastShown = "tips.lastShown";
constexpr const char* kDismissed = "tips.dismissed";
constexpr const char* kTipIds[] = {"quickPalette", "rules", "theme", "launchAtLogin"};

bool is_tip(const std::string& id) {
    return std::any_of(std::begin(kTipIds), std::end(kTipIds), [&](const char* known) { return id == known; });
}

Json dismissed(Host& host) {
    auto kept = kept_value(host, kDismissed);
    return kept && kept->is_array() ? *kept : Json::array();
}

// How many capture rules the user keeps: the Rules tip is for those with none.
int64_t rule_count(Host& host) {
    Stmt count(host.db().handle(), "SELECT count(*) FROM capture_rules");
    return count.step() ? count.int_at(0) : 0;
}

Outcome handle_header_tips(Host& host, const Json&) {
    auto last = kept_value(host, kLastShown);
    return ok(Json{
        {"enabled", setting_value(host, "headerTipsEnabled") != Json(false)},
        {"dismissed", dismissed(host)},
        {"lastShown", last && last->is_string() ? *last : Json(nullptr)},
        {"quickPalette", setting_value(host, "quickPalette") == Json(true)},
        {"rules", rule_count(host)},
        // A new install starts on the default theme without storing it.
        {"themeChosen", kept_value(host, "appTheme").has_value()},
    });
}

Outcome handle_show_header_tip(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id || !is_tip(*id)) return fail("showHeaderTip needs the id of a tip");
    keep_value(host, kLastShown, *id);
    return ok();
}

Outcome handle_dismiss_header_tip(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id || !is_tip(*id)) return fail("dismissHeaderTip needs the id of a tip");
    Json list = dismissed(host);
    if (std::find(list.begin(), list.end(), Json(*id)) == list.end()) list.push_back(*id);
    keep_value(host, kDismissed, list);
    return ok();
}

}  // namespace

void register_tip_methods(MethodTable& table) {
    table["headerTips"] = handle_header_tips;
    table["showHeaderTip"] = handle_show_header_tip;
    table["dismissHeaderTip"] = handle_dismiss_header_tip;
}

}  // namespace qf::host
