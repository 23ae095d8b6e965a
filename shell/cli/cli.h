// SPDX-License-Identifier: MIT
// The command line: one executable is both the app and its own command-line
// client. A running app listens on 127.0.0.1 at a port the system picks and
// writes that port with a secret token to cli.json in the app data folder; a
// second start of the program reads the file, sends its argument list as one
// JSON line and prints the one-line answer. Inside the app a request is
// answered by the shell itself (GNOME extension verbs, search view, deep
// links) or handed whole to the host's `cli` method.
//
// Wire format, one line each way:
//   request  {"token":"...","args":[...],"input":"..."}\n
//   reply    {"code":0,"out":"..."}\n  (any JSON value; keys in byte order)
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "common/threads.h"
#include "core/app.h"
#include "core/entry.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/network.h"
#include "platform/private_files.h"
#include "platform/random.h"

namespace qf {

inline constexpr std::string_view kAppDataFolderName = "com.quillfernapp.desktop";
inline constexpr std::string_view kCliEndpointFileName = "cli.json";
inline constexpr std::string_view kDeepLinkScheme = "quillfern://";
inline constexpr std::string_view kUnknownLinkText = "That link is not one Quillfern knows";
inline constexpr int kUnknownLinkCode = 64;
inline constexpr int kCliListenBacklog = 128;
// The client waits this long for each part of the reply: the app may spend up
// to 10 s on a host request first.
inline constexpr std::chrono::milliseconds kCliClientReceiveTimeoutMs{20'000};
inline constexpr std::chrono::milliseconds kCliClientSendTimeoutMs{20'000};
inline constexpr std::chrono::milliseconds kStartActionDelayMs{1'500};

// The app data folder: $XDG_DATA_HOME (when set and not empty) or
// $HOME/.local/share, joined with kAppDataFolderName. Nothing when neither
// variable names a folder. Neither creates nor checks the folder.
std::optional<std::string> app_data_dir(const Environment& env);

// ---- Token and endpoint file (made at set-up) ------------------------------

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

// The file's text: {"port":<port>,"token":"<token>"}, compact, no line end.
std::string cli_endpoint_json(uint16_t port, std::string_view token);

// Writes cli.json in `dir` (which must exist) as an owner-only file, replacing
// any earlier one whole.
Result<void> write_cli_endpoint(PrivateFiles& files, const std::string& dir, uint16_t port, std::string_view token);

// ---- Client -----------------------------------------------------------------

struct CliEndpoint {
    uint16_t port = 0;
    std::string token;
};

// Reads cli.json's text: `port` must be an integer in 0..65535 written without
// fraction or exponent, `token` a string; other keys are ignored.
std::optional<CliEndpoint> parse_cli_endpoint(std::string_view text);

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
// standard error otherwise; nothing for an empty text). Answers the reply's
// code, or nothing when no app answered: no data folder, no usable cli.json,
// no connection, a failed send or receive, a reply that is not UTF-8 JSON.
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

// ---- Control server -----------------------------------------------------------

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
    // Starts a connection's thread; tests put a failing one here.
    std::function<Result<void>(std::function<void()>)> start_thread = spawn_detached;
};

// True when `given` equals `expected`, in a time that depends only on
// `expected`'s length.
bool tokens_match(std::string_view given, std::string_view expected);

// The accept thread's body: serves each connection on a thread of its own, at
// most limits.max_connections at once. A thread that cannot be started costs
// that one connection. Runs until the listener is closed (the app never does).
void cli_accept_loop(AppHandle app, std::shared_ptr<Listener> listener, std::string token,
                     CliServerLimits limits = {});

// One connection: reads one request line, checks the token as soon as its
// bytes have arrived (CliTokenGate) and again on the whole line, runs
// handle_cli_request and writes the reply line. Until the token is known the
// line's bytes beyond limits.unverified_allowance_bytes are drawn from
// `unverified`. Closes without a reply, logging nothing, on a receive error
// or time-out, bytes that are not UTF-8, a line that is not a JSON object, a
// token that does not match, or a pool that cannot give the bytes.
void serve_cli_connection(const AppHandle& app, Connection& connection, const std::string& token,
                          const CliServerLimits& limits, UnverifiedRequestBytes& unverified);

// Set-up's control-server step: without an app data folder nothing happens.
// Otherwise binds 127.0.0.1 at a port the system picks, makes the token,
// writes cli.json, and only then starts cli_accept_loop on a thread of its
// own. Any failure leaves the app without a control server, says nothing and
// answers false. Needs the platform's network, random and private files.
bool start_control_server(const AppHandle& app, uint32_t process_id, CliServerLimits limits = {});

// The start action's thread body: waits kStartActionDelayMs on the app clock,
// runs `args` through handle_cli_request with empty input and drops the reply.
void run_start_action(AppHandle app, std::vector<std::string> args);

// ---- Requests inside the app ------------------------------------------------------

// Answers one argument list: the GNOME extension's verbs, `search-view` and
// deep links here, everything else through the host's `cli` method, acting on
// the answer's `copy` (clipboard text) and `view`. Never fails: errors come
// back as {"code":1,"out":<text>}. Blocks while the host answers.
Json handle_cli_request(const AppHandle& app, const std::vector<std::string>& args, std::string_view input);

// Decodes a query value: %XX (hex digits) to its byte, "+" to a blank, any
// other "%" kept; the bytes are then read as UTF-8 with U+FFFD for each
// invalid sequence.
std::string percent_decode(std::string_view text);

// ---- Deep-link scheme ----------------------------------------------------------------

// The desktop entry's file name under <data home>/applications.
inline constexpr std::string_view kDeepLinkDesktopEntryName = "com.quillfernapp.desktop.links.desktop";

// The desktop entry that announces the quillfern:// scheme
// (x-scheme-handler/quillfern) and starts `exe_path` with the clicked link as
// its one argument. Fails for a path the entry cannot carry (control
// characters, not UTF-8).
Result<std::string> deep_link_desktop_entry(std::string_view exe_path);

// `mimeapps_list` (the text of a mimeapps.list, possibly empty) with
// x-scheme-handler/quillfern in [Default Applications] naming our entry; every
// other line stays as it was. A list whose lines of that key already name our
// entry first comes back byte for byte.
std::string with_deep_link_default(std::string_view mimeapps_list);

// Writes that entry into <data home>/applications (XDG_DATA_HOME when set and
// not empty, else $HOME/.local/share), creating the folder, and makes it the
// scheme's default in <config home>/mimeapps.list (XDG_CONFIG_HOME, else
// $HOME/.config) when it is not already: without a desktop database GIO finds
// a scheme handler only there. That list is the user's own file: a list that
// is right already is not written, and a changed one is written through a
// symbolic link to its target, keeping its mode (PrivateFiles::replace_user_file). Runs on every start, so the entry always names
// the executable that ran last; nothing removes it. The caller ignores a
// failure: links then just do not arrive.
Result<void> register_deep_link_scheme(const Environment& env, PrivateFiles& files, std::string_view exe_path);

// The argument list a deep link stands for (its whole list), or nothing when
// the link names no known place.
std::optional<std::vector<std::string>> deep_link_arguments(std::string_view link);

}  // namespace qf
