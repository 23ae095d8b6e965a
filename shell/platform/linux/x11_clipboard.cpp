// SPDX-License-Identifier: MIT
#include "platform/linux/x11_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <map>
#include <cstring>
#include <mutex>
#include <thread>

#include "clipboard/file_uris.h"
#include "platform/linux/x11_errors.h"

// Xlib last: its macros (None, Status, Bool) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace qf {
namespace {

constexpr std::string_view kUnknownError = "Unknown error while interacting with the clipboard: ";
constexpr std::string_view kCouldNotPlace = "Could not place the specified text to the clipboard";
// Data above this goes out in INCR chunks of this size.
constexpr size_t kMaxChunkBytes = 64 * 1024;
constexpr size_t kBitmapFileHeaderBytes = 14;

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
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// What an event filter looks for on the read window.
struct Wanted {
    Window window;
    int type;
    Atom atom;  // SelectionNotify: the target asked for; PropertyNotify: the property
};

Bool matches(Display*, XEvent* event, XPointer arg) {
    const auto* wanted = reinterpret_cast<const Wanted*>(arg);
    if (event->type != wanted->type) return False;
    // A late answer to an earlier request that timed out names another target.
    if (event->type == SelectionNotify)
        return event->xselection.requestor == wanted->window && event->xselection.target == wanted->atom;
    if (event->type == PropertyNotify)
        return event->xproperty.window == wanted->window && event->xproperty.atom == wanted->atom &&
               event->xproperty.state == PropertyNewValue;
    return False;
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

    // Change notification.
    Display* watch_display = nullptr;
    Window watch_window = 0;
    std::thread watch_thread;
    int wake_pipe[2] = {-1, -1};
    std::atomic<uint32_t> sequence{1};
    std::atomic<bool> watching{false};
    // Without notifications: the owner and its acquisition time last seen.
    std::pair<Window, std::string> last_owner_state;

    // Reads: one caller at a time.
    std::mutex read_mutex;
    Display* read_display = nullptr;
    Window read_window = 0;
    Atom clipboard_atom = 0, property_atom = 0, targets_atom = 0, incr_atom = 0;

    // Writes: the selection is owned from a third connection, served by a
    // thread of its own, so our own reads of it are answered meanwhile.
    struct Served {
        std::string type;  // the property type to answer with
        std::string bytes;
    };
    struct Transfer {  // one INCR transfer under way
        Window requestor;
        Atom property, type;
        std::string bytes;
        size_t offset = 0;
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
    std::map<Atom, Served> owned;  // owner thread only
    std::vector<Transfer> transfers;  // owner thread only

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
        if (watch_thread.joinable()) {
            const char byte = 1;
            (void)!write(wake_pipe[1], &byte, 1);
            watch_thread.join();
        }
        for (int fd : wake_pipe)
            if (fd >= 0) close(fd);
        close_display(watch_display);
        close_display(read_display);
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

    void watch_loop(int event_base, const std::function<void()>& on_change,
                    const std::function<void()>& on_stopped_reports) {
        const auto on_stopped = [&] {
            watching = false;
            on_stopped_reports();
        };
        const int fd = ConnectionNumber(watch_display);
        while (true) {
            while (XPending(watch_display)) {
                XEvent event;
                XNextEvent(watch_display, &event);
                if (event.type == event_base + XFixesSelectionNotify) {
                    bump_sequence();
                    on_change();
                }
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                on_stopped();
                return;
            }
            if (fds[1].revents) return;  // shutting down
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                on_stopped();
                return;
            }
        }
    }

    // Opens the read connection; call with read_mutex held.
    Result<void> ensure_read_display() {
        if (read_display) return {};
        read_display = XOpenDisplay(display_arg());
        if (!read_display) return Error{"cannot connect to the X display"};
        x11_watch_errors(read_display);
        read_window = XCreateSimpleWindow(read_display, DefaultRootWindow(read_display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(read_display, read_window, PropertyChangeMask);
        clipboard_atom = XInternAtom(read_display, "CLIPBOARD", False);
        property_atom = XInternAtom(read_display, "QF_CLIPBOARD_DATA", False);
        targets_atom = XInternAtom(read_display, "TARGETS", False);
        incr_atom = XInternAtom(read_display, "INCR", False);
        return {};
    }

    // Waits for the wanted event until `deadline`; answers whether it came.
    bool wait_for(Wanted wanted, XEvent& event, SteadyClock::time_point deadline) {
        const int fd = ConnectionNumber(read_display);
        while (true) {
            if (XCheckIfEvent(read_display, &event, matches, reinterpret_cast<XPointer>(&wanted))) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0) return false;
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return false;
            if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
        }
    }

    void drain_read_window() {
        XEvent event;
        while (XCheckTypedWindowEvent(read_display, read_window, SelectionNotify, &event)) {
        }
        while (XCheckWindowEvent(read_display, read_window, PropertyChangeMask, &event)) {
        }
    }

    struct Property {
        Atom type = 0;
        int format = 0;
        std::string bytes;
        std::vector<Atom> atoms;  // for ATOM lists
    };

    Property take_property() {
        Property out;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(read_display, read_window, property_atom, 0, LONG_MAX / 4, True, AnyPropertyType,
                               &out.type, &out.format, &items, &after, &data) != Success)
            return out;
        if (out.format == 32 && out.type == XA_ATOM) {
            const auto* longs = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < items; ++i) out.atoms.push_back(static_cast<Atom>(longs[i]));
        }
        out.bytes = property_bytes(data, out.format, items);
        if (data) XFree(data);
        return out;
    }

    // Converts the selection to `target` and answers its data; call with
    // read_mutex held.
    Result<Property> convert(Atom target) {
        if (auto ok = ensure_read_display(); !ok) return Error{ok.error()};
        if (XGetSelectionOwner(read_display, clipboard_atom) == 0) return Error{"the clipboard is empty"};
        drain_read_window();
        XConvertSelection(read_display, clipboard_atom, target, property_atom, read_window, CurrentTime);
        XFlush(read_display);

        XEvent event;
        if (!wait_for({read_window, SelectionNotify, target}, event, SteadyClock::now() + kReplyTimeoutMs))
            return Error{std::string(kHeldByAnotherParty)};
        if (event.xselection.property == 0) return Error{"the clipboard does not offer this format"};

        // The owner's own write of the property announced itself before the
        // reply: drop that notice, or it would end an INCR transfer early.
        XEvent stale;
        while (XCheckWindowEvent(read_display, read_window, PropertyChangeMask, &stale)) {
        }
        Property first = take_property();  // reading deletes it, which starts an INCR transfer
        if (first.type != incr_atom) return first;

        Property whole;
        while (true) {
            if (!wait_for({read_window, PropertyNotify, property_atom}, event, SteadyClock::now() + kReplyTimeoutMs))
                return Error{std::string(kHeldByAnotherParty)};
            Property chunk = take_property();
            if (chunk.bytes.empty()) return whole;
            whole.type = chunk.type;
            whole.format = chunk.format;
            whole.bytes += chunk.bytes;
        }
    }

    Result<std::vector<std::string>> formats_locked() {
        if (auto ok = ensure_read_display(); !ok) return Error{ok.error()};
        auto targets = convert(targets_atom);
        if (!targets) return Error{targets.error()};
        std::vector<Atom>& atoms = targets->atoms;
        if (atoms.empty()) return std::vector<std::string>{};
        std::vector<char*> names(atoms.size(), nullptr);
        std::vector<std::string> out;
        XSync(read_display, False);
        x11_take_error(read_display);
        if (XGetAtomNames(read_display, atoms.data(), static_cast<int>(atoms.size()), names.data())) {
            for (char* n : names) {
                if (n) {
                    out.emplace_back(n);
                    XFree(n);
                }
            }
        }
        return out;
    }

    Result<std::string> data_locked(std::string_view name) {
        if (auto ok = ensure_read_display(); !ok) return Error{ok.error()};
        auto property = convert(XInternAtom(read_display, std::string(name).c_str(), False));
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
            if (pipe2(owner_wake, O_CLOEXEC) != 0) return Error{std::string(kHeldByAnotherParty)};
            owner_thread = std::thread([this] { owner_loop(); });
        }
        owner_request = std::move(data);
        owner_answer.reset();
        (void)!write(owner_wake[1], "o", 1);
        if (!owner_done.wait_for(lock, kReplyTimeoutMs, [&] { return owner_answer.has_value(); }))
            return Error{std::string(kHeldByAnotherParty)};
        return *owner_answer;
    }

    void owner_loop() {
        Display* d = owner_display;
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        const int fd = ConnectionNumber(d);
        while (true) {
            {
                std::lock_guard lock(owner_mutex);
                if (owner_quit) return;
                if (owner_request) {
                    owned.clear();
                    for (auto& [name, served] : *owner_request)
                        owned[XInternAtom(d, name.c_str(), False)] = std::move(served);
                    owner_request.reset();
                    XSetSelectionOwner(d, clipboard, owner_window, CurrentTime);
                    XSync(d, False);
                    if (XGetSelectionOwner(d, clipboard) == owner_window) {
                        owner_answer = Result<void>{};
                    } else {
                        owned.clear();
                        owner_answer = Result<void>{Error{std::string(kUnknownError) + std::string(kCouldNotPlace)}};
                    }
                    owner_done.notify_all();
                }
            }
            while (XPending(d)) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == SelectionRequest) serve(event.xselectionrequest);
                else if (event.type == SelectionClear) owned.clear();
                else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete)
                    next_chunk(event.xproperty.window, event.xproperty.atom);
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {owner_wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) {
                char buf[16];
                (void)!read(owner_wake[0], buf, sizeof buf);
            }
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
        }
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
        if (request.owner != owner_window) {
            reply.property = 0;
        } else if (request.target == targets) {
            std::vector<Atom> atoms{targets};
            for (const auto& [atom, served] : owned) atoms.push_back(atom);
            XChangeProperty(d, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        } else if (auto it = owned.find(request.target); it != owned.end()) {
            const Atom type = XInternAtom(d, it->second.type.c_str(), False);
            const std::string& bytes = it->second.bytes;
            if (bytes.size() <= kMaxChunkBytes) {
                XChangeProperty(d, request.requestor, reply.property, type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
            } else {
                // Too large for one request: announce INCR and send chunks as
                // the requestor deletes the property.
                XSelectInput(d, request.requestor, PropertyChangeMask);
                long size = static_cast<long>(bytes.size());
                XChangeProperty(d, request.requestor, reply.property, XInternAtom(d, "INCR", False), 32,
                                PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
                transfers.push_back({request.requestor, reply.property, type, bytes, 0});
            }
        } else {
            reply.property = 0;  // not offered (MULTIPLE included)
        }
        XSendEvent(d, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }

    void next_chunk(Window requestor, Atom property) {
        for (auto it = transfers.begin(); it != transfers.end(); ++it) {
            if (it->requestor != requestor || it->property != property) continue;
            const size_t n = std::min(kMaxChunkBytes, it->bytes.size() - it->offset);
            XChangeProperty(owner_display, requestor, property, it->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->bytes.data() + it->offset),
                            static_cast<int>(n));
            it->offset += n;
            if (n == 0) {  // the empty chunk ends the transfer
                XSelectInput(owner_display, requestor, 0);
                transfers.erase(it);
            }
            XFlush(owner_display);
            return;
        }
    }
};

X11Clipboard::X11Clipboard(std::string display) : m(std::make_unique<Impl>()) {
    m->display_name = std::move(display);
}

X11Clipboard::~X11Clipboard() = default;

std::optional<Clipboard::WatchFailure> X11Clipboard::watch(std::function<void()> on_change,
                                                           std::function<void()> on_stopped) {
    Display* d = XOpenDisplay(m->display_arg());
    if (!d) return WatchFailure::NoWindow;
    x11_watch_errors(d);
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(d, &event_base, &error_base)) {
        Impl::close_display(d);
        return WatchFailure::ListenerRefused;
    }
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XFixesSelectSelectionInput(d, window, XInternAtom(d, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(d, False);
    if (x11_take_error(d) != 0) {
        Impl::close_display(d);
        return WatchFailure::ListenerRefused;
    }
    if (pipe2(m->wake_pipe, O_CLOEXEC) != 0) {
        Impl::close_display(d);
        return WatchFailure::NoWindow;
    }
    m->watch_display = d;
    m->watch_window = window;
    m->watching = true;
    m->watch_thread = std::thread([impl = m.get(), event_base, on_change = std::move(on_change),
                                   on_stopped = std::move(on_stopped)] {
        impl->watch_loop(event_base, on_change, on_stopped);
    });
    return std::nullopt;
}

uint32_t X11Clipboard::sequence_number() {
    if (m->watching) return m->sequence.load();
    // No notifications: a new owner, or the same owner taking the selection
    // again (its TIMESTAMP answer moves), counts as a change.
    std::lock_guard lock(m->read_mutex);
    if (!m->ensure_read_display()) return m->sequence.load();
    std::pair<Window, std::string> state{XGetSelectionOwner(m->read_display, m->clipboard_atom), {}};
    if (state.first != 0) {
        if (auto stamp = m->convert(XInternAtom(m->read_display, "TIMESTAMP", False))) state.second = stamp->bytes;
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
    return m->data_locked(format);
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
    auto data = m->data_locked(target);
    if (!data) return Error{data.error()};
    std::string text = target == "STRING" ? latin1_to_utf8(data.value()) : std::move(data.value());
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

Result<std::vector<std::string>> X11Clipboard::read_files() {
    std::lock_guard lock(m->read_mutex);
    auto names = m->formats_locked();
    if (!names) return Error{names.error()};
    if (offered(names.value(), kUriListTarget)) {
        auto list = m->data_locked(kUriListTarget);
        if (!list) return Error{list.error()};
        return paths_from_uri_list(list.value());
    }
    if (offered(names.value(), kGnomeFilesTarget)) {
        auto list = m->data_locked(kGnomeFilesTarget);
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
        auto bytes = m->data_locked(kPngTarget);
        if (!bytes) return Error{bytes.error()};
        return EncodedPicture{EncodedPicture::Encoding::Png, std::move(bytes.value())};
    }
    for (std::string_view target : kBitmapTargets) {
        if (!offered(names.value(), target)) continue;
        auto bytes = m->data_locked(target);
        if (!bytes) return Error{bytes.error()};
        return EncodedPicture{EncodedPicture::Encoding::Bitmap, std::move(bytes.value())};
    }
    return Error{"the clipboard holds no picture"};
}

Result<void> X11Clipboard::write_text(std::string_view text, Exclusions exclusions) {
    std::map<std::string, Impl::Served> data;
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"})
        data[target] = {"UTF8_STRING", std::string(text)};
    const std::string zero(4, '\0');
    if (exclusions.monitors) {
        data["ExcludeClipboardContentFromMonitorProcessing"] = {"CARDINAL", zero};
        // What Linux clipboard managers honour for the same purpose.
        data["x-kde-passwordManagerHint"] = {"text/plain", "secret"};
    }
    if (exclusions.cloud) data["CanUploadToCloudClipboard"] = {"CARDINAL", zero};
    if (exclusions.history) data["CanIncludeInClipboardHistory"] = {"CARDINAL", zero};
    return m->own(std::move(data));
}

Result<void> X11Clipboard::write_picture(std::string png, std::string bitmap) {
    std::map<std::string, Impl::Served> data;
    data["image/png"] = {"image/png", std::move(png)};
    if (bitmap.size() >= 4) {
        // X11 clients expect a bitmap file: put the file header before it.
        uint32_t header_size = 0;
        std::memcpy(&header_size, bitmap.data(), 4);
        const uint32_t file_size = static_cast<uint32_t>(kBitmapFileHeaderBytes + bitmap.size());
        const uint32_t offset = static_cast<uint32_t>(kBitmapFileHeaderBytes + header_size);
        std::string file = "BM";
        for (uint32_t v : {file_size, 0u, offset})
            for (int b = 0; b < 4; ++b) file += static_cast<char>((v >> (8 * b)) & 0xFF);
        data["image/bmp"] = {"image/bmp", file + bitmap};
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
    data["text/uri-list"] = {"text/uri-list", uris + "\r\n"};
    std::string gnome = "copy";
    for (size_t start = 0; start < uris.size();) {
        size_t end = uris.find("\r\n", start);
        if (end == std::string::npos) end = uris.size();
        gnome += "\n" + uris.substr(start, end - start);
        start = end + 2;
    }
    data["x-special/gnome-copied-files"] = {"x-special/gnome-copied-files", gnome};
    // Replaces what we offered: an earlier text (a secret among them) must not
    // stay pasteable beside the files.
    return m->own(std::move(data));
}

Result<void> X11Clipboard::clear() { return m->own({}); }

}  // namespace qf
