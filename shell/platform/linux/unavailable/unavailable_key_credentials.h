// SPDX-License-Identifier: MIT
// Linux has no counterpart of a device key that signs only for a present,
// confirming user. The login keyring is no such thing: it hands its secrets
// to any program of the unlocked session without asking. So this class
// answers "not supported", never signs and has nothing to delete; the Vault
// then opens with its password only.
#pragma once

#include "platform/key_credentials.h"

namespace qf {

inline constexpr const char* kNoDeviceKeyText = "Windows Hello is not available on Linux";

class UnavailableKeyCredentials final : public KeyCredentials {
public:
    bool is_supported() override { return false; }
    Result<KeySignature> sign(const std::string&, bool, std::string_view) override { return Error{kNoDeviceKeyText}; }
    void remove(const std::string&) override {}
};

}  // namespace qf
