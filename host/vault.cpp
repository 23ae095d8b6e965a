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

}  // namespace

void register_vault_methods(MethodTable& table) {
    table["vaultStatus"] = handle_vault_status;
    table["vaultItems"] = handle_vault_items;
    table["vaultLock"] = handle_vault_lock;
}

}  // namespace qf::host
