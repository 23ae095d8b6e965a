// SPDX-License-Identifier: MIT
// The host link: the shell's one way to the host. Requests go out as JSON
// lines on the host's standard input (`host_call`, from any worker thread);
// one reader thread (`host_reader_thread`) reads the host's standard output,
// hands each reply to the call waiting for its id through `PendingReplies`,
// hands every host event to the app's reactions and forwards it to the pages
// as `host-event`. When the host's output ends, every waiting call fails;
// `host_link_thread` then collects the ended host and starts a new one (a
// few tries, with pauses), or says why it cannot. A host that answers nothing
// for a whole reply wait is stopped by the call that waited, and replaced the
// same way; the app stops its host on its way out (stop_host).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "core/host_caller.h"
#include "platform/process.h"

namespace qf {

// How long a call waits for its reply, counted from the end of its write.
inline constexpr int64_t kReplyTimeoutMs = 10'000;
// Saving, opening and restoring a backup take seconds on a large history
// (the key's derivation alone takes one): the host serves them on a lane of
// their own, answering the other requests meanwhile, and their replies are
// waited for this long instead.
inline constexpr int64_t kBackupReplyTimeoutMs = 600'000;
// One fill of the reader's buffer.
inline constexpr size_t kHostReadBufferBytes = 8'192;
// How long a host whose output has ended gets to end by itself before it is
// killed, and how often the link looks meanwhile.
inline constexpr Clock::Duration kHostExitGrace{5'000};
inline constexpr Clock::Duration kHostExitPoll{20};
// The pause before each try at starting a new host; after the last, the link
// stays down.
inline constexpr Clock::Duration kHostRestartPauses[] = {Clock::Duration{500}, Clock::Duration{1'000},
                                                        Clock::Duration{2'000}, Clock::Duration{4'000}};

// One request's reply channel: carries at most one outcome, a result or a
// failure text, from the reader to the waiting call. A value sent after the
// call gave up stays here unread and goes when the last holder lets go.
class ReplyChannel {
public:
    // Delivers `outcome`; a second send is ignored. Never blocks for long.
    void send(Result<std::string> outcome);

    // Waits on `clock` until a value arrives or `deadline` passes; answers the
    // value, or nothing at the deadline.
    std::optional<Result<std::string>> wait_until(Clock& clock, Clock::Instant deadline);

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::optional<Result<std::string>> m_value;
};

// The table from request id to its reply channel, shared by the callers and
// the reader. Its lock is held only for one insert, remove or emptying, never
// while writing to the host or waiting.
class PendingReplies {
public:
    // False, and nothing kept, while the table is closed: no reply can come.
    bool insert(uint64_t id, std::shared_ptr<ReplyChannel> channel);
    // Removes and answers the entry of `id`; null when there is none.
    std::shared_ptr<ReplyChannel> take(uint64_t id);
    // Empties the table, answering every entry it held, and closes it until
    // reopen(): a call made after its host's output ended fails at once
    // instead of waiting out the reply limit.
    std::vector<std::shared_ptr<ReplyChannel>> close();
    // A new host is linked: calls wait for replies again.
    void reopen();
    size_t size() const;

    // The reader counts every reply the host writes, wanted or late: a call
    // that waited out its limit with no reply at all since it was written
    // met a host that has stopped answering.
    void count_reply() {
        std::lock_guard lock(m_silence_mutex);
        m_replies.fetch_add(1);
        m_silent_since.reset();
        m_heard = true;
    }
    // The host wrote, before its first reply, that it is bringing an older
    // store up to date (kStoreUpdatingEvent), which it does once and may take
    // a minute on a loaded machine: it works, so the requests waiting have
    // been silent only since now. After its first reply such a line proves
    // nothing (the requests' lane may be the stuck one) and is not counted.
    void note_updating(Clock::Instant now) {
        std::lock_guard lock(m_silence_mutex);
        if (m_heard) return;
        m_updating = true;
        m_updating_noted = now;
        if (m_silent_since) m_silent_since = now;
    }
    // The linked host is still bringing its store up to date: no reply
    // comes before it is done.
    bool updating() const {
        std::lock_guard lock(m_silence_mutex);
        return m_updating && !m_heard;
    }
    // When the linked host last wrote such a line, while it still updates.
    std::optional<Clock::Instant> updating_noted() const {
        std::lock_guard lock(m_silence_mutex);
        if (!m_updating || m_heard) return std::nullopt;
        return m_updating_noted;
    }
    uint64_t replies() const { return m_replies.load(); }
    // A request went out at `now`: the host has been silent since then
    // unless it was already silent since an earlier one.
    void note_written(Clock::Instant now) {
        std::lock_guard lock(m_silence_mutex);
        if (!m_silent_since) m_silent_since = now;
    }
    // How long requests have waited with no reply at all, nor a line saying
    // the host works on its store (zero when none waits).
    Clock::Duration silent_for(Clock::Instant now) const {
        std::lock_guard lock(m_silence_mutex);
        return m_silent_since ? std::chrono::duration_cast<Clock::Duration>(now - *m_silent_since) : Clock::Duration::zero();
    }

private:
    std::atomic<uint64_t> m_replies{0};
    mutable std::mutex m_silence_mutex;
    std::optional<Clock::Instant> m_silent_since;
    bool m_heard = false;
    bool m_updating = false;
    Clock::Instant m_updating_noted{};
    mutable std::mutex m_mutex;
    std::unordered_map<uint64_t, std::shared_ptr<ReplyChannel>> m_entries;
    bool m_closed = false;
};

// The shell's managed state: the host link. Set-up fills `host_stdin` and
// `host_process` from the started host and points `App::host` at it.
struct AppState final : HostCaller {
    // Shared with the reader thread.
    std::shared_ptr<PendingReplies> pending = std::make_shared<PendingReplies>();
    // Whoever holds the lock writes one whole request line.
    std::mutex host_stdin_mutex;
    std::unique_ptr<PipeWriter> host_stdin;
    // Each request takes the current value and adds one in one atomic step.
    std::atomic<uint64_t> next_id{1};
    // The running host. When its output ends, host_link_thread collects it
    // and puts the next one here.
    std::mutex host_process_mutex;
    std::unique_ptr<ChildProcess> host_process;
    // Moves on (under host_stdin_mutex) as each host is taken out of the
    // link, so a call stops only the host it wrote to.
    std::atomic<uint64_t> host_generation{0};
    // Set once the app is on its way out: an ended host is not replaced.
    std::atomic<bool> stopping{false};
    // Set once the link stays down: no host will answer again.
    std::atomic<bool> link_down{false};

    // The clock the reply wait runs on (the app's, given where the state is
    // made), and the wait's length; tests shorten it.
    Clock* clock = nullptr;
    std::chrono::milliseconds reply_timeout{kReplyTimeoutMs};

    Result<Json> call(std::string_view method, Json params) override;
    Result<std::string> call_text(std::string_view method, Json params) override;
    // Not while the app quits: what is cut short then is no failure to tell.
    bool given_up() const override { return link_down.load(); }
    bool updating_store() const override { return pending->updating(); }
};

// Sends `method` with `params` as one request line and waits for its reply.
// Answers the reply's `result` (null when absent) or fails with the host's
// error text ("host error" when it is not a string), "The host process is not
// running: " + the write error, "The host did not answer " + the method, or
// "The host process stopped". Blocks for `state.reply_timeout` after the
// write (kBackupReplyTimeoutMs for a backup's save, opening and restore), and
// on while the host writes that it is still bringing its store up to date,
// until it has said nothing for that long: the reply comes once it is done,
// and a request sent again would be served twice (a copy counted twice).
// When the wait runs out, the host has written no reply since the request
// went out, and requests have waited unanswered, with no word from a host
// updating its store either, for twice the reply limit (or this call's own,
// when longer), the host has stopped answering (a loop, a stopped process, a
// hang while it opens its store): the call kills it, and the link's keeper
// replaces it as any host that ends. One slow request on a loaded machine (a
// 5 MB note read) only fails its own call.
// Any thread but the main thread and the reader thread.
Result<Json> host_call(AppState& state, std::string_view method, Json params);
// host_call, answering the result's JSON text as the host wrote it.
Result<std::string> host_call_text(AppState& state, std::string_view method, Json params);

// One line written to the host.
struct HostRequest {
    uint64_t id = 0;
    std::string method;
    Json params;
};
// The request's JSON text: compact, keys ascending, no line feed.
std::string host_request_text(const HostRequest& request);

// The kinds of line the host writes.
struct HostReply {
    uint64_t id;
    Result<std::string> outcome;  // the reply's result as the host wrote it (JSON text), or its failure text
};
struct HostEvent {
    Json object;  // the whole line, as forwarded to the pages

    // The event's name when `event` is a string.
    std::optional<std::string> name() const;
    // `on`: true only when it is the JSON value true.
    bool on() const;
    // `mode`: a string, or none when absent or of another type.
    std::optional<std::string> mode() const;
};
struct NotJsonLine {};
struct UnknownLine {};  // JSON, but neither a reply nor an event
using HostLine = std::variant<NotJsonLine, HostReply, HostEvent, UnknownLine>;

// Classifies one line (without its line feed). A line is a reply when it is an
// object whose `id` is a non-negative integer, whatever else it carries; else
// an event when it is an object with the key `event` of any type.
HostLine classify_host_line(std::string_view line);

// Cuts the host's output into lines at each line feed, dropping the line feed
// and one carriage return just before it. Lines have no length limit.
class LineSplitter {
public:
    void push(std::string_view bytes);
    // The next complete line, if one is buffered.
    std::optional<std::string> next_line();
    // At the end of the output, once next_line() answers nothing: the
    // unterminated rest as a last line (a trailing carriage return kept), or
    // nothing when no bytes are left.
    std::optional<std::string> finish();

private:
    std::string m_buffer;
    size_t m_start = 0;    // where the next line begins
    size_t m_scanned = 0;  // bytes from m_start known to hold no line feed
};

// What the reader does with each host event before it forwards the event to
// the pages: the app's reactions, which set-up installs. Runs on the reader
// thread, so it must not wait on the host.
using HostEventHandler = std::function<void(const AppHandle& app, const HostEvent& event)>;

// The line a host writes while it brings an older store up to date, before
// its first reply (docs/host-api.md). The link's own: not an event of the
// app's nor of the pages'.
inline constexpr std::string_view kStoreUpdatingEvent = "storeUpdating";

// Reads one host's `output`, one read at a time: each event goes to
// `on_event` (which must be set), then to every page as `host-event`; each
// reply to the call waiting for its id. kStoreUpdatingEvent only tells the
// link that the host works (PendingReplies::note_updating). host_reader_thread runs it to the
// end; tests step it.
class HostReader {
public:
    HostReader(AppHandle app, std::unique_ptr<PipeReader> output, std::shared_ptr<PendingReplies> pending,
               HostEventHandler on_event);

    // One read of the output, and the whole lines it completes. False once
    // the output has ended: end of stream, a read error, or a line that is
    // not UTF-8 (the lines after it are not looked at); then finish().
    bool read_once();

    // At the end of the output: the unterminated last line (unless a line
    // that is not UTF-8 ended the reading), then closes the output and fails
    // every waiting call with "The host process stopped". Answers whether the
    // host wrote any reply or event, that is whether it ever got going (a
    // line that it updates its store is not: one that ends as it updates
    // would end the same way again).
    bool finish();

private:
    AppHandle m_app;
    std::unique_ptr<PipeReader> m_output;
    std::shared_ptr<PendingReplies> m_pending;
    HostEventHandler m_on_event;
    LineSplitter m_splitter;
    std::array<char, kHostReadBufferBytes> m_buffer;
    bool m_lines_valid = true;  // no line has ended the reading
    bool m_ended = false;
    bool m_finished = false;
    bool m_spoke = false;
};

// Reads one host's `output` until it ends, then finishes (HostReader).
// Returns only then: whether the host wrote any reply or event.
bool host_reader_thread(AppHandle app, std::unique_ptr<PipeReader> output, std::shared_ptr<PendingReplies> pending,
                        HostEventHandler on_event);

// What the link does when its host ends; set-up fills it.
struct HostRestart {
    // Starts a new host with set-up's command line.
    std::function<Result<SpawnedProcess>()> spawn;
    // A new host is linked and read: what set-up told the first host must be
    // told again. Called on the reader thread, so it must not wait on the host.
    std::function<void()> linked;
    // Set-up's host ended by itself before it wrote anything: it cannot run
    // here (its store cannot be opened, say), and a new one would end the
    // same way. `how` says how it ended ("exit code 1").
    std::function<void(const std::string& how)> failed_at_start;
    // No new host could be started by the last try; the link stays down and
    // calls fail. `why` says what the last try met.
    std::function<void(const std::string& why)> gave_up;
    // The pauses before the tries; a host that got going starts the count again.
    std::vector<Clock::Duration> pauses{std::begin(kHostRestartPauses), std::end(kHostRestartPauses)};
};

// The link's keeper, one host at a time: reads set-up's host; when its
// output ends, closes its input, collects it (killing it after
// kHostExitGrace), and starts a new host after each pause in turn until one
// starts, links it into `state` and reads it the same way. Its waits run on
// `state.clock`. host_link_thread runs it; tests step it.
class HostLink {
public:
    HostLink(AppHandle app, std::shared_ptr<AppState> state, std::unique_ptr<PipeReader> output,
             HostEventHandler on_event, HostRestart restart);

    // The reader of the host linked now.
    HostReader& reader() { return *m_reader; }

    // Once the reader's output has ended: finishes it, collects its host and
    // links the next one. False when the link stays down instead (set-up's
    // host failed at start, or every try failed), after telling `restart`.
    bool replace();

    // Reads and replaces hosts until the link stays down.
    void run();

private:
    // Marks the link down for good; answers false, as replace() then does.
    bool stay_down();

    AppHandle m_app;
    std::shared_ptr<AppState> m_state;
    HostEventHandler m_on_event;
    HostRestart m_restart;
    std::unique_ptr<HostReader> m_reader;
    bool m_set_up_host = true;
    size_t m_tries = 0;  // since a host last got going
};

// The app's way out: no host is started any more; the host linked now gets
// its input closed and kHostExitGrace to end by itself, and is then killed,
// so that a host that stopped answering never outlives the app. Waits on
// `state.clock`. Any thread but the reader thread.
void stop_host(AppState& state);

// The reader thread's body: runs a HostLink on set-up's host until the link
// stays down.
void host_link_thread(AppHandle app, std::shared_ptr<AppState> state, std::unique_ptr<PipeReader> output,
                      HostEventHandler on_event, HostRestart restart);

}  // namespace qf
