// SPDX-License-Identifier: MIT
#include "control/token.h"

#include <cstdio>

#include "client/client.h"
#include "common/json.h"

namespace qf {
namespace {

// Builds the control token from a keyed hash and stores it in the endpoint file. Making a token
// runs the hashing step twice on the calling thread; each pass packs time and process id into a
// 20-byte message, hashes it under the thread's key and is then printed as hex. The key is the
// only state kept between calls, and being per thread it needs no lock. Writing the file is a
// separate step that takes an endpoint already holding its token.
struct ThreadKey {
    bool drawn = false;
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};
thread_local ThreadKey t_key;

// `b` must stay within 1 to 63: a shift by 64 is undefined in C++.
uint64_t rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

void append_le(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string hex16(uint64_t v) {
    // Sixteen digits and the closing NUL; zero padding keeps every half the same width.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

uint64_t sip_hash(uint64_t k0, uint64_t k1, std::string_view bytes, int c_rounds, int d_rounds) {
    uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
    uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
    uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
    uint64_t v3 = 0x7465646279746573ULL ^ k1;
    // Going through unsigned char stops bytes from 0x80 up being sign-extended into the higher
    // bits of the word.
    const auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])); };
    const size_t full = bytes.size() / 8 * 8;
    for (size_t i = 0; i < full; i += 8) {
        uint64_t m = 0;
        for (int j = 0; j < 8; ++j) m |= byte(i + j) << (8 * j);
        v3 ^= m;
        for (int r = 0; r < c_rounds; ++r) sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The last word carries the length modulo 256 in its top byte and the 0 to 7 leftover bytes
    // below it. For 20 bytes, `full` is 16, so four bytes remain under a top byte of 20.
    uint64_t last = static_cast<uint64_t>(bytes.size() & 0xFF) << 56;
    for (size_t j = 0; j < bytes.size() - full; ++j) last |= byte(full + j) << (8 * j);
    v3 ^= last;
    for (int r = 0; r < c_rounds; ++r) sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    for (int r = 0; r < d_rounds; ++r) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

Result<uint64_t> cli_token_part(Random& random, const Clock& clock, uint32_t process_id) {
    if (!t_key.drawn) {
        uint64_t words[2];
        // On failure `drawn` stays false, so the thread's next call draws again.
        if (auto filled = random.fill(words, sizeof words); !filled) return Error{filled.error()};
        t_key = ThreadKey{true, words[0], words[1]};
    }
    const uint64_t k0 = t_key.k0;
    const uint64_t k1 = t_key.k1;
    // Both halves of a token may read the same millisecond; the moved key still sets their hashes
    // apart.
    ++t_key.k0;
    const int64_t ms = clock.unix_ms();
    // Widened before multiplying so the product cannot overflow; a clock at or before the epoch
    // counts as 0.
    const unsigned __int128 ns = ms > 0 ? static_cast<unsigned __int128>(ms) * 1'000'000u : 0;
    std::string message;
    append_le(message, static_cast<uint64_t>(ns), 8);
    append_le(message, static_cast<uint64_t>(ns >> 64), 8);
    append_le(message, process_id, 4);
    return sip_hash(k0, k1, message, 1, 3);
}

Result<std::string> make_cli_token(Random& random, const Clock& clock, uint32_t process_id) {
    auto first = cli_token_part(random, clock, process_id);
    if (!first) return Error{first.error()};
    auto second = cli_token_part(random, clock, process_id);
    if (!second) return Error{second.error()};
    return hex16(first.value()) + hex16(second.value());
}

std::string cli_endpoint_json(const CliEndpoint& endpoint) {
    return json_dump(Json{{"path", endpoint.path}, {"pid", endpoint.pid}, {"token", endpoint.token}});
}

Result<void> write_cli_endpoint(PrivateFiles& files, const std::string& dir, const CliEndpoint& endpoint) {
    std::string path = dir;
    // "/data" and "/data/" lead to the same file.
    if (path.empty() || path.back() != '/') path += '/';
    path += kCliEndpointFileName;
    return files.write_atomically(path, cli_endpoint_json(endpoint));
}

}  // namespace qf
