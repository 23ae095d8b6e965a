// SPDX-License-Identifier: MIT
#include "net/helper/requests.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string>

#include "net/update_fetch.h"

namespace qf::host::net {

namespace {

// A version line is a few bytes; anything longer is not one (an HTML page).
constexpr size_t kMaxVersionBytes = 64;
// An upper bound only: version_text takes the smaller of this and the whole time limit.
constexpr long kConnectTimeoutMs = 3000;

// Curl's answer and the status read as the pages' failures. A reply that is
// no HTTP, or longer than a WebDAV answer, is refused; silence is offline.
ShareFailure failure_of(CURLcode code, long status, bool stopping) {
    switch (code) {
        case CURLE_OK:
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_SSL_CONNECT_ERROR:
            return ShareFailure::Offline;
        // Among the codes landing here are the write error that keep_reply causes and the one for
        // a reply announced as larger than the limit.
        default:
            return ShareFailure::Refused;
    }
    if (status >= 200 && status < 300) return ShareFailure::None;
    if (status == 413) return ShareFailure::TooLarge;
    if (status == 429 || status == 503) return ShareFailure::Busy;
    // The copy is gone from the server: a stop finds it so, and so does an
    // update whose folder was removed.
    if (status == 404 || status == 410) return stopping ? ShareFailure::Ended : ShareFailure::Refused;
    // Redirects end here too, because share_request does not follow them and a 301 arrives as a
    // plain status.
    return ShareFailure::Refused;
}

// What keep_reply fills during a transfer. It lives on the caller's stack, so it must outlast
// curl_easy_perform.
struct Reply {
    std::string text;
    size_t limit;
};

// Libcurl calls this for each piece of a reply, and a return value other than the piece's size
// makes it stop with a write error. With a limit of 64 and 60 bytes held, 4 more are kept, but a
// piece of 5 is dropped whole and ends the transfer.
size_t keep_reply(char* data, size_t size, size_t count, void* target) {
    auto* reply = static_cast<Reply*>(target);
    const size_t bytes = size * count;
    if (reply->text.size() + bytes > reply->limit) return 0;  // ends the transfer as an error
    reply->text.append(data, bytes);
    return bytes;
}

// One deleter for three kinds of handle; the pointer's type picks the overload. unique_ptr does
// not call it for null.
struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The text without blanks around it.
std::string_view trimmed(std::string_view text) {
    // For " 1.2 \n" the first kept character is at 1 and the last at 3, so 3 characters are taken.
    // Text of blanks alone returns early, as there is no start to count from.
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

}  // namespace

// Runs one transfer on a fresh handle and hands curl's code and the HTTP status to failure_of. The
// reply's text is collected only to enforce its limit; the result does not depend on it. `body`
// may be null, and that also marks the request as a stop.
ShareFailure share_request(const std::string& address, const char* method, const std::string* body,
                           const ShareLimits& limits) {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return ShareFailure::Refused;
    Reply reply{{}, limits.reply_bytes};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // This replaces only the method's word. For a PUT the body is set up below as for a POST, and
    // this word goes out in place of "POST".
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Connecting is part of the total time, so its own limit is never set above it.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(limits.connect_ms, limits.total_ms));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.total_ms);
    // This stops a reply whose announced length is too large before it is read. keep_reply counts
    // the bytes for replies that announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.reply_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_reply);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    // No proxy from the environment: the copy goes to the configured server alone.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // The page goes at once, without waiting on "100 Continue".
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    // Without this header curl would label POSTFIELDS data as a URL-encoded form.
    if (body) list = curl_slist_append(list, "Content-Type: text/html; charset=utf-8");
    // Curl does not copy the list, so it is owned here until after the transfer.
    std::unique_ptr<curl_slist, CurlFree> headers(list);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    if (body) {
        // Curl keeps only the pointer, so `body` must stay unchanged until curl_easy_perform
        // returns. The explicit size lets the page hold zero bytes, where curl would otherwise
        // stop counting.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    }
    const CURLcode code = curl_easy_perform(c);
    // Stays 0 when no response came; failure_of then decides by the curl code.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return failure_of(code, status, body == nullptr);
}

// Gives text only when the address, the transfer and the answer each pass their check; any failure
// gives nothing, without saying which.
std::optional<std::string> version_text(const std::string& address, long timeout_ms) {
    if (!is_update_address(address)) return std::nullopt;
    // Plain HTTP is allowed only for a loopback address, and any other must use HTTPS.
    const bool plain = is_loopback_http(address);
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle) return std::nullopt;
    CURL* curl = handle.get();
    Reply body{{}, kMaxVersionBytes};
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    // A limit of 10000 ms leaves 3000 for connecting; a limit of 2000 leaves 2000.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout_ms, kConnectTimeoutMs));
    // Makes a status of 400 or above a curl error, so the text of an error page is not taken for a
    // version.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE, static_cast<long>(kMaxVersionBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_reply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // No proxy from the environment: the request goes to the address alone.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) return std::nullopt;
    std::string version(trimmed(body.text));
    if (!is_version(version)) return std::nullopt;
    return version;
}

// Normalises the setting with curl's URL parser and reads it back twice: first with any user and
// password, for uploading, then without them, for showing. A path "/notes" with a query "a=1"
// becomes "/notes/" in both.
std::optional<ShareServer> read_share_server(std::string_view setting) {
    const std::string text(trimmed(setting));
    if (text.empty() || text.size() > 2048) return std::nullopt;
    std::unique_ptr<CURLU, CurlFree> url(curl_url());
    // With no flags set curl does not guess a scheme, so a bare host name is refused here.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* part = nullptr;
    std::string scheme;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part;
    // Each string from curl_url_get belongs to the caller and must go back through curl_free.
    // `part` is reset so that it never points at freed text.
    curl_free(part);
    part = nullptr;
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (curl_url_get(url.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return std::nullopt;
    curl_free(part);
    part = nullptr;
    // A folder: no query or fragment, and a path ending in "/".
    curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    std::string path = "/";
    if (curl_url_get(url.get(), CURLUPART_PATH, &part, 0) == CURLUE_OK) path = part;
    curl_free(part);
    part = nullptr;
    if (!path.ends_with('/')) path += '/';
    curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0);
    ShareServer server;
    if (curl_url_get(url.get(), CURLUPART_URL, &part, 0) != CURLUE_OK) return std::nullopt;
    // Taken before the user and password are cleared below; the order decides which of the two
    // addresses carries them.
    server.upload = part;
    curl_free(part);
    part = nullptr;
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    if (curl_url_get(url.get(), CURLUPART_URL, &part, 0) != CURLUE_OK) return std::nullopt;
    server.shown = part;
    curl_free(part);
    return server;
}

}  // namespace qf::host::net
