// SPDX-License-Identifier: MIT
#include "app/settings_at_start.h"

#include "keys/expansion.h"
#include "keys/hotkeys.h"
#include "keys/slots.h"
#include "windows/drawer.h"
#include "windows/glass.h"
#include "windows/palette.h"

namespace qf {
namespace {

// Applies the host's settings record once. The shortcuts go first and do not depend on the host;
// then one "settings" call fills a record from which each key is read on its own. A missing host,
// a failed call or a reply that is no object leaves the record empty, and the steps after it then
// see unset keys.
bool is_true(const Json& record, const char* key) { return json_bool(record, key).value_or(false); }

}  // namespace

void apply_settings(AppHandle app) {
    apply_settings_with(app, [&app] { return default_on(app->platform.system_transparency); });
}

void apply_settings_with(const AppHandle& app, const std::function<bool()>& glass_default_on) {
    // First, and whatever the host answers next: the shortcuts.
    apply_hotkeys(app);

    Json record = Json::object();
    if (app->host) {
        // A host that does not answer leaves every key unset; nothing is logged.
        if (auto reply = app->host->call("settings", Json::object()); reply && reply.value().is_object())
            record = std::move(reply.value());
    }

    apply_slot_keys(app, json_string(record, "slotKeys"));
    if (is_true(record, "autoExpandEnabled")) start_keyword_listener(app, true);
    if (is_true(record, "hideWhileScreenSharing")) set_picker_content_protected(app, true);

    // An explicit true turns glass on, an explicit false keeps it off whatever systemLook says,
    // and only an unset key falls back to the system look.
    const std::optional<bool> glass = json_bool(record, "glassMode");
    if (glass.value_or(false) || (!glass && is_true(record, "systemLook") && glass_default_on()))
        post_apply_glass(app, true);

    if (auto it = record.find("drawerHeightFraction"); it != record.end() && it->is_number())
        set_drawer_fraction(*app, it->get<double>());

    if (is_true(record, "quickPalette")) show_quick_palette(app, true);
}

}  // namespace qf
