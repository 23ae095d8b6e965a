// SPDX-License-Identifier: MIT
#include "vault/vault_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace qf::host::vault_crypto {

namespace {

constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr unsigned char kVersion = 1;
constexpr std::string_view kWrapContext = "quillfern vault key 1";
constexpr std::string_view kItemContext = "quillfern vault item 1";

[[noreturn]] void crypto_failed(const char* what) { throw std::runtime_error(std::string("crypto: ") + what); }

// The secure heap: an arena of locked pages OpenSSL guards on both sides.
// Made once; when the system refuses to lock memory, the key still lives
// only in memory, and OPENSSL_secure_* falls back to the ordinary heap.
void secure_heap() {
    static std::once_flag once;
    std::call_once(once, [] { CRYPTO_secure_malloc_init(64 * 1024, 32); });
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// AES-256-GCM: nonce, ciphertext, tag.
std::string gcm_seal(const unsigned char* key, std::string_view plain, std::string_view aad) {
    std::string out = random_bytes(kNonceBytes);
    out.resize(kNonceBytes + plain.size() + kTagBytes);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, o) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o + kNonceBytes, &len, bytes(plain), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + kNonceBytes + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, o + kNonceBytes + plain.size()) != 1)
        crypto_failed("AES-GCM seal");
    return out;
}

std::optional<std::string> gcm_open(const unsigned char* key, std::string_view sealed, std::string_view aad) {
    if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
    const size_t body = sealed.size() - kNonceBytes - kTagBytes;
    std::string plain(body, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    std::string tag(sealed.substr(kNonceBytes + body));
    bool good = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, bytes(sealed)) == 1 &&
                EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) == 1 &&
                EVP_DecryptUpdate(ctx.get(), p, &len, bytes(sealed) + kNonceBytes, static_cast<int>(body)) == 1 &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
                EVP_DecryptFinal_ex(ctx.get(), p + len, &len) == 1;
    if (!good) {
        wipe(plain);
        return std::nullopt;
    }
    return plain;
}

std::string hmac(std::string_view key, std::string_view text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(text), text.size(), out, &len))
        crypto_failed("HMAC");
    return std::string(reinterpret_cast<char*>(out), len);
}

// The key that wraps the private key: scrypt of the password, then keyed
// with this computer's secret, so a copied store opens nowhere else.
void wrapping_key(std::string_view password, std::string_view salt, int log_n, std::string_view device,
                  SecretKey& out) {
    SecretKey stretched;
    const uint64_t n = uint64_t{1} << log_n;
    if (EVP_PBE_scrypt(password.data(), password.size(), bytes(salt), salt.size(), n, 8, 1, 256ull * 1024 * 1024,
                       stretched.data(), kKeyBytes) != 1)
        crypto_failed("scrypt");
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), device.data(), static_cast<int>(device.size()), stretched.data(), kKeyBytes, out.data(),
              &len))
        crypto_failed("HMAC");
}

std::string x25519_public(const unsigned char* private_key) {
    std::unique_ptr<EVP_PKEY, CtxFree> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key, kKeyBytes));
    std::string out(kKeyBytes, '\0');
    size_t len = kKeyBytes;
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1)
        crypto_failed("X25519 public key");
    return out;
}

// X25519 agreement, then HKDF-SHA-256 over it and both public keys.
void item_key(const unsigned char* private_key, std::string_view peer_public, std::string_view own_public,
              std::string_view recipient_public, SecretKey& out) {
    std::unique_ptr<EVP_PKEY, CtxFree> mine(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key, kKeyBytes));
    std::unique_ptr<EVP_PKEY, CtxFree> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peer_public), peer_public.size()));
    if (!mine || !peer) crypto_failed("X25519 key");
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> derive(EVP_PKEY_CTX_new(mine.get(), nullptr));
    SecretKey shared;
    size_t len = kKeyBytes;
    if (!derive || EVP_PKEY_derive_init(derive.get()) != 1 || EVP_PKEY_derive_set_peer(derive.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(derive.get(), shared.data(), &len) != 1 || len != kKeyBytes)
        crypto_failed("X25519 agreement");
    std::string info(kItemContext);
    info.append(own_public).append(recipient_public);
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> hkdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    size_t out_len = kKeyBytes;
    if (!hkdf || EVP_PKEY_derive_init(hkdf.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(hkdf.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(hkdf.get(), shared.data(), kKeyBytes) != 1 ||
        EVP_PKEY_CTX_add1_hkdf_info(hkdf.get(), bytes(info), static_cast<int>(info.size())) != 1 ||
        EVP_PKEY_derive(hkdf.get(), out.data(), &out_len) != 1)
        crypto_failed("HKDF");
}

}  // namespace

std::string seal_with_key(std::string_view key, std::string_view plain, std::string_view aad) {
    if (key.size() != kKeyBytes) crypto_failed("AES-GCM key size");
    return gcm_seal(bytes(key), plain, aad);
}

std::string random_bytes(size_t count) {
    std::string out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        crypto_failed("random");
    return out;
}

SecretKey::SecretKey() {
    secure_heap();
    m_bytes = static_cast<unsigned char*>(OPENSSL_secure_zalloc(kKeyBytes));
    if (!m_bytes) crypto_failed("secure memory");
}

SecretKey::~SecretKey() { OPENSSL_secure_clear_free(m_bytes, kKeyBytes); }

KeyPair make_key_pair(std::string_view password, std::string_view salt, int log_n, std::string_view device) {
    SecretKey key;
    if (RAND_priv_bytes(key.data(), kKeyBytes) != 1) crypto_failed("random");
    return {x25519_public(key.data()), wrap_key(key, password, salt, log_n, device)};
}

std::string wrap_key(const SecretKey& key, std::string_view password, std::string_view salt, int log_n,
                     std::string_view device) {
    SecretKey wrapping;
    wrapping_key(password, salt, log_n, device, wrapping);
    std::string plain(reinterpret_cast<const char*>(key.data()), kKeyBytes);
    std::string out = gcm_seal(wrapping.data(), plain, kWrapContext);
    wipe(plain);
    return out;
}

bool unwrap_key(std::string_view password, std::string_view salt, int log_n, std::string_view device,
                std::string_view wrapped, SecretKey& out) {
    SecretKey wrapping;
    wrapping_key(password, salt, log_n, device, wrapping);
    auto plain = gcm_open(wrapping.data(), wrapped, kWrapContext);
    if (!plain || plain->size() != kKeyBytes) {
        if (plain) wipe(*plain);
        return false;
    }
    std::copy(plain->begin(), plain->end(), out.data());
    wipe(*plain);
    return true;
}

std::string seal(std::string_view public_key, std::string_view plain, std::string_view context) {
    SecretKey ephemeral;
    if (RAND_priv_bytes(ephemeral.data(), kKeyBytes) != 1) crypto_failed("random");
    const std::string own_public = x25519_public(ephemeral.data());
    SecretKey key;
    item_key(ephemeral.data(), public_key, own_public, public_key, key);
    std::string out(1, static_cast<char>(kVersion));
    out += own_public;
    out += gcm_seal(key.data(), plain, context);
    return out;
}

std::optional<std::string> open(const SecretKey& key, std::string_view sealed, std::string_view context) {
    if (sealed.size() < 1 + kKeyBytes || static_cast<unsigned char>(sealed[0]) != kVersion) return std::nullopt;
    const std::string_view peer = sealed.substr(1, kKeyBytes);
    try {
        const std::string own_public = x25519_public(key.data());
        SecretKey item;
        item_key(key.data(), peer, peer, own_public, item);
        return gcm_open(item.data(), sealed.substr(1 + kKeyBytes), context);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::string keyed_fingerprint(std::string_view key, std::string_view text) { return hmac(key, text); }

void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace qf::host::vault_crypto
