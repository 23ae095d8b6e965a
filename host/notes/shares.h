// SPDX-License-Identifier: MIT
// Share links: a note is sealed here with AES-256-GCM under a fresh key and
// uploaded, as a page that opens itself in the recipient's browser, to a
// WebDAV folder (plain HTTP PUT and DELETE) named by the setting
// `shareServer`. The key travels only in the link's fragment, which browsers
// never send, so the server never sees the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/host.h"

namespace qf::host {

// The largest page uploaded ("10 MB" in the pages' words).
constexpr size_t kShareMaxBytes = 10'000'000;
// A link ends by itself this long after it was made.
constexpr int64_t kShareLifetimeMs = 60LL * 24 * 60 * 60 * 1000;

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

// The sharing server's folder, read from the setting: an http or https
// address with a host. `upload` is what requests go to (it may carry a user
// name and password); `shown` is the same folder without them, the start of
// every link. Both end with "/". Nothing for any other text.
struct ShareServer {
    std::string upload;
    std::string shown;
};
std::optional<ShareServer> share_server(std::string_view setting);

// The page of one shared note: the title, the note's HTML and the end time
// sealed under `key` (32 bytes), with the script that opens them from the
// link's fragment. The page allows no script but its own and loads nothing.
std::string share_page(std::string_view key, std::string_view title, std::string_view html, int64_t expires_ms);

// The key as the link's fragment: base64url without padding.
std::string share_fragment(std::string_view key);

// Whether a note's text looks like it holds a password, a key or a card
// number: a token or private key as the history masks them, a word such as
// "password:" followed by text, or 13 to 19 digits passing the Luhn check.
bool share_looks_secret(std::string_view text);

// One request to the server: PUT `body` to `address`, or DELETE it.
ShareFailure share_put(const std::string& address, const std::string& body, const ShareLimits& limits = {});
ShareFailure share_delete(const std::string& address, const ShareLimits& limits = {});

// Timed work: removes the copies of ended links from the server, at the
// first tick after start and then as they come due; a link is forgotten
// once its copy is gone.
void shares_tick(Host& host);

void register_share_methods(MethodTable& table);

}  // namespace qf::host
