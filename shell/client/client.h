// SPDX-License-Identifier: MIT
// The command-line client: the static program's own path, so it uses libc
// and the socket only. A running app listens on a Unix socket in a folder of
// its user's alone and writes the socket's path, its process id and a secret
// token to cli.json in the app data folder (the endpoint record). The client
// reads the record, connects, and asks the kernel who listens there: only
// when that is a process of its own user with the id the record names does
// it send its argument list as one JSON line; it prints the one-line answer.
// A record left by an app that has ended (nobody listens, or another process
// does) counts as no app running.
//
// Wire format, one line each way:
//   request  {"token":"...","args":[...],"input":"..."}\n
//   reply    {"code":0,"out":"..."}\n  (any JSON value; keys in byte order)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/network.h"

namespace qf {

// The most standard input the client sends.
inline constexpr size_t kClientInputCapBytes = 8'000'000;
inline constexpr std::string_view kCliEndpointFileName = "cli.json";
// The client waits this long for each part of the reply: the app may spend up
// to 10 s on a host request first.
inline constexpr std::chrono::milliseconds kCliClientReceiveTimeoutMs{20'000};
inline constexpr std::chrono::milliseconds kCliClientSendTimeoutMs{20'000};

// What cli.json holds: where the app listens, which process it is, and the
// token its requests must carry.
struct CliEndpoint {
    std::string path;
    int64_t pid = 0;
    std::string token;
};

// Reads cli.json's text: `path` must be a non-empty string, `pid` an integer
// in 1..2^31-1 written without fraction or exponent, `token` a string; other
// keys are ignored.
std::optional<CliEndpoint> parse_cli_endpoint(std::string_view text);

// The record of the app data folder that `env` names; nothing when there is
// no folder or no usable record in it.
std::optional<CliEndpoint> read_cli_endpoint(const Environment& env);

// True when `peer` may be sent the record's token and a request: the kernel
// says it is a process of this user (`user_id`) with the record's pid.
bool is_endpoint_peer(const PeerCredentials& peer, const CliEndpoint& endpoint, uint32_t user_id);

// The request line, keys `token`, `args`, `input`, compact, ending in "\n".
std::string cli_request_line(const std::vector<std::string>& args, std::string_view input, std::string_view token);

struct CliAnswer {
    std::string text;
    int32_t code = 1;
};

// Reads one reply line (its "\n" included or not): nothing when the bytes are
// not UTF-8 or not one JSON value. `out` when a string, else empty; `code`
// when an integer that fits 64 bits signed, cut to its low 32 bits, else 1.
std::optional<CliAnswer> read_cli_reply(std::string_view line);

// The text Network's read_some fails with when its time runs out.
inline constexpr std::string_view kReceiveTimedOutText = "timed out";
// What the client prints when the app took its request but did not answer
// within kCliClientReceiveTimeoutMs.
inline constexpr std::string_view kCliBusyText = "Quillfern is running but did not answer in time.";

// Sends `args` and `input` to the running app and prints its answer on
// `console` (text and a line feed to standard output when the code is 0, to
// standard error otherwise; nothing for an empty text; through terminal_text
// when that stream is a terminal, byte for byte when not). Answers the reply's
// code, or nothing when no app answered: no data folder, no usable cli.json,
// no connection, a peer that is not the app the record names (nothing is
// sent to it), a failed send or receive, a reply that is not UTF-8 JSON.
// A receive that runs out of time after the request went out is the one
// exception: an app runs and holds the request, so the answer is 1 (with
// kCliBusyText on standard error), never a start of a second app.
// Blocks; each receive waits at most kCliClientReceiveTimeoutMs.
std::optional<int32_t> cli_request(Network& network, const Environment& env, Console& console,
                                   const std::vector<std::string>& args, std::string_view input);

// The process exit status for a reply's code. Linux keeps only the low 8 bits
// of a status; a code that is not 0 but whose low 8 bits are (256, -256, ...)
// becomes 1, so a failure never exits as success.
int cli_exit_status(int32_t code);

}  // namespace qf
