// SPDX-License-Identifier: MIT
// The host's side of quillfern-net, the program beside it that does the
// network's requests. libcurl and the TLS, Kerberos and LDAP libraries it
// brings are never loaded into the host, which runs all day; a request's
// memory goes with the program, which ends after one request.
//
// The request is one JSON line on the program's standard input (never its
// arguments: a share address may carry a password), then `bodyBytes` bytes
// of body; the answer is one JSON line on its standard output.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qf::host {

constexpr const char* kNetProgram = "quillfern-net";
// The longest request line, and the largest body (over a share's 10 MB page).
constexpr size_t kNetMaxLineBytes = 16 * 1024;
constexpr size_t kNetMaxBodyBytes = 16 * 1024 * 1024;

// Runs one request in quillfern-net (beside this program) and returns its
// answer, or nothing when it could not be started, ended without an answer,
// or outlived `limit_ms` (then it is killed). The answer is at most 64 KiB.
std::optional<nlohmann::json> ask_net_program(const nlohmann::json& request, std::string_view body, long limit_ms);

}  // namespace qf::host
