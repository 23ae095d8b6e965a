// SPDX-License-Identifier: MIT
// The real app under a private Xvfb (openbox, session bus): its default
// shortcut Ctrl+Alt+V shows the drawer and a second press hides it; choosing
// "Quit Quillfern" in its tray menu over D-Bus ends it with code 0; every way
// out (that, SIGTERM, SIGINT, SIGHUP) takes the control endpoint (cli.json
// and its socket) away; the Help links open in the desktop's default programs;
// keys recorded on the Settings page's Shortcuts list open the drawer, and
// the old ones no longer do; the tray's Shortcuts entry opens that page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <signal.h>

#include "integration/support/app_fixture.h"
#include "integration/support/running_app.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/main/Menu";

class RealApp : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_seeded(XSessionOptions::desktop(), {welcome_seen_request()}));
    }

    RunOutcome run(const std::vector<std::string>& argv) const {
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        return run_program(argv, options);
    }

    // The app's menu is exported on its own connection to the private bus:
    // the connection that answers for the menu's path, and the menu's
    // layout; none when no menu came. Set-up builds the tray after it writes
    // cli.json, so the menu may come a moment after "serving".
    std::pair<std::string, std::string> tray_menu() const {
        std::string bus_name, layout;
        const std::regex unique("':[0-9.]+'");
        eventually(
            [&] {
                const RunOutcome names = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                              "--object-path", "/org/freedesktop/DBus", "--method",
                                              "org.freedesktop.DBus.ListNames"});
                for (auto it = std::sregex_iterator(names.out.begin(), names.out.end(), unique);
                     it != std::sregex_iterator(); ++it) {
                    const std::string name = it->str().substr(1, it->str().size() - 2);
                    const RunOutcome got = run({"gdbus", "call", "--session", "--dest", name, "--object-path", kMenuPath,
                                                "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"});
                    if (got.exit_code == 0) {
                        bus_name = name;
                        layout = got.out;
                        return true;
                    }
                }
                return false;
            },
            60s);
        return {bus_name, layout};
    }

    // The menu id of the item labelled `label` in a layout.
    static std::string item_id(const std::string& layout, const std::string& label) {
        std::smatch m;
        return std::regex_search(layout, m, std::regex("\\((\\d+), \\{[^}]*'label': <'" + label + "'>")) ? m[1].str()
                                                                                                 : std::string();
    }

    // The socket the running app's cli.json names; empty without one.
    std::string endpoint_socket() const {
        std::ifstream in(app->data_dir() + "/cli.json");
        std::stringstream text;
        text << in.rdbuf();
        return json_parse(text.str()).value_or(Json::object()).value("path", std::string());
    }

    // Chooses "Quit Quillfern" in the running app's tray menu.
    void quit_from_the_tray() const {
        const auto [bus_name, layout] = tray_menu();
        ASSERT_FALSE(bus_name.empty()) << "no tray menu on the bus";
        const std::string quit = item_id(layout, "Quit Quillfern");
        ASSERT_FALSE(quit.empty()) << layout;
        // Quitting may end the app before its reply goes out: send without waiting.
        const RunOutcome sent = run({"dbus-send", "--session", "--type=method_call", "--dest=" + bus_name, kMenuPath,
                                     "com.canonical.dbusmenu.Event", "int32:" + quit, "string:clicked",
                                     "variant:int32:0", "uint32:0"});
        ASSERT_EQ(sent.exit_code, 0) << sent.err;
    }

};

TEST_F(RealApp, ControlAltVTogglesTheDrawer) {
    ASSERT_FALSE(app->drawer_visible());
    // The shortcut is grabbed by a thread of the app's own once it is up:
    // press until the drawer answers (a press before the grab goes nowhere).
    const bool shown = eventually(
        [&] {
            EXPECT_EQ(run({"xdotool", "key", "ctrl+alt+v"}).exit_code, 0);
            return eventually([&] { return app->drawer_visible(); }, 3s);
        },
        60s);
    ASSERT_TRUE(shown) << app->err();
    EXPECT_EQ(run({"xdotool", "key", "ctrl+alt+v"}).exit_code, 0);
    EXPECT_TRUE(eventually([&] { return !app->drawer_visible(); }, 5s));
    EXPECT_EQ(run({"xdotool", "key", "ctrl+alt+v"}).exit_code, 0);
    EXPECT_TRUE(eventually([&] { return app->drawer_visible(); }, 5s));
}

// Presses `modifiers` and `key` and lets go after a human's short hold, not
// a tap of a few milliseconds.
void hold(const XSession& session, const std::vector<std::string>& modifiers, const std::string& key) {
    RunOptions options;
    options.env = session.environment();
    options.limit = 10s;
    std::vector<std::string> down = {"xdotool"}, up = {"xdotool"};
    for (const auto& m : modifiers) down.insert(down.end(), {"keydown", m});
    down.insert(down.end(), {"keydown", key});
    up.insert(up.end(), {"keyup", key});
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) up.insert(up.end(), {"keyup", *m});
    EXPECT_EQ(run_program(down, options).exit_code, 0);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(run_program(up, options).exit_code, 0);
}

// Opens Settings on the Shortcuts page and starts recording the first row's
// (open's) keys, with the keyboard as a user would.
void start_recording(const XSession& session, RunningApp& app) {
    const auto run = [&](const std::vector<std::string>& argv) {
        RunOptions options;
        options.env = session.environment();
        options.limit = 10s;
        return run_program(argv, options);
    };
    // The shell registered the default keys and said so.
    ASSERT_TRUE(eventually([&] { return app.to_host().find(R"("action":"open","combo":"ctrl+alt+v")") != std::string::npos; }, 30s))
        << app.to_host();
    const auto asked = [&](const char* method) { return occurrences(app.to_host(), std::string(R"("method":")") + method + "\""); };
    ASSERT_EQ(app.client({"open"}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return app.drawer_visible() && asked("drawerPage") > 0; }, 30s)) << app.err();
    // Ctrl+, opens Settings on General, which reads the settings; pressed
    // again until it lands (a press before the window has the focus is lost).
    const size_t reads = asked("settings");
    ASSERT_TRUE(eventually(
        [&] {
            hold(session, {"ctrl"}, "comma");
            return eventually([&] { return asked("settings") > reads; }, 3s);
        },
        60s))
        << app.to_host();
    // Down to the Shortcuts entry, and Return shows its page, which asks for the list.
    const size_t lists = asked("hotkeys");
    std::this_thread::sleep_for(1s);  // the sheet drawn and its General entry focused
    EXPECT_EQ(run({"xdotool", "key", "Down"}).exit_code, 0);
    EXPECT_EQ(run({"xdotool", "key", "Return"}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return asked("hotkeys") > lists; }, 30s)) << app.to_host();
    std::this_thread::sleep_for(1s);  // the list drawn and the Shortcuts entry focused

    // From the focused sidebar entry, past the eight entries below it and the
    // first row's info button, to that row's Change button.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(run({"xdotool", "key", "Tab"}).exit_code, 0);
    EXPECT_EQ(run({"xdotool", "key", "Return"}).exit_code, 0);
    std::this_thread::sleep_for(500ms);
}

TEST_F(RealApp, KeysRecordedOnTheShortcutsPageOpenTheDrawer) {
    ASSERT_NO_FATAL_FAILURE(start_recording(*session, *app));
    hold(*session, {"ctrl", "alt"}, "k");
    ASSERT_TRUE(eventually([&] { return app->to_host().find(R"("method":"setHotkey","params":{"action":"open","combo":"ctrl+alt+k"})") != std::string::npos; }, 30s))
        << app->to_host();
    // Recording paused every shortcut; its end registers them again with the new keys.
    ASSERT_TRUE(eventually([&] { return app->to_host().find(R"("action":"open","combo":"ctrl+alt+k")") != std::string::npos; }, 60s))
        << app->to_host();

    // The new keys hide the drawer and show it again; the old ones do nothing.
    hold(*session, {"ctrl", "alt"}, "k");
    ASSERT_TRUE(eventually([&] { return !app->drawer_visible(); }, 30s)) << app->err();
    hold(*session, {"ctrl", "alt"}, "v");
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(app->drawer_visible());
    hold(*session, {"ctrl", "alt"}, "k");
    EXPECT_TRUE(eventually([&] { return app->drawer_visible(); }, 30s)) << app->err();
}

// Keys pressed on a row that is recording already are sent as pressed, and
// no slot is pasted meanwhile (a slot key, still grabbed while recording,
// once pasted its slot instead and ended the recording unseen).
void expect_recorded_next(const XSession& session, RunningApp& app, const std::vector<std::string>& modifiers,
                          const std::string& key, const std::string& combo) {
    hold(session, modifiers, key);
    const std::string sent = R"("method":"setHotkey","params":{"action":"open","combo":")" + combo + "\"";
    EXPECT_TRUE(eventually([&] { return app.to_host().find(sent) != std::string::npos; }, 30s)) << app.to_host();
    EXPECT_EQ(app.to_host().find(R"("method":"slotText")"), std::string::npos) << "a slot was pasted";
    // The recording's end registers every key again, the slot keys last, and
    // tells the host: a quit before then would cut that short.
    EXPECT_TRUE(eventually(
        [&] {
            const std::string said = app.to_host();
            const size_t at = said.find(sent);
            return at != std::string::npos && said.find(R"("method":"setSlotKeysActive")", at) != std::string::npos;
        },
        60s))
        << app.to_host();
}

// Keys recorded as they are pressed: Super, which WebKitGTK does not report
// as the Meta key on Linux, once made Super+K a bare K and refused.
void expect_recorded(const XSession& session, RunningApp& app, const std::vector<std::string>& modifiers, const std::string& key,
                     const std::string& combo) {
    ASSERT_NO_FATAL_FAILURE(start_recording(session, app));
    expect_recorded_next(session, app, modifiers, key, combo);
}

TEST_F(RealApp, SuperKIsRecordedAsPressed) {
    expect_recorded(*session, *app, {"super"}, "k", "super+k");
}

// A slot key pressed while recording is the app's own: refused there and
// then, the recording goes on, and the next keys are the ones taken.
TEST_F(RealApp, ASlotKeyIsRefusedWhileRecordingAndTheRecordingGoesOn) {
    ASSERT_NO_FATAL_FAILURE(start_recording(*session, *app));
    hold(*session, {"ctrl", "alt"}, "1");
    expect_recorded_next(*session, *app, {"ctrl", "alt"}, "k", "ctrl+alt+k");
    EXPECT_EQ(app->to_host().find(R"("method":"setHotkey","params":{"action":"open","combo":"ctrl+alt+1")"), std::string::npos)
        << app->to_host();
}

TEST_F(RealApp, TheTraysShortcutsEntryOpensSettingsOnTheShortcutsPageWhileTheDrawerIsHidden) {
    const auto [bus_name, layout] = tray_menu();
    ASSERT_FALSE(bus_name.empty()) << "no tray menu on the bus";
    const std::string shortcuts = item_id(layout, "Shortcuts"), open = item_id(layout, "Open Clipboard");
    ASSERT_FALSE(shortcuts.empty() || open.empty()) << layout;
    const auto click = [&](const std::string& id) {
        EXPECT_EQ(run({"gdbus", "call", "--session", "--dest", bus_name, "--object-path", kMenuPath, "--method",
                       "com.canonical.dbusmenu.Event", "--", id, "clicked", "<0>", "0"})
                      .exit_code,
                  0);
    };
    // The Shortcuts page asks for its list after the opening asked for its
    // rows; the drawer's page asks for the keys as it starts too, but before
    // its first rows.
    const auto shortcuts_page_asked = [&](size_t from) {
        const std::string since = app->to_host().substr(from);
        const size_t rows = since.find(R"("method":"drawerPage")");
        return rows != std::string::npos && since.find(R"("method":"hotkeys")", rows) != std::string::npos;
    };
    // The first click comes while the page may still be loading (it starts
    // with the app): the page named must not be lost then.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the drawer never shown" : "the drawer hidden again");
        ASSERT_FALSE(app->drawer_visible());
        const size_t from = app->to_host().size();
        click(shortcuts);
        // The drawer shows with the sheet on the Shortcuts page.
        ASSERT_TRUE(eventually([&] { return app->drawer_visible() && shortcuts_page_asked(from); }, 60s))
            << app->to_host() << app->err();
        click(open);  // a visible drawer: Open Clipboard hides it
        ASSERT_TRUE(eventually([&] { return !app->drawer_visible(); }, 30s)) << app->err();
    }
}

TEST_F(RealApp, QuitInTheTrayMenuEndsTheAppWithCodeZero) {
    quit_from_the_tray();
    const auto code = app->wait_exit(15s);
    ASSERT_TRUE(code.has_value()) << "the app did not end: " << app->err();
    EXPECT_EQ(*code, 0) << app->err();
}

TEST_F(RealApp, EveryWayOutTakesTheControlEndpointAway) {
    const struct Way {
        const char* name;
        int signal;  // 0: Quit in the tray menu
        int exit_code;
    } ways[] = {{"tray Quit", 0, 0},
                {"SIGTERM", SIGTERM, 128 + SIGTERM},
                {"SIGINT", SIGINT, 128 + SIGINT},
                {"SIGHUP", SIGHUP, 128 + SIGHUP}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (!app) {
            // The ended app's folder (its copy of the program) makes way for the next.
            std::filesystem::remove_all(session->home() + "/app");
            ASSERT_NO_FATAL_FAILURE(start_app());
        }
        const std::string record = app->data_dir() + "/cli.json";
        const std::string socket = endpoint_socket();
        ASSERT_FALSE(socket.empty());
        ASSERT_TRUE(std::filesystem::is_socket(socket));
        if (way.signal == 0) {
            quit_from_the_tray();
        } else {
            // Up to the tray, so that the whole app is there to end.
            ASSERT_FALSE(tray_menu().first.empty()) << "no tray menu on the bus";
            ::kill(app->pid(), way.signal);
        }
        const auto code = app->wait_exit(20s);
        ASSERT_TRUE(code.has_value()) << "the app did not end: " << app->err();
        EXPECT_EQ(*code, way.exit_code) << app->err();
        EXPECT_FALSE(std::filesystem::exists(record));
        EXPECT_FALSE(std::filesystem::exists(socket));
        app.reset();
    }
}

// The Help links open in the desktop's default programs: a stand-in browser
// and mail program, named the defaults for https and mailto links in the
// session's own mimeapps.list, write down the link they were started with.
class RealAppWithBrowser : public RealApp {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_session(XSessionOptions::desktop()));
        const std::filesystem::path home = session->home();
        opened = (home / "opened.txt").string();
        const auto program = home / "bin" / "browser";
        std::filesystem::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(home / ".local/share/applications");
        std::ofstream(home / ".local/share/applications/qf-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << program.string()
            << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
        std::filesystem::create_directories(home / ".config");
        std::ofstream(home / ".config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=qf-test-browser.desktop\n"
               "x-scheme-handler/mailto=qf-test-browser.desktop\n";
        ASSERT_NO_FATAL_FAILURE(seed({welcome_seen_request()}));
        ASSERT_NO_FATAL_FAILURE(start_app());
    }

    std::string opened_links() const {
        std::ifstream in(opened);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string opened;
};

TEST_F(RealAppWithBrowser, HelpLinksOpenInTheDesktopsDefaultPrograms) {
    const auto [bus_name, layout] = tray_menu();
    ASSERT_FALSE(bus_name.empty()) << "no tray menu on the bus";
    for (const char* label : {"Website", "Report a Bug"}) {
        const std::string id = item_id(layout, label);
        ASSERT_FALSE(id.empty()) << label << " " << layout;
        EXPECT_EQ(run({"gdbus", "call", "--session", "--dest", bus_name, "--object-path", kMenuPath, "--method",
                       "com.canonical.dbusmenu.Event", "--", id, "clicked", "<0>", "0"})
                      .exit_code,
                  0);
    }
    const std::string expected =
        "https://quillfernapp.com\nmailto:support@quillfernapp.com?subject=Quillfern%3A%20Bug%20Report\n";
    EXPECT_TRUE(eventually([&] { return opened_links().size() >= expected.size(); }, 60s)) << app->err();
    // Started one after the other, each may write first.
    const std::string got = opened_links();
    EXPECT_TRUE(got == expected ||
                got == "mailto:support@quillfernapp.com?subject=Quillfern%3A%20Bug%20Report\nhttps://quillfernapp.com\n")
        << got;
    EXPECT_EQ(app->err().find("[open]"), std::string::npos) << app->err();
}

}  // namespace
}  // namespace qf::test
