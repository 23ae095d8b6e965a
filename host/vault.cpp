// SPDX-License-Identifier: MIT
// The Vault as the drawer sees it: its status, its entries and its lock.
//
// The Vault's own store (the password, the cards and the captured secrets,
// encrypted at rest) is not built yet: no password can be set, so the Vault
// reports itself not set up, holds nothing and is always locked. The drawer's
// Vault view then says "No password yet", and locking at every opening of
// the drawer has nothing to lock.
#include "settings.h"

namespace qf::host {

namespace {

// The choices the Capture & privacy page offers, with the ones in force.
constexpr int64_t kGraceSeconds = 0;
constexpr int64_t kGraceChoices[] = {0, 30, 60, 300, 900};
constexpr int64_t kExpiryHours = 0;
constexpr int64_t kExpiryChoices[] = {0, 1, 24, 168};

Outcome handle_vault_status(Host& host, const Json&) {
    return ok(Json{{"setUp", false},
                   {"unlocked", false},
                   {"pauseLeft", 0},
                   {"graceSeconds", kGraceSeconds},
                   {"graceChoices", kGraceChoices},
                   {"expiryHours", kExpiryHours},
                   {"expiryChoices", kExpiryChoices},
                   {"detection", setting_value(host, "vaultDetection") == Json(true)},
                   {"count", 0},
                   {"quickUnlock", false}});
}

Outcome handle_vault_items(Host&, const Json&) { return ok(Json::array()); }

Outcome handle_vault_lock(Host&, const Json&) { return ok(); }

// No item can be found while there is no store: say so rather than pretend
// the Vault is merely locked, which would ask for a password that cannot exist.
Outcome handle_vault_use(Host&, const Json& params) {
    constexpr const char* kUsage = "vaultUse needs {id: text, field?: number, cvv, expiry or name}";
    if (!param_string(params, "id")) return fail(kUsage);
    if (has_param(params, "field")) {
        const auto field = param_string(params, "field");
        if (!field || (*field != "number" && *field != "cvv" && *field != "expiry" && *field != "name"))
            return fail(kUsage);
    }
    return ok(Json{{"failure", "That item is not in the Vault on this computer."}});
}

}  // namespace

void register_vault_methods(MethodTable& table) {
    table["vaultStatus"] = handle_vault_status;
    table["vaultItems"] = handle_vault_items;
    table["vaultLock"] = handle_vault_lock;
    table["vaultUse"] = handle_vault_use;
}

}  // namespace qf::host
