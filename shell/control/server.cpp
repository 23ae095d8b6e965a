// SPDX-License-Identifier: MIT
#include "control/server.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "client/client.h"
#include "control/requests.h"
#include "control/token.h"
#include "common/log.h"
#include "common/utf8.h"
#include "config/data_folder.h"

namespace qf {
namespace {

constexpr size_t kReceiveBufferBytes = 8 * 1024;
// How often the accept loop, while every connection slot is taken, looks
// whether its listener was closed.
constexpr std::chrono::milliseconds kSlotPollMs{100};

}  // namespace

bool tokens_match(std::string_view given, std::string_view expected) {
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return diff == 0;
}

// ---- Token gate ----

CliTokenGate::CliTokenGate(std::string expected) : m_expected(std::move(expected)) {}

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
    append_utf8(out, cp);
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
    const int digit = hex_digit_value(c);
    if (digit < 0) {
        m_verdict = Verdict::Refused;  // not JSON
        return;
    }
    m_unicode = (m_unicode << 4) | static_cast<uint32_t>(digit);
    if (--m_unicode_left > 0) return;
    const uint32_t cp = m_unicode;
    if (cp >= 0xDC00 && cp <= 0xDFFF && m_high_surrogate) {
        append_code_point(0x10000 + ((m_high_surrogate - 0xD800) << 10) + (cp - 0xDC00), in_token);
        m_high_surrogate = 0;
        return;
    }
    end_surrogate(in_token);
    if (cp >= 0xD800 && cp <= 0xDBFF) m_high_surrogate = cp;  // its low half comes as the next escape
    else append_code_point(cp >= 0xDC00 && cp <= 0xDFFF ? 0xFFFD : cp, in_token);
}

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
            if (m_unicode_left > 0) {
                unicode_digit(c, in_token);
            } else if (c == '\\') {
                m_state = in_token ? State::TokenEscape : State::KeyEscape;
            } else if (c == '"') {
                end_surrogate(in_token);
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
            if (m_key == "token" && !m_key_cut) {
                // The first token decides; a token that is not a text is refused.
                if (c != '"') refuse();
                m_state = State::Token;
                m_value.clear();
            } else if (c == '"') {
                m_depth = 0;
                m_state = State::SkipString;
            } else {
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
        if (bytes > m_capacity - std::min(used, m_capacity)) return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes));
    return true;
}

void UnverifiedRequestBytes::give_back(size_t bytes) { m_used.fetch_sub(bytes); }

void serve_cli_connection(const AppHandle& app, Connection& connection, const std::string& token,
                          const CliServerLimits& limits, UnverifiedRequestBytes& unverified) {
    // The socket's folder keeps other users out already; a peer the kernel
    // cannot name, or names as another user, is not read at all.
    const auto peer = connection.peer();
    if (!peer || !app->platform.network || peer->uid != app->platform.network->user_id()) return;
    Clock& clock = *app->platform.clock;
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
                const size_t more = held - limits.unverified_allowance_bytes - drawn.bytes;
                if (!unverified.take(more)) return;
                drawn.bytes += more;
            }
            const auto verdict = gate.feed(chunk);
            if (verdict == CliTokenGate::Verdict::Refused) return;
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
    auto slots = std::make_shared<Slots>();
    const auto limits_copy = std::make_shared<const CliServerLimits>(limits);
    auto unverified = std::make_shared<UnverifiedRequestBytes>(limits.unverified_pool_bytes);
    while (listener->is_open()) {
        {
            // A full house waits here; new clients queue in the listen backlog
            // and are taken as soon as a slot frees.
            std::unique_lock lock(slots->mutex);
            while (slots->busy >= limits.max_connections && listener->is_open())
                slots->freed.wait_for(lock, kSlotPollMs);
        }
        auto accepted = listener->accept();
        if (!accepted) {
            if (listener->is_open()) app->platform.clock->sleep_for(limits.accept_retry_pause);
            continue;
        }
        std::shared_ptr<Connection> connection = std::move(accepted.value());
        {
            std::lock_guard lock(slots->mutex);
            ++slots->busy;
        }
        Threads* threads = app->platform.threads;
        auto body = [app, connection = std::move(connection), token, slots, limits_copy, unverified]() mutable {
            serve_cli_connection(app, *connection, token, *limits_copy, *unverified);
            connection.reset();  // closed before its slot is given back
            std::lock_guard lock(slots->mutex);
            --slots->busy;
            slots->freed.notify_one();
        };
        auto started = threads ? threads->start_prepared(std::move(body)) : Result<void>(Error{"no task runner"});
        if (!started) {
            // The closure, and with it the connection, is already gone: only
            // this client goes unanswered.
            std::lock_guard lock(slots->mutex);
            --slots->busy;
        }
    }
}

std::string control_socket_folder(const Environment& env, const std::string& data_dir) {
    const auto runtime = env.get("XDG_RUNTIME_DIR");
    if (runtime && !runtime->empty() && runtime->front() == '/') return *runtime + "/" + std::string(kAppDataFolderName);
    return data_dir + "/" + std::string(kControlFolderInDataFolder);
}

Result<void> start_control_server(const AppHandle& app, uint32_t process_id, CliServerLimits limits) {
    const Platform& platform = app->platform;
    const auto dir = app_data_dir(*platform.environment);
    if (!dir) return Error{"no folder for the control endpoint"};
    const std::string folder = control_socket_folder(*platform.environment, *dir);
    auto listener = platform.network->listen_local(folder, kControlSocketName, kCliListenBacklog);
    if (!listener) return Error{"cannot listen for the command line: " + listener.error()};
    auto token = make_cli_token(*platform.random, *platform.clock, process_id);
    if (!token) return Error{"cannot make the control token: " + token.error()};
    const CliEndpoint endpoint{folder + "/" + std::string(kControlSocketName), process_id, token.value()};
    // A server that does not start leaves neither a socket nor a cli.json
    // naming one that nobody serves.
    const auto withdraw_socket = [&] {
        std::error_code ec;
        std::filesystem::remove(endpoint.path, ec);
    };
    if (auto written = write_cli_endpoint(*platform.private_files, *dir, endpoint); !written) {
        withdraw_socket();
        return Error{"cannot write " + *dir + "/" + std::string(kCliEndpointFileName) + ": " + written.error()};
    }
    std::shared_ptr<Listener> owned = std::move(listener.value());
    auto started = start_thread(*app, "control server", [app, owned, token = token.value(), limits] {
        cli_accept_loop(app, owned, token, limits);
    });
    if (!started) {
        withdraw_control_endpoint(*platform.environment, process_id);
        return Error{"cannot start the control server's thread: " + started.error()};
    }
    return {};
}

void withdraw_control_endpoint(const Environment& env, uint32_t process_id) {
    const auto dir = app_data_dir(env);
    const auto endpoint = read_cli_endpoint(env);
    if (!dir || !endpoint || endpoint->pid != static_cast<int64_t>(process_id)) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_socket(fs::symlink_status(endpoint->path, ec))) fs::remove(endpoint->path, ec);
    fs::remove(fs::path(*dir) / kCliEndpointFileName, ec);
}

void run_start_action(AppHandle app, std::vector<std::string> args) {
    app->platform.clock->sleep_for(kStartActionDelayMs);
    (void)handle_cli_request(app, args, "");
}

}  // namespace qf
