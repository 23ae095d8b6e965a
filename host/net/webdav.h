// SPDX-License-Identifier: MIT
// The sharing server's side of share links: its folder read from the setting
// `shareServer`, and the two WebDAV requests (PUT, DELETE) with their
// limits, each done by libcurl in quillfern-net (net/net_helper.h). Below
// the settings, which check the folder a user types.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qf::host {

// Limits on one request to the sharing server. The shell waits 10 s for an
// answer, so the whole transfer ends well before that.
struct ShareLimits {
    long connect_ms = 3000;
    long total_ms = 8000;
    // A WebDAV server answers a PUT or DELETE with a few words at most.
    size_t reply_bytes = 64 * 1024;
};

enum class ShareFailure { None, TooLarge, Offline, Busy, Ended, Refused };

// The word the pages know a failure by ("tooLarge", "offline", ...).
const char* share_failure_name(ShareFailure failure);
// The failure a name stands for; Refused for a name it does not know.
ShareFailure share_failure_named(std::string_view name);

// The sharing server's folder, read from the setting: an http or https
// address with a host. `upload` is what requests go to (it may carry a user
// name and password); `shown` is the same folder without them, the start of
// every link. Both end with "/". Nothing for any other text.
struct ShareServer {
    std::string upload;
    std::string shown;
};
std::optional<ShareServer> share_server(std::string_view setting);

// One request to the server: PUT `body` to `address`, or DELETE it.
ShareFailure share_put(const std::string& address, const std::string& body, const ShareLimits& limits = {});
ShareFailure share_delete(const std::string& address, const ShareLimits& limits = {});

}  // namespace qf::host
