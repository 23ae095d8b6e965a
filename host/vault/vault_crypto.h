// SPDX-License-Identifier: MIT
// The Vault's cryptography, all of it from OpenSSL's libcrypto: X25519 and
// AES-256-GCM seal each item, scrypt turns the password into the key that
// wraps the Vault's private key, HMAC-SHA-256 makes the keyed fingerprint.
// The private key, once unwrapped, lives only in OpenSSL's secure heap
// (locked memory, never swapped) and is wiped when it is let go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qf::host::vault_crypto {

constexpr size_t kKeyBytes = 32;

// Bytes from the system's random source; throws std::runtime_error on failure.
std::string random_bytes(size_t count);

// A 32-byte secret held in locked memory, wiped when dropped.
class SecretKey {
public:
    SecretKey();
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    unsigned char* data() { return m_bytes; }
    const unsigned char* data() const { return m_bytes; }

private:
    unsigned char* m_bytes;
};

struct KeyPair {
    std::string public_key;  // 32 bytes
    std::string wrapped;     // the private key sealed with the password's key
};

// Makes the Vault's X25519 key pair and wraps the private key with a key
// derived from `password` and `salt` by scrypt (N = 2^log_n, r = 8, p = 1),
// mixed with this computer's `device` secret.
KeyPair make_key_pair(std::string_view password, std::string_view salt, int log_n, std::string_view device);
// Unwraps the private key into `out`; false for a wrong password (or a
// wrapped key that was changed, or made on another computer).
bool unwrap_key(std::string_view password, std::string_view salt, int log_n, std::string_view device,
                std::string_view wrapped, SecretKey& out);
// Wraps an unwrapped private key under a new password.
std::string wrap_key(const SecretKey& key, std::string_view password, std::string_view salt, int log_n,
                     std::string_view device);

// Seals `plain` for the holder of the private key matching `public_key`:
// a fresh X25519 key pair per item, AES-256-GCM under the agreed key, bound
// to `context` (the item's kind), which is authenticated but not stored.
std::string seal(std::string_view public_key, std::string_view plain, std::string_view context);
// Opens a sealed item; nothing when it was changed, cut or is not ours.
std::optional<std::string> open(const SecretKey& key, std::string_view sealed, std::string_view context);

// AES-256-GCM of `plain` under a 32-byte `key` with a fresh nonce, bound to
// `aad`: the nonce (12 bytes), the ciphertext, the tag (16 bytes), the
// layout WebCrypto's AES-GCM reads after the nonce.
std::string seal_with_key(std::string_view key, std::string_view plain, std::string_view aad);

// HMAC-SHA-256 of `text` under `key`.
std::string keyed_fingerprint(std::string_view key, std::string_view text);

// Wipes a buffer that held a secret.
void wipe(std::string& text);

}  // namespace qf::host::vault_crypto
