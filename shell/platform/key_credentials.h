// SPDX-License-Identifier: MIT
// Device key credentials: a key pair kept by the system for the current user
// that signs only while the user is present and confirms it (a face, a
// finger, a PIN). The Vault's quick unlock (services/hello.h) keeps one such
// key, has it sign a fixed challenge, and lets the host judge the signature.
// Linux has no system service that gives that guarantee, so its class
// (platform/linux/unavailable/unavailable_key_credentials.h) reports the facility as not
// available; tests use FakeKeyCredentials (tests/fakes/fake_key_credentials.h).
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace qf {

// How a request to the key ended, as the system reports it.
enum class KeyStatus {
    Succeeded,  // not "Success": X11 defines that name as a macro
    UnknownError,
    NotFound,             // no key of that name
    UserCanceled,         // the user dismissed the prompt
    UserPrefersPassword,  // the user chose to type the password instead
    CredentialAlreadyExists,
    SecurityDeviceLocked,
    Other,
};

struct KeySignature {
    KeyStatus status = KeyStatus::Succeeded;
    std::string bytes;  // the signature, with Success
};

class KeyCredentials {
public:
    virtual ~KeyCredentials() = default;

    // Whether the system can make and use such keys for this user now.
    virtual bool is_supported() = 0;

    // Makes the key `name` anew (replacing one of that name) when `create`,
    // else opens the existing one, and has it sign `challenge`. Waits, with
    // no time limit, while the system asks the user. Answers the system's
    // status (and the signature with Success); fails with the system's error
    // text when a call fails outright. Blocks: pool threads only.
    virtual Result<KeySignature> sign(const std::string& name, bool create, std::string_view challenge) = 0;

    // Deletes the key `name`. Every failure, a missing key included, is ignored.
    virtual void remove(const std::string& name) = 0;
};

}  // namespace qf
