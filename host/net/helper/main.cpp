// SPDX-License-Identifier: MIT
// quillfern-net: one network request for the host, then it ends. The request
// is one JSON line on standard input, then its body; the answer one JSON line
// on standard output (net/net_helper.h).
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "net/helper/requests.h"
#include "net/update_fetch.h"
#include "net/net_helper.h"
#include "net/webdav.h"

namespace {

using Json = nlohmann::json;
using namespace qf::host;

// The longest a request may ask to wait, and the largest reply it may keep.
constexpr long kMostMs = 60'000;
constexpr size_t kMostReplyBytes = 1024 * 1024;

// The request's line, without its newline; nothing past `most` bytes.
std::optional<std::string> read_line(size_t most) {
    std::string out;
    char c = 0;
    // The test lets the text grow to exactly `most` bytes and still take its newline. One byte
    // more ends the loop, and the line is refused whole.
    while (out.size() <= most) {
        // One byte per read, because the body follows the newline on the same input. A larger read
        // would swallow its first bytes, and read_body would then wait for bytes already taken.
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        if (c == '\n') return out;
        out += c;
    }
    return std::nullopt;
}

// Exactly `bytes` bytes or nothing: input that ends early gives no body, so a cut-off page is not
// sent on. Zero bytes gives an empty string without reading.
std::optional<std::string> read_body(size_t bytes) {
    std::string out(bytes, '\0');
    size_t at = 0;
    while (at < bytes) {
        const ssize_t got = ::read(STDIN_FILENO, out.data() + at, bytes - at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        at += static_cast<size_t>(got);
    }
    return out;
}

// A missing or non-integer value gives the fallback as it stands. Anything else is held to
// 1..60000: 90000 becomes 60000, and 0 becomes 1, since libcurl takes a total time of 0 as no
// limit.
long bounded_ms(const Json& request, const char* key, long fallback) {
    const auto found = request.find(key);
    if (found == request.end() || !found->is_number_integer()) return fallback;
    return std::clamp(found->get<long>(), 1L, kMostMs);
}

Json answer(const Json& request) {
    const std::string verb = request.value("verb", "");
    const std::string address = request.value("address", "");
    if (verb == "version") {
        const auto version = net::version_text(address, bounded_ms(request, "timeoutMs", kUpdateTimeoutMs));
        // An empty object means there is no result. It is not an error, so the program still ends
        // with 0.
        if (!version) return Json::object();
        return {{"version", *version}};
    }
    if (verb == "server") {
        const auto server = net::read_share_server(request.value("setting", ""));
        if (!server) return Json::object();
        return {{"upload", server->upload}, {"shown", server->shown}};
    }
    if (verb == "PUT" || verb == "DELETE") {
        ShareLimits limits;
        limits.connect_ms = bounded_ms(request, "connectMs", limits.connect_ms);
        limits.total_ms = bounded_ms(request, "totalMs", limits.total_ms);
        const auto reply = request.find("replyBytes");
        // Negative numbers and other types fail this test and leave the default limit standing.
        if (reply != request.end() && reply->is_number_unsigned())
            limits.reply_bytes = std::min(reply->get<size_t>(), kMostReplyBytes);
        std::optional<std::string> body;
        if (verb == "PUT") {
            const auto bytes = request.find("bodyBytes");
            // The size is checked before read_body allocates that much memory.
            if (bytes == request.end() || !bytes->is_number_unsigned() || bytes->get<size_t>() > kNetMaxBodyBytes)
                return {{"failure", share_failure_name(ShareFailure::TooLarge)}};
            body = read_body(bytes->get<size_t>());
            if (!body) return {{"failure", share_failure_name(ShareFailure::Refused)}};
        }
        // The null pointer for DELETE matters beyond the missing body: share_request reads it as a
        // stop and judges a 404 by it. A PUT of zero bytes still passes a non-null pointer.
        const ShareFailure failure = net::share_request(address, verb.c_str(), body ? &*body : nullptr, limits);
        return {{"failure", share_failure_name(failure)}};
    }
    return {{"error", "unknown request"}};
}

}  // namespace

int main() {
    const auto line = read_line(kNetMaxLineBytes);
    // Parsing with exceptions off gives a discarded value for malformed text, and a missing line
    // gives null. Neither is an object, so both end at the check below.
    const Json request = line ? Json::parse(*line, nullptr, false) : Json();
    if (!request.is_object()) {
        std::cout << Json{{"error", "no request"}}.dump() << std::endl;
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Json reply;
    try {
        reply = answer(request);
    } catch (const nlohmann::json::exception&) {
        // value() throws when a key is present with another type, such as a number under "verb".
        // Catching it here still gives the host one line to read.
        reply = {{"error", "a request of the wrong shape"}};
    }
    curl_global_cleanup();
    std::cout << reply.dump() << std::endl;
    // Only "error" changes the exit status. A transfer that failed is reported under "failure" and
    // ends with 0.
    return reply.contains("error") ? 2 : 0;
}
