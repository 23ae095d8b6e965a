// SPDX-License-Identifier: MIT
#include "services/hello.h"

namespace qf {
namespace {

// Turns a device-key signature into a verdict word from the host. Enabling and unlocking share one
// path (sign, hex-encode, call, read `result`) and differ only in the create flag and the host
// method. A failure while signing or calling ends the path as an Error, whereas whatever word the
// host answers comes back as a success value, so a caller has to look at both. The key store
// pointer may be null and is tested before use.
KeyCredentials* keys(const AppHandle& app) { return app->platform.key_credentials; }

Result<std::string> sign_and_send(const AppHandle& app, bool create, std::string_view method) {
    auto signature = hello_sign_vault_challenge(app, create);
    if (!signature) return signature;
    return send_hello_signature(app, method, signature.value());
}

}  // namespace

std::string_view hello_status_code(KeyStatus status) {
    switch (status) {
        case KeyStatus::NotFound: return "notFound";
        case KeyStatus::UserCanceled: return "cancelled";
        case KeyStatus::UserPrefersPassword: return "password";
        // Succeeded would land here too, so the caller tests for it first.
        default: return "failed";
    }
}

std::string signature_hex(std::string_view bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A plain char may be negative and would give a negative index; 0xAF yields 'a' from the
        // high four bits, then 'f'.
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

Result<std::string> hello_sign_vault_challenge(const AppHandle& app, bool create) {
    if (!keys(app)) return Error{std::string(kHelloNotAvailableText)};
    auto signed_ = keys(app)->sign(std::string(kVaultKeyName), create, kVaultChallenge);
    if (!signed_) return Error{signed_.error()};
    // The call itself worked but the key did not sign: the error is then a status word instead of
    // the system's text.
    if (signed_->status != KeyStatus::Succeeded) return Error{std::string(hello_status_code(signed_->status))};
    return std::move(signed_->bytes);
}

Result<std::string> send_hello_signature(const AppHandle& app, std::string_view method, std::string_view signature) {
    if (!app->host) return Error{"The host process is not running: the host was not started"};
    auto reply = app->host->call(method, Json{{"signature", signature_hex(signature)}});
    if (!reply) return Error{reply.error()};
    if (reply->is_object()) {
        auto verdict = reply->find("result");
        if (verdict != reply->end() && verdict->is_string()) return verdict->get<std::string>();
    }
    return std::string(kNoVerdictText);
}

bool hello_available(const AppHandle& app) {
    try {
        return keys(app) && keys(app)->is_supported();
    } catch (...) {
        return false;
    }
}

Result<std::string> vault_hello_enable(const AppHandle& app) { return sign_and_send(app, true, "vaultQuickEnable"); }

Result<std::string> vault_hello_unlock(const AppHandle& app) { return sign_and_send(app, false, "vaultQuickUnlock"); }

Result<void> vault_hello_disable(const AppHandle& app) {
    if (!app->host) return Error{"The host process is not running: the host was not started"};
    // The host goes first: were the key removed and this call then failed, the host could still
    // count on a key that is gone.
    if (auto told = app->host->call("vaultQuickDisable", Json::object()); !told) return Error{told.error()};
    if (keys(app)) keys(app)->remove(std::string(kVaultKeyName));
    return {};
}

}  // namespace qf
