// SPDX-License-Identifier: MIT
// The one request of the update check: the newest version number, read from
// an address over HTTPS (plain HTTP only to this machine, for tests), with
// a time limit and a size limit, and nothing sent but the request itself.
// The request runs in quillfern-net (net/net_helper.h); the checks here are
// the host's and that program's alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qf::host {

// The maker's address of the newest version number (the default of the
// setting `updateAddress`, where the app keeps it), and the page a newer
// version is downloaded from. QUILLFERN_UPDATE_URL in the host's environment
// replaces the setting (tests point it at a server of their own).
constexpr const char* kUpdateAddress = "https://quillfernapp.com/desktop/latest-version";
constexpr const char* kUpdateAddressSetting = "updateAddress";
constexpr const char* kDownloadPage = "https://quillfernapp.com/download";

// Longest wait for the whole answer: well inside the shell's 10 s.
constexpr long kUpdateTimeoutMs = 5000;

// The version the address answers, or nothing: offline, refused, slow, not
// HTTPS, an error status, or a body that is not a bare version number.
std::optional<std::string> fetch_latest_version(const std::string& address, long timeout_ms = kUpdateTimeoutMs);

// An address the check may ask: HTTPS, or plain HTTP to this machine, with
// no blanks or control characters, of at most 2,048 bytes.
bool is_update_address(std::string_view address);
// Plain HTTP to this machine (tests serve the version so, without TLS).
bool is_loopback_http(std::string_view address);

// A version number: 1 to 4 dot-separated whole numbers ("1.0.2").
bool is_version(std::string_view text);
// True when `candidate` is a later version than `current` (1.0.10 > 1.0.9;
// 1.1 > 1.0.9; 1.0 == 1.0.0). A current that is not a version counts as
// older than any.
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace qf::host
