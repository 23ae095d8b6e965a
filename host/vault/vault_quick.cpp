// SPDX-License-Identifier: MIT
// Quick unlock of the Vault with a device key: the shell sends the
// signature its key made of a fixed challenge, and the host answers one word.
// Linux has no device key that signs only after asking the user
// (docs/linux.md), so this host binds none to the Vault: enabling and
// unlocking answer "none" and the Vault opens with its password alone;
// disabling has nothing to forget. Nothing of a signature is stored or logged.
#include "vault/vault_quick.h"

#include "protocol/host.h"

namespace qf::host {

namespace {

// The verdict: no key is bound to the Vault.
constexpr const char* kNoVault = "none";

bool is_lower_hex(const std::string& text) {
    if (text.size() % 2 != 0) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Checks the signature a quick-unlock request carries; answers the error, if any.
std::optional<std::string> bad_signature(const Json& params, const char* method) {
    auto signature = param_string(params, "signature");
    if (!signature || !is_lower_hex(*signature))
        return std::string(method) + " needs the signature as lower-case hexadecimal";
    return std::nullopt;
}

Outcome handle_quick_enable(Host&, const Json& params) {
    if (auto problem = bad_signature(params, "vaultQuickEnable")) return fail(*problem);
    return ok(Json{{"result", kNoVault}});
}

Outcome handle_quick_unlock(Host&, const Json& params) {
    if (auto problem = bad_signature(params, "vaultQuickUnlock")) return fail(*problem);
    return ok(Json{{"result", kNoVault}});
}

Outcome handle_quick_disable(Host&, const Json&) { return ok(); }

}  // namespace

void register_vault_quick_methods(MethodTable& table) {
    table["vaultQuickEnable"] = handle_quick_enable;
    table["vaultQuickUnlock"] = handle_quick_unlock;
    table["vaultQuickDisable"] = handle_quick_disable;
}

}  // namespace qf::host
