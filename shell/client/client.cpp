// SPDX-License-Identifier: MIT
#include "client/client.h"

#include <fstream>
#include <iterator>

#include "client/terminal_text.h"
#include "common/json.h"
#include "common/utf8.h"
#include "config/data_folder.h"

namespace qf {
namespace {

constexpr size_t kReceiveBufferBytes = 8 * 1024;

}  // namespace

std::optional<CliEndpoint> parse_cli_endpoint(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    const auto value = json_parse(text);
    if (!value) return std::nullopt;
    auto path = json_string(*value, "path");
    const auto pid = json_uint(*value, "pid");
    auto token = json_string(*value, "token");
    if (!path || path->empty() || !pid || *pid == 0 || *pid > 0x7FFFFFFF || !token) return std::nullopt;
    return CliEndpoint{std::move(*path), static_cast<int64_t>(*pid), std::move(*token)};
}

std::optional<CliEndpoint> read_cli_endpoint(const Environment& env) {
    const auto dir = app_data_dir(env);
    if (!dir) return std::nullopt;
    std::ifstream file(*dir + "/" + std::string(kCliEndpointFileName), std::ios::binary);
    if (!file) return std::nullopt;
    std::string text;
    try {
        // The stream buffer throws on a read error (a folder in the file's
        // place, say), whatever the stream's exception mask.
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
    if (file.bad()) return std::nullopt;
    return parse_cli_endpoint(text);
}

bool is_endpoint_peer(const PeerCredentials& peer, const CliEndpoint& endpoint, uint32_t user_id) {
    return peer.uid == user_id && peer.pid == endpoint.pid;
}

std::string cli_request_line(const std::vector<std::string>& args, std::string_view input, std::string_view token) {
    // The token goes first, so the server can check it before it takes in
    // the rest (which may be megabytes of input).
    return "{\"token\":" + json_dump(std::string(token)) + ",\"args\":" + json_dump(Json(args)) +
           ",\"input\":" + json_dump(std::string(input)) + "}\n";
}

std::optional<CliAnswer> read_cli_reply(std::string_view line) {
    if (!is_valid_utf8(line)) return std::nullopt;
    const auto value = json_parse(line);
    if (!value) return std::nullopt;
    CliAnswer answer;
    answer.text = json_string(*value, "out").value_or("");
    if (auto code = json_int(*value, "code"))
        answer.code = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*code)));
    else
        answer.code = 1;
    return answer;
}

std::optional<int32_t> cli_request(Network& network, const Environment& env, Console& console,
                                   const std::vector<std::string>& args, std::string_view input) {
    const auto endpoint = read_cli_endpoint(env);
    if (!endpoint) return std::nullopt;

    // The line is built before connecting: for megabytes of input that takes
    // a while, and the server gives a silent connection only its receive
    // timeout before it hangs up.
    const std::string request_line = cli_request_line(args, input, endpoint->token);
    auto connected = network.connect_local(endpoint->path, kCliClientSendTimeoutMs);
    if (!connected) return std::nullopt;
    Connection& connection = *connected.value();
    // The record may outlive its app, and its path be taken by another
    // program: nothing, not the token and not the input, goes to a listener
    // the kernel does not name as the app's own process.
    const auto peer = connection.peer();
    if (!peer || !is_endpoint_peer(peer.value(), *endpoint, network.user_id())) return std::nullopt;
    if (!connection.write_all(request_line, kCliClientSendTimeoutMs)) return std::nullopt;

    std::string line;
    char buffer[kReceiveBufferBytes];
    for (;;) {
        auto n = connection.read_some(buffer, sizeof buffer, kCliClientReceiveTimeoutMs);
        // The app took the request and is still at it (on a busy machine its
        // first opening of the drawer can take this long): it runs, so this
        // start must not become a second app beside it, whose listener would
        // store every copy a second time.
        if (!n && n.error() == kReceiveTimedOutText) {
            console.write_stderr(std::string(kCliBusyText) + "\n");
            return 1;
        }
        if (!n) return std::nullopt;
        if (n.value() == 0) break;
        const std::string_view chunk(buffer, n.value());
        const size_t newline = chunk.find('\n');
        if (newline != std::string_view::npos) {
            line.append(chunk.substr(0, newline + 1));
            break;
        }
        line.append(chunk);
    }
    connected.value().reset();

    const auto answer = read_cli_reply(line);
    if (!answer) return std::nullopt;
    if (!answer->text.empty()) {
        // A terminal acts on control characters: a copied text must not.
        if (answer->code == 0)
            console.write_stdout((console.stdout_is_terminal() ? terminal_text(answer->text) : answer->text) + "\n");
        else
            console.write_stderr((console.stderr_is_terminal() ? terminal_text(answer->text) : answer->text) + "\n");
    }
    return answer->code;
}

int cli_exit_status(int32_t code) {
    const int low = static_cast<int>(static_cast<uint32_t>(code) & 0xFF);
    return code != 0 && low == 0 ? 1 : low;
}

}  // namespace qf
