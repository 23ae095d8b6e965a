// SPDX-License-Identifier: MIT
// FakeKeyCredentials: one key store in memory. `sign` with `create` makes the
// key anew (its signature is "sig<n>:" and the challenge, n counting the keys
// made); without it, it opens the existing key or answers NotFound. `status`
// stands in for the user's answer at the prompt (UserCanceled, ...), and
// `failure` for a system call that fails outright; either stops before a key
// is made. `remove` forgets the key. Calls are logged. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/key_credentials.h"

namespace qf {

class FakeKeyCredentials final : public KeyCredentials {
public:
    bool supported = true;
    KeyStatus status = KeyStatus::Succeeded;
    std::optional<std::string> failure;

    bool is_supported() override { return supported; }

    Result<KeySignature> sign(const std::string& name, bool create, std::string_view challenge) override {
        std::lock_guard lock(m_mutex);
        m_log.push_back((create ? "create " : "open ") + name);
        if (failure) return Error{*failure};
        if (status != KeyStatus::Succeeded) return KeySignature{status, ""};
        if (create) m_key = "sig" + std::to_string(++m_made) + ":";
        if (!m_key) return KeySignature{KeyStatus::NotFound, ""};
        return KeySignature{KeyStatus::Succeeded, *m_key + std::string(challenge)};
    }

    void remove(const std::string& name) override {
        std::lock_guard lock(m_mutex);
        m_log.push_back("remove " + name);
        m_key.reset();
    }

    bool has_key() const {
        std::lock_guard lock(m_mutex);
        return m_key.has_value();
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_key;
    int m_made = 0;
    std::vector<std::string> m_log;
};

}  // namespace qf
