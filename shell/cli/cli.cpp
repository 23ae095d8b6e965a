// SPDX-License-Identifier: MIT
#include "cli/cli.h"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <mutex>

#include "cli/gnome.h"
#include "common/log.h"
#include "common/threads.h"
#include "common/utf8.h"

namespace qf {
namespace {

// Both ends of the command line's link to a running app, and what the app does with a request. A
// client takes port and token from the endpoint file, sends one JSON line over loopback and prints
// the one-line reply. The server feeds each connection's bytes to a token gate as they arrive and
// parses the line only once the token has matched; handle_cli_request then acts in the app or asks
// the host. The start action enters at that same handler. Registering the link scheme with the
// desktop stands apart from this exchange.
constexpr size_t kReceiveBufferBytes = 8 * 1024;
// How often the accept loop, while every connection slot is taken, looks
// whether its listener was closed.
constexpr std::chrono::milliseconds kSlotPollMs{100};
constexpr std::string_view kPictureNamePrefix = "quillfern-gnome-";
constexpr std::string_view kPictureNameSuffix = ".png";

Json done_reply() {
    return Json{{"code", 0}, {"out", ""}};
}

Json failed_reply(std::string text) {
    return Json{{"code", 1}, {"out", std::move(text)}};
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// ---- UTF-8 with replacement ----

// Length of the well-formed sequence at `s` (1..4), or the length of its
// longest valid prefix as a negative number (at least -1) when it is broken.
int utf8_sequence(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    // need counts the bytes after the lead. C0 and C1 could only start overlong forms, so they end
    // in the last branch together with stray continuation bytes and F5 and above.
    if (lead >= 0xC2 && lead <= 0xDF) need = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // Four leads narrow the range of the byte after them: E0 from A0 and F0 from 90 shut out
        // overlong forms, ED up to 9F shuts out the surrogates, and F4 up to 8F stops at U+10FFFF.
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    int have = 1;
    for (int i = 1; i <= need; ++i) {
        // A cut or broken sequence reports only the bytes that fitted: E2 82 41 gives -2, so the
        // 41 is read again as a character of its own.
        if (static_cast<size_t>(i) >= s.size()) return -have;
        const unsigned char c = b(i);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (c < min || c > max) return -have;
        ++have;
    }
    return have;
}

// Puts one U+FFFD in place of each broken run that utf8_sequence measures: E2 82 41 becomes U+FFFD
// and A, while C0 80 becomes two of them, as neither byte can start a sequence. The measured
// length is never 0, so each pass removes at least one byte and the loop ends.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const int n = utf8_sequence(bytes);
        if (n > 0) {
            out.append(bytes.substr(0, static_cast<size_t>(n)));
            bytes.remove_prefix(static_cast<size_t>(n));
        } else {
            out.append("\xEF\xBF\xBD");
            bytes.remove_prefix(static_cast<size_t>(-n));
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---- Token ----

struct ThreadKey {
    bool drawn = false;
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};
thread_local ThreadKey t_key;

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

// Writes the low byte first: 0x0102 in 4 bytes gives 02 01 00 00. bytes may be at most 8, the
// width of the value.
void append_le(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Padded with zeros to 16 digits, so that two of them make a token of exactly 32 characters; 0x2a
// gives 000000000000002a. The 17th byte of the buffer holds the terminator.
std::string hex16(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// ---- In-app requests ----

std::vector<std::string> path_components(std::string_view path) {
    // Empty parts are dropped, so doubled and trailing slashes do not count: /run//user/1000/ and
    // run/user/1000 both give run, user, 1000. Whether a path is absolute is lost here and has to
    // be compared separately; . and .. are kept as they stand, not resolved.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        const size_t slash = path.find('/', i);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > i) parts.emplace_back(path.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}

// The GNOME extension hands over a screenshot it saved in the runtime folder;
// only a file of its own naming, directly inside that folder, is taken in.
void gnome_picture(const AppHandle& app, const std::vector<std::string>& args) {
    if (args.size() < 3) return;
    const std::string& source = args[1];
    const std::string& path = args[2];
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;  // no parent folder
    const std::string_view name = std::string_view(path).substr(slash + 1);
    // The length is tested first, so that taking the suffix's size off the name's cannot wrap
    // below zero. The shortest name let through is the 16-character prefix directly followed by
    // the 4-character suffix.
    if (!is_valid_utf8(name) || name.size() < kPictureNamePrefix.size() + kPictureNameSuffix.size() ||
        !starts_with(name, kPictureNamePrefix) ||
        name.substr(name.size() - kPictureNameSuffix.size()) != kPictureNameSuffix)
        return;
    const auto runtime = app->platform.environment->get("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return;
    const std::string_view parent = std::string_view(path).substr(0, slash);
    const bool parent_absolute = slash == 0 || path[0] == '/';
    const bool runtime_absolute = (*runtime)[0] == '/';
    if (parent_absolute != runtime_absolute || path_components(parent) != path_components(*runtime)) return;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    const auto started = spawn_detached([app, path, source] { run_op(app->ops.take_gnome_picture, app, path, source); });
    (void)started;  // no thread, no picture: the request is answered done either way
}

void gnome_copied(const AppHandle& app, const std::vector<std::string>& args, std::string_view input) {
    const std::string source = args.size() > 1 ? args[1] : std::string();
    const std::string kind = args.size() > 2 ? args[2] : std::string("text");
    Json params = Json::object();
    if (kind == "files") {
        Json files = Json::array();
        std::string joined;
        size_t i = 0;
        // The <= lets the loop see the empty piece after a final line feed as well; it is skipped
        // like any other empty line. The input a CR LF LF b gives the files a and b, and the text
        // a LF b.
        while (i <= input.size()) {
            size_t end = input.find('\n', i);
            if (end == std::string_view::npos) end = input.size();
            std::string_view line = input.substr(i, end - i);
            if (end < input.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!line.empty()) {
                if (!files.empty()) joined += '\n';
                joined += line;
                files.push_back(std::string(line));
            }
            i = end + 1;
        }
        params["files"] = std::move(files);
        params["text"] = std::move(joined);
    } else if (kind == "concealed") {
        // Neither the input nor the source of a concealed copy is passed on: the host gets the
        // flag and an empty text.
        params["concealed"] = true;
        params["text"] = "";
    } else {
        if (input.empty()) return;
        params["text"] = std::string(input);
    }
    if (kind != "concealed" && !source.empty()) {
        params["source"] = source;
        params["origin"] = source;
    }
    if (!app->host) {
        log_line("gnome", "The host process is not running");
        return;
    }
    auto r = app->host->call("copied", std::move(params));
    if (!r) log_line("gnome", r.error());
}

Json search_view(const AppHandle& app, const std::vector<std::string>& args) {
    const std::string words = args.size() > 1 ? args[1] : std::string();
    run_op(app->ops.open_picker_view, app, "search:" + words);
    return done_reply();
}

// Passes the arguments and input to the host's cli call and carries out what the result asks of
// the app before answering: copy is written to the clipboard, view opens a window. A copy that
// fails replaces the host's whole result with a failure and leaves the view unopened.
Json ask_host(const AppHandle& app, const std::vector<std::string>& args, std::string_view input) {
    if (!app->host) return failed_reply("The host process is not running");
    Json params{{"args", args}, {"input", std::string(input)}};
    auto r = app->host->call("cli", std::move(params));
    if (!r) return failed_reply(r.error());
    Json result = std::move(r.value());
    if (auto copy = json_string(result, "copy")) {
        if (!app->ops.write_clipboard_text) return failed_reply("The clipboard cannot be written");
        auto written = app->ops.write_clipboard_text(app, *copy);
        if (!written) return failed_reply(written.error());
    }
    if (auto view = json_string(result, "view")) {
        if (*view == "all") run_op(app->ops.show_picker, app);
        else if (*view == "notes") run_op(app->ops.open_notes_task, app);
        else run_op(app->ops.open_picker_view, app, *view);
    }
    return result;
}

// The XDG data home: XDG_DATA_HOME when set and not empty, else
// $HOME/.local/share; nothing without either.
std::optional<std::string> data_home(const Environment& env) {
    // An empty variable counts as unset, so the answer is never an empty text; app_data_dir relies
    // on that when it looks at the last character.
    if (auto xdg = env.get("XDG_DATA_HOME"); xdg && !xdg->empty()) return *xdg;
    if (auto home = env.get("HOME"); home && !home->empty()) return *home + "/.local/share";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> app_data_dir(const Environment& env) {
    auto base = data_home(env);
    if (!base) return std::nullopt;
    if (base->back() != '/') *base += '/';
    return *base + std::string(kAppDataFolderName);
}

// ---- Token and endpoint file ----

uint64_t sip_hash(uint64_t k0, uint64_t k1, std::string_view bytes, int c_rounds, int d_rounds) {
    // The key is folded into four fixed start words. c_rounds run after each 8-byte word and
    // d_rounds at the end, so 2 and 4 would give SipHash-2-4, while cli_token_part asks for 1 and
    // 3.
    uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
    uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
    uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
    uint64_t v3 = 0x7465646279746573ULL ^ k1;
    const auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])); };
    const size_t full = bytes.size() / 8 * 8;
    for (size_t i = 0; i < full; i += 8) {
        uint64_t m = 0;
        for (int j = 0; j < 8; ++j) m |= byte(i + j) << (8 * j);
        v3 ^= m;
        for (int r = 0; r < c_rounds; ++r) sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The top byte of the last word holds the length modulo 256, and the at most 7 bytes left over
    // fill the lower ones, so the two never meet. For 20 bytes, full is 16 and the last 4 bytes go
    // in here.
    uint64_t last = static_cast<uint64_t>(bytes.size() & 0xFF) << 56;
    for (size_t j = 0; j < bytes.size() - full; ++j) last |= byte(full + j) << (8 * j);
    v3 ^= last;
    for (int r = 0; r < c_rounds; ++r) sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    for (int r = 0; r < d_rounds; ++r) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

// Hashes the time and the process id under this thread's random key. The key is drawn on the
// thread's first call; each call uses the current k0 and leaves it one higher, so the two halves
// of a token hash under different keys even within one millisecond. A failed draw leaves drawn
// false, and the next call tries again.
Result<uint64_t> cli_token_part(Random& random, const Clock& clock, uint32_t process_id) {
    if (!t_key.drawn) {
        uint64_t words[2];
        if (auto filled = random.fill(words, sizeof words); !filled) return Error{filled.error()};
        t_key = ThreadKey{true, words[0], words[1]};
    }
    const uint64_t k0 = t_key.k0;
    const uint64_t k1 = t_key.k1;
    ++t_key.k0;
    const int64_t ms = clock.unix_ms();
    // A clock at or before 1970 counts as 0. The nanoseconds are held in 128 bits and written as
    // 16 little-endian bytes, so with the 4 of the process id the message is 20 bytes long.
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

std::string cli_endpoint_json(uint16_t port, std::string_view token) {
    return json_dump(Json{{"port", port}, {"token", std::string(token)}});
}

Result<void> write_cli_endpoint(PrivateFiles& files, const std::string& dir, uint16_t port, std::string_view token) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += kCliEndpointFileName;
    return files.write_atomically(path, cli_endpoint_json(port, token));
}

// ---- Client ----

std::optional<CliEndpoint> parse_cli_endpoint(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    const auto value = json_parse(text);
    if (!value) return std::nullopt;
    const auto port = json_uint(*value, "port");
    auto token = json_string(*value, "token");
    // A port above 65535 is refused before the cast, which would otherwise turn 65537 into port 1.
    if (!port || *port > 65535 || !token) return std::nullopt;
    return CliEndpoint{static_cast<uint16_t>(*port), std::move(*token)};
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
    // A line that is not JSON gives none, and cli_request hands that on as no answer. Inside a
    // JSON reply a missing out is just empty text, while a missing code counts as failure 1.
    answer.text = json_string(*value, "out").value_or("");
    if (auto code = json_int(*value, "code"))
        answer.code = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*code)));
    else
        answer.code = 1;
    return answer;
}

// None means that no usable answer came: no readable endpoint file, nobody listening on its port,
// or a connection that broke or sent no JSON. A number is the request's code, with any text
// already printed. The file can outlast the app that wrote it, so a refused connection is an
// ordinary outcome.
std::optional<int32_t> cli_request(Network& network, const Environment& env, Console& console,
                                   const std::vector<std::string>& args, std::string_view input) {
    const auto dir = app_data_dir(env);
    if (!dir) return std::nullopt;
    std::ifstream file(*dir + "/" + std::string(kCliEndpointFileName), std::ios::binary);
    if (!file) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    const auto endpoint = parse_cli_endpoint(text);
    if (!endpoint) return std::nullopt;

    // The line is built before connecting: for megabytes of input that takes
    // a while, and the server gives a silent connection only its receive
    // timeout before it hangs up.
    const std::string request_line = cli_request_line(args, input, endpoint->token);
    auto connected = network.connect_loopback(endpoint->port);
    if (!connected) return std::nullopt;
    Connection& connection = *connected.value();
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
        // The end of the stream before a line feed is not yet a failure: what has arrived is tried
        // as the reply.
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
        if (answer->code == 0) console.write_stdout(answer->text + "\n");
        else console.write_stderr(answer->text + "\n");
    }
    return answer->code;
}

int cli_exit_status(int32_t code) {
    // An exit status has 8 bits, so -1 becomes 255. A nonzero code whose low byte is 0, such as
    // 256, would look like success and is turned into 1.
    const int low = static_cast<int>(static_cast<uint32_t>(code) & 0xFF);
    return code != 0 && low == 0 ? 1 : low;
}

// ---- Control server ----

bool tokens_match(std::string_view given, std::string_view expected) {
    // Runs through the whole of expected whatever differs, so the time taken does not tell how
    // many leading characters were right. A different length sets diff by itself; the characters a
    // shorter text lacks count as 0.
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return diff == 0;
}

// ---- Token gate ----

CliTokenGate::CliTokenGate(std::string expected) : m_expected(std::move(expected)) {}

// Takes the line in pieces of any size, as the state is kept between calls. Once the verdict has
// left Waiting it stays, and further bytes are not looked at: the rest of an accepted line is left
// to the parser.
CliTokenGate::Verdict CliTokenGate::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (m_verdict != Verdict::Waiting) break;
        // A line feed can only end the line: inside a JSON string it would
        // have to be escaped.
        if (c == '\n') {
            m_verdict = Verdict::Refused;
            break;
        }
        step(c);
    }
    return m_verdict;
}

void CliTokenGate::append_code_point(uint32_t cp, bool in_token) {
    std::string& out = in_token ? m_value : m_key;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    // Keys ahead of the token can be of any length, so only their first bytes are kept. The flag
    // records the cut, because what is left of a longer key must not be taken for the key itself.
    if (!in_token && m_key.size() > kKeyKeptBytes) {
        m_key.resize(kKeyKeptBytes);
        m_key_cut = true;
    }
    // A longer token can no longer match.
    if (in_token && m_value.size() > m_expected.size()) m_verdict = Verdict::Refused;
}

void CliTokenGate::end_surrogate(bool in_token) {
    // A high half not followed by its low half cannot be in a valid line;
    // what stands for it must not match either.
    if (m_high_surrogate) append_code_point(0xFFFD, in_token);
    m_high_surrogate = 0;
}

void CliTokenGate::unicode_digit(char c, bool in_token) {
    const int digit = hex_value(c);
    if (digit < 0) {
        m_verdict = Verdict::Refused;  // not JSON
        return;
    }
    // The first digit ends up highest: 0, 0, 4, 1 gives 0x41. Nothing is added until the fourth
    // has come; the count lives in m_unicode_left, so an escape may be split between two reads.
    m_unicode = (m_unicode << 4) | static_cast<uint32_t>(digit);
    if (--m_unicode_left > 0) return;
    const uint32_t cp = m_unicode;
    // A low half joins the high half kept before it: D83D and then DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (cp >= 0xDC00 && cp <= 0xDFFF && m_high_surrogate) {
        append_code_point(0x10000 + ((m_high_surrogate - 0xD800) << 10) + (cp - 0xDC00), in_token);
        m_high_surrogate = 0;
        return;
    }
    // A high half still waiting here did not get its partner, so U+FFFD goes in for it before this
    // escape is handled. A low half on its own becomes U+FFFD too.
    end_surrogate(in_token);
    if (cp >= 0xD800 && cp <= 0xDBFF) m_high_surrogate = cp;  // its low half comes as the next escape
    else append_code_point(cp >= 0xDC00 && cp <= 0xDFFF ? 0xFFFD : cp, in_token);
}

// Moves the scan of one object on by a character, just far enough to find the token's value. It is
// looser than JSON: brackets are counted without matching their kind and skipped values are not
// checked, because serve_cli_connection parses the whole line afterwards.
void CliTokenGate::step(char c) {
    const bool blank = c == ' ' || c == '\t' || c == '\r';
    const auto refuse = [this] { m_verdict = Verdict::Refused; };
    const auto take = [this](char ch, bool in_token) {
        end_surrogate(in_token);
        append_code_point(static_cast<unsigned char>(ch), in_token);
    };
    switch (m_state) {
        case State::BeforeObject:
            if (c == '{') m_state = State::BeforeKey;
            else if (!blank) refuse();
            break;
        case State::BeforeKey:
            if (c == '"') {
                m_state = State::Key;
                m_key.clear();
                m_key_cut = false;
            } else if (!blank) {
                refuse();  // the object ended (or broke) without a token
            }
            break;
        case State::Key:
        case State::Token: {
            const bool in_token = m_state == State::Token;
            // Digits still due come before everything else, or a quote inside a broken escape
            // would end the string instead of being refused.
            if (m_unicode_left > 0) {
                unicode_digit(c, in_token);
            } else if (c == '\\') {
                m_state = in_token ? State::TokenEscape : State::KeyEscape;
            } else if (c == '"') {
                end_surrogate(in_token);
                // end_surrogate may just have made the value too long and set Refused; comparing
                // only while Waiting keeps that verdict.
                if (!in_token) m_state = State::AfterKey;
                else if (m_verdict == Verdict::Waiting)
                    m_verdict = tokens_match(m_value, m_expected) ? Verdict::Accepted : Verdict::Refused;
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                // UTF-8 bytes go through as they are (the whole line's
                // encoding is checked later).
                end_surrogate(in_token);
                (in_token ? m_value : m_key) += c;
                if (in_token && m_value.size() > m_expected.size()) refuse();
                if (!in_token && m_key.size() > kKeyKeptBytes) {
                    m_key.resize(kKeyKeptBytes);
                    m_key_cut = true;
                }
            } else {
                take(c, in_token);
            }
            break;
        }
        case State::KeyEscape:
        case State::TokenEscape: {
            const bool in_token = m_state == State::TokenEscape;
            m_state = in_token ? State::Token : State::Key;
            switch (c) {
                case '"': case '\\': case '/': take(c, in_token); break;
                case 'b': take('\b', in_token); break;
                case 'f': take('\f', in_token); break;
                case 'n': take('\n', in_token); break;
                case 'r': take('\r', in_token); break;
                case 't': take('\t', in_token); break;
                case 'u':
                    m_unicode_left = 4;
                    m_unicode = 0;
                    break;
                default: refuse(); break;
            }
            break;
        }
        case State::AfterKey:
            if (c == ':') m_state = State::BeforeValue;
            else if (!blank) refuse();
            break;
        case State::BeforeValue:
            if (blank) break;
            // Only a key of the outermost object gets here, since SkipValue passes over inner
            // objects whole: the token in {"a":{"token":"x"}} is not looked at.
            if (m_key == "token" && !m_key_cut) {
                // The first token decides; a token that is not a text is refused.
                if (c != '"') refuse();
                m_state = State::Token;
                m_value.clear();
            } else if (c == '"') {
                m_depth = 0;
                m_state = State::SkipString;
            } else {
                // m_depth counts the open brackets of the skipped value. 0 means a bare number or
                // word, which has no closing sign of its own and ends at a comma or a blank.
                m_depth = c == '{' || c == '[' ? 1 : 0;
                m_state = State::SkipValue;
            }
            break;
        case State::SkipString:
            if (c == '\\') m_state = State::SkipEscape;
            else if (c == '"') m_state = m_depth == 0 ? State::AfterValue : State::SkipValue;
            break;
        case State::SkipEscape:
            m_state = State::SkipString;
            break;
        case State::SkipValue:
            // For the value [1,{"a":2}] the depth is 1 at [, 2 at {, 1 again at } and 0 at ],
            // which ends the value. The comma inside is passed over, because commas count only at
            // depth 0.
            if (c == '"') {
                m_state = State::SkipString;
            } else if (c == '{' || c == '[') {
                ++m_depth;
            } else if (c == '}' || c == ']') {
                if (m_depth == 0) refuse();  // a number or word ended the object
                else if (--m_depth == 0) m_state = State::AfterValue;
            } else if (m_depth == 0 && c == ',') {
                m_state = State::BeforeKey;
            } else if (m_depth == 0 && blank) {
                m_state = State::AfterValue;
            }
            break;
        case State::AfterValue:
            if (c == ',') m_state = State::BeforeKey;
            else if (!blank) refuse();  // the object ended without a token
            break;
    }
}

bool UnverifiedRequestBytes::take(size_t bytes) {
    size_t used = m_used.load();
    do {
        // Comparing with the room left avoids the sum used + bytes, which could overflow. When
        // another connection changes m_used in between, the exchange fails and reloads used, and
        // the room is judged again. A refusal takes nothing.
        if (bytes > m_capacity - std::min(used, m_capacity)) return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes));
    return true;
}

void UnverifiedRequestBytes::give_back(size_t bytes) { m_used.fetch_sub(bytes); }

void serve_cli_connection(const AppHandle& app, Connection& connection, const std::string& token,
                          const CliServerLimits& limits, UnverifiedRequestBytes& unverified) {
    Clock& clock = *app->platform.clock;
    // One deadline covers the whole request. Each read waits for the shorter of the time left and
    // the receive timeout, so a client that sends a byte now and then cannot stretch it.
    const Clock::Instant deadline = clock.now() + limits.request_deadline;
    // What this connection has drawn from the shared pool; given back once
    // its token is known and on every way out.
    struct Drawn {
        UnverifiedRequestBytes& pool;
        size_t bytes = 0;
        void give_back() {
            pool.give_back(bytes);
            bytes = 0;
        }
        ~Drawn() { give_back(); }
    } drawn{unverified};
    CliTokenGate gate(token);
    std::string line;
    char buffer[kReceiveBufferBytes];
    while (line.size() < limits.max_request_bytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
        if (left.count() <= 0) return;
        // Asking for no more than the line may still grow keeps it from passing max_request_bytes,
        // even with a larger buffer.
        const size_t want = std::min(sizeof buffer, limits.max_request_bytes - line.size());
        auto n = connection.read_some(buffer, want, std::min(left, limits.receive_timeout));
        if (!n) return;
        if (n.value() == 0) break;
        std::string_view chunk(buffer, n.value());
        const size_t newline = chunk.find('\n');
        if (newline != std::string_view::npos) chunk = chunk.substr(0, newline + 1);
        if (gate.verdict() == CliTokenGate::Verdict::Waiting) {
            const size_t held = line.size() + chunk.size();
            if (held > limits.unverified_allowance_bytes) {
                // Only what exceeds the connection's own allowance is drawn, less what it has
                // drawn already. With an allowance of 1000, holding 1200 bytes draws 200; at 1500
                // another 300 follow, 500 in all.
                const size_t more = held - limits.unverified_allowance_bytes - drawn.bytes;
                if (!unverified.take(more)) return;
                drawn.bytes += more;
            }
            const auto verdict = gate.feed(chunk);
            if (verdict == CliTokenGate::Verdict::Refused) return;
            // From here on max_request_bytes alone limits the line, and the room in the pool is
            // free for connections whose token is still to come.
            if (verdict == CliTokenGate::Verdict::Accepted) drawn.give_back();
        }
        line.append(chunk);
        if (newline != std::string_view::npos) break;
    }
    // A line whose token never came is not even parsed: unverified bytes
    // cost nothing beyond their reading. (A whole object without the token
    // is refused by the gate; one that is still waiting is cut short and
    // would not parse.)
    if (gate.verdict() != CliTokenGate::Verdict::Accepted) return;
    if (!is_valid_utf8(line)) return;
    const auto request = json_parse(line);
    if (!request) return;
    // The gate judged the first token key it met; the value the parser settled on must match as
    // well, should the line hold that key twice.
    const auto given = json_string(*request, "token");
    if (!given || !tokens_match(*given, token)) return;

    std::vector<std::string> args;
    if (auto it = request->find("args"); it != request->end() && it->is_array())
        for (const auto& element : *it)
            if (element.is_string()) args.push_back(element.get<std::string>());
    const std::string input = json_string(*request, "input").value_or("");

    const Json reply = handle_cli_request(app, args, input);
    // A peer may close without reading the reply (the GNOME extension does).
    (void)connection.write_all(json_dump(reply) + "\n", limits.reply_timeout);
    start_mark("control request answered");
}

void cli_accept_loop(AppHandle app, std::shared_ptr<Listener> listener, std::string token, CliServerLimits limits) {
    struct Slots {
        std::mutex mutex;
        std::condition_variable freed;
        size_t busy = 0;
    };
    // Held by the connection threads too: this loop does not wait for them, and they may still
    // give back a slot after it has returned.
    auto slots = std::make_shared<Slots>();
    const auto limits_copy = std::make_shared<const CliServerLimits>(limits);
    auto unverified = std::make_shared<UnverifiedRequestBytes>(limits.unverified_pool_bytes);
    while (listener->is_open()) {
        {
            // A full house waits here; new clients queue in the listen backlog
            // and are taken as soon as a slot frees.
            std::unique_lock lock(slots->mutex);
            // Only this loop raises busy, so a slot seen free here is still free after accept. The
            // wait is timed because only a finished connection notifies freed; closing the
            // listener does not.
            while (slots->busy >= limits.max_connections && listener->is_open())
                slots->freed.wait_for(lock, kSlotPollMs);
        }
        auto accepted = listener->accept();
        if (!accepted) {
            // A failure while the listener is open pauses before the next try, or a lasting error
            // would keep the loop spinning. After a close the loop's condition ends it.
            if (listener->is_open()) app->platform.clock->sleep_for(limits.accept_retry_pause);
            continue;
        }
        std::shared_ptr<Connection> connection = std::move(accepted.value());
        {
            // Counted before the thread starts, so that the thread's own decrement cannot come
            // first.
            std::lock_guard lock(slots->mutex);
            ++slots->busy;
        }
        auto started = limits.start_thread([app, connection = std::move(connection), token, slots, limits_copy,
                                            unverified]() mutable {
            serve_cli_connection(app, *connection, token, *limits_copy, *unverified);
            connection.reset();  // closed before its slot is given back
            std::lock_guard lock(slots->mutex);
            --slots->busy;
            slots->freed.notify_one();
        });
        if (!started) {
            // The closure, and with it the connection, is already gone: only
            // this client goes unanswered.
            std::lock_guard lock(slots->mutex);
            // Nobody needs waking: the only waiter on freed is this loop itself.
            --slots->busy;
        }
    }
}

bool start_control_server(const AppHandle& app, uint32_t process_id, CliServerLimits limits) {
    const Platform& platform = app->platform;
    const auto dir = app_data_dir(*platform.environment);
    if (!dir) return false;
    auto listener = platform.network->listen_loopback(kCliListenBacklog);
    if (!listener) return false;
    const uint16_t port = listener.value()->port();
    auto token = make_cli_token(*platform.random, *platform.clock, process_id);
    if (!token) return false;
    // Written after the listener is open, because the port is known only then and a client may
    // connect as soon as it can read the file. Until the accept loop runs, such a client waits in
    // the backlog.
    if (!write_cli_endpoint(*platform.private_files, *dir, port, token.value())) return false;
    std::shared_ptr<Listener> owned = std::move(listener.value());
    auto started = spawn_detached([app, owned, token = token.value(), limits] {
        cli_accept_loop(app, owned, token, limits);
    });
    return started.ok();
}

// The action takes the same way as a client's request, with no input. Its reply is dropped, as
// there is no client to print it.
void run_start_action(AppHandle app, std::vector<std::string> args) {
    app->platform.clock->sleep_for(kStartActionDelayMs);
    (void)handle_cli_request(app, args, "");
}

// ---- Requests inside the app ----

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must be there: in a%4 the text ends too early, so the % stays and the 4
            // follows as a plain character. %C3%A9 stands for one character in two bytes, which is
            // why bytes are gathered first and checked as UTF-8 only at the end.
            const int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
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
    return utf8_lossy(bytes);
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
        // The first q= wins; without one the words stay empty and the search view opens with none.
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
    // Exec quoting: inside double quotes ", `, $ and \ take a backslash; then
    // the value's own escaping doubles every backslash; % starts a field code.
    std::string quoted = "\"";
    for (char c : exe_path) {
        // A line feed would end the Exec line early and begin another key, so control characters
        // are refused, not escaped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return Error{"The program's path cannot be used in a link handler"};
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string exec;
    // A dollar sign in the path is \$ by now and becomes \\$ here, and a backslash ends up as
    // four. The order matters: doubling first would leave the backslashes added by the quoting
    // single.
    for (char c : quoted) {
        if (c == '\\') exec += "\\\\";
        else if (c == '%') exec += "%%";
        else exec += c;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillfern\n"
           "Exec=" + exec + " %u\n"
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
        // Asking for the = keeps longer keys that merely begin with this one, such as
        // x-scheme-handler/quillfern2, from matching.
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
        // ours means that a line of the key in the group names our entry first, other that one
        // names something else first. If both occur, the list is rewritten so that a single line
        // is left.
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
            // The group ends without the key: the entry goes in just before the next group's
            // header, so that it still belongs to this one.
            if (in_group && !written) {
                out += entry + "\n";
                written = true;
            }
            in_group = is_group_line(line);
            group_seen = group_seen || in_group;
        } else if (in_group && is_key_line(line)) {
            // The first line of the key is replaced whole, with any other programs it listed;
            // later lines of the key are dropped.
            if (!written) out += entry + "\n";
            written = true;
            continue;
        }
        out += line;
        out += '\n';
    }
    // Reached when the group is missing, or is the last one and holds no such key. In the latter
    // case the end of the text is still inside it, so the entry is simply appended; otherwise the
    // header goes in first, set off by an empty line unless there is no text before it.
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
    // The desktop entry is written before the list is changed, so the default does not name an
    // entry that is not there yet.
    auto entry = deep_link_desktop_entry(exe_path);
    if (!entry) return Error{entry.error()};
    const auto home = data_home(env);
    if (!home) return Error{"No home folder"};
    const std::filesystem::path dir = std::filesystem::path(*home) / "applications";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error{ec.message()};
    // Rewritten only when it changed: an unchanged entry costs a start no
    // disk flush.
    const auto entry_path = dir / kDeepLinkDesktopEntryName;
    std::string current;
    // An entry that cannot be opened leaves current empty, which differs from the new text, so it
    // is written again.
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
        // A list that exists but cannot be opened stops the registration: taken for empty, it
        // would be replaced by one holding our entry alone.
        return Error{"cannot read " + list_path.string()};
    }
    const std::string new_text = with_deep_link_default(old_text);
    if (new_text == old_text) return {};
    // The user's own file: kept a link when it is one, and kept readable as
    // the user set it.
    return files.replace_user_file(list_path.string(), new_text);
}

// Routes a request by its first argument. The gnome- requests and search-view are handled in the
// app, links are rewritten first, and everything else, an empty list included, goes to the host.
Json handle_cli_request(const AppHandle& app, const std::vector<std::string>& args, std::string_view input) {
    if (args.empty()) return ask_host(app, args, input);
    const std::string& first = args[0];
    if (first == "gnome-picture") {
        gnome_picture(app, args);
        return done_reply();
    }
    if (first == "gnome-copied") {
        gnome_copied(app, args, input);
        return done_reply();
    }
    if (first == "gnome-hello") {
        record_gnome_hello(*app);
        // The extension learns from this answer that the app itself holds
        // the port, and which process may ask it to paste.
        Json reply = done_reply();
        reply["pid"] = app->process_id;
        return reply;
    }
    if (first == "search-view") return search_view(app, args);
    if (starts_with(first, kDeepLinkScheme)) {
        // A rewritten link goes straight to the search view or the host and not through this
        // method again, so a link cannot stand for one of the gnome- requests.
        auto rewritten = deep_link_arguments(first);
        if (!rewritten) return Json{{"code", kUnknownLinkCode}, {"out", std::string(kUnknownLinkText)}};
        if ((*rewritten)[0] == "search-view") return search_view(app, *rewritten);
        return ask_host(app, *rewritten, input);
    }
    return ask_host(app, args, input);
}

}  // namespace qf
