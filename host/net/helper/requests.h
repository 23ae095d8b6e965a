// SPDX-License-Identifier: MIT
// The network's requests, done by libcurl in quillfern-net: the update
// check's GET, a share's PUT and DELETE, and the share server's address read
// by curl's own parser (the one its requests go through).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/webdav.h"

namespace qf::host::net {

// The version number the address answers, or nothing (see fetch_latest_version).
std::optional<std::string> version_text(const std::string& address, long timeout_ms);

// One WebDAV request: "PUT" with a body, or "DELETE" without.
ShareFailure share_request(const std::string& address, const char* method, const std::string* body,
                           const ShareLimits& limits);

// The server's folder read from the setting (see share_server).
std::optional<ShareServer> read_share_server(std::string_view setting);

}  // namespace qf::host::net
