// SPDX-License-Identifier: MIT
#include "net/update_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace qf::host {

namespace {

// A version line is a few bytes; anything longer is not one (an HTML page).
constexpr size_t kMaxAnswerBytes = 64;
constexpr long kConnectTimeoutMs = 3000;
constexpr size_t kMaxParts = 4;
constexpr size_t kMaxPartDigits = 6;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Tests serve the version from this machine without TLS; elsewhere only HTTPS.
bool is_loopback_http(std::string_view address) {
    for (std::string_view prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/"})
        if (starts_with(address, prefix)) return true;
    return false;
}

size_t keep_bytes(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    size_t bytes = size * count;
    if (body->size() + bytes > kMaxAnswerBytes) return 0;  // ends the transfer as an error
    body->append(data, bytes);
    return bytes;
}

std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) return "";
    size_t end = text.find_last_not_of(blanks);
    return std::string(text.substr(start, end - start + 1));
}

std::vector<long> parts(std::string_view version) {
    std::vector<long> out;
    long value = 0;
    for (char c : version) {
        if (c == '.') {
            out.push_back(value);
            value = 0;
        } else {
            value = value * 10 + (c - '0');
        }
    }
    out.push_back(value);
    return out;
}

}  // namespace

bool is_update_address(std::string_view address) {
    constexpr size_t kMaxAddressBytes = 2048;
    if (address.size() > kMaxAddressBytes) return false;
    if (std::any_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
        return false;
    return is_loopback_http(address) || (starts_with(address, "https://") && address.size() > 8);
}

bool is_version(std::string_view text) {
    size_t count = 0;
    size_t digits = 0;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0) return false;
            ++count;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > kMaxPartDigits) return false;
        } else {
            return false;
        }
    }
    return digits > 0 && count + 1 <= kMaxParts;
}

bool is_newer(std::string_view candidate, std::string_view current) {
    if (!is_version(candidate)) return false;
    if (!is_version(current)) return true;
    std::vector<long> a = parts(candidate);
    std::vector<long> b = parts(current);
    a.resize(kMaxParts, 0);
    b.resize(kMaxParts, 0);
    return a > b;
}

std::optional<std::string> fetch_latest_version(const std::string& address, long timeout_ms) {
    bool plain = is_loopback_http(address);
    if (!is_update_address(address)) return std::nullopt;
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout_ms, kConnectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE, static_cast<long>(kMaxAnswerBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_bytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // No proxy from the environment: the request goes to the address alone.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) return std::nullopt;
    std::string version = trimmed(body);
    if (!is_version(version)) return std::nullopt;
    return version;
}

}  // namespace qf::host
