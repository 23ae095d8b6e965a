// SPDX-License-Identifier: MIT
// Platform services on the real system: the autostart entry on disk, the
// enchant checker with the installed English dictionary, revealing a file
// through a stand-in file manager on a private session bus (and the folder
// fallback without one), and the app itself answering the service commands
// from a page, with a stand-in default web handler registered in the
// session's own XDG folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "core/app.h"
#include "fakes/fake_environment.h"
#include "integration/support/process.h"
#include "integration/support/wait.h"
#include "integration/support/x_session.h"
#include "platform/linux/gtk/enchant_spelling.h"
#include "platform/linux/gio/gio_file_opener.h"
#include "platform/linux/xdg/xdg_autostart.h"
#include "services/spelling.h"

namespace qf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program registered in `home`'s XDG folders as the desktop's default for
// web links and folders; each start appends its argument to `record` and the
// umask it was started with to `umasks`.
struct DefaultHandler {
    fs::path record;
    fs::path umasks;

    explicit DefaultHandler(const fs::path& home) : record(home / "handler-record"), umasks(home / "handler-umasks") {
        const fs::path script = home / "handler.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\numask >> '"
                              << umasks.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        const fs::path apps = home / ".local/share/applications";
        fs::create_directories(apps);
        std::ofstream(apps / "qf-test-handler.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << script.string()
            << " %u\nNoDisplay=true\nMimeType=x-scheme-handler/http;inode/directory;\n";
        fs::create_directories(home / ".config");
        std::ofstream(home / ".config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=qf-test-handler.desktop\n"
               "inode/directory=qf-test-handler.desktop\n";
    }

    std::string lines() const { return read_file(record); }
};

// Sets environment variables for the test's own process and puts the old
// values back when it goes.
struct ScopedEnv {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('='));
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), entry.substr(name.size() + 1).c_str(), 1);
    }
    ~ScopedEnv() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }
};

// A file manager on the bus at `address`: owns org.freedesktop.FileManager1
// and records the URIs of each ShowItems call, on a thread of its own.
class FileManagerStandIn {
public:
    explicit FileManagerStandIn(const std::string& address) : m_context(g_main_context_new()) {
        g_main_context_push_thread_default(m_context);
        m_bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (m_bus) {
            m_node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
                nullptr);
            static const GDBusInterfaceVTable vtable = {&FileManagerStandIn::on_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(m_bus, "/org/freedesktop/FileManager1", m_node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
        }
        g_main_context_pop_thread_default(m_context);
        if (!m_bus) return;
        // 4: do not queue; 1 in the reply: now the owner.
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (reply) {
            guint32 code = 0;
            g_variant_get(reply, "(u)", &code);
            m_owner = code == 1;
            g_variant_unref(reply);
        }
        m_thread = std::thread([this] {
            while (!m_stop) g_main_context_iteration(m_context, TRUE);
        });
    }
    ~FileManagerStandIn() {
        m_stop = true;
        g_main_context_wakeup(m_context);
        if (m_thread.joinable()) m_thread.join();
        if (m_bus) {
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
        if (m_node) g_dbus_node_info_unref(m_node);
        g_main_context_unref(m_context);
    }

    bool owner() const { return m_owner; }
    std::vector<std::string> shown() {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* standin = static_cast<FileManagerStandIn*>(self);
        if (g_strcmp0(method, "ShowItems") == 0) {
            gchar** uris = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(parameters, "(^as&s)", &uris, &startup);
            std::lock_guard lock(standin->m_mutex);
            for (gchar** uri = uris; uri && *uri; ++uri) standin->m_shown.push_back(*uri);
            g_strfreev(uris);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GMainContext* m_context;
    GDBusConnection* m_bus = nullptr;
    GDBusNodeInfo* m_node = nullptr;
    bool m_owner = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_shown;
};

TEST(XdgAutostartEntry, WrittenReadBackAndRemovedInTheUsersAutostartFolder) {
    const fs::path home = fs::temp_directory_path() / ("qf-autostart-" + std::to_string(::getpid()));
    fs::create_directories(home);
    FakeEnvironment env;
    env.variables = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / "config").string()}};
    XdgAutostart autostart(env);
    const fs::path entry = home / "config/autostart/com.quillfernapp.desktop.desktop";

    EXPECT_FALSE(autostart.read_entry());
    EXPECT_TRUE(autostart.remove_entry().done());  // nothing to remove, no folder either
    ASSERT_TRUE(autostart.write_entry("[Desktop Entry]\nExec=\"/a\"\n").done());  // the folder is made
    EXPECT_EQ(read_file(entry), "[Desktop Entry]\nExec=\"/a\"\n");
    ASSERT_TRUE(autostart.write_entry("replaced").done());
    EXPECT_EQ(autostart.read_entry(), "replaced");
    EXPECT_EQ(fs::directory_iterator(entry.parent_path())->path(), entry);  // no temporary file left
    EXPECT_TRUE(autostart.remove_entry().done());
    EXPECT_FALSE(fs::exists(entry));

    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
    env.variables["XDG_CONFIG_HOME"] = "config";
    EXPECT_EQ(autostart.folder(), home.string() + "/.config/autostart");
    // A folder that cannot be made.
    std::ofstream(home / "plain-file") << "x";
    env.variables["XDG_CONFIG_HOME"] = (home / "plain-file").string();
    EXPECT_EQ(autostart.write_entry("x").outcome, AutostartChange::Outcome::FolderUnusable);
    EXPECT_TRUE(autostart.remove_entry().done());
    env.variables.clear();
    EXPECT_EQ(autostart.write_entry("x").outcome, AutostartChange::Outcome::FolderUnusable);
    fs::remove_all(home);
}

TEST(EnchantSpellingChecker, CorrectsWithTheInstalledEnglishDictionary) {
    EnchantSpelling spelling;
    EXPECT_FALSE(spelling.checker_for("xx-YY"));
    auto checker = spelling.checker_for("en-US");
    ASSERT_TRUE(checker) << "no en_US dictionary: scripts/deps.sh installs hunspell-en-us";
    EXPECT_EQ(checker->replacement("teh"), "the");
    EXPECT_EQ(checker->replacement("the"), std::nullopt);

    FakeEnvironment env;
    env.variables["LANG"] = "xx_YY.UTF-8";  // no such dictionary: English is used
    auto app = std::make_shared<App>();
    app->platform.environment = &env;
    app->platform.spelling = &spelling;
    auto fixed = fix_spelling(app, "Fix teh typo, then  stop.");
    ASSERT_TRUE(fixed.ok()) << fixed.error();
    EXPECT_EQ(fixed.value(), "Fix the typo, then  stop.");
}

TEST(GioReveal, ShowsTheFileInTheFileManagerElseOpensItsFolder) {
    auto session = XSession::start({.dbus = true});
    ASSERT_TRUE(session.ok()) << session.error();
    const fs::path home = session.value()->home();
    DefaultHandler handler(home);
    // GLib reads these once per process: set before anything asks it.
    ScopedEnv env;
    std::string bus_address;
    for (const std::string& entry : session.value()->environment()) {
        if (entry.starts_with("PATH=") || entry.starts_with("DISPLAY=")) continue;
        env.set(entry);
        if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) bus_address = entry.substr(25);
    }
    const fs::path file = home / "a folder" / "b c.txt";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "b";
    GioFileOpener opener;

    // No file manager on the bus (none can be started there either).
    ASSERT_TRUE(opener.reveal(file.string()).ok());
    ASSERT_TRUE(eventually([&] { return !handler.lines().empty(); }, 60s));
    // GIO hands a local file to a %u entry as its path or as its URI.
    const std::string folder_opened = handler.lines();
    EXPECT_TRUE(folder_opened == (home / "a folder").string() + "\n" ||
                folder_opened == "file://" + (home / "a%20folder").string() + "\n")
        << folder_opened;

    FileManagerStandIn file_manager(bus_address);
    ASSERT_TRUE(file_manager.owner());
    ASSERT_TRUE(opener.reveal(file.string()).ok());
    ASSERT_TRUE(eventually([&] { return !file_manager.shown().empty(); }, 60s));
    EXPECT_EQ(file_manager.shown(), std::vector<std::string>{"file://" + (home / "a%20folder/b%20c.txt").string()});
    EXPECT_EQ(handler.lines(), folder_opened);  // not opened again
}

// Standard-error lines a start in this session is expected to write.
bool expected_error_line(const std::string& line) { return line.empty() || line.starts_with("dbus-daemon["); }

TEST(ServiceCommands, ThePageOpensLinksSwitchesLaunchAtLoginAndFixesSpelling) {
    auto session = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(session.ok()) << session.error();
    const fs::path home = session.value()->home();
    DefaultHandler handler(home);
    RunOptions run;
    run.env = session.value()->environment();
    run.limit = 60s;
    // The app keeps its own files to the user alone, but a program it opens
    // a link with is the user's: it gets the umask the app was started with.
    const mode_t desktop_umask = ::umask(022);
    const RunOutcome outcome = run_program({std::string(QF_BIN_DIR) + "/app_probe", "--services"}, run);
    ::umask(desktop_umask);
    ASSERT_EQ(outcome.exit_code, 0) << "out:\n" << outcome.out << "\nerr:\n" << outcome.err;
    Json report;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("REPORT ")) report = json_parse(line.substr(7)).value_or(Json());
    ASSERT_TRUE(report.is_object()) << outcome.out;
    SCOPED_TRACE(report.dump());

    EXPECT_EQ(report["openUrl"], (Json{{"value", nullptr}}));
    ASSERT_TRUE(eventually([&] { return !handler.lines().empty(); }, 60s));
    EXPECT_EQ(handler.lines(), "http://quillfern.test/opened?from=probe\n");
    ASSERT_TRUE(eventually([&] { return !read_file(handler.umasks).empty(); }, 60s));
    EXPECT_EQ(read_file(handler.umasks), "0022\n");
    EXPECT_EQ(report["refusedUrl"], (Json{{"error", "Only web pages, mail and calls open"}}));

    EXPECT_EQ(report["launchOn"], (Json{{"value", true}}));
    EXPECT_EQ(report["launchReadOn"], (Json{{"value", true}}));
    EXPECT_EQ(report["launchOff"], (Json{{"value", false}}));
    EXPECT_EQ(report["launchReadOff"], (Json{{"value", false}}));
    EXPECT_TRUE(fs::exists(home / ".config/autostart"));
    EXPECT_FALSE(fs::exists(home / ".config/autostart/com.quillfernapp.desktop.desktop"));

    EXPECT_EQ(report["spellingAvailable"], (Json{{"value", true}}));
    EXPECT_EQ(report["fixSpelling"], (Json{{"value", "Fix the typo."}}));

    EXPECT_EQ(report["helloAvailable"], (Json{{"value", false}}));
    EXPECT_EQ(report["helloUnlock"], (Json{{"error", "Windows Hello is not available on Linux"}}));
    EXPECT_EQ(report["helloDisable"], (Json{{"value", nullptr}}));  // the real host answered vaultQuickDisable
    EXPECT_EQ(report["clipFile"], (Json{{"error", "Not a file of this clip"}}));

    std::istringstream errors(outcome.err);
    for (std::string line; std::getline(errors, line);)
        EXPECT_TRUE(expected_error_line(line)) << "unexpected standard error line: " << line;
}

}  // namespace
}  // namespace qf::test
