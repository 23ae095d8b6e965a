// SPDX-License-Identifier: MIT
// Shapes of secrets in copied text, read the same way by the Vault's
// detection, the history's masking and the share check.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qf::host {

// A name made of words ("getUserAccountBalance2024", "MAX_POOL_SIZE_V2",
// "XMLHttpRequestTarget"): pronounceable pieces of three letters or more
// cover most of it, which almost never happens in a random key.
bool looks_like_identifier(std::string_view word);

// A value written after a secret's label: "password: hunter2",
// "token=abc", "export AWS_SECRET_ACCESS_KEY=...", "\"api_key\": \"...\"".
// The label is password, passwd, passcode, pwd, secret, token, api key,
// api_key, apikey or private key (compared without regard to case),
// optionally followed by more of a name ("_ACCESS_KEY") and a closing quote,
// then ':' or '=' (not "==").
// `value` runs to the end of its line, blanks trimmed.
struct LabelledSecret {
    std::string_view label;  // the word found, in lower case
    std::string_view value;
};
std::vector<LabelledSecret> labelled_secrets(std::string_view text);

// Whether the label names a password rather than a key or token.
bool is_password_label(std::string_view label);

// An address that carries its password ("postgres://admin:S3cret@db/prod").
bool holds_address_password(std::string_view text);

// The kinds of secret the Vault's detection knows, in the order it tries
// them. Each has its switch among the settings (`vaultRule.<id>`), which is
// why they are listed here, below both.
struct SecretKind {
    const char* id;
    const char* label;  // the switch's words
    const char* title;  // a captured secret's name
};
inline constexpr std::array<SecretKind, 5> kSecretKinds = {{
    {"privateKey", "Private keys", "Private key"},
    {"jwt", "Web tokens (JWT)", "Web token"},
    {"apiKey", "API keys and tokens", "API key"},
    {"cardNumber", "Card numbers", "Card number"},
    {"password", "Password-shaped text", "Password"},
}};

// Their ids, in the same order.
const std::vector<std::string>& vault_rule_ids();

}  // namespace qf::host
