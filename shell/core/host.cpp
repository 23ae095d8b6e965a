// SPDX-License-Identifier: MIT
#include "core/host.h"

#include "common/log.h"
#include "common/utf8.h"

namespace qf {
namespace {

constexpr std::string_view kStoppedText = kHostStoppedText;
constexpr std::string_view kNotRunningText = kHostNotRunningText;
constexpr std::string_view kNoHostText = "no host is running";
constexpr std::string_view kNoAnswerText = kHostNoAnswerText;
// What a call the app's own stop cut short says: the way out, not a fault.
constexpr std::string_view kShellStoppedText = "the shell has stopped";
constexpr std::string_view kHostErrorText = "host error";
// The host takes values nested up to kJsonMaxDepth deep and answers them
// inside a few levels of its own: twice that is still a bound.
constexpr size_t kHostLineMaxDepth = 2 * kJsonMaxDepth;

// The reply's error text, or its result as the host wrote it.
Result<std::string> reply_outcome(const JsonOutline& outline) {
    if (auto error = outline.member("error")) {
        std::optional<Json> value = json_parse(*error, kHostLineMaxDepth);
        if (value && value->is_string()) return Error{value->get<std::string>()};
        return Error{std::string(kHostErrorText)};
    }
    if (auto result = outline.member("result")) return std::string(*result);
    return std::string("null");
}

// A reply's id: a JSON integer from 0 up.
std::optional<uint64_t> reply_id(std::string_view text) {
    std::optional<Json> value = json_parse(text, kHostLineMaxDepth);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    if (value->is_number_integer() && value->get<int64_t>() >= 0) return static_cast<uint64_t>(value->get<int64_t>());
    return std::nullopt;
}

// Acts on one line; answers false when the line ends the reading. Sets
// `spoke` on a reply or an event.
bool handle_line(const AppHandle& app, PendingReplies& pending, const HostEventHandler& on_event,
                 std::string_view line, bool& spoke) {
    if (!is_valid_utf8(line)) return false;
    HostLine kind = classify_host_line(line);
    if (std::holds_alternative<NotJsonLine>(kind)) {
        log_line("host", "not JSON: " + std::string(line));
    } else if (auto* reply = std::get_if<HostReply>(&kind)) {
        spoke = true;
        pending.count_reply();
        // A reply nobody waits for any more (late or unknown) is dropped.
        if (auto channel = pending.take(reply->id)) channel->send(std::move(reply->outcome));
    } else if (auto* event = std::get_if<HostEvent>(&kind)) {
        if (event->name() == kStoreUpdatingEvent) {
            Clock& clock = *app->platform.clock;
            pending.note_updating(clock.now());
            return true;
        }
        spoke = true;
        on_event(app, *event);
        if (PageBridge* pages = app->platform.pages) {
            // The pages may be gone or not yet there; the event is not kept.
            (void)pages->emit_all("host-event", event->object);
        }
    } else {
        log_line("host", line);
    }
    return true;
}

// Takes the ended host out of the link and collects it: its input closes
// first, so a host that only closed its output ends too; one that still runs
// after the grace is killed, the log line saying it `still_runs` so. None
// when it could not be collected.
std::optional<ChildExit> collect_host(AppState& state, std::string_view still_runs) {
    std::unique_ptr<PipeWriter> input;
    {
        std::lock_guard lock(state.host_stdin_mutex);
        input = std::move(state.host_stdin);
        state.host_generation.fetch_add(1);
    }
    input.reset();
    std::unique_ptr<ChildProcess> child;
    {
        std::lock_guard lock(state.host_process_mutex);
        child = std::move(state.host_process);
    }
    if (!child) return std::nullopt;
    Clock& clock = *state.clock;
    auto wait_for_end = [&](Clock::Instant deadline) -> std::optional<ChildExit> {
        for (;;) {
            if (auto ended = child->try_wait()) return ended;
            if (clock.now() >= deadline) return std::nullopt;
            clock.sleep_for(kHostExitPoll);
        }
    };
    if (auto ended = wait_for_end(clock.now() + kHostExitGrace)) return ended;
    log_line("host", "the host " + std::to_string(child->id()) + " still runs " + std::string(still_runs) + ": killing it");
    child->kill();
    return wait_for_end(clock.now() + kHostExitGrace);
}

// Kills the host of `generation` when it is still the linked one: its output
// then ends, and the link's keeper collects and replaces it.
void kill_silent_host(AppState& state, uint64_t generation, std::string_view method, std::chrono::milliseconds waited) {
    std::lock_guard lock(state.host_process_mutex);
    // The generation moves before the host is taken out, so a match under
    // this lock means host_process is still the host the call wrote to.
    if (state.host_generation.load() != generation || !state.host_process) return;
    log_line("host", "the host " + std::to_string(state.host_process->id()) + " answered nothing for " +
                         std::to_string(waited.count()) + " ms after " + std::string(method) + ": killing it");
    state.host_process->kill();
}

}  // namespace

void ReplyChannel::send(Result<std::string> outcome) {
    {
        std::lock_guard lock(m_mutex);
        if (m_value) return;
        m_value.emplace(std::move(outcome));
    }
    m_arrived.notify_all();
}

std::optional<Result<std::string>> ReplyChannel::wait_until(Clock& clock, Clock::Instant deadline) {
    std::unique_lock lock(m_mutex);
    if (!clock.wait_until(m_arrived, lock, deadline, [this] { return m_value.has_value(); })) return std::nullopt;
    return std::move(*m_value);
}

bool PendingReplies::insert(uint64_t id, std::shared_ptr<ReplyChannel> channel) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    m_entries.insert_or_assign(id, std::move(channel));
    return true;
}

std::shared_ptr<ReplyChannel> PendingReplies::take(uint64_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return nullptr;
    auto channel = std::move(it->second);
    m_entries.erase(it);
    return channel;
}

std::vector<std::shared_ptr<ReplyChannel>> PendingReplies::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    std::vector<std::shared_ptr<ReplyChannel>> out;
    out.reserve(m_entries.size());
    for (auto& [id, channel] : m_entries) out.push_back(std::move(channel));
    m_entries.clear();
    return out;
}

void PendingReplies::reopen() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = false;
    }
    std::lock_guard lock(m_silence_mutex);
    m_heard = false;
    m_updating = false;
    m_silent_since.reset();
}

size_t PendingReplies::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

Result<Json> AppState::call(std::string_view method, Json params) {
    return host_call(*this, method, std::move(params));
}

Result<std::string> AppState::call_text(std::string_view method, Json params) {
    return host_call_text(*this, method, std::move(params));
}

std::string host_request_text(const HostRequest& request) {
    Json object = Json::object();
    object["id"] = request.id;
    object["method"] = request.method;
    object["params"] = request.params;
    return json_dump(object);
}

Result<Json> host_call(AppState& state, std::string_view method, Json params) {
    Result<std::string> text = host_call_text(state, method, std::move(params));
    if (!text) return Error{text.error()};
    // The reader took it as JSON within this bound.
    std::optional<Json> value = json_parse(text.value(), kHostLineMaxDepth);
    if (!value) return Error{std::string(kHostErrorText)};
    return std::move(*value);
}

Result<std::string> host_call_text(AppState& state, std::string_view method, Json params) {
    const uint64_t id = state.next_id.fetch_add(1);
    // The entry is in the table before any byte goes out, so a fast reply
    // always finds it.
    auto channel = std::make_shared<ReplyChannel>();
    const auto stopped_by_the_app = [&] { return Error{std::string(kNotRunningText) + std::string(kShellStoppedText)}; };
    if (!state.pending->insert(id, channel)) {
        if (state.stopping.load()) return stopped_by_the_app();
        std::lock_guard lock(state.host_stdin_mutex);
        if (!state.host_stdin) return Error{std::string(kNotRunningText) + std::string(kNoHostText)};
        return Error{std::string(kStoppedText)};
    }

    const std::string text = host_request_text({id, std::string(method), std::move(params)});
    Result<void> written;
    const uint64_t replies_before = state.pending->replies();
    uint64_t generation = 0;
    {
        std::lock_guard lock(state.host_stdin_mutex);
        generation = state.host_generation.load();
        if (!state.host_stdin) {
            written = Error{std::string(kNoHostText)};
        } else {
            written = state.host_stdin->write_all(text);
            if (written) written = state.host_stdin->write_all("\n");
        }
    }
    if (!written) {
        state.pending->take(id);
        if (state.stopping.load()) return stopped_by_the_app();
        return Error{std::string(kNotRunningText) + written.error()};
    }
    state.pending->note_written(state.clock->now());

    const bool backup = method == "saveBackup" || method == "openBackup" || method == "restoreBackup";
    const std::chrono::milliseconds limit = backup ? std::chrono::milliseconds(kBackupReplyTimeoutMs) : state.reply_timeout;
    Clock::Instant deadline = state.clock->now() + limit;
    for (;;) {
        if (auto outcome = channel->wait_until(*state.clock, deadline)) return std::move(*outcome);
        // Said to be working on its store within the limit: the reply is still to come.
        const std::optional<Clock::Instant> noted = state.pending->updating_noted();
        if (!noted || *noted + limit <= deadline) break;
        deadline = *noted + limit;
    }
    state.pending->take(id);
    const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(state.pending->silent_for(state.clock->now()));
    if (state.pending->replies() == replies_before && silent >= std::max(limit, 2 * state.reply_timeout))
        kill_silent_host(state, generation, method, silent);
    return Error{std::string(kNoAnswerText) + std::string(method)};
}

std::optional<std::string> HostEvent::name() const { return json_string(object, "event"); }
bool HostEvent::on() const { return json_bool(object, "on").value_or(false); }
std::optional<std::string> HostEvent::mode() const { return json_string(object, "mode"); }

HostLine classify_host_line(std::string_view line) {
    // Checked in one pass that builds nothing: a reply's result is handed on
    // as its text, and a note of megabytes costs a scan, not a value.
    std::optional<JsonOutline> outline = json_outline(line, kHostLineMaxDepth);
    if (!outline) return NotJsonLine{};
    if (!outline->is_object) return UnknownLine{};
    std::optional<uint64_t> id;
    if (auto id_text = outline->member("id")) id = reply_id(*id_text);
    if (id) {
        // A reader of the text would keep only one of the repeated values,
        // so the reply cannot be read as the host wrote it.
        if (outline->repeated_key)
            return HostReply{*id, Error{"The host's answer gives the key \"" + *outline->repeated_key + "\" twice"}};
        return HostReply{*id, reply_outcome(*outline)};
    }
    if (outline->member("event")) {
        std::optional<Json> parsed = json_parse(line, kHostLineMaxDepth);
        if (parsed) return HostEvent{std::move(*parsed)};
    }
    return UnknownLine{};
}

void LineSplitter::push(std::string_view bytes) {
    // Drop consumed lines before growing, so a long session keeps a small buffer.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    m_buffer.append(bytes);
}

std::optional<std::string> LineSplitter::next_line() {
    const size_t from = m_start + m_scanned;
    const size_t lf = m_buffer.find('\n', from);
    if (lf == std::string::npos) {
        m_scanned = m_buffer.size() - m_start;
        return std::nullopt;
    }
    size_t end = lf;
    if (end > m_start && m_buffer[end - 1] == '\r') --end;
    std::string line = m_buffer.substr(m_start, end - m_start);
    m_start = lf + 1;
    m_scanned = 0;
    return line;
}

std::optional<std::string> LineSplitter::finish() {
    if (m_start >= m_buffer.size()) return std::nullopt;
    std::string rest = m_buffer.substr(m_start);
    m_buffer.clear();
    m_start = m_scanned = 0;
    return rest;
}

HostReader::HostReader(AppHandle app, std::unique_ptr<PipeReader> output, std::shared_ptr<PendingReplies> pending,
                       HostEventHandler on_event)
    : m_app(std::move(app)), m_output(std::move(output)), m_pending(std::move(pending)), m_on_event(std::move(on_event)) {}

bool HostReader::read_once() {
    if (m_ended) return false;
    Result<size_t> got = m_output->read(m_buffer);
    // A read error ends the output as its end does.
    if (!got || got.value() == 0) {
        m_ended = true;
        return false;
    }
    m_splitter.push(std::string_view(m_buffer.data(), got.value()));
    while (m_lines_valid) {
        std::optional<std::string> line = m_splitter.next_line();
        if (!line) break;
        m_lines_valid = handle_line(m_app, *m_pending, m_on_event, *line, m_spoke);
    }
    if (!m_lines_valid) m_ended = true;
    return !m_ended;
}

bool HostReader::finish() {
    if (m_finished) return m_spoke;
    m_finished = true;
    if (m_lines_valid) {
        if (std::optional<std::string> last = m_splitter.finish()) handle_line(m_app, *m_pending, m_on_event, *last, m_spoke);
    }
    m_output.reset();
    for (auto& channel : m_pending->close()) channel->send(Error{std::string(kStoppedText)});
    return m_spoke;
}

bool host_reader_thread(AppHandle app, std::unique_ptr<PipeReader> output, std::shared_ptr<PendingReplies> pending,
                        HostEventHandler on_event) {
    HostReader reader(std::move(app), std::move(output), std::move(pending), std::move(on_event));
    while (reader.read_once()) {
    }
    return reader.finish();
}

HostLink::HostLink(AppHandle app, std::shared_ptr<AppState> state, std::unique_ptr<PipeReader> output,
                   HostEventHandler on_event, HostRestart restart)
    : m_app(std::move(app)), m_state(std::move(state)), m_on_event(std::move(on_event)), m_restart(std::move(restart)) {
    m_reader = std::make_unique<HostReader>(m_app, std::move(output), m_state->pending, m_on_event);
}

bool HostLink::replace() {
    const bool got_going = m_reader->finish();
    const std::optional<ChildExit> ended = collect_host(*m_state, "with its output closed");
    const std::string how = ended ? ended->text() : "it could not be collected";
    if (m_state->stopping.load()) return false;
    // Ended by itself before a word: its store cannot be opened, say.
    // Starting it again would end the same way.
    if (m_set_up_host && !got_going && ended && ended->signal == 0) {
        log_line("host", "the host ended as it started (" + how + ")");
        if (m_restart.failed_at_start) m_restart.failed_at_start(how);
        return stay_down();
    }
    m_set_up_host = false;
    if (got_going) m_tries = 0;
    log_line("host", "the host stopped (" + how + ")");

    std::string why = "the host stopped (" + how + ")";
    std::optional<SpawnedProcess> next;
    while (!next && m_tries < m_restart.pauses.size()) {
        m_state->clock->sleep_for(m_restart.pauses[m_tries++]);
        if (m_state->stopping.load()) return false;
        Result<SpawnedProcess> spawned =
            m_restart.spawn ? m_restart.spawn() : Result<SpawnedProcess>(Error{"no way to start it"});
        if (spawned) {
            next = std::move(spawned.value());
        } else {
            why = "cannot start the host: " + spawned.error();
            log_line("host", why);
        }
    }
    if (!next) {
        stay_down();
        if (m_restart.gave_up) m_restart.gave_up(why);
        return false;
    }
    log_line("host", "started a new host (" + std::to_string(next->process->id()) + ")");
    {
        std::lock_guard lock(m_state->host_process_mutex);
        m_state->host_process = std::move(next->process);
    }
    {
        std::lock_guard lock(m_state->host_stdin_mutex);
        m_state->host_stdin = std::move(next->input);
    }
    m_state->pending->reopen();
    m_reader = std::make_unique<HostReader>(m_app, std::move(next->output), m_state->pending, m_on_event);
    if (m_restart.linked) m_restart.linked();
    return true;
}

bool HostLink::stay_down() {
    m_state->link_down.store(true);
    return false;
}

void HostLink::run() {
    for (;;) {
        while (m_reader->read_once()) {
        }
        if (!replace()) return;
    }
}

void stop_host(AppState& state) {
    state.stopping.store(true);
    (void)collect_host(state, "with its input closed as the app quits");
}

void host_link_thread(AppHandle app, std::shared_ptr<AppState> state, std::unique_ptr<PipeReader> output,
                      HostEventHandler on_event, HostRestart restart) {
    HostLink link(std::move(app), std::move(state), std::move(output), std::move(on_event), std::move(restart));
    link.run();
}

}  // namespace qf
