// SPDX-License-Identifier: MIT
// The Vault's share of the rest of the host: detection at capture (the kinds
// of secret it detects are in text/secret_shapes.h, below the settings that
// switch them), restoring, and the timed lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/host.h"

namespace qf::host {


// What detection made of a copied text: no secret (it is stored as usual),
// sealed into the Vault, or a secret held back because the Vault has no
// password yet (only the fact of the copy may be kept, never its text).
enum class VaultCapture { None, Vaulted, HeldBack };

// Called for each copied text before it is stored.
VaultCapture vault_capture(Host& host, std::string_view text, std::string_view source);

// Readies a restored store (`staged`, before it takes this one's place) so
// that this computer's Vault goes on working: this computer's key and lock
// state stay, whatever computer the backup came from; the backup's items
// keep the device they were sealed on, and those this computer can no
// longer open are marked as sealed elsewhere.
void vault_keep_through_restore(Host& host, sqlite3* staged);

// Ends an unlock whose grace has run out (the key is wiped) and deletes
// captured secrets past their expiry.
void vault_tick(Host& host);

void register_vault_methods(MethodTable& table);

}  // namespace qf::host
