// SPDX-License-Identifier: MIT
// The Vault's quick unlock with a device key (platform/key_credentials.h).
// The shell keeps one key named kVaultKeyName, has it sign the fixed
// kVaultChallenge, and hands the signature (lower-case hexadecimal) to the
// host, whose one-word verdict goes back to the page: enabling sends
// `vaultQuickEnable`, unlocking `vaultQuickUnlock`, and disabling sends
// `vaultQuickDisable` before the key is deleted. The shell stores nothing of
// the Vault and keeps no flag of its own: whether quick unlock is on is the
// host's record. All four run on the pool (they wait for the user and the
// host); nothing is logged.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "core/app.h"

namespace qf {

inline constexpr std::string_view kVaultKeyName = "Quillfern Vault";
// What the key signs, the same in every build and for enabling and
// unlocking, so the host can recognise the user's key by its signature.
inline constexpr std::string_view kVaultChallenge = "Quillfern Vault quick unlock challenge 1";
static_assert(kVaultChallenge.size() == 40);
inline constexpr std::string_view kHelloNotAvailableText = "Windows Hello is not available";
inline constexpr std::string_view kNoVerdictText = "failed";

// The word that stands for a status other than Success: "notFound",
// "cancelled", "password", else "failed".
std::string_view hello_status_code(KeyStatus status);

// `bytes` as lower-case hexadecimal, two digits a byte.
std::string signature_hex(std::string_view bytes);

// Makes (`create`) or opens the Vault's key and has it sign the challenge:
// the signature, or a status word or the system's error text.
Result<std::string> hello_sign_vault_challenge(const AppHandle& app, bool create);

// Sends `signature` to the host under `method` and answers the verdict: the
// text member `result` of the reply's object (the empty text too), else
// kNoVerdictText. Fails only with the host link's text.
Result<std::string> send_hello_signature(const AppHandle& app, std::string_view method, std::string_view signature);

// Whether a device key can be used here; false on any failure.
bool hello_available(const AppHandle& app);

// Makes the key anew and has the host accept its signature from now on: the
// host's verdict, or a status word, an error text or the host link's text.
Result<std::string> vault_hello_enable(const AppHandle& app);

// Has the existing key sign and asks the host to open the Vault with it.
// Fails as vault_hello_enable; the host is not asked when signing fails.
Result<std::string> vault_hello_unlock(const AppHandle& app);

// Tells the host to stop accepting the key, then deletes the key (a failure
// to delete is ignored). A host link failure answers its text, and the key
// stays.
Result<void> vault_hello_disable(const AppHandle& app);

}  // namespace qf
