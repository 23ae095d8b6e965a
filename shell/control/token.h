// SPDX-License-Identifier: MIT
// The control token and the endpoint file the running app writes at set-up
// for the command-line client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/client.h"
#include "common/clock.h"
#include "common/result.h"
#include "platform/private_files.h"
#include "platform/random.h"

namespace qf {

// SipHash with `c_rounds` compression and `d_rounds` finalisation rounds over
// `bytes` under the key (k0, k1), both words little-endian as in the reference.
uint64_t sip_hash(uint64_t k0, uint64_t k1, std::string_view bytes, int c_rounds, int d_rounds);

// One half of the control token: SipHash-1-3 of the wall-clock time in
// nanoseconds (16 bytes, little-endian) and `process_id` (4 bytes), under a
// key the calling thread draws once from `random`; each call then advances
// the thread's first key word, so no two halves share a key. Fails only when
// the random source does.
Result<uint64_t> cli_token_part(Random& random, const Clock& clock, uint32_t process_id);

// The token: two halves as 16 lower-case hex digits each, the first made first.
Result<std::string> make_cli_token(Random& random, const Clock& clock, uint32_t process_id);

// The file's text: {"path":"<socket>","pid":<pid>,"token":"<token>"},
// compact, no line end.
std::string cli_endpoint_json(const CliEndpoint& endpoint);

// Writes cli.json in `dir` (which must exist) as an owner-only file, replacing
// any earlier one whole.
Result<void> write_cli_endpoint(PrivateFiles& files, const std::string& dir, const CliEndpoint& endpoint);

}  // namespace qf
