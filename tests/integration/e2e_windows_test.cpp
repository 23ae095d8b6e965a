// SPDX-License-Identifier: MIT
// The real app and host under a private Xvfb with openbox:
// - with the Quick Palette switched on and a saved place, the palette opens
//   at start at that place, above the window in front, which keeps the focus;
//   dragged by its card, it moves and the host keeps the new place;
// - `quillfern notes` maps the Notes window (shown when its page reports
//   ready, or by the 3 s fallback), and a second `quillfern notes` raises that
//   same window instead of making another;
// - the Notes window shows the list and the first note, and text typed into
//   it just before the window is closed, the app gets SIGTERM or the tray's
//   Quit is chosen still reaches the host;
// - the note graph walks its dots with Tab and Shift+Tab, and Return shows
//   the lit note;
// - a paste of 5,000,000 characters into a note, and the keys typed right
//   after it, reach the host.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "common/json.h"
#include "integration/support/app_fixture.h"
#include "integration/support/running_app.h"
#include "integration/support/screen_reader.h"

// Xlib last: its macros (None, Status, Bool) clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qf::test {
namespace {

using namespace std::chrono_literals;

// A plain window of its own client, made the active window through the
// window manager, as the application the user works in.
class WindowInFront {
public:
    WindowInFront(const XSession& session, const std::string& name) : m_session(session) {
        m_display = XOpenDisplay(session.display().c_str());
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 20, 20, 300, 200, 0, 0, 0xffffff);
        XStoreName(m_display, m_window, name.c_str());
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    ~WindowInFront() {
        if (m_display) XCloseDisplay(m_display);
    }
    WindowInFront(const WindowInFront&) = delete;
    WindowInFront& operator=(const WindowInFront&) = delete;

    std::string id() const { return std::to_string(m_window); }

    // Asks the window manager to activate it and waits until it is active.
    bool activate() const {
        return eventually(
            [&] {
                (void)run({"xdotool", "windowactivate", "--sync", id()});
                return active_window(m_session) == id();
            },
            60s);
    }

    static RunOutcome run_in(const XSession& session, const std::vector<std::string>& argv) {
        RunOptions options;
        options.env = session.environment();
        options.limit = 10s;
        return run_program(argv, options);
    }
    static std::string active_window(const XSession& session) {
        std::string out = run_in(session, {"xdotool", "getactivewindow"}).out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

private:
    RunOutcome run(const std::vector<std::string>& argv) const { return run_in(m_session, argv); }

    const XSession& m_session;
    Display* m_display = nullptr;
    Window m_window = 0;
};

// The ids of the windows named exactly `name` (only the mapped ones when asked).
std::vector<std::string> windows_named(const XSession& session, const std::string& name, bool only_visible) {
    std::vector<std::string> argv = {"xdotool", "search"};
    if (only_visible) argv.push_back("--onlyvisible");
    argv.insert(argv.end(), {"--name", "^" + name + "$"});
    std::istringstream lines(WindowInFront::run_in(session, argv).out);
    std::vector<std::string> ids;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ids.push_back(line);
    return ids;
}

// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool ask_to_close(const XSession& session, const std::string& id) {
    Display* display = XOpenDisplay(session.display().c_str());
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(std::stoul(id));
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

// The result of the host's answer to the request numbered `id` in `out` (one JSON line each).
Json answer_of(const std::string& out, int id) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        auto parsed = json_parse(line);
        if (parsed && parsed->is_object() && parsed->value("id", 0) == id && parsed->contains("result"))
            return (*parsed)["result"];
    }
    return Json();
}

class WindowsEndToEnd : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_session(XSessionOptions::desktop()));
        // A user who has seen the welcome: on a first run the drawer's page
        // opens the drawer with it once the page has started, which takes
        // the focus and covers the lower part of the screen (the palette's
        // card among it) at a moment that depends on the machine's load.
        ASSERT_NO_FATAL_FAILURE(seed({welcome_seen_request()}));
    }
};

TEST_F(WindowsEndToEnd, PaletteOpensAtItsSavedPlaceAndTheWindowInFrontKeepsTheFocus) {
    seed({{{"method", "setSetting"}, {"params", {{"key", "quickPalette"}, {"value", true}}}},
          {{"method", "setPalettePosition"}, {"params", {{"x", 410}, {"y", 260}}}}});
    WindowInFront front(*session, "work in front");
    ASSERT_TRUE(front.activate());

    // Not waited for until it serves: the palette is looked for at once.
    auto started = RunningApp::start(*session);
    ASSERT_TRUE(started.ok()) << started.error();
    app = std::move(started.value());
    std::vector<std::string> palette;
    ASSERT_TRUE(eventually([&] { return !(palette = windows_named(*session, "Quick Palette", true)).empty(); }, 90s))
        << app->err();
    ASSERT_EQ(palette.size(), 1u);

    std::string geometry;
    EXPECT_TRUE(eventually(
        [&] {
            geometry = WindowInFront::run_in(*session, {"xdotool", "getwindowgeometry", palette[0]}).out;
            return geometry.find("Position: 410,260") != std::string::npos;
        },
        60s))
        << geometry;
    // Shown, placed and drawn: still the same window in front.
    EXPECT_EQ(WindowInFront::active_window(*session), front.id());
    // And it floats above that window.
    const RunOutcome state = WindowInFront::run_in(*session, {"xprop", "-id", palette[0], "_NET_WM_STATE"});
    EXPECT_NE(state.out.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state.out;
    EXPECT_NE(app->to_host().find("\"method\":\"palettePosition\""), std::string::npos);

    // Dragged by its card (the empty rows area, a drag region of the page)
    // to another place, which the host keeps. The window manager takes the
    // move over only once the page has asked for it, while the button is
    // still down: the pointer moves on step by step until the window follows
    // it, then to the drop point, and the button is let go once the window is
    // there. A press before the page has loaded does nothing, so the drag is
    // tried again until the window moves.
    const auto run = [&](const std::vector<std::string>& argv) { (void)WindowInFront::run_in(*session, argv); };
    const auto at = [&](const char* position) {
        return WindowInFront::run_in(*session, {"xdotool", "getwindowgeometry", palette[0]}).out.find(position) !=
               std::string::npos;
    };
    const auto drag = [&] {
        run({"xdotool", "mousemove", "510", "350"});
        run({"xdotool", "mousedown", "1"});
        int step = 0;
        const bool taken = eventually(
            [&] {
                step = step % 3 + 1;
                run({"xdotool", "mousemove", std::to_string(510 + step * 40), std::to_string(350 + step * 25)});
                return !at("Position: 410,260");
            },
            10s);
        if (taken) {
            run({"xdotool", "mousemove", "670", "450"});
            (void)eventually([&] { return at("Position: 570,360"); }, 10s);
        }
        run({"xdotool", "mouseup", "1"});
    };
    std::string moved;
    ASSERT_TRUE(eventually(
        [&] {
            drag();
            moved = WindowInFront::run_in(*session, {"xdotool", "getwindowgeometry", palette[0]}).out;
            return moved.find("Position: 570,360") != std::string::npos;
        },
        90s))
        << moved;
    Json saved;
    EXPECT_TRUE(eventually(
        [&] {
            std::istringstream lines(app->to_host());
            for (std::string line; std::getline(lines, line);) {
                auto request = json_parse(line);
                if (request && request->value("method", "") == "setPalettePosition") saved = (*request)["params"];
            }
            return saved == Json{{"x", 570}, {"y", 360}};
        },
        60s))
        << saved.dump();
    EXPECT_EQ(WindowInFront::active_window(*session), front.id());
}

TEST_F(WindowsEndToEnd, NotesVerbMapsTheWindowAndASecondOneRaisesIt) {
    ASSERT_NO_FATAL_FAILURE(start_app());

    const auto asked = std::chrono::steady_clock::now();
    const RunOutcome first = app->client({"notes"});
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    std::vector<std::string> shown;
    ASSERT_TRUE(eventually([&] { return !(shown = windows_named(*session, "Quillfern Notes", true)).empty(); }, 60s))
        << app->err();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    // Shown when its page reported ready, or by the 3 s fallback; on a
    // loaded machine that takes longer, which is not this test's business.
    RecordProperty("notes_shown_after_ms", std::to_string(ms.count()));
    ASSERT_EQ(shown.size(), 1u);
    const std::string notes = shown[0];
    ASSERT_TRUE(eventually([&] { return WindowInFront::active_window(*session) == notes; }, 60s));

    WindowInFront front(*session, "work in front");
    ASSERT_TRUE(front.activate());
    const RunOutcome second = app->client({"notes"});
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_TRUE(eventually([&] { return WindowInFront::active_window(*session) == notes; }, 60s))
        << "active: " << WindowInFront::active_window(*session) << ", notes: " << notes;
    EXPECT_EQ(windows_named(*session, "Quillfern Notes", false), std::vector<std::string>{notes});
}

// How the app ends in the tests of typing just before it ends.
enum class Ending { CloseWindow, Sigterm, TrayQuit };

// The bus name of the process `pid` on the session's bus, or "".
std::string bus_name_of(const XSession& session, pid_t pid) {
    const std::string names = WindowInFront::run_in(session, {"gdbus", "call", "--session", "--dest",
                                                             "org.freedesktop.DBus", "--object-path", "/",
                                                             "--method", "org.freedesktop.DBus.ListNames"})
                                  .out;
    for (size_t at = names.find("':"); at != std::string::npos; at = names.find("':", at + 2)) {
        const size_t close = names.find('\'', at + 1);
        if (close == std::string::npos) break;
        const std::string name = names.substr(at + 1, close - at - 1);
        const std::string owner =
            WindowInFront::run_in(session, {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                            "--object-path", "/", "--method",
                                            "org.freedesktop.DBus.GetConnectionUnixProcessID", name})
                .out;
        if (owner.find("(uint32 " + std::to_string(pid) + ",)") != std::string::npos) return name;
    }
    return "";
}

// Chooses "Quit Quillfern" in the app's tray menu over the bus, as a tray host does.
bool choose_tray_quit(const XSession& session, pid_t pid) {
    const std::string name = bus_name_of(session, pid);
    if (name.empty()) return false;
    const std::string menu_path = "/org/ayatana/NotificationItem/main/Menu";
    const std::string layout =
        WindowInFront::run_in(session, {"gdbus", "call", "--session", "--dest", name, "--object-path", menu_path,
                                        "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"})
            .out;
    std::smatch m;
    if (!std::regex_search(layout, m, std::regex("\\((\\d+), \\{[^}]*'label': <'Quit Quillfern'>"))) return false;
    // Quitting may end the app before its reply goes out: sent without waiting.
    return WindowInFront::run_in(session, {"dbus-send", "--session", "--type=method_call", "--dest=" + name, menu_path,
                                           "com.canonical.dbusmenu.Event", "int32:" + m[1].str(), "string:clicked",
                                           "variant:int32:0", "uint32:0"})
               .exit_code == 0;
}

// A note of `length` characters in lines of Markdown (headings, tasks with
// links, long lines), as a user's long note holds.
std::string long_note(size_t length) {
    std::string text;
    text.reserve(length + 128);
    for (size_t i = 0; text.size() < length; i++) {
        if (!text.empty()) text += '\n';
        const std::string n = std::to_string(i);
        if (i % 40 == 0)
            text += "## Section " + std::to_string(i / 40);
        else if (i % 7 == 0)
            text += "- [ ] task " + n + " with **bold** words and a [[Link " + std::to_string(i % 13) + "]]";
        else
            text += "Line " + n + ": the quick brown fox jumps over the lazy dog, again and again, " + n + ".";
    }
    text.resize(length);
    return text;
}

// What the host said or was told, cut to its last `most` characters: a
// long note's text is megabytes, of no help in a failure's message.
std::string last_of(const std::string& text, size_t most = 6000) {
    return text.size() <= most ? text : "..." + text.substr(text.size() - most);
}

long long ms_since(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
}

// The ids of the request lines in `sent` that ask `method` about `id`, in order.
std::vector<uint64_t> asked_about(const std::string& sent, const std::string& method, const std::string& id) {
    std::vector<uint64_t> ids;
    std::istringstream lines(sent);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"method\":\"" + method + "\"") == std::string::npos ||
            line.find("\"" + id + "\"") == std::string::npos)
            continue;
        if (auto request = json_parse(line); request && request->is_object()) ids.push_back(request->value("id", 0ULL));
    }
    return ids;
}

// Whether the host has answered the request numbered `request` (one JSON line each in `said`).
bool answered(const std::string& said, uint64_t request) {
    const std::string start = "{\"id\":" + std::to_string(request) + ",";
    return said.rfind(start, 0) == 0 || said.find("\n" + start) != std::string::npos;
}

// Types " TERMTEST" at the end of a note holding `content` in the Notes
// window of a real app, then ends the window or the app as `ending` says,
// well within the 600 ms autosave, and checks that a fresh host finds the
// words in the store.
void type_then_end(const XSession& session, Ending ending, const std::string& name,
                   const std::string& content = "start") {
    auto made = ask_store(session, {Json{{"method", "noteSave"},
                                          {"params",
                                           {{"id", nullptr},
                                            {"title", "Kept " + name},
                                            {"content", content},
                                            {"tags", Json::array()},
                                            {"force", true}}}}});
    ASSERT_TRUE(made.ok()) << made.error();
    const Json note = answer_of(made.value(), 1);
    ASSERT_TRUE(note.is_object() && note.contains("id")) << last_of(made.value());
    const std::string id = note["id"].get<std::string>();

    // The page says it has opened the first note (the newest, this one) and drawn it with `notes_ready`.
    auto started = RunningApp::start(session, {}, {}, {"QUILLFERN_START_TIMES=1"});
    ASSERT_TRUE(started.ok()) << started.error();
    auto app = std::move(started.value());
    ASSERT_TRUE(app->wait_until_serving()) << app->err();
    ASSERT_EQ(app->client({"notes"}).exit_code, 0);
    std::vector<std::string> shown;
    ASSERT_TRUE(eventually([&] { return !(shown = windows_named(session, "Quillfern Notes", true)).empty(); }, 90s))
        << app->err();
    const std::string notes = shown[0];
    // A note of megabytes takes the page a while on a loaded machine.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return app->err().find(" notes page ready") != std::string::npos; }, 150s))
        << app->err();
    ::testing::Test::RecordProperty("page_ready_after_ms", std::to_string(ms_since(asked)));
    // The page read the note it drew.
    ASSERT_FALSE(asked_about(app->to_host(), "noteGet", id).empty()) << last_of(app->to_host());
    ASSERT_TRUE(eventually([&] { return WindowInFront::active_window(session) == notes; }, 60s));

    const auto key = [&](const std::vector<std::string>& argv) {
        return WindowInFront::run_in(session, argv).exit_code == 0;
    };
    // The page holds the note once Ctrl S sends the host a save of it. On a
    // heavily loaded machine the host's answer to the page's read of a note
    // of megabytes can outlast the shell's reply limit, and the page then
    // holds no note: it is opened again from the list (Ctrl F, Down), as a
    // user would, once the host has answered that read.
    bool held = false;
    for (int attempt = 0; attempt < 3 && !held; attempt++) {
        const size_t saves = asked_about(app->to_host(), "noteSave", id).size();
        ASSERT_TRUE(key({"xdotool", "key", "--clearmodifiers", "ctrl+s"}));
        held = eventually([&] { return asked_about(app->to_host(), "noteSave", id).size() > saves; }, 60s);
        if (held) break;
        const size_t reads = asked_about(app->to_host(), "noteGet", id).size();
        ASSERT_TRUE(key({"xdotool", "key", "--clearmodifiers", "ctrl+f"}));
        ASSERT_TRUE(key({"xdotool", "key", "Down"}));
        std::vector<uint64_t> read;
        ASSERT_TRUE(eventually([&] { return (read = asked_about(app->to_host(), "noteGet", id)).size() > reads; }, 60s));
        ASSERT_TRUE(eventually([&] { return answered(app->from_host(), read.back()); }, 120s));
    }
    ASSERT_TRUE(held) << "the page never held the note\n" << last_of(app->to_host());
    ::testing::Test::RecordProperty("page_held_note_after_ms", std::to_string(ms_since(asked)));
    // Its answer in, so the keys below meet the page's work on the editor alone.
    const std::vector<uint64_t> probes = asked_about(app->to_host(), "noteSave", id);
    ASSERT_TRUE(eventually([&] { return answered(app->from_host(), probes.back()); }, 60s));
    // Ctrl E opens the editor with the caret in it; Ctrl End goes past the text.
    // The editor takes the focus while Ctrl E is handled, before the next key.
    ASSERT_TRUE(key({"xdotool", "key", "--clearmodifiers", "ctrl+e"}));
    ASSERT_TRUE(key({"xdotool", "key", "ctrl+End"}));
    ASSERT_TRUE(key({"xdotool", "type", "--delay", "30", " TERMTEST"}));
    // At once: the autosave's 600 ms have not passed.
    const auto ended = std::chrono::steady_clock::now();
    switch (ending) {
        case Ending::CloseWindow:
            ASSERT_TRUE(ask_to_close(session, notes));
            EXPECT_TRUE(eventually([&] { return windows_named(session, "Quillfern Notes", false).empty(); }, 60s));
            break;
        case Ending::Sigterm: {
            ASSERT_EQ(kill(app->pid(), SIGTERM), 0);
            const auto code = app->wait_exit(60s);
            ASSERT_TRUE(code.has_value()) << "the app did not end";
            EXPECT_EQ(*code, 128 + SIGTERM);
            break;
        }
        case Ending::TrayQuit: {
            ASSERT_TRUE(choose_tray_quit(session, app->pid())) << app->err();
            const auto code = app->wait_exit(60s);
            ASSERT_TRUE(code.has_value()) << "the app did not end";
            EXPECT_EQ(*code, 0);
            break;
        }
    }
    // How long the window or the app took to go, the page saving meanwhile.
    ::testing::Test::RecordProperty("gone_after_ms", std::to_string(ms_since(ended)));
    const std::string sent = last_of(app->to_host());
    const std::string said = app->err();
    app.reset();

    auto read = ask_store(session, {Json{{"method", "noteGet"}, {"params", {{"id", id}, {"colors", Json::object()}}}}});
    ASSERT_TRUE(read.ok()) << read.error();
    const Json kept = answer_of(read.value(), 1);
    ASSERT_TRUE(kept.is_object()) << last_of(read.value());
    const std::string text = kept.value("content", "");
    EXPECT_TRUE(text == content + " TERMTEST")
        << "the store holds " << text.size() << " characters ending \"" << last_of(text, 60) << "\"\nto the host:\n"
        << sent << "\napp:\n"
        << said;
}

// The colour of one pixel of the screen, as ImageMagick writes it ("#RRGGBB..."); "" when it cannot be read.
std::string pixel_at(const XSession& session, int x, int y) {
    const std::string out =
        WindowInFront::run_in(session, {"import", "-window", "root", "-crop",
                                        "1x1+" + std::to_string(x) + "+" + std::to_string(y), "txt:-"})
            .out;
    const size_t hash = out.find('#', out.find('\n'));
    return hash == std::string::npos ? "" : out.substr(hash, 7);
}

// Asks `app` for the Notes window and waits until it shows, its page has
// drawn its first note and it is the active window; its id in `window`.
void open_notes_window(const XSession& session, const RunningApp& app, std::string& window) {
    ASSERT_EQ(app.client({"notes"}).exit_code, 0);
    std::vector<std::string> shown;
    ASSERT_TRUE(eventually([&] { return !(shown = windows_named(session, "Quillfern Notes", true)).empty(); }, 90s))
        << app.err();
    window = shown[0];
    ASSERT_TRUE(eventually([&] { return app.err().find(" notes page ready") != std::string::npos; }, 90s)) << app.err();
    ASSERT_TRUE(eventually([&] { return WindowInFront::active_window(session) == window; }, 60s));
}

// The note graph in the real app takes Tab and Shift+Tab (which WebKitGTK
// reports in its own way) to walk the dots by title, and Return opens the lit one.
TEST_F(WindowsEndToEnd, NoteGraphWalksTheDotsWithTabAndShiftTab) {
    std::map<std::string, std::string> ids;
    for (const char* title : {"Gamma", "Beta", "Alpha"}) {
        // The note's second line shows in the reader only, not in its card.
        auto made = ask_store(*session, {Json{{"method", "noteSave"},
                                              {"params",
                                               {{"id", nullptr},
                                                {"title", title},
                                                {"content", std::string("about ") + title + "\n\nInside " + title},
                                                {"tags", Json::array()},
                                                {"force", true}}}}});
        ASSERT_TRUE(made.ok()) << made.error();
        ids[title] = answer_of(made.value(), 1).value("id", "");
    }
    // With its accessibility bridge on, so the test reads what the window shows as a screen reader does.
    std::vector<std::string> env = accessible_environment(*session);
    env.push_back("QUILLFERN_START_TIMES=1");
    ASSERT_NO_FATAL_FAILURE(start_app({.args = {}, .program = {}, .extra_env = {}, .env = env}));
    std::string notes;
    ASSERT_NO_FATAL_FAILURE(open_notes_window(*session, *app, notes));

    // "Open Graph" is the lowest button at the foot of the sidebar, 27 px above the window's bottom edge.
    const std::string info = WindowInFront::run_in(*session, {"xwininfo", "-id", notes}).out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Absolute upper-left X: +(\\d+)\\n +Absolute upper-left Y: +(\\d+)[^]*Height: +(\\d+)")))
        << info;
    const int x = std::stoi(m[1]) + 110, y = std::stoi(m[2]) + std::stoi(m[3]) - 27;
    const std::string button = pixel_at(*session, x, y);
    const auto run = [&](const std::vector<std::string>& argv) { return WindowInFront::run_in(*session, argv).exit_code == 0; };
    ASSERT_TRUE(run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}));
    // The graph asked for its nodes and lies over the sidebar.
    ASSERT_TRUE(eventually([&] { return app->from_host().find("\"kind\":\"note\"") != std::string::npos; }, 60s));
    ASSERT_TRUE(eventually([&] { return pixel_at(*session, x, y) != button; }, 60s)) << button;
    const size_t before = app->to_host().size();

    // Tab three times: Alpha, Beta, Gamma; Shift+Tab back to Beta; Return opens it.
    for (const char* key : {"Tab", "Tab", "Tab", "shift+Tab", "Return"}) ASSERT_TRUE(run({"xdotool", "key", key}));
    const auto asked_for = [&](const std::string& title) {
        return app->to_host().find("\"id\":\"" + ids[title] + "\"", before) != std::string::npos;
    };
    EXPECT_TRUE(eventually([&] { return asked_for("Beta"); }, 60s)) << app->to_host().substr(before);
    EXPECT_FALSE(asked_for("Gamma")) << app->to_host().substr(before);
    // And the window shows it.
    EXPECT_TRUE(find_text_on_screen(*session, "Inside Beta", 120s).has_value()) << app->to_host().substr(before);
}

TEST_F(WindowsEndToEnd, NotesWindowKeepsTextTypedJustBeforeItCloses) {
    type_then_end(*session, Ending::CloseWindow, "close");
}

// SIGTERM is what a logout sends.
TEST_F(WindowsEndToEnd, TextTypedJustBeforeSigtermIsKept) { type_then_end(*session, Ending::Sigterm, "SIGTERM"); }

TEST_F(WindowsEndToEnd, TextTypedJustBeforeTheTraysQuitIsKept) { type_then_end(*session, Ending::TrayQuit, "Quit"); }

// The same with a note of 5,000,000 characters, which the page edits
// through a part of it and saves by the stretch that changed.
constexpr size_t kLongNoteChars = 5'000'000;

TEST_F(WindowsEndToEnd, TextTypedJustBeforeSigtermIsKeptInANoteOf5MB) {
    type_then_end(*session, Ending::Sigterm, "SIGTERM long", long_note(kLongNoteChars));
}

TEST_F(WindowsEndToEnd, TextTypedJustBeforeTheTraysQuitIsKeptInANoteOf5MB) {
    type_then_end(*session, Ending::TrayQuit, "Quit long", long_note(kLongNoteChars));
}

TEST_F(WindowsEndToEnd, NotesWindowKeepsTextTypedJustBeforeItClosesInANoteOf5MB) {
    type_then_end(*session, Ending::CloseWindow, "close long", long_note(kLongNoteChars));
}

// A paste of 5,000,000 characters at the end of a short note (copied with
// xclip while the app runs, Ctrl V in the editor), keys typed right after it,
// and the window closed at once: the page takes the paste into the note
// without the browser laying it all out, so the keys and the close find it
// free, and a fresh host holds the note with the paste and the keys.
TEST_F(WindowsEndToEnd, APasteOf5MBAndTheKeysTypedRightAfterItAreKept) {
    auto made = ask_store(*session, {Json{{"method", "noteSave"},
                                          {"params",
                                           {{"id", nullptr},
                                            {"title", "Pasted into"},
                                            {"content", "start"},
                                            {"tags", Json::array()},
                                            {"force", true}}}}});
    ASSERT_TRUE(made.ok()) << made.error();
    const std::string id = answer_of(made.value(), 1).value("id", "");
    ASSERT_FALSE(id.empty()) << last_of(made.value());
    const std::string pasted = long_note(kLongNoteChars);
    const std::string file = session->home() + "/pasted.txt";
    std::ofstream(file) << pasted;

    ASSERT_NO_FATAL_FAILURE(start_app({.args = {}, .program = {}, .extra_env = {"QUILLFERN_START_TIMES=1"}, .env = {}}));
    std::string notes;
    ASSERT_NO_FATAL_FAILURE(open_notes_window(*session, *app, notes));
    ASSERT_FALSE(asked_about(app->to_host(), "noteGet", id).empty()) << last_of(app->to_host());

    // Copied while the app runs, as a person copies: the app takes the copy into its history too.
    const auto run = [&](const std::vector<std::string>& argv) { return WindowInFront::run_in(*session, argv).exit_code == 0; };
    ASSERT_TRUE(run({"/bin/sh", "-c", "exec xclip -selection clipboard -i \"$0\" >/dev/null 2>&1", file}));
    // xclip serves the copy from a child of its own: Ctrl+V finds it there once it answers.
    const std::string whole = std::to_string(pasted.size());
    ASSERT_TRUE(eventually([&] {
        const auto held = WindowInFront::run_in(*session, {"/bin/sh", "-c", "xclip -o -selection clipboard | wc -c"});
        return held.out.find(whole) == 0;
    }, 60s));
    ASSERT_TRUE(run({"xdotool", "key", "--clearmodifiers", "ctrl+e"}));
    ASSERT_TRUE(run({"xdotool", "key", "ctrl+End"}));
    ASSERT_TRUE(run({"xdotool", "key", "ctrl+v"}));
    ASSERT_TRUE(run({"xdotool", "type", "--delay", "30", " AFTER"}));
    // The page takes the 5 MB paste in for up to tens of seconds on a loaded
    // machine, longer than a close waits for a silent page: the window is
    // closed once the page has sent the host a save that ends in the keys.
    const std::string typed = " AFTER\"";
    EXPECT_TRUE(eventually([&] { return app->to_host().find(typed) != std::string::npos; }, 180s))
        << "no save ends with the keys typed after the paste\n" << app->err();
    ASSERT_TRUE(ask_to_close(*session, notes));
    EXPECT_TRUE(eventually([&] { return windows_named(*session, "Quillfern Notes", false).empty(); }, 120s));
    const std::string sent = last_of(app->to_host());
    const std::string said = app->err();
    app.reset();

    auto read = ask_store(*session, {Json{{"method", "noteGet"}, {"params", {{"id", id}, {"colors", Json::object()}}}}});
    ASSERT_TRUE(read.ok()) << read.error();
    const Json kept = answer_of(read.value(), 1);
    ASSERT_TRUE(kept.is_object()) << last_of(read.value());
    const std::string text = kept.value("content", "");
    EXPECT_TRUE(text == "start" + pasted + " AFTER")
        << "the store holds " << text.size() << " characters starting \"" << text.substr(0, 60) << "\" and ending \""
        << last_of(text, 60) << "\"\nto the host:\n"
        << sent << "\napp:\n"
        << said;
}

}  // namespace
}  // namespace qf::test
