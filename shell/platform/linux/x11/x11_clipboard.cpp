// SPDX-License-Identifier: MIT
#include "platform/linux/x11/x11_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/file_uris.h"
#include "common/utf8.h"
#include "platform/linux/x11/x11_errors.h"

// Xlib last: its macros (None, Status, Bool) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace qf {
namespace {

constexpr std::string_view kUnknownError = "Unknown error while interacting with the clipboard: ";
constexpr std::string_view kCouldNotPlace = "Could not place the specified text to the clipboard";
// How long an INCR transfer past a read's cap may take to run to its end
// (its chunks deleted unread) before its owner loses our window.
constexpr std::chrono::milliseconds kDrainLimit{10'000};
// Data above this goes out in INCR chunks of this size.
constexpr size_t kMaxChunkBytes = 64 * 1024;
constexpr size_t kBitmapFileHeaderBytes = 14;
// Properties our conversions take turns on, so a late answer to a request
// that timed out can never be taken for the answer to a later one.
constexpr int kReadProperties = 4;

// Text targets, best first.
constexpr std::string_view kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"};
constexpr std::string_view kUriListTarget = "text/uri-list";
constexpr std::string_view kGnomeFilesTarget = "x-special/gnome-copied-files";
constexpr std::string_view kPngTarget = "image/png";
constexpr std::string_view kBitmapTargets[] = {"image/bmp", "image/x-bmp", "image/x-MS-bmp", "image/x-win-bitmap"};

using SteadyClock = std::chrono::steady_clock;

bool offered(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    for (unsigned char c : s) append_utf8(out, c);
    return out;
}

// What an event filter looks for on a window of ours.
struct Wanted {
    Window window;
    int type;
    Atom atom;            // SelectionNotify: the target asked for; PropertyNotify: the property
    Atom property = 0;    // SelectionNotify: the property asked for
};

Bool matches(Display*, XEvent* event, XPointer arg) {
    const auto* wanted = reinterpret_cast<const Wanted*>(arg);
    if (event->type != wanted->type) return False;
    // A late answer to an earlier request that timed out names another
    // target or another property (a refusal names none).
    if (event->type == SelectionNotify)
        return event->xselection.requestor == wanted->window && event->xselection.target == wanted->atom &&
               (event->xselection.property == wanted->property || event->xselection.property == 0);
    if (event->type == PropertyNotify)
        return event->xproperty.window == wanted->window && event->xproperty.atom == wanted->atom &&
               event->xproperty.state == PropertyNewValue;
    return False;
}

// Waits on `display` for the wanted event until `deadline`, leaving every
// other event queued; answers whether it came.
bool wait_for_event(Display* display, Wanted wanted, XEvent& event, SteadyClock::time_point deadline) {
    const int fd = ConnectionNumber(display);
    while (true) {
        if (XCheckIfEvent(display, &event, matches, reinterpret_cast<XPointer>(&wanted))) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return false;
        if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    }
}

// Property data as bytes; 32-bit items (held as longs by Xlib) become
// 4 little-endian bytes each.
std::string property_bytes(const unsigned char* data, int format, unsigned long items) {
    if (!data || items == 0) return {};
    if (format == 8) return std::string(reinterpret_cast<const char*>(data), items);
    if (format == 16) return std::string(reinterpret_cast<const char*>(data), items * sizeof(short));
    std::string out;
    out.reserve(items * 4);
    const auto* longs = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < items; ++i) {
        const auto v = static_cast<uint32_t>(longs[i]);
        for (int b = 0; b < 4; ++b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    return out;
}

}  // namespace

struct X11Clipboard::Impl {
    std::string display_name;
    std::chrono::milliseconds transfer_expiry{kTransferExpiryMs};

    // Change notification.
    Display* watch_display = nullptr;
    Window watch_window = 0;
    // The listener's thread starts the watch; the main thread may end it at
    // quit while that start is under way.
    std::mutex watch_mutex;
    std::thread watch_thread;
    int wake_pipe[2] = {-1, -1};
    std::atomic<uint32_t> sequence{1};
    std::atomic<bool> watching{false};
    // Where reports go: set by watch(), which may come after counting began.
    std::mutex report_mutex;
    std::function<void(uint32_t)> on_change;
    std::function<void()> on_stopped;
    bool ended = false;  // reports ended for good before anyone took them
    // Marks sent through the server to the watch connection: once the watch
    // thread has seen one, it has counted every change made before it.
    Atom mark_atom = 0;
    uint64_t marks_sent = 0;  // under read_mutex: sent in that order
    std::mutex mark_mutex;
    std::condition_variable mark_seen;
    uint64_t marks_seen = 0;
    // Without notifications: the owner and its acquisition time last seen.
    std::pair<Window, std::string> last_owner_state;

    // Reads: one caller at a time.
    std::mutex read_mutex;
    Display* read_display = nullptr;
    Window read_window = 0;
    // The same, for the owner thread: our own reads are not an application's.
    std::atomic<Window> own_reader{0};
    Atom clipboard_atom = 0, targets_atom = 0, incr_atom = 0;
    Atom read_properties[kReadProperties] = {};
    int next_property = 0;
    // The owner's targets as last asked, and which copy they belong to: kept
    // only while notifications come (the sequence then moves with every
    // change) and while the same window owns the selection.
    struct KnownTargets {
        uint32_t sequence = 0;
        uint64_t own_writes = 0;
        Window owner = 0;
        std::vector<std::string> names;
    };
    std::optional<KnownTargets> known_targets;

    // Writes: the selection is owned from a third connection, served by a
    // thread of its own, so our own reads of it are answered meanwhile.
    struct Served {
        std::string type;  // the property type to answer with
        std::shared_ptr<const std::string> bytes;
    };
    struct Transfer {  // one INCR transfer under way
        Window requestor;
        Atom property, type;
        std::shared_ptr<const std::string> bytes;
        size_t offset = 0;
        SteadyClock::time_point expires;  // when it is dropped unless the requestor reads on
    };
    std::mutex write_mutex;  // one write at a time, start to answer
    std::mutex owner_mutex;
    std::condition_variable owner_done;
    Display* owner_display = nullptr;
    Window owner_window = 0;
    std::thread owner_thread;
    int owner_wake[2] = {-1, -1};
    bool owner_quit = false;
    std::optional<std::map<std::string, Served>> owner_request;  // waiting to be owned
    std::optional<Result<void>> owner_answer;
    // Bumped as each of our writes takes the selection: a list of targets
    // asked before it belongs to the copy it replaced.
    std::atomic<uint64_t> own_writes{0};
    std::map<Atom, Served> owned;     // owner thread only
    Time owned_since = CurrentTime;   // owner thread only: the server time we took the selection at
    std::vector<Transfer> transfers;  // owner thread only
    std::atomic<size_t> transfer_count{0};
    // Data of ours handed to another program (reads_served).
    std::atomic<uint64_t> reads_served{0};

    const char* display_arg() const { return display_name.empty() ? nullptr : display_name.c_str(); }

    ~Impl() {
        if (owner_thread.joinable()) {
            {
                std::lock_guard lock(owner_mutex);
                owner_quit = true;
            }
            (void)!write(owner_wake[1], "q", 1);
            owner_thread.join();
        }
        for (int fd : owner_wake)
            if (fd >= 0) close(fd);
        close_display(owner_display);
        end_watch_thread();
        for (int fd : wake_pipe)
            if (fd >= 0) close(fd);
        close_display(watch_display);
        close_display(read_display);
    }

    // Wakes the watch thread to return without a word.
    void end_watch_thread() {
        std::thread ending;
        {
            std::lock_guard lock(watch_mutex);
            if (!watch_thread.joinable()) return;
            const char byte = 1;
            (void)!write(wake_pipe[1], &byte, 1);
            ending = std::move(watch_thread);
        }
        ending.join();
    }

    static void close_display(Display* d) {
        if (!d) return;
        x11_unwatch_errors(d);
        XCloseDisplay(d);
    }

    void bump_sequence() {
        uint32_t next = sequence.load() + 1;
        if (next == 0) next = 1;  // 0 means "no number" to the change test
        sequence.store(next);
    }

    void report_change() {
        std::lock_guard lock(report_mutex);
        bump_sequence();
        if (on_change) on_change(sequence.load());
    }

    void wake_mark_waiters() {
        std::lock_guard lock(mark_mutex);
        mark_seen.notify_all();
    }

    void watch_loop(int event_base) {
        const auto end_reports = [&] {
            watching = false;
            wake_mark_waiters();
            std::lock_guard lock(report_mutex);
            if (on_stopped) {
                on_stopped();
            } else {
                ended = true;
            }
        };
        const int fd = ConnectionNumber(watch_display);
        while (true) {
            while (XPending(watch_display)) {
                XEvent event;
                XNextEvent(watch_display, &event);
                if (event.type == event_base + XFixesSelectionNotify) {
                    report_change();
                } else if (event.type == PropertyNotify && event.xproperty.atom == mark_atom) {
                    std::lock_guard lock(mark_mutex);
                    ++marks_seen;
                    mark_seen.notify_all();
                }
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                end_reports();
                return;
            }
            if (fds[1].revents) return;  // shutting down
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                end_reports();
                return;
            }
        }
    }

    // Opens the watch connection and starts its thread; reports go to the
    // callbacks watch() sets, once it has.
    std::optional<WatchFailure> start_watch();
    uint32_t counted_from = 0;  // the sequence when counting began
    // The sequence once the watch thread has seen every change made so far.
    uint32_t caught_up_sequence();

    // Opens the read connection; call with read_mutex held.
    Result<void> ensure_read_display() {
        if (read_display) return {};
        read_display = XOpenDisplay(display_arg());
        if (!read_display) return Error{"cannot connect to the X display"};
        x11_watch_errors(read_display);
        read_window = XCreateSimpleWindow(read_display, DefaultRootWindow(read_display), 0, 0, 1, 1, 0, 0, 0);
        own_reader = read_window;
        XSelectInput(read_display, read_window, PropertyChangeMask);
        clipboard_atom = XInternAtom(read_display, "CLIPBOARD", False);
        targets_atom = XInternAtom(read_display, "TARGETS", False);
        incr_atom = XInternAtom(read_display, "INCR", False);
        for (int i = 0; i < kReadProperties; ++i)
            read_properties[i] =
                XInternAtom(read_display, ("QF_CLIPBOARD_DATA_" + std::to_string(i)).c_str(), False);
        return {};
    }

    void drain_read_window(Window window) {
        XEvent event;
        while (XCheckTypedWindowEvent(read_display, window, SelectionNotify, &event)) {
        }
        while (XCheckWindowEvent(read_display, window, PropertyChangeMask, &event)) {
        }
    }
    void drain_read_window() { drain_read_window(read_window); }

    // Ends an INCR transfer we give up: its owner still waits to put its next
    // chunk on our property, where a later read would take it for its own. A
    // new hidden window leaves it nowhere to put it (owners are to stop when
    // the requestor's window goes; some simple ones, xclip, end instead).
    void abandon_transfer() {
        const Window old = read_window;
        read_window = XCreateSimpleWindow(read_display, DefaultRootWindow(read_display), 0, 0, 1, 1, 0, 0, 0);
        own_reader = read_window;
        XSelectInput(read_display, read_window, PropertyChangeMask);
        XDestroyWindow(read_display, old);
        XSync(read_display, False);
        drain_read_window(old);
    }

    struct Property {
        Atom type = 0;
        int format = 0;
        std::string bytes;
        std::vector<Atom> atoms;  // for ATOM lists
        bool too_large = false;   // it holds more than the limit it was taken with
    };

    // Lets an INCR transfer past our cap run to its end without taking its
    // data in: each chunk is deleted unread, which asks for the next, so an
    // owner that serves one transfer at a time (xclip) is free again and the
    // copy stays pasteable elsewhere. An owner that stalls, or has not ended
    // within kDrainLimit, loses the window instead. (What an owner announces
    // cannot tell a long copy from an endless one: xclip announces nothing.)
    void drain_transfer(Atom property) {
        const auto deadline = SteadyClock::now() + kDrainLimit;
        XEvent event;
        while (wait_for_event(read_display, {read_window, PropertyNotify, property}, event,
                              std::min(deadline, SteadyClock::now() + kReplyTimeoutMs))) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(read_display, read_window, property, 0, 0, False, AnyPropertyType, &type, &format,
                               &items, &after, &data);
            if (data) XFree(data);
            XDeleteProperty(read_display, read_window, property);
            XFlush(read_display);
            if (type != 0 && after == 0) return;  // the empty chunk: the end
        }
        abandon_transfer();
    }

    // Takes the property off our window, or only learns that it holds more
    // than `limit` bytes (then nothing of it is kept, and it is deleted all
    // the same).
    Property take_property(Atom property, size_t limit) {
        Property out;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // In 32-bit units: one more than the limit needs, to see past it.
        const long units = static_cast<long>(std::min<size_t>(limit / 4 + 1, LONG_MAX / 4));
        if (XGetWindowProperty(read_display, read_window, property, 0, units, True, AnyPropertyType, &out.type,
                               &out.format, &items, &after, &data) != Success)
            return out;
        const size_t unit_bytes = out.format == 32 ? 4 : out.format == 16 ? 2 : 1;
        if (after > 0 || items > limit / unit_bytes) {
            out.too_large = true;
            // Read in part, it is left in place.
            XDeleteProperty(read_display, read_window, property);
            if (data) XFree(data);
            return out;
        }
        if (out.format == 32 && out.type == XA_ATOM) {
            const auto* longs = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < items; ++i) out.atoms.push_back(static_cast<Atom>(longs[i]));
        }
        out.bytes = property_bytes(data, out.format, items);
        if (data) XFree(data);
        return out;
    }

    static Error too_large(size_t limit) {
        return Error{std::string(kTooLarge) + ": its data runs past " + std::to_string(limit) + " bytes"};
    }

    // Converts the selection to `target` and answers its data, of at most
    // `limit` bytes; call with read_mutex held. `owned`: the caller has just
    // seen that someone owns it.
    Result<Property> convert(Atom target, size_t limit, bool owned = false) {
        if (auto ok = ensure_read_display(); !ok) return Error{ok.error()};
        if (!owned && XGetSelectionOwner(read_display, clipboard_atom) == 0) return Error{"the clipboard is empty"};
        drain_read_window();
        const Atom property = read_properties[next_property];
        next_property = (next_property + 1) % kReadProperties;
        XConvertSelection(read_display, clipboard_atom, target, property, read_window, CurrentTime);
        XFlush(read_display);

        XEvent event;
        if (!wait_for_event(read_display, {read_window, SelectionNotify, target, property}, event,
                            SteadyClock::now() + kReplyTimeoutMs))
            return Error{std::string(kHeldByAnotherParty)};
        if (event.xselection.property == 0) return Error{"the clipboard does not offer this format"};

        // The owner's own write of the property announced itself before the
        // reply: drop that notice, or it would end an INCR transfer early.
        XEvent stale;
        while (XCheckWindowEvent(read_display, read_window, PropertyChangeMask, &stale)) {
        }
        // Reading deletes it, which starts an INCR transfer.
        Property first = take_property(property, limit);
        if (first.too_large) return too_large(limit);
        if (first.type != incr_atom) return first;

        // The size an INCR transfer announces is the least it will send.
        uint32_t announced = 0;
        for (size_t i = 0; i < std::min<size_t>(first.bytes.size(), 4); ++i)
            announced |= uint32_t{static_cast<uint8_t>(first.bytes[i])} << (8 * i);
        if (announced > limit) {
            drain_transfer(property);
            return too_large(limit);
        }
        Property whole;
        // Room for the most it may take, kept as address space only: pages
        // are used as chunks fill them, and growing never copies the data.
        whole.bytes.reserve(limit);
        while (true) {
            if (!wait_for_event(read_display, {read_window, PropertyNotify, property}, event,
                                SteadyClock::now() + kReplyTimeoutMs)) {
                abandon_transfer();
                return Error{std::string(kHeldByAnotherParty)};
            }
            Property chunk = take_property(property, limit - whole.bytes.size());
            if (chunk.too_large) {
                drain_transfer(property);
                return too_large(limit);
            }
            if (chunk.bytes.empty()) return whole;
            whole.type = chunk.type;
            whole.format = chunk.format;
            whole.bytes += chunk.bytes;
        }
    }

    Result<std::vector<std::string>> formats_locked() {
        if (auto ok = ensure_read_display(); !ok) return Error{ok.error()};
        // Taken before asking, so a change while we ask makes the answer stale.
        const uint32_t seq = sequence.load();
        const uint64_t writes = own_writes.load();
        const Window owner = XGetSelectionOwner(read_display, clipboard_atom);
        if (watching && owner != 0 && known_targets && known_targets->sequence == seq &&
            known_targets->own_writes == writes && known_targets->owner == owner)
            return known_targets->names;
        known_targets.reset();
        if (owner == 0) return Error{"the clipboard is empty"};

        auto targets = convert(targets_atom, X11Clipboard::kMaxTargetsBytes, true);
        // A list too long to read names no format: not a copy too large.
        if (!targets && targets.error().starts_with(kTooLarge))
            return Error{"the owner lists too many formats" + targets.error().substr(kTooLarge.size())};
        if (!targets) return Error{targets.error()};
        std::vector<Atom>& atoms = targets->atoms;
        std::vector<std::string> out;
        if (!atoms.empty()) {
            // Xlib keeps the names it has seen: known ones cost no request. A
            // bad atom leaves its name out (and is recorded as an X error).
            std::vector<char*> names(atoms.size(), nullptr);
            XGetAtomNames(read_display, atoms.data(), static_cast<int>(atoms.size()), names.data());
            for (char* n : names) {
                if (n) {
                    out.emplace_back(n);
                    XFree(n);
                }
            }
        }
        if (watching) known_targets = KnownTargets{seq, writes, owner, out};
        return out;
    }

    Result<std::string> data_locked(std::string_view name, size_t limit) {
        if (auto ok = ensure_read_display(); !ok) return Error{ok.error()};
        auto property = convert(XInternAtom(read_display, std::string(name).c_str(), False), limit);
        if (!property) return Error{property.error()};
        return std::move(property->bytes);
    }

    // Hands `data` (target name -> type and bytes) to the owner thread and
    // waits until it owns the selection with it.
    Result<void> own(std::map<std::string, Served> data) {
        std::lock_guard one_write(write_mutex);
        std::unique_lock lock(owner_mutex);
        if (!owner_thread.joinable()) {
            owner_display = XOpenDisplay(display_arg());
            if (!owner_display) return Error{std::string(kHeldByAnotherParty)};
            x11_watch_errors(owner_display);
            owner_window = XCreateSimpleWindow(owner_display, DefaultRootWindow(owner_display), 0, 0, 1, 1, 0, 0, 0);
            // Our own property changes tell us the server's time.
            XSelectInput(owner_display, owner_window, PropertyChangeMask);
            if (pipe2(owner_wake, O_CLOEXEC) != 0) return Error{std::string(kHeldByAnotherParty)};
            owner_thread = std::thread([this] { owner_loop(); });
        }
        owner_request = std::move(data);
        owner_answer.reset();
        (void)!write(owner_wake[1], "o", 1);
        // The owner thread takes a request and answers it under this lock, so
        // a request still waiting here has not been acted on: withdrawn, it
        // never takes effect after we have reported the failure.
        if (!owner_done.wait_for(lock, kReplyTimeoutMs, [&] { return owner_answer.has_value(); })) {
            owner_request.reset();
            return Error{std::string(kHeldByAnotherParty)};
        }
        return *owner_answer;
    }

    // The server's time now, from a change of a property of our own window
    // (the ICCCM way to get a time to take a selection at).
    std::optional<Time> server_time(Display* d) {
        const Atom stamp = XInternAtom(d, "QF_OWNER_TIME", False);
        unsigned char nothing = 0;
        XChangeProperty(d, owner_window, stamp, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
        XFlush(d);
        XEvent event;
        if (!wait_for_event(d, {owner_window, PropertyNotify, stamp}, event, SteadyClock::now() + kReplyTimeoutMs))
            return std::nullopt;
        return event.xproperty.time;
    }

    // Takes the selection for the waiting request; call with owner_mutex held.
    void take_request(Display* d, Atom clipboard) {
        owned.clear();
        for (auto& [name, served] : *owner_request) owned[XInternAtom(d, name.c_str(), False)] = std::move(served);
        owner_request.reset();
        const auto time = server_time(d);
        bool taken = false;
        if (time) {
            own_writes.fetch_add(1);
            XSetSelectionOwner(d, clipboard, owner_window, *time);
            XSync(d, False);
            taken = XGetSelectionOwner(d, clipboard) == owner_window;
        }
        if (taken) {
            owned_since = *time;
            owner_answer = Result<void>{};
        } else {
            owned.clear();
            owner_answer = Result<void>{Error{std::string(kUnknownError) + std::string(kCouldNotPlace)}};
        }
        owner_done.notify_all();
    }

    void owner_loop() {
        Display* d = owner_display;
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        const int fd = ConnectionNumber(d);
        while (true) {
            {
                std::lock_guard lock(owner_mutex);
                if (owner_quit) return;
                if (owner_request) take_request(d, clipboard);
            }
            expire_transfers();
            // Nothing may touch the display between this drain and the poll:
            // any call that flushes (XFlush too) reads waiting events into
            // Xlib's queue, where the poll on the socket never sees them.
            while (XPending(d)) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == SelectionRequest) serve(event.xselectionrequest);
                else if (event.type == SelectionClear) owned.clear();
                else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete)
                    next_chunk(event.xproperty.window, event.xproperty.atom);
                else if (event.type == DestroyNotify) end_transfers_of(event.xdestroywindow.window);
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {owner_wake[0], POLLIN, 0}};
            if (poll(fds, 2, poll_timeout_ms()) < 0 && errno != EINTR) return;
            if (fds[1].revents) {
                char buf[16];
                (void)!read(owner_wake[0], buf, sizeof buf);
            }
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
        }
    }

    // Until the next transfer expires; forever when none is under way.
    int poll_timeout_ms() const {
        if (transfers.empty()) return -1;
        auto first = transfers.front().expires;
        for (const auto& t : transfers) first = std::min(first, t.expires);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - SteadyClock::now());
        return static_cast<int>(std::max<int64_t>(0, left.count()) + 1);
    }

    void serve(const XSelectionRequestEvent& request) {
        Display* d = owner_display;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Obsolete clients leave the property out; ICCCM says to use the target.
        reply.property = request.property ? request.property : request.target;
        const Atom targets = XInternAtom(d, "TARGETS", False);
        const Atom timestamp = XInternAtom(d, "TIMESTAMP", False);
        bool served_data = false;
        if (request.owner != owner_window) {
            reply.property = 0;
        } else if (request.target == targets) {
            std::vector<Atom> atoms{targets, timestamp};
            for (const auto& [atom, served] : owned) atoms.push_back(atom);
            XChangeProperty(d, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        } else if (request.target == timestamp) {
            // When we took the selection: it moves with each of our writes, so
            // a requestor that polls sees our second write as a change too.
            long since = static_cast<long>(owned_since);
            XChangeProperty(d, request.requestor, reply.property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&since), 1);
        } else if (auto it = owned.find(request.target); it != owned.end()) {
            served_data = request.requestor != own_reader.load();
            const Atom type = XInternAtom(d, it->second.type.c_str(), False);
            const std::string& bytes = *it->second.bytes;
            if (bytes.size() <= kMaxChunkBytes) {
                XChangeProperty(d, request.requestor, reply.property, type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
            } else {
                // Too large for one request: announce INCR and send chunks as
                // the requestor deletes the property. A transfer left
                // unfinished on the same property is over.
                std::erase_if(transfers, [&](const Transfer& t) {
                    return t.requestor == request.requestor && t.property == reply.property;
                });
                XSelectInput(d, request.requestor, PropertyChangeMask | StructureNotifyMask);
                long size = static_cast<long>(bytes.size());
                XChangeProperty(d, request.requestor, reply.property, XInternAtom(d, "INCR", False), 32,
                                PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
                transfers.push_back({request.requestor, reply.property, type, it->second.bytes, 0,
                                     SteadyClock::now() + transfer_expiry});
                transfer_count = transfers.size();
            }
        } else {
            reply.property = 0;  // not offered (MULTIPLE included)
        }
        XSendEvent(d, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        if (served_data) {
            // Counted once the server has passed the answer on, so whatever
            // the counter lets go after it comes to the application later.
            XSync(d, False);
            ++reads_served;
        } else {
            XFlush(d);
        }
    }

    // Ends one transfer; we stop watching its requestor only when no other
    // transfer to it is under way.
    void end_transfer(std::vector<Transfer>::iterator it) {
        const Window requestor = it->requestor;
        transfers.erase(it);
        transfer_count = transfers.size();
        const bool more = std::any_of(transfers.begin(), transfers.end(),
                                      [&](const Transfer& t) { return t.requestor == requestor; });
        if (!more) XSelectInput(owner_display, requestor, NoEventMask);
    }

    void end_transfers_of(Window gone) {
        std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == gone; });
        transfer_count = transfers.size();
    }

    // A requestor that stopped reading would otherwise keep the transfer
    // (and its share of the data) for the life of the app.
    void expire_transfers() {
        const auto now = SteadyClock::now();
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (it->expires > now) {
                ++it;
                continue;
            }
            const auto at = it - transfers.begin();
            end_transfer(it);
            it = transfers.begin() + at;
        }
        XFlush(owner_display);
    }

    void next_chunk(Window requestor, Atom property) {
        for (auto it = transfers.begin(); it != transfers.end(); ++it) {
            if (it->requestor != requestor || it->property != property) continue;
            const size_t n = std::min(kMaxChunkBytes, it->bytes->size() - it->offset);
            XChangeProperty(owner_display, requestor, property, it->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->bytes->data() + it->offset),
                            static_cast<int>(n));
            it->offset += n;
            it->expires = SteadyClock::now() + transfer_expiry;
            if (n == 0) end_transfer(it);  // the empty chunk ends the transfer
            XFlush(owner_display);
            return;
        }
    }
};

namespace {

X11Clipboard::Impl::Served served(std::string type, std::string bytes) {
    return {std::move(type), std::make_shared<const std::string>(std::move(bytes))};
}

}  // namespace

X11Clipboard::X11Clipboard(std::string display, std::chrono::milliseconds transfer_expiry)
    : m(std::make_unique<Impl>()) {
    m->display_name = std::move(display);
    m->transfer_expiry = transfer_expiry;
}

X11Clipboard::~X11Clipboard() = default;

std::optional<Clipboard::WatchFailure> X11Clipboard::Impl::start_watch() {
    Display* d = XOpenDisplay(display_arg());
    if (!d) return WatchFailure::NoWindow;
    x11_watch_errors(d);
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(d, &event_base, &error_base)) {
        close_display(d);
        return WatchFailure::ListenerRefused;
    }
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // The marks of sequence_number() come as changes of this window's property.
    XSelectInput(d, window, PropertyChangeMask);
    const Atom mark = XInternAtom(d, "QF_CLIPBOARD_MARK", False);
    XFixesSelectSelectionInput(d, window, XInternAtom(d, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(d, False);
    if (x11_take_error(d) != 0) {
        close_display(d);
        return WatchFailure::ListenerRefused;
    }
    std::lock_guard lock(watch_mutex);
    if (pipe2(wake_pipe, O_CLOEXEC) != 0) {
        close_display(d);
        return WatchFailure::NoWindow;
    }
    watch_display = d;
    watch_window = window;
    mark_atom = mark;
    counted_from = sequence.load();
    watching = true;
    watch_thread = std::thread([this, event_base] { watch_loop(event_base); });
    return std::nullopt;
}

uint32_t X11Clipboard::Impl::caught_up_sequence() {
    uint64_t ticket = 0;
    {
        std::lock_guard lock(read_mutex);
        if (!ensure_read_display()) return sequence.load();
        ticket = ++marks_sent;
        unsigned char nothing = 0;
        XChangeProperty(read_display, watch_window, mark_atom, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
        XFlush(read_display);
    }
    std::unique_lock lock(mark_mutex);
    mark_seen.wait_for(lock, kReplyTimeoutMs, [&] { return marks_seen >= ticket || !watching; });
    return sequence.load();
}

std::optional<uint32_t> X11Clipboard::watch_from_now() {
    if (m->watching) return m->counted_from;
    if (m->start_watch()) return std::nullopt;
    return m->counted_from;
}

std::optional<Clipboard::WatchFailure> X11Clipboard::watch(std::function<void(uint32_t)> on_change,
                                                           std::function<void()> on_stopped) {
    {
        std::lock_guard lock(m->report_mutex);
        m->on_change = std::move(on_change);
        m->on_stopped = std::move(on_stopped);
        // Counting began earlier and has ended since.
        if (m->ended) {
            m->ended = false;
            m->on_stopped();
            return std::nullopt;
        }
        // Counting since watch_from_now(): from here on it reports too.
        if (m->watching) return std::nullopt;
    }
    auto failure = m->start_watch();
    if (failure) {
        std::lock_guard lock(m->report_mutex);
        m->on_change = nullptr;
        m->on_stopped = nullptr;
    }
    return failure;
}

void X11Clipboard::stop_watching() {
    m->end_watch_thread();
    // Without reports the sequence no longer moves: answer as when polling.
    {
        std::lock_guard lock(m->read_mutex);
        m->watching = false;
        m->known_targets.reset();
    }
    m->wake_mark_waiters();
}

uint32_t X11Clipboard::sequence_number() {
    // Caught up with the server: a copy whose owner took the clipboard
    // before this call is counted, so a read made after the call, that
    // found the same number after it, read the copy this number stands for.
    if (m->watching) return m->caught_up_sequence();
    // No notifications: a new owner, or the same owner taking the selection
    // again (its TIMESTAMP answer moves), counts as a change.
    std::lock_guard lock(m->read_mutex);
    if (!m->ensure_read_display()) return m->sequence.load();
    std::pair<Window, std::string> state{XGetSelectionOwner(m->read_display, m->clipboard_atom), {}};
    if (state.first != 0) {
        auto stamp = m->convert(XInternAtom(m->read_display, "TIMESTAMP", False), kMaxTargetsBytes);
        if (stamp) {
            state.second = stamp->bytes;
            // Two writes of ours within one millisecond of the server's clock
            // answer the same TIMESTAMP: our own count tells them apart. (In
            // two appends: GCC 12 at -O3 warns falsely (-Wrestrict) on "#" + std::string.)
            if (state.first == m->owner_window) {
                state.second += '#';
                state.second += std::to_string(m->own_writes.load());
            }
        } else if (stamp.error() == kHeldByAnotherParty && state.first == m->last_owner_state.first) {
            // The same owner, only slow to answer on a busy machine: no new
            // copy (taking it for one would capture the copy again, twice).
            return m->sequence.load();
        }
    }
    if (state != m->last_owner_state) {
        m->last_owner_state = std::move(state);
        m->bump_sequence();
    }
    return m->sequence.load();
}

Result<std::vector<std::string>> X11Clipboard::formats() {
    std::lock_guard lock(m->read_mutex);
    return m->formats_locked();
}

Result<std::string> X11Clipboard::read_data(std::string_view format) {
    std::lock_guard lock(m->read_mutex);
    return m->data_locked(format, kMaxTextBytes);
}

Result<std::string> X11Clipboard::read_text() {
    std::lock_guard lock(m->read_mutex);
    auto names = m->formats_locked();
    if (!names && names.error() == kHeldByAnotherParty) return Error{names.error()};
    std::string_view target;
    if (names) {
        for (std::string_view t : kTextTargets) {
            if (offered(names.value(), t)) {
                target = t;
                break;
            }
        }
        if (target.empty()) return Error{"the clipboard holds no text"};
    } else {
        target = kTextTargets[0];  // an owner that lists nothing may still answer
    }
    auto data = m->data_locked(target, kMaxTextBytes);
    if (!data) return Error{data.error()};
    std::string text = std::move(data.value());
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    const bool latin1 = target == "STRING";
    if ((latin1 ? text.size() : utf16_units(text)) > kMaxTextUnits)
        return Error{std::string(kTooLarge) + ": it holds more than " + std::to_string(kMaxTextUnits) +
                     " UTF-16 units"};
    return latin1 ? latin1_to_utf8(text) : text;
}

Result<std::vector<std::string>> X11Clipboard::read_files() {
    std::lock_guard lock(m->read_mutex);
    auto names = m->formats_locked();
    if (!names) return Error{names.error()};
    if (offered(names.value(), kUriListTarget)) {
        auto list = m->data_locked(kUriListTarget, kMaxTextBytes);
        if (!list) return Error{list.error()};
        return paths_from_uri_list(list.value());
    }
    if (offered(names.value(), kGnomeFilesTarget)) {
        auto list = m->data_locked(kGnomeFilesTarget, kMaxTextBytes);
        if (!list) return Error{list.error()};
        return paths_from_gnome_copied_files(list.value());
    }
    return Error{"the clipboard holds no file list"};
}

Result<Clipboard::EncodedPicture> X11Clipboard::read_picture() {
    std::lock_guard lock(m->read_mutex);
    auto names = m->formats_locked();
    if (!names) return Error{names.error()};
    if (offered(names.value(), kPngTarget)) {
        auto bytes = m->data_locked(kPngTarget, kMaxPictureBytes);
        if (!bytes) return Error{bytes.error()};
        return EncodedPicture{EncodedPicture::Encoding::Png, std::move(bytes.value())};
    }
    for (std::string_view target : kBitmapTargets) {
        if (!offered(names.value(), target)) continue;
        auto bytes = m->data_locked(target, kMaxPictureBytes);
        if (!bytes) return Error{bytes.error()};
        return EncodedPicture{EncodedPicture::Encoding::Bitmap, std::move(bytes.value())};
    }
    return Error{"the clipboard holds no picture"};
}

Result<void> X11Clipboard::write_text(std::string_view text, Exclusions exclusions) {
    std::map<std::string, Impl::Served> data;
    // One copy of the text serves every text target.
    const Impl::Served utf8 = served("UTF8_STRING", std::string(text));
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"}) data[target] = utf8;
    const std::string zero(4, '\0');
    if (exclusions.monitors) {
        data["ExcludeClipboardContentFromMonitorProcessing"] = served("CARDINAL", zero);
        // What Linux clipboard managers honour for the same purpose.
        data["x-kde-passwordManagerHint"] = served("text/plain", "secret");
    }
    if (exclusions.cloud) data["CanUploadToCloudClipboard"] = served("CARDINAL", zero);
    if (exclusions.history) data["CanIncludeInClipboardHistory"] = served("CARDINAL", zero);
    return m->own(std::move(data));
}

Result<void> X11Clipboard::write_picture(std::string png, std::string bitmap) {
    std::map<std::string, Impl::Served> data;
    data["image/png"] = served("image/png", std::move(png));
    if (bitmap.size() >= 4) {
        // X11 clients expect a bitmap file: put the file header before it.
        uint32_t header_size = 0;
        std::memcpy(&header_size, bitmap.data(), 4);
        const uint32_t file_size = static_cast<uint32_t>(kBitmapFileHeaderBytes + bitmap.size());
        const uint32_t offset = static_cast<uint32_t>(kBitmapFileHeaderBytes + header_size);
        std::string file = "BM";
        for (uint32_t v : {file_size, 0u, offset})
            for (int b = 0; b < 4; ++b) file += static_cast<char>((v >> (8 * b)) & 0xFF);
        data["image/bmp"] = served("image/bmp", file + bitmap);
    }
    return m->own(std::move(data));
}

Result<void> X11Clipboard::write_files(const std::vector<std::string>& paths) {
    std::string uris;
    for (const auto& path : paths) {
        std::string uri = "file://";
        for (unsigned char c : path) {
            const bool plain = std::isalnum(c) || std::strchr("/-_.~!$&'()*+,;=:@", c);
            if (plain) {
                uri += static_cast<char>(c);
            } else {
                static const char* kHex = "0123456789ABCDEF";
                uri += '%';
                uri += kHex[c >> 4];
                uri += kHex[c & 15];
            }
        }
        if (!uris.empty()) uris += "\r\n";
        uris += uri;
    }
    std::map<std::string, Impl::Served> data;
    data["text/uri-list"] = served("text/uri-list", uris + "\r\n");
    std::string gnome = "copy";
    for (size_t start = 0; start < uris.size();) {
        size_t end = uris.find("\r\n", start);
        if (end == std::string::npos) end = uris.size();
        // In two appends: GCC 12 at -O3 warns falsely (-Wrestrict) on "\n" + std::string.
        gnome += '\n';
        gnome.append(uris, start, end - start);
        start = end + 2;
    }
    data["x-special/gnome-copied-files"] = served("x-special/gnome-copied-files", std::move(gnome));
    // Replaces what we offered: an earlier text (a secret among them) must not
    // stay pasteable beside the files.
    return m->own(std::move(data));
}

Result<void> X11Clipboard::clear() { return m->own({}); }

uint64_t X11Clipboard::reads_served() { return m->reads_served.load(); }

size_t X11Clipboard::transfers_under_way() const { return m->transfer_count.load(); }

}  // namespace qf
