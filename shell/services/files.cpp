// SPDX-License-Identifier: MIT
#include "services/files.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "common/utf8.h"

namespace qf {
namespace {

constexpr size_t kTelMinLength = 11;  // "tel:" and 7 digits
constexpr size_t kTelMaxLength = 20;  // "tel:" and 16 characters

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The code points of `text`; nothing when it is not UTF-8.
std::optional<std::u32string> code_points(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    std::u32string out;
    for (size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i, Utf8Errors::kStrict));
    return out;
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool mail_link_may_open(std::string_view rest) {
    const size_t question = rest.find('?');
    const std::string_view address = rest.substr(0, question);
    const size_t at = address.find('@');
    if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != std::string_view::npos) return false;
    if (address.find('.', at + 1) == std::string_view::npos) return false;
    if (!is_plain_mail_address(address)) return false;
    return question == std::string_view::npos || address == kFeedbackAddress;
}

bool tel_link_may_open(std::string_view url) {
    if (url.size() < kTelMinLength || url.size() > kTelMaxLength) return false;
    const std::string_view number = url.substr(4);
    for (size_t i = 0; i < number.size(); ++i)
        if (!is_ascii_digit(number[i]) && !(i == 0 && number[i] == '+')) return false;
    return true;
}

}  // namespace

bool is_plain_mail_address(std::string_view address) {
    for (const char c : address) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool allowed = c == '.' || c == '_' || c == '%' || c == '+' || c == '-' || c == '@';
        if (!letter && !is_ascii_digit(c) && !allowed) return false;
    }
    return true;
}

bool url_may_open(std::string_view url) {
    const auto points = code_points(url);
    if (!points) return false;
    for (const char32_t cp : *points)
        if (is_white_space(cp) || is_control(cp)) return false;
    if (starts_with(url, "https://")) return url.size() > 8;
    if (starts_with(url, "http://")) return url.size() > 7;
    if (starts_with(url, "mailto:")) return mail_link_may_open(url.substr(7));
    if (starts_with(url, "tel:")) return tel_link_may_open(url);
    return false;
}

Result<void> shell_open(const AppHandle& app, const std::string& target) {
    FileOpener* opener = app->platform.file_opener;
    if (!opener) return Error{std::string(kOpeningNotAvailableText)};
    return opener->open(target);
}

Result<void> open_url(const AppHandle& app, const std::string& url) {
    if (!url_may_open(url)) return Error{std::string(kOnlyWebMailCallsText)};
    return shell_open(app, url);
}

Result<void> reveal_in_explorer(const AppHandle& app, const std::string& path) {
    FileOpener* opener = app->platform.file_opener;
    if (!opener) return Error{std::string(kOpeningNotAvailableText)};
    return opener->reveal(path);
}

bool clip_has_file_line(std::string_view content, std::string_view path) {
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        const size_t next = end == std::string_view::npos ? content.size() : end + 1;
        std::string_view line = content.substr(start, (end == std::string_view::npos ? content.size() : end) - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trim_white_space(line) == path) return true;
        start = next;
    }
    return false;
}

Result<void> open_clip_file(const AppHandle& app, const std::string& id, const std::string& path, bool reveal) {
    if (!app->host) return Error{"The host process is not running: the host was not started"};
    auto content = app->host->call("content", Json{{"id", id}});
    if (!content) return Error{content.error()};
    const bool listed = content->is_string() && clip_has_file_line(content->get_ref<const std::string&>(), path);
    // On Linux an absolute path is one that starts at the root.
    if (!listed || !path.starts_with('/')) return Error{std::string(kNotAFileOfThisClipText)};
    // A text clip's lines read like a file clip's: only the host knows that
    // the clip holds files and that this path is one of them.
    auto confirmed = app->host->call("clipHasFile", Json{{"id", id}, {"path", path}});
    if (!confirmed) return Error{confirmed.error()};
    if (confirmed.value() != Json(true)) return Error{std::string(kNotAFileOfThisClipText)};
    // A NUL would cut the name the system sees: no file has such a path.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status) || path.find('\0') != std::string::npos)
        return Error{std::string(kMissingFileText)};
    return reveal ? reveal_in_explorer(app, path) : shell_open(app, path);
}

}  // namespace qf
