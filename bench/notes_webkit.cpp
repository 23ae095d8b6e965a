// SPDX-License-Identifier: MIT
// The Notes window in the real app (WebKitGTK), in a private X session
// (Xvfb, openbox, D-Bus, a scratch home), on a store written beforehand by the
// host code itself: 1,800 small notes joined by links and tags, and a note of
// 5,000,000 characters, the newest, which the window opens first. It times:
//   - keys typed at the end of the 5 MB note in the editor (Ctrl E, Ctrl End),
//     each from its press to the frame after the page's handling of it;
//   - leaving that editor (Esc) to the frame after the reader is drawn and the
//     list again, with the page's own stamps of its save, its read of the note
//     and its drawing of the reader;
//   - a paste of 5,000,000 characters (xclip owns the clipboard; Ctrl V) into
//     a new note: the press to the page's paste event and to the frame after
//     it (with the page's stamps of its clipboard read and of the rest of the
//     event's task), and 20 keys sent 50 ms apart right after the press, each to its
//     frame (the worst of them bounds any stall of the page); then leaving;
//   - a small note chosen in the graph ("Open Graph", Tab, Return) to the frame
//     after it is drawn, three times.
// Keys are sent with XTest, stamped as they go; the page stamps its own side
// on its console (console_app.h), in the same clock. Run (no display needed):
//   build/bin/notes_webkit
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console_app.h"
#include "protocol/host.h"
#include "registry.h"
#include "text_maker.h"

namespace {

using namespace std::chrono_literals;
using qf::host::Json;

constexpr auto kGiveUp = 120s;
constexpr int kLinkedNotes = 1'800;
constexpr size_t kLongChars = 5'000'000;
constexpr int kTypedKeys = 30;
constexpr int kKeysAfterPaste = 20;
constexpr int kGraphOpenings = 3;
const std::string kProgram = std::string(QF_BIN_DIR) + "/quillfern";

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool fill_store(const std::string& data_dir, const std::string& long_text) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all, ec);
    std::string error;
    auto host = qf::host::open_host({data_dir, "bench", nullptr}, error);
    if (!host) {
        std::fprintf(stderr, "notes_webkit: cannot open the store: %s\n", error.c_str());
        return false;
    }
    const auto call = [&](const std::string& method, const Json& params) {
        auto out = host->call(method, params);
        if (out.error) std::fprintf(stderr, "notes_webkit: %s: %s\n", method.c_str(), out.error->c_str());
        return !out.error;
    };
    bool ok = call("setSetting", {{"key", "onboardingShown"}, {"value", true}});
    host->db().exec("BEGIN");
    qf::bench::TextMaker maker(11, 10, 60);
    for (int i = 0; ok && i < kLinkedNotes; ++i) {
        const std::string content = maker.text() + "\n\nSee [[Note " + std::to_string((i + 1) % kLinkedNotes) + "]] and [[Note " +
                                    std::to_string((i * 7 + 3) % kLinkedNotes) + "]].\n";
        ok = call("noteSave", {{"id", nullptr},
                               {"title", "Note " + std::to_string(i)},
                               {"content", content},
                               {"tags", Json::array({"group" + std::to_string(i / 30)})},
                               {"force", true}});
    }
    host->db().exec("COMMIT");
    ok = ok && call("noteSave", {{"id", nullptr}, {"title", "Long"}, {"content", long_text}, {"tags", Json::array()}, {"force", true}});
    host->take_events();
    return ok;
}

// The page's stamps of `what` on its console, in order: (began, frame after), ms of the system clock.
std::vector<std::pair<double, double>> stamps(const std::string& out, const std::string& what) {
    std::vector<std::pair<double, double>> found;
    const std::regex line("\\[notes\\] " + what + " ([0-9.]+) ([0-9.]+)");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        found.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    return found;
}

std::string figures(std::vector<double> ms) {
    if (ms.empty()) return "none";
    std::sort(ms.begin(), ms.end());
    char text[160];
    std::snprintf(text, sizeof text, "median %.0f ms, p95 %.0f ms, worst %.0f ms (%zu)", ms[ms.size() / 2],
                  ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back(), ms.size());
    return text;
}

// Keys pressed through XTest on the session's display, each stamped as it is flushed.
class Keys {
public:
    explicit Keys(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
    ~Keys() {
        if (m_display) XCloseDisplay(m_display);
    }
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;
    bool ok() const { return m_display != nullptr; }

    // Presses `key` with Control held when `control`; answers when it went out.
    double press(KeySym key, bool control = false) {
        const KeyCode ctrl = XKeysymToKeycode(m_display, XK_Control_L);
        const KeyCode code = XKeysymToKeycode(m_display, key);
        if (control) XTestFakeKeyEvent(m_display, ctrl, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (control) XTestFakeKeyEvent(m_display, ctrl, False, CurrentTime);
        XFlush(m_display);
        return now_ms();
    }

private:
    Display* m_display;
};

class Run {
public:
    Run(qf::bench::ConsoleApp& app, Keys& keys) : m_app(app), m_keys(keys) {}

    // Waits for the `count`-th stamp of `what`; its frame time, or nothing.
    std::optional<std::pair<double, double>> stamp(const std::string& what, size_t count) const {
        std::vector<std::pair<double, double>> seen;
        if (!qf::test::eventually([&] { return (seen = stamps(m_app.out(), what)).size() >= count; }, kGiveUp)) {
            std::fprintf(stderr, "notes_webkit: no \"%s\" from the page\n", what.c_str());
            return std::nullopt;
        }
        return seen[count - 1];
    }
    size_t count(const std::string& what) const { return stamps(m_app.out(), what).size(); }

    // Types `n` letters, each once the one before was drawn; their times to the frame.
    std::vector<double> type(int n) {
        std::vector<double> ms;
        for (int i = 0; i < n; ++i) {
            const size_t before = count("key KeyK");
            const double sent = m_keys.press(XK_k);
            const auto drawn = stamp("key KeyK", before + 1);
            if (!drawn) return {};
            ms.push_back(drawn->second - sent);
            std::this_thread::sleep_for(100ms);
        }
        return ms;
    }

    // Esc out of the editor: the press to the frame after the reader and the list.
    std::optional<double> leave() {
        const size_t before = count("left the editor");
        const size_t lists_before = count("list drawn");
        const double sent = m_keys.press(XK_Escape);
        const auto left = stamp("left the editor", before + 1);
        if (!left) return std::nullopt;
        const auto lists = stamps(m_app.out(), "list drawn");
        std::string drawn;
        for (size_t i = lists_before; i < lists.size(); ++i)
            drawn += (drawn.empty() ? "" : ", ") + std::to_string(std::lround(lists[i].second - lists[i].first)) + " ms";
        std::printf("  the list asked for and drawn %zu times by then: %s\n", lists.size() - lists_before, drawn.c_str());
        std::printf("  of it: the save %s (its request to its answer %s), the note read again %s, the reader drawn %s\n",
                    last_span("left the editor, saved").c_str(), last_span("save answered").c_str(), last_span("read again").c_str(),
                    last_span("drawn again").c_str());
        return left->second - sent;
    }

    // How long the page's last `what` took, as it stamped it.
    std::string last_span(const std::string& what) const {
        const auto seen = stamps(m_app.out(), what);
        if (seen.empty()) return "(not stamped)";
        return std::to_string(std::lround(seen.back().second - seen.back().first)) + " ms";
    }

    // The app's standard error is the terminal too, with its start's timeline.
    bool page_ready() const {
        return qf::test::eventually([&] { return m_app.out().find(" notes page ready") != std::string::npos; }, kGiveUp);
    }

private:
    qf::bench::ConsoleApp& m_app;
    Keys& m_keys;
};

// The Notes window's "Open Graph" button: the lowest at the sidebar's foot, 27 px above the window's bottom.
std::optional<std::pair<int, int>> graph_button(const qf::bench::ConsoleApp& app, const std::string& window) {
    const std::string info = app.run({"xwininfo", "-id", window}).out;
    std::smatch m;
    if (!std::regex_search(info, m, std::regex("Absolute upper-left X: +(\\d+)\\n +Absolute upper-left Y: +(\\d+)[^]*Height: +(\\d+)")))
        return std::nullopt;
    return std::make_pair(std::stoi(m[1]) + 110, std::stoi(m[2]) + std::stoi(m[3]) - 27);
}

int measure() {
    auto started = qf::test::XSession::start(qf::test::XSessionOptions::typing_desktop());
    if (!started) {
        std::fprintf(stderr, "notes_webkit: no X session: %s\n", started.error().c_str());
        return 1;
    }
    const qf::test::XSession& session = *started.value();
    const std::string home = session.home();
    qf::bench::TextMaker maker(5, 10, 40);
    const std::string long_text = maker.text_of(kLongChars);
    if (!fill_store(home + "/.local/share/com.quillfernapp.desktop", long_text)) return 1;
    qf::bench::ConsoleApp app(session, kProgram, home, {"QUILLFERN_START_TIMES=1"});
    Keys keys(session.display());
    if (!app.started() || !keys.ok()) {
        std::fputs("notes_webkit: cannot start the app or reach the display\n", stderr);
        return 1;
    }
    Run run(app, keys);
    // Once the app serves its command line (it writes cli.json then), `quillfern notes` asks it for the window.
    const std::string data_dir = home + "/.local/share/com.quillfernapp.desktop";
    if (!qf::test::eventually([&] { return std::filesystem::exists(data_dir + "/cli.json"); }, kGiveUp) ||
        app.run({kProgram, "notes"}).exit_code != 0 || !run.page_ready()) {
        const std::string said = app.out();
        std::fprintf(stderr, "notes_webkit: the Notes window never drew its first note; the app said:\n%s\n",
                     said.substr(said.size() > 3000 ? said.size() - 3000 : 0).c_str());
        return 1;
    }
    std::string window;
    qf::test::eventually(
        [&] {
            window = app.run({"xdotool", "search", "--onlyvisible", "--name", "^Quillfern Notes$"}).out;
            window = window.substr(0, window.find('\n'));
            return !window.empty() && app.run({"xdotool", "getactivewindow"}).out.rfind(window, 0) == 0;
        },
        kGiveUp);
    std::this_thread::sleep_for(2s);

    // The 5 MB note: keys at its end, then leaving.
    keys.press(XK_e, true);
    std::this_thread::sleep_for(1s);
    keys.press(XK_End, true);
    std::this_thread::sleep_for(1s);
    const std::vector<double> typed = run.type(kTypedKeys);
    std::this_thread::sleep_for(1500ms);
    const auto left_long = run.leave();
    std::printf("5 MB note, a key at its end: %s\n", figures(typed).c_str());
    std::printf("5 MB note, leaving the editor: %.0f ms\n", left_long.value_or(-1));

    // A paste of 5 MB into a new note, and keys right after it.
    const std::string file = home + "/paste.txt";
    std::ofstream(file) << long_text;
    app.run({"/bin/sh", "-c", "exec xclip -selection clipboard -i \"$0\" >/dev/null 2>&1", file});
    // The app takes the copy into its history meanwhile.
    std::this_thread::sleep_for(5s);
    keys.press(XK_n, true);
    std::this_thread::sleep_for(2s);
    // The new note's title has the focus; Return takes it into the editor.
    keys.press(XK_Return);
    std::this_thread::sleep_for(1s);
    const size_t keys_before = run.count("key KeyK");
    const size_t pastes_before = run.count("paste");
    const double pasted_at = keys.press(XK_v, true);
    std::vector<double> sent;
    for (int i = 0; i < kKeysAfterPaste; ++i) {
        std::this_thread::sleep_for(50ms);
        sent.push_back(keys.press(XK_k));
    }
    const auto paste = run.stamp("paste", pastes_before + 1);
    std::vector<double> after;
    for (int i = 0; i < kKeysAfterPaste; ++i) {
        const auto drawn = run.stamp("key KeyK", keys_before + static_cast<size_t>(i) + 1);
        if (!drawn) break;
        after.push_back(drawn->second - sent[static_cast<size_t>(i)]);
    }
    if (paste) {
        std::printf("paste of 5 MB: Ctrl V to the page's paste event %.0f ms, to the frame after it %.0f ms "
                    "(the page's own part %.0f ms)\n",
                    paste->first - pasted_at, paste->second - pasted_at, paste->second - paste->first);
    }
    std::printf("  of the paste event's task: the clipboard read %s, the text and the editor made %s\n", run.last_span("paste read").c_str(),
                run.last_span("paste made").c_str());
    std::printf("paste of 5 MB, keys sent 50 ms apart from the press on: %s\n", figures(after).c_str());
    std::this_thread::sleep_for(3s);
    const std::vector<double> typed_pasted = run.type(kTypedKeys);
    std::printf("pasted note, a key later: %s\n", figures(typed_pasted).c_str());
    std::this_thread::sleep_for(1500ms);
    const auto left_pasted = run.leave();
    std::printf("pasted note, leaving the editor: %.0f ms\n", left_pasted.value_or(-1));

    // A note chosen in the graph.
    std::vector<double> opened, taken;
    const auto button = graph_button(app, window);
    for (int i = 0; button && i < kGraphOpenings; ++i) {
        std::this_thread::sleep_for(2s);
        app.run({"xdotool", "mousemove", std::to_string(button->first), std::to_string(button->second), "click", "1"});
        // The graph lays itself out meanwhile, as a person looks for the note.
        std::this_thread::sleep_for(3s);
        // Three Tabs light "Note 0": the titles sort "" (the pasted note), "Long", "Note 0".
        for (int tab = 0; tab < 3; ++tab) {
            keys.press(XK_Tab);
            std::this_thread::sleep_for(300ms);
        }
        const size_t before = run.count("opened from the graph");
        const double chosen = keys.press(XK_Return);
        const auto shown = run.stamp("opened from the graph", before + 1);
        if (!shown) break;
        opened.push_back(shown->second - chosen);
        taken.push_back(shown->first - chosen);
    }
    std::printf("a small note chosen in the graph, Return to it drawn: %s\n", figures(opened).c_str());
    std::printf("a small note chosen in the graph, Return to the page's opening it: %s\n", figures(taken).c_str());
    return 0;
}

}  // namespace

int main() { return measure(); }
