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


// Of a store about to be restored (`staged`), forgets every link but those
// this host's sharing server made: an address in its folder with a name the
// host gives its copies. A backup's store is data: the links of another
// server (or any other address) would have their copies removed there, with
// requests this host never chose to send.
void keep_own_share_links(Host& host, sqlite3* staged);

// Timed work: removes the copies of ended links from the server, at the
// first tick after start and then as they come due; a link is forgotten
// once its copy is gone.
void shares_tick(Host& host);

void register_share_methods(MethodTable& table);

}  // namespace qf::host
