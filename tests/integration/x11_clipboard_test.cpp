// SPDX-License-Identifier: MIT
// The X11 clipboard, the listener and the program in front against a real X
// server with real clipboard clients (xclip, and a small selection owner of
// our own for what xclip cannot offer: several targets, or no answer).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <png.h>

#include "clipboard/listener.h"
#include "clipboard/reading.h"
#include "common/picture_codec.h"
#include "fakes/capture_store.h"
#include "fakes/fake_host.h"
#include "fakes/log_capture.h"
#include "integration/support/clipboard_owner.h"
#include "integration/support/process.h"
#include "integration/support/wait.h"
#include "integration/support/x_session.h"
#include "platform/linux/xdg/desktop_entries.h"
#include "platform/linux/x11/x11_clipboard.h"
#include "platform/linux/x11/x11_errors.h"
#include "platform/linux/x11/x11_foreground_app.h"

// Xlib last: its macros (None, Status, Bool) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace qf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A requestor written against the X protocol alone, to drive our owner the
// way other clients may: several conversions at once, INCR transfers read
// chunk by chunk, or left unread.
class RawRequestor {
public:
    explicit RawRequestor(const std::string& display) {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(m_display, m_window, PropertyChangeMask);
        m_incr = XInternAtom(m_display, "INCR", False);
    }
    ~RawRequestor() {
        if (m_display) XCloseDisplay(m_display);
    }
    Display* display() const { return m_display; }
    Window window() const { return m_window; }
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }

    // Asks the clipboard for `target` into `property`; answers the property's
    // type once the owner has answered (0: refused or no answer in time).
    Atom convert(const char* target, Atom property) {
        XConvertSelection(m_display, atom("CLIPBOARD"), atom(target), property, m_window, CurrentTime);
        XFlush(m_display);
        XEvent event;
        if (!wait([&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.property == property; },
                  event))
            return 0;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(m_display, m_window, property, 0, 0, False, AnyPropertyType, &type, &format, &items,
                           &after, &data);
        if (data) XFree(data);
        return type;
    }

    // Reads an INCR transfer on `property` to its end; answers the data, or
    // nothing when a chunk did not come in time.
    std::optional<std::string> read_incr(Atom property) {
        std::string whole;
        XDeleteProperty(m_display, m_window, property);  // asks for the first chunk
        XFlush(m_display);
        while (true) {
            XEvent event;
            if (!wait([&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.atom == property &&
                           e.xproperty.state == PropertyNewValue;
                }, event))
                return std::nullopt;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(m_display, m_window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                               &items, &after, &data);
            std::string chunk(reinterpret_cast<const char*>(data), data ? items : 0);
            if (data) XFree(data);
            XFlush(m_display);
            if (chunk.empty()) return whole;
            whole += chunk;
        }
    }

private:
    bool wait(const std::function<bool(const XEvent&)>& wanted, XEvent& event,
              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < give_up) {
            while (XPending(m_display)) {
                XNextEvent(m_display, &event);
                if (wanted(event)) return true;
            }
            pollfd pfd{ConnectionNumber(m_display), POLLIN, 0};
            poll(&pfd, 1, 10);
        }
        return false;
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    Atom m_incr = 0;
};

// A hostile owner, to see how much a reader takes in: it answers one target
// with `total` bytes repeating `fill`, made as they go out (the test never
// holds them all), either in INCR chunks after announcing `announced` bytes
// (fewer than it sends, if it likes), or at once, as one property it builds
// on the requestor's window part by part. Counts the bytes it handed out.
class FeedingOwner {
public:
    struct Feed {
        std::string target;
        std::string fill;
        uint64_t total = 0;
        uint64_t announced = 0;
        bool incr = true;
        uint64_t stall_at = UINT64_MAX;  // INCR: sends nothing more once it has sent this much
    };
    static constexpr size_t kChunkBytes = 256 * 1024;
    static constexpr size_t kPartBytes = 4 * 1024 * 1024;

    FeedingOwner(const std::string& display, Feed feed) : m_feed(std::move(feed)) {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display) return;
        // A reader may drop its window in the middle of a transfer.
        x11_watch_errors(m_display);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_target = XInternAtom(m_display, m_feed.target.c_str(), False);
        m_targets = XInternAtom(m_display, "TARGETS", False);
        m_incr = XInternAtom(m_display, "INCR", False);
        XSetSelectionOwner(m_display, XInternAtom(m_display, "CLIPBOARD", False), m_window, CurrentTime);
        XSync(m_display, False);
        if (pipe2(m_wake, O_CLOEXEC) != 0) return;
        m_thread = std::thread([this] { loop(); });
    }
    ~FeedingOwner() {
        if (m_thread.joinable()) {
            (void)!write(m_wake[1], "q", 1);
            m_thread.join();
        }
        for (int fd : m_wake)
            if (fd >= 0) close(fd);
        if (m_display) {
            x11_unwatch_errors(m_display);
            XCloseDisplay(m_display);
        }
    }
    bool ok() const { return m_thread.joinable(); }
    uint64_t handed_out() const { return m_handed_out.load(); }

private:
    // Bytes [from, from + n) of the feed: one turn of the fill from there,
    // then the whole turns so far again and again.
    std::string bytes(uint64_t from, size_t n) const {
        const std::string& fill = m_feed.fill;
        std::string out = fill.substr(from % fill.size()) + fill.substr(0, from % fill.size());
        out.reserve(std::max(n, out.size()));
        while (out.size() < n) out.append(out, 0, std::min(out.size(), n - out.size()));
        out.resize(n);
        return out;
    }

    void put(Window window, Atom property, const std::string& data, int mode) {
        XChangeProperty(m_display, window, property, m_target, 8, mode,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        m_handed_out += data.size();
    }

    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = m_display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = request.property;
        if (request.target == m_targets && m_target != m_targets) {
            Atom atoms[] = {m_targets, m_target};
            XChangeProperty(m_display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(atoms), 2);
        } else if (request.target == m_target && m_feed.incr) {
            XSelectInput(m_display, request.requestor, PropertyChangeMask | StructureNotifyMask);
            long announced = static_cast<long>(m_feed.announced);
            XChangeProperty(m_display, request.requestor, request.property, m_incr, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&announced), 1);
            m_transfer = Transfer{request.requestor, request.property, 0};
        } else if (request.target == m_target) {
            for (uint64_t at = 0; at < m_feed.total; at += kPartBytes)
                put(request.requestor, request.property, bytes(at, std::min<uint64_t>(kPartBytes, m_feed.total - at)),
                    at == 0 ? PropModeReplace : PropModeAppend);
        } else {
            reply.property = 0;
        }
        XSendEvent(m_display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(m_display);
    }

    // The requestor took the last chunk (or the INCR notice): the next one.
    void next_chunk() {
        if (m_transfer->sent >= m_feed.stall_at) return;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, m_feed.total - m_transfer->sent));
        put(m_transfer->requestor, m_transfer->property, bytes(m_transfer->sent, n), PropModeReplace);
        m_transfer->sent += n;
        if (n == 0) m_transfer.reset();
        XFlush(m_display);
    }

    void loop() {
        while (true) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == SelectionRequest) {
                    answer(event.xselectionrequest);
                } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete && m_transfer &&
                           event.xproperty.window == m_transfer->requestor &&
                           event.xproperty.atom == m_transfer->property) {
                    next_chunk();
                } else if (event.type == DestroyNotify && m_transfer &&
                           event.xdestroywindow.window == m_transfer->requestor) {
                    m_transfer.reset();
                }
            }
            pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            poll(fds, 2, -1);
            if (fds[1].revents) return;
        }
    }

    struct Transfer {
        Window requestor;
        Atom property;
        uint64_t sent;
    };
    Feed m_feed;
    Display* m_display = nullptr;
    Window m_window = 0;
    Atom m_target = 0, m_targets = 0, m_incr = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::optional<Transfer> m_transfer;  // loop thread only
    std::atomic<uint64_t> m_handed_out{0};
};

// This process's memory in KiB as /proc tells it ("VmRSS", "VmHWM").
long memory_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + ":")) return std::atol(line.c_str() + key.size() + 1);
    return 0;
}

// The most memory `work` made this process hold beyond what it held before,
// in MiB (the peak is started afresh from the present size).
double extra_peak_mib(const std::function<void()>& work) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = memory_kib("VmRSS");
    work();
    return static_cast<double>(memory_kib("VmHWM") - before) / 1024;
}

class X11ClipboardTest : public testing::Test {
protected:
    void SetUp() override {
        auto started = XSession::start();
        ASSERT_TRUE(started.ok()) << started.error();
        session = std::move(started.value());
        clipboard = std::make_unique<X11Clipboard>(session->display());
        probe = XOpenDisplay(session->display().c_str());
        ASSERT_NE(probe, nullptr);
    }
    void TearDown() override {
        if (probe) XCloseDisplay(probe);
    }

    Window clipboard_owner() { return XGetSelectionOwner(probe, XInternAtom(probe, "CLIPBOARD", False)); }

    // Puts `file` (or `input`) on the clipboard with xclip as `target`; xclip
    // stays in the background serving it until another client takes over.
    void xclip(const std::string& target, const std::string& input) {
        const Window before = clipboard_owner();
        const fs::path file = fs::path(session->home()) / "xclip-input";
        std::ofstream(file, std::ios::binary) << input;
        RunOptions options;
        options.env = session->environment();
        auto outcome = run_program({"sh", "-c", "xclip -selection clipboard -t '" + target + "' -i '" +
                                                    file.string() + "' >/dev/null 2>&1"},
                                   options);
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
        // The new xclip owns the selection, and TARGETS names the target.
        ASSERT_TRUE(eventually([&] {
            const Window now = clipboard_owner();
            if (now == 0 || now == before) return false;
            auto names = clipboard->formats();
            return names.ok() && std::find(names->begin(), names->end(), target) != names->end();
        }));
    }

    std::unique_ptr<XSession> session;
    std::unique_ptr<X11Clipboard> clipboard;
    Display* probe = nullptr;
};

std::string png_of(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

TEST_F(X11ClipboardTest, TextFromXclipReadsBackExactlyIncludingLargeTransfers) {
    const std::string small = "clip text 1 \xE2\x80\x94 \xC3\xBCn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 \xE2\x9C\x93";
    std::string large;
    for (int i = 0; large.size() < 4'000'000; ++i) large += "line " + std::to_string(i) + " \xC3\xA9\n";
    for (const std::string* text : std::vector<const std::string*>{&small, &large}) {
        SCOPED_TRACE(text->size());
        xclip("UTF8_STRING", *text);
        auto read = clipboard->read_text();
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_TRUE(read.value() == *text) << "read " << read->size() << " bytes";
        auto content = read_clipboard_content(*clipboard);
        ASSERT_EQ(content.value.index(), 3u);
        EXPECT_EQ(std::get<CapturedContent::Text>(content.value).text.size(), text->size());
    }
}

TEST_F(X11ClipboardTest, ACopyPastItsCapIsRefusedWithoutBeingReadWhole) {
    struct Case {
        const char* name;
        std::string read;  // "text", "picture" or "formats"
        FeedingOwner::Feed feed;
        size_t cap;
        uint64_t handed_out;  // a stalling owner: what it sent before it stalled
        std::string line;     // the start of the log line, if any
    } cases[] = {
        // Refused once its chunks pass the cap, or at once for its
        // announcement; the rest goes by unread.
        {"a text sent in chunks past what it announced", "text",
         {"UTF8_STRING", "endless text\n", 100'000'000, 1000, true}, X11Clipboard::kMaxTextBytes, 100'000'000,
         "[clipboard] a copied text was not kept: "},
        {"a text announcing more than the cap", "text", {"UTF8_STRING", "a", 100'000'000, 100'000'000, true},
         X11Clipboard::kMaxTextBytes, 100'000'000, "[clipboard] a copied text was not kept: "},
        // Its owner stops sending after the cap: given up.
        {"a text that stalls past the cap", "text", {"UTF8_STRING", "b", 100'000'000, 0, true, 120 * FeedingOwner::kChunkBytes},
         X11Clipboard::kMaxTextBytes, 120 * FeedingOwner::kChunkBytes, "[clipboard] a copied text was not kept: "},
        {"a picture announcing more than the cap", "picture",
         {"image/png", "\x89PNG", 1'000'000, X11Clipboard::kMaxPictureBytes + 1, true}, X11Clipboard::kMaxPictureBytes,
         1'000'000, "[pictures] a copied picture was dropped: "},
        // An answer given at once, as one property built up part by part. A
        // copy whose formats cannot be read offers none: nothing to log.
        {"a list of formats answered at once", "formats", {"TARGETS", "ATOM", 1'000'000, 0, false},
         X11Clipboard::kMaxTargetsBytes, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        {
            FeedingOwner owner(session->display(), c.feed);
            ASSERT_TRUE(owner.ok());
            const auto error_of = [](const auto& read) { return read.ok() ? std::string("read whole") : read.error(); };
            std::string error;
            // The reader holds no more than the cap, and a text's cap is far
            // below what these owners send.
            EXPECT_LT(extra_peak_mib([&] {
                          error = c.read == "text"      ? error_of(clipboard->read_text())
                                  : c.read == "picture" ? error_of(clipboard->read_picture())
                                                        : error_of(clipboard->formats());
                      }),
                      2.5 * X11Clipboard::kMaxTextBytes / (1 << 20));
            const std::string refused = std::string(c.read == "formats" ? "the owner lists too many formats"
                                                                        : Clipboard::kTooLarge) +
                                        ": its data runs past " + std::to_string(c.cap) + " bytes";
            EXPECT_EQ(error, refused);
            // (An owner that goes on is drained unread: how far that got by
            // now depends on the machine's speed, so only a stall is exact.)
            if (c.feed.stall_at != UINT64_MAX) {
                EXPECT_EQ(owner.handed_out(), c.handed_out);
            }
            EXPECT_EQ(read_clipboard_content(*clipboard).value.index(), 0u);  // nothing
            const auto lines = log.lines();
            if (c.line.empty()) {
                EXPECT_TRUE(lines.empty()) << lines.front();
            } else {
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(lines.back(), c.line + refused);
            }
        }
        // A transfer given up takes nothing from the next read.
        TestClipboardOwner next(session->display());
        ASSERT_TRUE(next.ok());
        next.own({{"UTF8_STRING", "the next copy"}});
        auto text = clipboard->read_text();
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(text.value(), "the next copy");
    }
}

// xclip serves one transfer at a time: left waiting for us to take the next
// chunk, it would answer nobody else; its window taken away, it would end.
TEST_F(X11ClipboardTest, AnOwnerOfACopyPastTheCapIsLeftServingIt) {
    xclip("UTF8_STRING", std::string(30'000'000, 'x'));
    const Window owner = clipboard_owner();
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read);
        auto text = clipboard->read_text();
        ASSERT_FALSE(text.ok());
        EXPECT_TRUE(text.error().starts_with(Clipboard::kTooLarge)) << text.error();
    }
    EXPECT_EQ(clipboard_owner(), owner);
    RunOptions options;
    options.env = session->environment();
    options.limit = 20s;
    const RunOutcome pasted = run_program({"sh", "-c", "xclip -selection clipboard -o | wc -c"}, options);
    EXPECT_EQ(pasted.out, "30000000\n") << pasted.err;
}

TEST_F(X11ClipboardTest, TextsUpToTheCapAreReadWhole) {
    const std::string units_past = std::string(Clipboard::kTooLarge) + ": it holds more than " +
                                   std::to_string(X11Clipboard::kMaxTextUnits) + " UTF-16 units";
    struct Case {
        const char* name;
        FeedingOwner::Feed feed;
        std::optional<std::string> refused;
    } cases[] = {
        {"8,000,000 ASCII characters", {"UTF8_STRING", "ab", 8'000'000, 8'000'000, true}, std::nullopt},
        {"one more", {"UTF8_STRING", "ab", 8'000'001, 8'000'001, true}, units_past},
        {"8,000,000 characters of three bytes", {"UTF8_STRING", "\xE2\x82\xAC", 24'000'000, 24'000'000, true},
         std::nullopt},
        {"4,000,000 characters beyond the BMP", {"UTF8_STRING", "\xF0\x9F\x98\x80", 16'000'000, 16'000'000, true},
         std::nullopt},
        {"4,000,001 of them", {"UTF8_STRING", "\xF0\x9F\x98\x80", 16'000'004, 16'000'004, true}, units_past},
        {"8,000,001 Latin-1 characters", {"STRING", "\xE9", 8'000'001, 8'000'001, true}, units_past},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedingOwner owner(session->display(), c.feed);
        ASSERT_TRUE(owner.ok());
        auto read = clipboard->read_text();
        if (c.refused) {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error(), *c.refused);
            continue;
        }
        ASSERT_TRUE(read.ok()) << read.error();
        std::string fed(c.feed.total, '\0');
        for (size_t i = 0; i < fed.size(); ++i) fed[i] = c.feed.fill[i % c.feed.fill.size()];
        EXPECT_TRUE(read.value() == fed) << "read " << read->size() << " bytes of " << fed.size();
    }
}

TEST_F(X11ClipboardTest, PngAndFileListsFromXclip) {
    // 2x2: red, green / blue, half-transparent white.
    const std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    const std::string offered = png_of(2, 2, pixels);
    xclip("image/png", offered);
    auto picture = read_clipboard_content(*clipboard);
    for (int attempt = 0; attempt < 10 && picture.value.index() != 4u; ++attempt) picture = read_clipboard_content(*clipboard);
    ASSERT_EQ(picture.value.index(), 4u);
    const auto& copy = std::get<CapturedContent::Picture>(picture.value);
    EXPECT_EQ(copy.pixels.width, 2u);
    EXPECT_EQ(copy.pixels.height, 2u);
    EXPECT_TRUE(copy.pixels.rgba.empty());  // checked, not kept: each step decodes at its own size
    EXPECT_EQ(copy.png, offered);  // the file as offered, for the store

    // Picture data large enough to come in INCR chunks, every byte value in
    // it, is read whole and unchanged.
    std::string big(6'000'000, '\0');  // xclip sends INCR past 4 MB here
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    xclip("image/png", big);
    auto bytes = clipboard->read_picture();
    for (int attempt = 0; attempt < 10 && (!bytes.ok() || bytes->bytes.size() < 8); ++attempt)
        bytes = clipboard->read_picture();
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes->bytes.size(), big.size());
    EXPECT_TRUE(bytes->bytes == big);

    xclip("text/uri-list", "file:///tmp/a%20b.txt\r\nfile:///etc/hosts\r\n");
    auto files = read_clipboard_content(*clipboard);
    ASSERT_EQ(files.value.index(), 2u);
    EXPECT_EQ(std::get<CapturedContent::Files>(files.value).paths,
              (std::vector<std::string>{"/tmp/a b.txt", "/etc/hosts"}));
}

TEST_F(X11ClipboardTest, PasswordHintAndSilentOwnerAreNotReadInClear) {
    TestClipboardOwner owner(session->display());
    ASSERT_TRUE(owner.ok());
    owner.own({{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
    EXPECT_EQ(read_clipboard_content(*clipboard).value.index(), 1u);

    owner.own({{"UTF8_STRING", "plain"}, {"x-kde-passwordManagerHint", "other"}});
    auto plain = read_clipboard_content(*clipboard);
    ASSERT_EQ(plain.value.index(), 3u);
    EXPECT_EQ(std::get<CapturedContent::Text>(plain.value).text, "plain");

    // An owner that never answers holds the clipboard: the copy stays private.
    owner.own({{"UTF8_STRING", "maybe secret"}}, /*silent=*/true);
    auto formats = clipboard->formats();
    ASSERT_FALSE(formats.ok());
    EXPECT_EQ(formats.error(), Clipboard::kHeldByAnotherParty);
    EXPECT_EQ(read_clipboard_content(*clipboard).value.index(), 1u);
}

TEST_F(X11ClipboardTest, OwnWritesAreReadBackByUsAndByOtherClients) {
    RunOptions options;
    options.env = session->environment();
    options.limit = 20s;
    std::string large;
    for (int i = 0; large.size() < 3'000'000; ++i) large += "row " + std::to_string(i) + " \xE2\x9C\x93\n";
    for (const std::string& text : {std::string("h\xC3\xA9llo"), large}) {
        SCOPED_TRACE(text.size());
        ASSERT_TRUE(clipboard->write_text(text, {}).ok());
        // From the same object: must not wait on itself. A read that misses
        // the one-second reply window on a loaded machine is asked again; a
        // read that waits on itself never answers.
        Result<std::string> ours = Error{"not read"};
        for (int attempt = 0; attempt < 10 && !(ours.ok() && ours.value() == text); ++attempt) ours = clipboard->read_text();
        ASSERT_TRUE(ours.ok()) << ours.error();
        EXPECT_TRUE(ours.value() == text) << "read " << ours.value().size() << " bytes";
        auto theirs = run_program({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}, options);
        EXPECT_EQ(theirs.exit_code, 0) << theirs.err;
        EXPECT_TRUE(theirs.out == text) << "xclip read " << theirs.out.size() << " bytes";
    }

    Clipboard::Exclusions secret;
    secret.monitors = true;
    ASSERT_TRUE(clipboard->write_text("pw", secret).ok());
    EXPECT_EQ(read_clipboard_content(*clipboard).value.index(), 1u);

    ASSERT_TRUE(clipboard->write_files({"/tmp/a b", "/etc/hosts"}).ok());
    auto files = clipboard->read_files();
    ASSERT_TRUE(files.ok()) << files.error();
    EXPECT_EQ(files.value(), (std::vector<std::string>{"/tmp/a b", "/etc/hosts"}));

    const std::vector<uint8_t> pixels = {1, 2, 3, 255};
    ASSERT_TRUE(clipboard->write_picture(png_of(1, 1, pixels), std::string()).ok());
    auto picture = read_clipboard_content(*clipboard);
    for (int attempt = 0; attempt < 10 && picture.value.index() != 4u; ++attempt) picture = read_clipboard_content(*clipboard);
    ASSERT_EQ(picture.value.index(), 4u);
    EXPECT_EQ(decode_png(std::get<CapturedContent::Picture>(picture.value).png).value().rgba, pixels);

    ASSERT_TRUE(clipboard->clear().ok());
    EXPECT_FALSE(clipboard->read_text().ok());
    EXPECT_EQ(read_clipboard_content(*clipboard).value.index(), 0u);
}

// Text large enough to go out in INCR chunks.
std::string incr_sized_text() {
    std::string text;
    for (int i = 0; text.size() < 300'000; ++i) text += "chunk line " + std::to_string(i) + "\n";
    return text;
}

TEST_F(X11ClipboardTest, AnIncrTransferWhoseRequestorStopsReadingIsDroppedAfterTheExpiry) {
    constexpr auto kExpiry = 300ms;
    X11Clipboard owner(session->display(), kExpiry);
    ASSERT_TRUE(owner.write_text(incr_sized_text(), {}).ok());
    RawRequestor requestor(session->display());
    ASSERT_NE(requestor.display(), nullptr);
    // The transfer starts, and the requestor never asks for a chunk.
    ASSERT_EQ(requestor.convert("UTF8_STRING", requestor.atom("QF_TEST_A")), requestor.atom("INCR"));
    EXPECT_EQ(owner.transfers_under_way(), 1u);
    EXPECT_TRUE(eventually([&] { return owner.transfers_under_way() == 0; }, 30s));

    // A requestor that reads on is served to the end, however long it takes
    // in all, and leaves nothing behind either.
    const std::string text = incr_sized_text();
    ASSERT_EQ(requestor.convert("UTF8_STRING", requestor.atom("QF_TEST_B")), requestor.atom("INCR"));
    auto read = requestor.read_incr(requestor.atom("QF_TEST_B"));
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read == text) << read->size() << " bytes";
    EXPECT_TRUE(eventually([&] { return owner.transfers_under_way() == 0; }));
}

TEST_F(X11ClipboardTest, EndingOneTransferLeavesAnotherToTheSameRequestorGoing) {
    // The second transfer waits untouched while the first is read: on a busy
    // machine that may pass the usual expiry, which is not what this checks.
    X11Clipboard owner(session->display(), std::chrono::minutes(1));
    const std::string text = incr_sized_text();
    ASSERT_TRUE(owner.write_text(text, {}).ok());
    RawRequestor requestor(session->display());
    ASSERT_NE(requestor.display(), nullptr);
    const Atom first = requestor.atom("QF_TEST_FIRST"), second = requestor.atom("QF_TEST_SECOND");
    ASSERT_EQ(requestor.convert("UTF8_STRING", first), requestor.atom("INCR"));
    ASSERT_EQ(requestor.convert("UTF8_STRING", second), requestor.atom("INCR"));
    auto one = requestor.read_incr(first);
    ASSERT_TRUE(one.has_value());
    EXPECT_TRUE(*one == text);
    // The owner must still hear the second property's deletions.
    auto two = requestor.read_incr(second);
    ASSERT_TRUE(two.has_value()) << "the second transfer stalled";
    EXPECT_TRUE(*two == text);
    EXPECT_TRUE(eventually([&] { return owner.transfers_under_way() == 0; }));
}

TEST_F(X11ClipboardTest, AWriteReportedFailedNeverTakesEffectLater) {
    // Our owner thread is kept busy past the write limit: a client that holds
    // the server grabbed feeds it chunk requests until its connection to the
    // server is full and it blocks.
    X11Clipboard owner(session->display());
    std::string big;
    for (int i = 0; big.size() < 4'000'000; ++i) big += "first " + std::to_string(i) + "\n";
    ASSERT_TRUE(owner.write_text(big, {}).ok());
    RawRequestor requestor(session->display());
    ASSERT_NE(requestor.display(), nullptr);
    Display* r = requestor.display();
    const Atom property = requestor.atom("QF_TEST_GRAB");
    ASSERT_EQ(requestor.convert("UTF8_STRING", property), requestor.atom("INCR"));
    XGrabServer(r);
    XSync(r, False);
    for (int i = 0; i < 64; ++i) {
        // Each deletion asks the owner for another 64 KiB chunk; the server
        // reads none of them while it is grabbed.
        unsigned char byte = 0;
        XChangeProperty(r, requestor.window(), property, XA_STRING, 8, PropModeReplace, &byte, 1);
        XDeleteProperty(r, requestor.window(), property);
    }
    XSync(r, False);
    std::this_thread::sleep_for(300ms);  // the owner thread is stuck by now
    const auto write = owner.write_text("second", {});
    XUngrabServer(r);
    XSync(r, False);
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error(), Clipboard::kHeldByAnotherParty);
    // Once the owner thread runs again it must not take the clipboard for
    // the write it was too late for.
    const Window ours = clipboard_owner();
    EXPECT_FALSE(eventually(
        [&] {
            auto text = clipboard->read_text();
            return clipboard_owner() != ours || (text.ok() && text.value() == "second");
        },
        2s));
    ASSERT_TRUE(owner.write_text("third", {}).ok());  // and it still serves writes
    auto third = clipboard->read_text();
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_EQ(third.value(), "third");
}

TEST_F(X11ClipboardTest, WithoutNotificationsOurOwnSecondWriteIsAChange) {
    // No watch(): the polling fallback asks the owner for TIMESTAMP, which
    // moves with each of our writes even though our window stays the owner.
    ASSERT_TRUE(clipboard->write_text("one", {}).ok());
    auto names = clipboard->formats();
    ASSERT_TRUE(names.ok()) << names.error();
    EXPECT_NE(std::find(names->begin(), names->end(), "TIMESTAMP"), names->end());
    const uint32_t first = clipboard->sequence_number();
    EXPECT_EQ(clipboard->sequence_number(), first);
    ASSERT_TRUE(clipboard->write_text("two", {}).ok());
    EXPECT_NE(clipboard->sequence_number(), first);
}

TEST_F(X11ClipboardTest, WithoutNotificationsTheSequenceFollowsTheOwner) {
    // No watch(): the polling fallback's view of the clipboard.
    const uint32_t empty = clipboard->sequence_number();
    EXPECT_EQ(clipboard->sequence_number(), empty);
    xclip("UTF8_STRING", "one");
    const uint32_t first = clipboard->sequence_number();
    EXPECT_NE(first, empty);
    EXPECT_EQ(clipboard->sequence_number(), first);
    TestClipboardOwner owner(session->display());
    ASSERT_TRUE(owner.ok());
    owner.own({{"UTF8_STRING", "two"}});
    EXPECT_NE(clipboard->sequence_number(), first);
}

TEST_F(X11ClipboardTest, WithoutNotificationsAnOwnerSlowToAnswerIsNoNewCopy) {
    // The fallback reads TIMESTAMP; a read that runs out of time while the
    // same window owns the clipboard must not count as a change, or the copy
    // would be captured again (and again once the owner answers).
    TestClipboardOwner owner(session->display());
    ASSERT_TRUE(owner.ok());
    owner.own({{"TIMESTAMP", std::string("\x2a\0\0\0", 4)}, {"UTF8_STRING", "copied once"}});
    const uint32_t copied = clipboard->sequence_number();
    owner.set_silent(true);
    EXPECT_EQ(clipboard->sequence_number(), copied);
    owner.set_silent(false);
    EXPECT_EQ(clipboard->sequence_number(), copied);
    owner.own({{"UTF8_STRING", "a new copy"}});
    EXPECT_NE(clipboard->sequence_number(), copied);
}

TEST_F(X11ClipboardTest, GnomeFileListsAndBitmapsFromAnOwner) {
    TestClipboardOwner owner(session->display());
    ASSERT_TRUE(owner.ok());
    owner.own({{"x-special/gnome-copied-files", "copy\nfile:///home/u/a.txt\nfile:///home/u/b%23.txt"},
               {"UTF8_STRING", "/home/u/a.txt"}});
    auto files = read_clipboard_content(*clipboard);
    ASSERT_EQ(files.value.index(), 2u);
    EXPECT_EQ(std::get<CapturedContent::Files>(files.value).paths,
              (std::vector<std::string>{"/home/u/a.txt", "/home/u/b#.txt"}));

    // A 1x1 bitmap file, 24 bits, one blue pixel.
    std::string bmp = "BM" + std::string(12, '\0') + std::string(40, '\0') + std::string("\xff\x00\x00\x00", 4);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    put32(10, 54);
    put32(14, 40);
    put32(18, 1);
    put32(22, 1);
    bmp[26] = 1;
    bmp[28] = 24;
    owner.own({{"image/bmp", bmp}});
    auto picture = read_clipboard_content(*clipboard);
    for (int attempt = 0; attempt < 10 && picture.value.index() != 4u; ++attempt) picture = read_clipboard_content(*clipboard);
    ASSERT_EQ(picture.value.index(), 4u);
    EXPECT_EQ(std::get<CapturedContent::Picture>(picture.value).pixels.rgba, (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_TRUE(std::get<CapturedContent::Picture>(picture.value).png.empty());  // a bitmap is encoded for the store
}

// Starts `argv` in the background; stopped by pid at the end.
struct Child {
    pid_t pid = -1;
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) pid = -1;
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Sets environment variables for the test's own process and puts the old
// values back when it goes.
struct ScopedEnv {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }
};

TEST_F(X11ClipboardTest, ListenerCapturesEachCopyOnceWithTheProgramInFront) {
    // A window of another process is active: a `sleep` whose desktop entry
    // names it "Sleeper".
    Child sleeper({"sleep", "60"});
    ASSERT_GT(sleeper.pid, 0);
    const fs::path apps = fs::path(session->home()) / "share" / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / "sleeper.desktop") << "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=sleep %U\n";
    ScopedEnv env;
    env.set("XDG_DATA_HOME", (fs::path(session->home()) / "share").string());
    env.set("XDG_DATA_DIRS", (fs::path(session->home()) / "no-such-dir").string());

    Display* d = XOpenDisplay(session->display().c_str());
    ASSERT_NE(d, nullptr);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    long pid = sleeper.pid;
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    long active = static_cast<long>(w);
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
    XSync(d, False);

    LogCapture log;
    X11ForegroundApp foreground(session->display());
    FakeHost host;
    host.always("copied", Json{{"id", "c1"}});
    auto app = std::make_shared<App>();
    app->platform.clipboard = clipboard.get();
    app->platform.foreground_app = &foreground;
    app->platform.clock = &system_clock();  // the real clipboard's own pace
    app->host = &host;
    CaptureStore store(app);
    std::jthread listener([app, &store](std::stop_token stop) { run_clipboard_listener(app, stop, store.queue()); });

    TestClipboardOwner owner(session->display());
    ASSERT_TRUE(owner.ok());
    // Copies until the listener, which watches from a moment after it
    // starts, reports one; a copy at most each second, so no capture of an
    // earlier warm-up copy is still under way when the counted ones are made.
    bool warmed_up = false;
    for (int attempt = 0; attempt < 30 && !warmed_up; ++attempt) {
        owner.own({{"UTF8_STRING", "warm-up"}});
        warmed_up = eventually([&] { return !host.calls_of("copied").empty(); }, 1s);
    }
    ASSERT_TRUE(warmed_up);
    const size_t before = host.calls_of("copied").size();
    // Two writes well within 40 ms: one capture, of the later.
    owner.own({{"UTF8_STRING", "first"}});
    owner.own({{"UTF8_STRING", "second"}});
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() > before; }, 10s));
    std::this_thread::sleep_for(150ms);  // a second capture would have come by now
    auto calls = host.calls_of("copied");
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(json_dump(calls.back().params),
              R"({"origin":"/usr/bin/sleep","source":"Sleeper","text":"second"})");

    // A copy offering the password hint arrives concealed, without its text.
    owner.own({{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() == before + 2; }, 10s));
    EXPECT_EQ(json_dump(host.calls_of("copied").back().params), R"({"concealed":true,"text":""})");

    listener.request_stop();
    listener.join();
    app.reset();
    XCloseDisplay(d);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// The listener with the X11 clipboard, reporting to a fake host.
struct ListeningApp {
    explicit ListeningApp(X11Clipboard& clipboard) {
        host.always("copied", Json{{"id", "c1"}});
        app->platform.clipboard = &clipboard;
        app->platform.clock = &system_clock();  // the real clipboard's own pace
        app->host = &host;
        store.emplace(app);
        listener = std::jthread([app = app, &queue = store->queue()](std::stop_token stop) {
            run_clipboard_listener(app, stop, queue);
        });
    }
    ~ListeningApp() {
        listener.request_stop();
        listener.join();
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& call : host.calls_of("copied")) out.push_back(call.params.value("text", ""));
        return out;
    }
    // Copies until the listener, which watches from a moment after it
    // starts, reports one. A copy at most each second, so once one is
    // reported no capture of an earlier one is still under way.
    bool warmed_up(TestClipboardOwner& owner) {
        for (int attempt = 0; attempt < 30; ++attempt) {
            owner.own({{"UTF8_STRING", "warm-up"}});
            if (eventually([&] { return !texts().empty(); }, 1s)) return true;
        }
        return false;
    }
    FakeHost host;
    AppHandle app = std::make_shared<App>();
    std::optional<CaptureStore> store;
    std::jthread listener;
};

TEST_F(X11ClipboardTest, TheListenerAsksForTheTargetsOncePerCopy) {
    TestClipboardOwner owner(session->display());
    ASSERT_TRUE(owner.ok());
    ListeningApp listening(*clipboard);
    ASSERT_TRUE(listening.warmed_up(owner));
    // Plain text; and a bare link, after which a picture is looked for.
    for (const std::string text : {"plain text", "https://example.com/a"}) {
        SCOPED_TRACE(text);
        owner.own({{"UTF8_STRING", text}});
        ASSERT_TRUE(eventually([&] { return listening.texts().back() == text; }));
        EXPECT_EQ(owner.requests_for("TARGETS"), 1);
        EXPECT_EQ(owner.requests_for("UTF8_STRING"), 1);
    }
}

TEST_F(X11ClipboardTest, AfterEachBurstOfCopiesTheNewestCaptureIsTheCopyLeftOnTheClipboard) {
    // Bursts of copies 5, 10 and 20 ms apart by a client of its own: however
    // the listener folds them, the copy the clipboard holds when a burst ends
    // is the last one reported. Copies within a burst may be folded.
    constexpr int kBurstsPerSpacing = 15;
    constexpr int kCopiesPerBurst = 8;
    TestClipboardOwner owner(session->display());
    ASSERT_TRUE(owner.ok());
    ListeningApp listening(*clipboard);
    ASSERT_TRUE(listening.warmed_up(owner));
    for (const auto spacing : {5ms, 10ms, 20ms}) {
        for (int burst = 0; burst < kBurstsPerSpacing; ++burst) {
            const std::string prefix =
                std::to_string(spacing.count()) + "ms-burst-" + std::to_string(burst) + "-copy-";
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kCopiesPerBurst; ++i) {
                std::this_thread::sleep_until(start + i * spacing);
                owner.own({{"UTF8_STRING", prefix + std::to_string(i)}});
            }
            const std::string last = prefix + std::to_string(kCopiesPerBurst - 1);
            ASSERT_TRUE(eventually([&] { return listening.texts().back() == last; }, 30s))
                << "newest reported: " << listening.texts().back();
        }
    }
}

TEST_F(X11ClipboardTest, EachCopyIsCapturedAtMostOnceAndTheLastOneAlways) {
    // Copies spaced around the coalescing delay, where a read may meet the
    // next copy before the change it stands for is counted: whatever is
    // folded, no copy is reported twice and the last one is reported.
    TestClipboardOwner owner(session->display());
    ASSERT_TRUE(owner.ok());
    ListeningApp listening(*clipboard);
    ASSERT_TRUE(listening.warmed_up(owner));
    const std::chrono::milliseconds spacings[] = {25ms, 35ms, 45ms, 55ms, 70ms};
    constexpr int kCopies = 60;
    for (int i = 0; i < kCopies; ++i) {
        owner.own({{"UTF8_STRING", "copy-" + std::to_string(i)}});
        std::this_thread::sleep_for(spacings[i % std::size(spacings)]);
    }
    const std::string last = "copy-" + std::to_string(kCopies - 1);
    ASSERT_TRUE(eventually([&] { return listening.texts().back() == last; }, 60s))
        << "newest reported: " << listening.texts().back();
    std::this_thread::sleep_for(200ms);  // a second report of the last would have come by now
    std::map<std::string, int> reports;
    for (const auto& text : listening.texts()) ++reports[text];
    for (const auto& [text, count] : reports) {
        if (text == "warm-up") continue;
        EXPECT_EQ(count, 1) << text;
    }
}

// The sequence number has counted every copy made before it is asked for,
// however late the watching thread gets to the change.
TEST(X11ClipboardWatch, TheSequenceNumberCountsACopyMadeJustBefore) {
    auto started = XSession::start();
    ASSERT_TRUE(started.ok()) << started.error();
    const std::unique_ptr<XSession> session = std::move(started.value());
    X11Clipboard clipboard(session->display());
    ASSERT_FALSE(clipboard.watch([](uint32_t) {}, [] {}).has_value());
    TestClipboardOwner owner(session->display());
    ASSERT_TRUE(owner.ok());
    for (int i = 0; i < 200; ++i) {
        const uint32_t before = clipboard.sequence_number();
        owner.own({{"UTF8_STRING", "copy-" + std::to_string(i)}});  // returns once owned
        ASSERT_NE(clipboard.sequence_number(), before) << "copy " << i;
    }
    clipboard.stop_watching();
}

// Copies made before anyone takes reports are counted from watch_from_now();
// the reports then go to the callbacks watch() sets.
TEST(X11ClipboardWatch, ChangesAreCountedFromBeforeTheReportsAreTaken) {
    auto started = XSession::start();
    ASSERT_TRUE(started.ok()) << started.error();
    const std::unique_ptr<XSession> session = std::move(started.value());
    std::atomic<int> changes{0};  // outlives the clipboard's reports
    X11Clipboard clipboard(session->display());
    const std::optional<uint32_t> from = clipboard.watch_from_now();
    ASSERT_TRUE(from.has_value());
    TestClipboardOwner owner(session->display());
    ASSERT_TRUE(owner.ok());
    owner.own({{"UTF8_STRING", "made while the app starts"}});
    EXPECT_NE(clipboard.sequence_number(), *from);
    ASSERT_FALSE(clipboard.watch([&](uint32_t) { ++changes; }, [] {}).has_value());
    owner.own({{"UTF8_STRING", "made later"}});
    EXPECT_TRUE(eventually([&] { return changes == 1; }, 60s));
    clipboard.stop_watching();
}

// Reports stopped on purpose (the app quitting) end without a word: no
// change and no end of reports reaches the listener any more, while another
// watcher still sees the next copy.
TEST(X11ClipboardWatch, ReportsStoppedOnPurposeEndWithoutAWord) {
    auto started = XSession::start();
    ASSERT_TRUE(started.ok()) << started.error();
    const std::unique_ptr<XSession> session = std::move(started.value());
    struct Watcher {
        explicit Watcher(const std::string& display) : clipboard(display) {}
        X11Clipboard clipboard;
        std::atomic<int> changes{0};
        std::atomic<bool> stopped{false};
    };
    Watcher quitting(session->display()), running(session->display());
    for (Watcher* w : {&quitting, &running}) {
        ASSERT_FALSE(w->clipboard.watch([w](uint32_t) { ++w->changes; }, [w] { w->stopped = true; }).has_value());
    }
    TestClipboardOwner owner(session->display());
    ASSERT_TRUE(owner.ok());
    owner.own({{"UTF8_STRING", "before"}});
    ASSERT_TRUE(eventually([&] { return quitting.changes == 1 && running.changes == 1; }, 60s));

    quitting.clipboard.stop_watching();
    quitting.clipboard.stop_watching();  // a second stop changes nothing
    owner.own({{"UTF8_STRING", "after"}});
    ASSERT_TRUE(eventually([&] { return running.changes == 2; }, 60s));
    EXPECT_EQ(quitting.changes, 1);
    EXPECT_FALSE(quitting.stopped);
    EXPECT_FALSE(running.stopped);
}

TEST(DesktopEntries, NameTheProgramTheirExecStarts) {
    const fs::path root = fs::temp_directory_path() / ("qf-desktop-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "a" / "sub");
    fs::create_directories(root / "b");
    std::ofstream(root / "a" / "hidden.desktop") << "[Desktop Entry]\nName=Hidden\nExec=/usr/bin/sleep\nHidden=true\n";
    std::ofstream(root / "a" / "sub" / "env.desktop") << "[Desktop Entry]\nName=With Env\nExec=env A=1 B=2 cat %F\n";
    std::ofstream(root / "a" / "other.desktop") << "[Other Group]\nName=Wrong\nExec=true\n";
    std::ofstream(root / "b" / "quoted.desktop") << "[Desktop Entry]\nName=Quoted\nExec=\"/usr/bin/sleep\" 1\n";
    std::ofstream(root / "b" / "try.desktop") << "[Desktop Entry]\nName=Tried\nTryExec=true\nExec=launcher\n";
    const std::vector<std::string> dirs{(root / "a").string(), (root / "b").string()};
    const std::vector<std::string> path{"/usr/bin", "/bin"};
    struct Case {
        std::string exe;
        std::optional<std::string> name;
    } cases[] = {
        {fs::canonical("/usr/bin/sleep").string(), "Quoted"},  // the hidden entry is skipped
        {fs::canonical("/usr/bin/cat").string(), "With Env"},
        {fs::canonical("/usr/bin/true").string(), "Tried"},
        {fs::canonical("/usr/bin/env").string(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        EXPECT_EQ(desktop_entry_name(c.exe, dirs, path), c.name);
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace qf::test
