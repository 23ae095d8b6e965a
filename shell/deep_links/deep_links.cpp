// SPDX-License-Identifier: MIT
#include "deep_links/deep_links.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/desktop_entry.h"
#include "common/utf8.h"
#include "config/data_folder.h"

namespace qf {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            const int hi = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
            } else {
                bytes.push_back('%');
            }
        } else if (c == '+') {
            bytes.push_back(' ');
        } else {
            bytes.push_back(c);
        }
    }
    return replace_invalid_utf8(bytes);
}

std::optional<std::vector<std::string>> deep_link_arguments(std::string_view link) {
    std::string_view rest = link.substr(std::min(link.size(), kDeepLinkScheme.size()));
    std::string_view query;
    if (const size_t q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string path(rest);
    for (char& c : path)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    if (path.empty() || path == "open") return std::vector<std::string>{"open"};
    if (path == "emoji" || path == "notes" || path == "snippets") return std::vector<std::string>{path};
    if (path != "search") return std::nullopt;
    std::string words;
    size_t i = 0;
    while (i <= query.size()) {
        size_t end = query.find('&', i);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(i, end - i);
        if (starts_with(piece, "q=")) {
            words = percent_decode(piece.substr(2));
            break;
        }
        i = end + 1;
    }
    return std::vector<std::string>{"search-view", std::move(words)};
}

// ---- Deep-link scheme ----

Result<std::string> deep_link_desktop_entry(std::string_view exe_path) {
    if (exe_path.empty() || !is_valid_utf8(exe_path)) return Error{"The program's path cannot be used in a link handler"};
    const std::optional<std::string> exec = desktop_entry_exec(exe_path);
    if (!exec) return Error{"The program's path cannot be used in a link handler"};
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillfern\n"
           "Exec=" + *exec + " %u\n"
           "NoDisplay=true\n"
           "Terminal=false\n"
           "MimeType=x-scheme-handler/quillfern;\n";
}

std::string with_deep_link_default(std::string_view mimeapps_list) {
    constexpr std::string_view kGroup = "[Default Applications]";
    constexpr std::string_view kKey = "x-scheme-handler/quillfern";
    const std::string entry = std::string(kKey) + "=" + std::string(kDeepLinkDesktopEntryName);
    std::vector<std::string_view> lines;
    for (size_t i = 0; i < mimeapps_list.size();) {
        size_t end = mimeapps_list.find('\n', i);
        if (end == std::string_view::npos) end = mimeapps_list.size();
        lines.push_back(mimeapps_list.substr(i, end - i));
        i = end + 1;
    }
    auto trim = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
        return text;
    };
    auto is_group_line = [&](std::string_view line) { return trim(line) == kGroup; };
    auto is_key_line = [&](std::string_view line) {
        if (!starts_with(line, kKey)) return false;
        std::string_view rest = line.substr(kKey.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        return !rest.empty() && rest.front() == '=';
    };
    // The default is the first entry of the key's list.
    auto names_us = [&](std::string_view line) {
        std::string_view value = trim(line.substr(line.find('=') + 1));
        value = trim(value.substr(0, value.find(';')));
        return value == kDeepLinkDesktopEntryName;
    };
    {
        // A list that already makes our entry the default (every line of the
        // key says so) is left exactly as it is, however it is written.
        bool in_group = false, ours = false, other = false;
        for (const auto line : lines) {
            if (starts_with(line, "[")) in_group = is_group_line(line);
            else if (in_group && is_key_line(line)) (names_us(line) ? ours : other) = true;
        }
        if (ours && !other) return std::string(mimeapps_list);
    }
    std::string out;
    bool in_group = false, group_seen = false, written = false;
    for (const auto line : lines) {
        if (starts_with(line, "[")) {
            if (in_group && !written) {
                out += entry + "\n";
                written = true;
            }
            in_group = is_group_line(line);
            group_seen = group_seen || in_group;
        } else if (in_group && is_key_line(line)) {
            if (!written) out += entry + "\n";
            written = true;
            continue;
        }
        out += line;
        out += '\n';
    }
    if (!written) {
        if (!group_seen) {
            if (!out.empty()) out += '\n';
            out += std::string(kGroup) + "\n";
        }
        out += entry + "\n";
    }
    return out;
}

Result<void> register_deep_link_scheme(const Environment& env, PrivateFiles& files, std::string_view exe_path) {
    auto entry = deep_link_desktop_entry(exe_path);
    if (!entry) return Error{entry.error()};
    const auto home = xdg_data_home(env);
    if (!home) return Error{"No home folder"};
    const std::filesystem::path dir = std::filesystem::path(*home) / "applications";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error{ec.message()};
    // Rewritten only when it changed: an unchanged entry costs a start no
    // disk flush.
    const auto entry_path = dir / kDeepLinkDesktopEntryName;
    std::string current;
    if (std::ifstream in(entry_path, std::ios::binary); in)
        current.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (current != entry.value()) {
        if (auto written = files.write_atomically(entry_path.string(), entry.value()); !written) return written;
    }

    std::filesystem::path config;
    if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) config = *xdg;
    else if (auto h = env.get("HOME"); h && !h->empty()) config = std::filesystem::path(*h) / ".config";
    else return Error{"No home folder"};
    std::filesystem::create_directories(config, ec);
    if (ec) return Error{ec.message()};
    const auto list_path = config / "mimeapps.list";
    std::string old_text;
    if (std::ifstream in(list_path, std::ios::binary); in) {
        old_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return Error{"cannot read " + list_path.string()};
    } else if (std::filesystem::exists(list_path, ec)) {
        return Error{"cannot read " + list_path.string()};
    }
    const std::string new_text = with_deep_link_default(old_text);
    if (new_text == old_text) return {};
    // The user's own file: kept a link when it is one, and kept readable as
    // the user set it.
    return files.replace_user_file(list_path.string(), new_text);
}

}  // namespace qf
