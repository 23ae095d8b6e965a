// SPDX-License-Identifier: MIT
// The GNOME Shell extension where it lives: a real, headless GNOME Shell
// (support/gnome_session.h) with the real app joined to it as on a GNOME
// Wayland desktop. Copies are made inside the shell, keys come from a virtual
// keyboard made inside it, and the text client is a Wayland client of it.
// Skipped, with the reason, where the shell cannot run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "gnome/gnome.h"
#include "common/json.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "integration/support/gnome_session.h"
#include "integration/support/running_app.h"
#include "integration/support/stored_clips.h"
#include "integration/support/stranger.h"
#include "integration/support/text_client.h"
#include "platform/linux/posix/posix_process.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A 2x2 PNG.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";
constexpr int kEnabled = 1;  // ExtensionState.ENABLED in the shell

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The texts of the `copied` requests the app sent its host, in order.
std::vector<std::string> copied_texts(const RunningApp& app) {
    std::vector<std::string> texts;
    std::istringstream lines(app.to_host());
    for (std::string line; std::getline(lines, line);) {
        auto request = json_parse(line);
        if (!request || !request->is_object() || request->value("method", "") != "copied") continue;
        texts.push_back(request->value("params", Json::object()).value("text", ""));
    }
    return texts;
}

// Whether one of the app's `drawerPage` requests was answered with rows
// holding `text`.
bool drawer_page_answered_with(const RunningApp& app, const std::string& text) {
    std::set<int64_t> asked;
    std::istringstream sent(app.to_host());
    for (std::string line; std::getline(sent, line);) {
        auto request = json_parse(line);
        if (request && request->is_object() && request->value("method", "") == "drawerPage" &&
            request->contains("id") && (*request)["id"].is_number_integer())
            asked.insert((*request)["id"].get<int64_t>());
    }
    std::istringstream answered(app.from_host());
    for (std::string line; std::getline(answered, line);) {
        auto answer = json_parse(line);
        if (!answer || !answer->is_object() || !answer->contains("id") || !(*answer)["id"].is_number_integer()) continue;
        if (asked.count((*answer)["id"].get<int64_t>()) && line.find(text) != std::string::npos) return true;
    }
    return false;
}

using Clip = StoredClip;

class RealGnomeShell : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = GnomeSession::unavailable()) GTEST_SKIP() << *why;
        auto started = GnomeSession::start();
        ASSERT_TRUE(started.ok()) << started.error();
        session = std::move(started.value());
        // A first start opens the drawer's welcome, which would take the focus.
        const auto seeded = seed_store(session->home(), {welcome_seen_request()});
        ASSERT_TRUE(seeded.ok()) << seeded.error();
    }

    void TearDown() override {
        if (session && HasFailure()) std::cerr << "GNOME Shell's log:\n" << session->log();
    }

    std::unique_ptr<RunningApp> start_app(const std::vector<std::string>& args = {}, const std::string& program = {}) {
        // A new start gets a fresh copy of the program and fresh logs.
        std::error_code ec;
        fs::remove_all(session->home() + "/app", ec);
        auto running = RunningApp::start_in(session->home(), session->environment(), args, program);
        EXPECT_TRUE(running.ok()) << running.error();
        if (!running.ok()) return nullptr;
        // GNOME Shell hosts no tray icons: the indicator library falls back
        // to a GTK status icon, which GTK cannot show on Wayland and says so.
        running.value()->expect_log_line("gtk_widget_get_scale_factor: assertion 'GTK_IS_WIDGET \\(widget\\)' failed");
        EXPECT_TRUE(running.value()->wait_until_serving(kGnomeStartWait)) << "no cli.json: " << running.value()->err();
        return std::move(running.value());
    }

    // Installs the extension with the app's own command, run here against the
    // session (the real gnome-extensions tool on its bus), and has the shell
    // load it.
    void install_and_load() {
        std::map<std::string, std::string> saved;
        for (const std::string& entry : session->environment()) {
            const std::string name = entry.substr(0, entry.find('='));
            if (const char* old = std::getenv(name.c_str())) saved[name] = old;
            ::setenv(name.c_str(), entry.substr(name.size() + 1).c_str(), 1);
        }
        FakeEnvironment env;
        for (const std::string& entry : session->environment()) {
            const size_t equals = entry.find('=');
            env.variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        FakeClock clock;
        PosixProcess process;
        App app;
        app.platform.environment = &env;
        app.platform.clock = &clock;
        app.platform.process = &process;
        auto answer = install_gnome_extension(app);
        for (const std::string& entry : session->environment()) {
            const std::string name = entry.substr(0, entry.find('='));
            if (auto old = saved.find(name); old != saved.end()) ::setenv(name.c_str(), old->second.c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        EXPECT_TRUE(answer.ok()) << answer.error();
        auto state = session->load_extension();
        EXPECT_TRUE(state.ok()) << state.error();
        EXPECT_EQ(state.value_or(-1), kEnabled);
    }

    // Starts the text client, a Wayland client of the shell, with the focus.
    std::unique_ptr<TextClient> start_client() {
        auto client = TextClient::start_in(session->home(), session->environment());
        EXPECT_TRUE(client.ok()) << client.error() << "\n" << read_all(session->home() + "/text_client.err");
        return client.ok() ? std::move(client.value()) : nullptr;
    }

    // A copy made inside the shell, as any program's copy reaches it.
    void copy_in_shell(const std::string& text) {
        auto done = session->eval("imports.gi.St.Clipboard.get_default().set_text(imports.gi.St.ClipboardType.CLIPBOARD, " +
                                  Json(text).dump() + "); 1");
        ASSERT_TRUE(done.ok()) << done.error();
    }

    void press(const std::vector<std::string>& keys) {
        auto pressed = session->press(keys);
        ASSERT_TRUE(pressed.ok()) << pressed.error();
    }

    // Calls the extension's Paste as the program `gdbus`, run by the test;
    // answers its exit code and what it said.
    RunOutcome call_paste() {
        RunOptions options;
        options.env = session->environment();
        options.limit = 30s;
        return run_program({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                            "/com/quillfernapp/Shell", "--method", "com.quillfernapp.Shell1.Paste"},
                           options);
    }

    std::unique_ptr<GnomeSession> session;
};

TEST_F(RealGnomeShell, TheCommandsAnswerWhatTheShellHas) {
    auto probe = start_app({"--gnome"}, std::string(QF_BIN_DIR) + "/app_probe");
    ASSERT_TRUE(probe);
    const auto report = [&](const std::string& step) -> Json {
        Json found;
        eventually(
            [&] {
                std::istringstream lines(probe->out());
                for (std::string line; std::getline(lines, line);) {
                    if (line.rfind("REPORT ", 0) != 0) continue;
                    auto parsed = json_parse(line.substr(7));
                    if (parsed && parsed->value("step", "") == step) found = *parsed;
                }
                return !found.is_null();
            },
            60s);
        return found;
    };
    EXPECT_EQ(report("before")["state"],
              (Json{{"value", {{"gnome", true}, {"wayland", true}, {"installed", false}, {"connected", false}}}}))
        << probe->out() << probe->err();
    EXPECT_EQ(report("installed")["install"], (Json{{"value", {{"installed", true}, {"enabled", true}}}}))
        << probe->out() << probe->err();
    const std::string installed =
        session->data_home() + "/gnome-shell/extensions/" + std::string(kGnomeExtensionUuid) + "/";
    for (std::string_view name : kGnomeExtensionFiles)
        EXPECT_EQ(read_all(installed + std::string(name)),
                  read_all(std::string(QF_SOURCE_DIR) + "/shell/gnome/" + std::string(name)));
    // The tool said enabled, but the running shell knows nothing of an
    // extension installed after it started: it runs at the next login.
    EXPECT_FALSE(session->extension_state().ok());
    auto state = session->load_extension();
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state.value(), kEnabled);
    EXPECT_EQ(report("connected")["state"],
              (Json{{"value", {{"gnome", true}, {"wayland", true}, {"installed", true}, {"connected", true}}}}))
        << probe->out() << probe->err();
}

TEST_F(RealGnomeShell, CopiesInTheShellAreStoredOnceWithTheProgramInFront) {
    auto app = start_app();
    ASSERT_TRUE(app);
    install_and_load();
    auto client = start_client();
    ASSERT_TRUE(client);

    copy_in_shell("copied in GNOME Shell ✓");
    ASSERT_TRUE(eventually([&] {
        auto clip = newest_clip(app->data_dir());
        return clip && clip->text == "copied in GNOME Shell ✓";
    }, 30s)) << app->err() << app->to_host();
    // The program in front, by the id the shell knows it by.
    EXPECT_EQ(newest_clip(app->data_dir())->source, "text_client");

    // A picture: handed over as a private file in the runtime folder, which
    // the app takes in and removes.
    auto copied = session->eval(std::string("imports.gi.St.Clipboard.get_default().set_content(imports.gi.St.ClipboardType.CLIPBOARD, "
                                            "'image/png', new GLib.Bytes(GLib.base64_decode('") +
                                kPngBase64 + "'))); 1");
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_TRUE(eventually([&] {
        auto clip = newest_clip(app->data_dir());
        return clip && clip->kind == "image" && clip->width == 2;
    }, 30s)) << app->err() << app->to_host();
    EXPECT_TRUE(eventually([&] {
        for (const auto& entry : fs::directory_iterator(session->runtime_dir()))
            if (entry.path().filename().string().rfind("quillfern-gnome-", 0) == 0) return false;
        return true;
    }, 20s));

    // One more text: once it is stored, a second reading of the first (the
    // app's own, through Xwayland) would have come too.
    copy_in_shell("the next copy");
    ASSERT_TRUE(eventually([&] {
        auto clip = newest_clip(app->data_dir());
        return clip && clip->text == "the next copy";
    }, 30s)) << app->err();
    const auto texts = copied_texts(*app);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "copied in GNOME Shell ✓"), 1) << app->to_host();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "the next copy"), 1) << app->to_host();
}

TEST_F(RealGnomeShell, TheAppsPasteReachesAWaylandClientThroughTheExtensionsKeys) {
    auto app = start_app();
    ASSERT_TRUE(app);
    install_and_load();
    auto client = start_client();
    ASSERT_TRUE(client);
    copy_in_shell("the chosen clip");
    ASSERT_TRUE(eventually([&] { return newest_clip(app->data_dir()).value_or(Clip{}).text == "the chosen clip"; }, 30s));
    copy_in_shell("the newest clip");
    ASSERT_TRUE(eventually([&] { return newest_clip(app->data_dir()).value_or(Clip{}).text == "the newest clip"; }, 30s));

    // The drawer over the client; the shell gives it the focus.
    const auto open_drawer = [&] {
        ASSERT_EQ(app->client({"open"}).exit_code, 0) << app->err();
        ASSERT_TRUE(eventually([&] {
            auto focused = session->eval(
                "const w = global.get_window_actors().map(a => a.meta_window).find(w => w.get_title() === 'Quillfern');"
                "if (w && w.showing_on_its_workspace()) Main.activateWindow(w);"
                "global.display.focus_window?.get_title() ?? ''");
            return focused.value_or("") == "\"Quillfern\"";
        }, 30s)) << app->err();
    };
    // A first opening lists both clips. The page, started before they were
    // copied, shows the rows it held at once and the new ones only when the
    // host answers: a Down pressed before that moved nothing.
    ASSERT_NO_FATAL_FAILURE(open_drawer());
    ASSERT_TRUE(eventually([&] { return drawer_page_answered_with(*app, "the newest clip"); }, 30s)) << app->to_host();
    press({"Escape"});
    ASSERT_TRUE(eventually([&] {
        return session->eval("global.get_window_actors().map(a => a.meta_window).some(w => w.get_title() === 'Quillfern' "
                             "&& w.showing_on_its_workspace())").value_or("") == "false";
    }, 30s)) << app->err();
    // Shown again, it holds both rows: the second is the one chosen, once the
    // page has heard of the opening (which starts on the first row; its
    // refresh is the sign), as keys can reach it before that news does.
    const size_t before_second = app->to_host().size();
    ASSERT_NO_FATAL_FAILURE(open_drawer());
    ASSERT_TRUE(eventually([&] {
        return app->to_host().find(R"("method":"drawerPage")", before_second) != std::string::npos;
    }, 30s)) << app->to_host();
    press({"Down", "Return"});
    EXPECT_TRUE(client->wait_for_text("the chosen clip", 30s))
        << client->text() << "\n" << app->err() << "\nin front: "
        << session->eval("global.display.focus_window?.get_title() ?? 'none'").value_or("?");
}

TEST_F(RealGnomeShell, TheExtensionOutlivesTheAppAndResumesWithTheNext) {
    auto first = start_app();
    ASSERT_TRUE(first);
    install_and_load();
    auto client = start_client();
    ASSERT_TRUE(client);
    copy_in_shell("to the first app");
    ASSERT_TRUE(eventually([&] { return newest_clip(first->data_dir()).value_or(Clip{}).text == "to the first app"; },
                           30s));
    first.reset();

    copy_in_shell("while no app runs");
    EXPECT_EQ(session->extension_state().value_or(-1), kEnabled);

    // Without the timed hello, only the greeting of a new cli.json can tell
    // the next app at once that the connector is there: until it knows, the
    // app catches copies itself and a copy would be stored twice.
    auto stopped = session->eval("(() => { const ext = Main.extensionManager.lookup('" +
                                 std::string(kGnomeExtensionUuid) +
                                 "').stateObj; GLib.source_remove(ext._helloTimerId); ext._helloTimerId = 0; return 1; })()");
    ASSERT_TRUE(stopped.ok()) << stopped.error();

    // The next app, whose command answers once a hello has reached it.
    auto second = start_app({"--gnome"}, std::string(QF_BIN_DIR) + "/app_probe");
    ASSERT_TRUE(second);
    EXPECT_TRUE(eventually([&] { return second->out().find("\"step\":\"connected\"") != std::string::npos; }, 60s))
        << second->out() << second->err();
    copy_in_shell("to the second app");
    EXPECT_TRUE(eventually([&] {
        auto clip = newest_clip(second->data_dir());
        return clip && clip->text == "to the second app" && clip->source == "text_client";
    }, 30s)) << second->err() << second->to_host();
    EXPECT_EQ(copied_texts(*second), std::vector<std::string>{"to the second app"});
    EXPECT_EQ(session->extension_state().value_or(-1), kEnabled);
    EXPECT_EQ(session->log().find("JS ERROR"), std::string::npos) << session->log();
}

TEST_F(RealGnomeShell, AStrangerAnsweringLikeTheAppGetsNoClipAndPressesNoKeys) {
    auto app = start_app();
    ASSERT_TRUE(app);
    install_and_load();
    const std::string endpoint_file = app->data_dir() + "/cli.json";
    const Json endpoint = json_parse(read_all(endpoint_file)).value_or(Json::object());
    const pid_t ended_pid = app->pid();
    app.reset();
    auto client = start_client();
    ASSERT_TRUE(client);

    // Where the app listened, after it ended; and somewhere new, as another
    // user, with a cli.json naming that stranger's own process.
    char folder[] = "/tmp/qf-stranger-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    ::chmod(folder, 0777);
    struct Row {
        const char* name;
        std::string path;
        std::optional<uid_t> user;
        bool names_itself;
    } rows[] = {{"the old endpoint", endpoint.value("path", ""), std::nullopt, false},
                {"a new endpoint of another user", std::string(folder) + "/control", uid_t{65534}, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.user && ::geteuid() != 0) {
            // Running a stranger as another user needs root; the summary says so.
            std::cout << "skipped (needs root to run a stranger as another user): " << row.name << "\n";
            continue;
        }
        auto started = Stranger::start(row.path, row.user);
        ASSERT_TRUE(started.ok()) << started.error();
        auto stranger = std::move(started.value());
        Json planted = endpoint;
        planted["path"] = row.path;
        planted["pid"] = row.names_itself ? stranger->pid() : ended_pid;
        std::ofstream(endpoint_file) << planted.dump();

        // Each connection the extension makes, as it judges it.
        auto spied = session->eval(
            "(() => { const ext = Main.extensionManager.lookup('" + std::string(kGnomeExtensionUuid) + "').stateObj;"
            "if (!ext.qfSpied) {"
            "  const connect = ext._connect.bind(ext);"
            "  ext._connect = (channel, connected, failed) => connect(channel,"
            "    c => { qfTest.connections.push('proven'); connected(c); },"
            "    () => { qfTest.connections.push('refused'); failed(); });"
            "  ext.qfSpied = true;"
            "}"
            "qfTest.connections = []; return 1; })()");
        ASSERT_TRUE(spied.ok()) << spied.error();
        copy_in_shell(std::string("private words for ") + row.name);
        // The copy and its one retry, both refused.
        EXPECT_TRUE(eventually([&] {
            return session->eval("qfTest.connections.filter(c => c === 'refused').length >= 2").value_or("") ==
                   "true";
        }, 30s));
        EXPECT_EQ(session->eval("qfTest.connections.includes('proven')").value_or(""), "false");

        // The refusal comes before any key would be pressed.
        const RunOutcome paste = call_paste();
        EXPECT_NE(paste.exit_code, 0);
        EXPECT_NE(paste.err.find("AccessDenied"), std::string::npos) << paste.err;
        // The clipboard held text, so a Ctrl+V would have pasted it.
        EXPECT_EQ(client->text(), "");
        EXPECT_EQ(stranger->received(), "");
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace qf::test
