// SPDX-License-Identifier: MIT
// The control server: the running app's side of the command line. It
// listens on a Unix socket in a folder of its user's alone, serves only
// processes of that user, checks each request's token as its bytes arrive,
// and hands the argument list to the in-app requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "common/result.h"
#include "core/app.h"
#include "platform/network.h"

namespace qf {

inline constexpr int kCliListenBacklog = 128;
// The socket's name in its private folder.
inline constexpr std::string_view kControlSocketName = "control";
// The private folder inside the app data folder when the session has no
// runtime folder.
inline constexpr std::string_view kControlFolderInDataFolder = "runtime";
inline constexpr std::chrono::milliseconds kStartActionDelayMs{1'500};

// The longest request line a client may send: standard input of up to
// kClientInputCapBytes and an argument list as long as Linux hands a program
// (kMaxArgumentListBytes, arguments and environment together), every byte of
// either written as at most kJsonEscapeGrowth bytes of JSON (a control
// character becomes "\u0001"), and the line's keys and token around them.
inline constexpr size_t kJsonEscapeGrowth = 6;
inline constexpr size_t kMaxArgumentListBytes = 6 * 1024 * 1024;
inline constexpr size_t kCliRequestFrameBytes = 4096;
inline constexpr size_t kCliMaxRequestBytes =
    kJsonEscapeGrowth * (kClientInputCapBytes + kMaxArgumentListBytes) + kCliRequestFrameBytes;

// Finds the `token` member of a request line's top-level object while the
// line arrives, so that a request with a wrong token is refused as soon as
// its token has been read, before the rest of it is taken in. It reads only
// the outline of the JSON (strings, nesting) and never keeps a value other
// than the token's. Accepted means the line's first `token` member is a
// string equal to `expected` after JSON unescaping; the whole line is still
// parsed and checked afterwards. Refused: the line does not start an object,
// its first `token` is not that string, or the object (or the line) ends
// without one. A verdict, once given, stays.
class CliTokenGate {
public:
    enum class Verdict { Waiting, Accepted, Refused };
    explicit CliTokenGate(std::string expected);
    // Reads the next bytes of the line (its "\n", when it comes, included).
    Verdict feed(std::string_view bytes);
    Verdict verdict() const { return m_verdict; }

private:
    enum class State { BeforeObject, BeforeKey, Key, KeyEscape, AfterKey, BeforeValue, Token, TokenEscape,
                       SkipValue, SkipString, SkipEscape, AfterValue };
    // Enough of a key to tell "token" from every other key.
    static constexpr size_t kKeyKeptBytes = 8;

    void step(char c);
    void unicode_digit(char c, bool in_token);
    void end_surrogate(bool in_token);
    void append_code_point(uint32_t cp, bool in_token);

    std::string m_expected;
    Verdict m_verdict = Verdict::Waiting;
    State m_state = State::BeforeObject;
    std::string m_key;      // the current key, decoded, cut after a few bytes
    bool m_key_cut = false;
    std::string m_value;    // the token's value so far, decoded
    int m_depth = 0;        // nesting inside a skipped value
    int m_unicode_left = 0; // hex digits still to come in a \u escape
    uint32_t m_unicode = 0;
    uint32_t m_high_surrogate = 0;
};

// Memory that request lines may hold before their token has been seen,
// shared by every connection of one server: a flood of token-less senders
// can take only this much together, whatever each of them sends.
class UnverifiedRequestBytes {
public:
    explicit UnverifiedRequestBytes(size_t capacity) : m_capacity(capacity) {}
    // Takes `bytes`; false, taking nothing, when that would pass the capacity.
    bool take(size_t bytes);
    void give_back(size_t bytes);
    size_t in_use() const { return m_used.load(); }

private:
    const size_t m_capacity;
    std::atomic<size_t> m_used{0};
};

// Bounds that keep the server working while local clients misbehave.
struct CliServerLimits {
    // Connections served at once; further ones wait in the listen backlog.
    // Each idle connection holds its slot for the whole receive timeout, so
    // the bound is set well above any burst of real clients: a flood of idle
    // connections must not keep a real client waiting past its own timeout.
    size_t max_connections = 512;
    // Longest wait for each receive of a request.
    std::chrono::milliseconds receive_timeout{5'000};
    // Longest time to receive a whole request, however the bytes trickle in.
    std::chrono::milliseconds request_deadline{15'000};
    // Request bytes read at most; a longer line is cut there (and then does
    // not parse). Every line the client may send fits.
    size_t max_request_bytes = kCliMaxRequestBytes;
    // Bytes each connection may read before its token is known without
    // drawing on the shared pool below: enough for any request that sends
    // its token first (the client and the GNOME extension do) and for small
    // ones that send it last.
    size_t unverified_allowance_bytes = 16 * 1024;
    // What all connections together may hold beyond their allowance before
    // their token is known. A connection that would need more is closed
    // without a reply. Together with the allowances this bounds what
    // token-less senders can make the app hold (512 x 16 KiB + 8 MiB); a
    // line whose token never comes is not parsed.
    size_t unverified_pool_bytes = 8 * 1024 * 1024;
    // Longest time to hand the reply to the system.
    std::chrono::milliseconds reply_timeout{5'000};
    // Pause after a failed accept, so a persistent failure (no descriptors
    // left) does not spin a core.
    std::chrono::milliseconds accept_retry_pause{100};
};

// True when `given` equals `expected`, in a time that depends only on
// `expected`'s length.
bool tokens_match(std::string_view given, std::string_view expected);

// The accept thread's body: serves each connection on a thread of its own
// (Threads::start_prepared), at
// most limits.max_connections at once. A thread that cannot be started costs
// that one connection. Runs until the listener is closed (the app never does).
void cli_accept_loop(AppHandle app, std::shared_ptr<Listener> listener, std::string token,
                     CliServerLimits limits = {});

// One connection: serves only a peer of this process's user (`user_id`);
// reads one request line, checks the token as soon as its
// bytes have arrived (CliTokenGate) and again on the whole line, runs
// handle_cli_request and writes the reply line. Until the token is known the
// line's bytes beyond limits.unverified_allowance_bytes are drawn from
// `unverified`. Closes without a reply, logging nothing, on a receive error
// or time-out, bytes that are not UTF-8, a line that is not a JSON object, a
// token that does not match, or a pool that cannot give the bytes.
void serve_cli_connection(const AppHandle& app, Connection& connection, const std::string& token,
                          const CliServerLimits& limits, UnverifiedRequestBytes& unverified);

// The private folder the control socket lives in: a folder named after the
// app in $XDG_RUNTIME_DIR when that is an absolute path, else
// kControlFolderInDataFolder in the app data folder `data_dir`.
std::string control_socket_folder(const Environment& env, const std::string& data_dir);

// Set-up's control-server step: listens on the control socket (making its
// folder private), makes the token, writes cli.json naming the socket,
// `process_id` and the token, and only then starts cli_accept_loop on a
// thread of its own. Fails, saying which step failed and why, when any of
// them fails (no data folder included): the app would be out of reach of the
// command line, and a later start would become a second app. Needs the
// platform's network, random and private files.
Result<void> start_control_server(const AppHandle& app, uint32_t process_id, CliServerLimits limits = {});

// The way out: removes cli.json and the socket it names when the record is
// this process's (`process_id`); a record a later app wrote stays. Safe to
// call when the server never started.
void withdraw_control_endpoint(const Environment& env, uint32_t process_id);

// The start action's thread body: waits kStartActionDelayMs on the app clock,
// runs `args` through handle_cli_request with empty input and drops the reply.
void run_start_action(AppHandle app, std::vector<std::string> args);

}  // namespace qf
