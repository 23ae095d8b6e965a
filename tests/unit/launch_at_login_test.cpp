// SPDX-License-Identifier: MIT
// Launch at login on a fake autostart entry: which entries count as on, what
// switching on and off writes and answers, and how each failure is worded.
#include <gtest/gtest.h>

#include "core/app.h"
#include "fakes/fake_autostart.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_threads.h"
#include "services/launch_at_login.h"

namespace qf {
namespace {

class LaunchAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>();
        app->platform.threads = &threads;
        app->platform.environment = &env;
        app->platform.autostart = &autostart;
    }
    FakeEnvironment env;
    FakeAutostart autostart;
    FakeThreads threads;
    AppHandle app;
};

TEST_F(LaunchAtLoginTest, AnyEntryCountsAsOnUnlessTheDesktopTurnedItOff) {
    struct Row {
        const char* name;
        std::optional<std::string> entry;
        bool on;
    } rows[] = {
        {"no entry", std::nullopt, false},
        {"an empty entry", "", true},
        {"an entry for another program", "[Desktop Entry]\nExec=/usr/bin/other\n", true},
        {"hidden", "[Desktop Entry]\nExec=x\nHidden=true\n", false},
        {"hidden, blanks around the equals sign", "[Desktop Entry]\r\nHidden = true\r\n", false},
        {"GNOME's switch off", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"GNOME's switch on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"not hidden", "[Desktop Entry]\nHidden=false\n", true},
        {"hidden in another group", "[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
        {"a key that only ends in Hidden", "[Desktop Entry]\nXHidden=true\n", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        autostart.entry = row.entry;
        EXPECT_EQ(launch_at_login(app), row.on);
    }
    autostart.entry = "";
    autostart.unreadable = true;
    EXPECT_FALSE(launch_at_login(app));
}

TEST_F(LaunchAtLoginTest, SwitchingWritesOrRemovesTheEntryAndAnswersTheStateReadBack) {
    env.exe_dir = "/opt/quill fern";
    autostart.entry = "[Desktop Entry]\nExec=\"/old/quillfern\"\nHidden=true\n";  // turned off on the desktop
    auto on = set_launch_at_login(app, true);
    ASSERT_TRUE(on.ok()) << on.error();
    EXPECT_TRUE(on.value());
    EXPECT_EQ(autostart.entry,
              "[Desktop Entry]\nType=Application\nName=Quillfern\nExec=\"/opt/quill fern/quillfern\"\nTerminal=false\n");
    EXPECT_TRUE(launch_at_login(app));

    for (int i = 0; i < 2; ++i) {  // off twice: no entry counts as done
        auto off = set_launch_at_login(app, false);
        ASSERT_TRUE(off.ok()) << off.error();
        EXPECT_FALSE(off.value());
        EXPECT_FALSE(autostart.entry);
    }
}

TEST_F(LaunchAtLoginTest, FailuresAreWordedAndChangeNothing) {
    autostart.write_failure = AutostartChange{AutostartChange::Outcome::FolderUnusable, 0};
    EXPECT_EQ(set_launch_at_login(app, true).error(), "The Run key could not be opened");
    autostart.write_failure = AutostartChange{AutostartChange::Outcome::Refused, 28};
    EXPECT_EQ(set_launch_at_login(app, true).error(), "Windows refused the change (28)");
    EXPECT_FALSE(autostart.entry);

    autostart.entry = "x";
    autostart.remove_failure = AutostartChange{AutostartChange::Outcome::Refused, 30};
    EXPECT_EQ(set_launch_at_login(app, false).error(), "Windows refused the change (30)");
    EXPECT_EQ(autostart.entry, "x");

    // The executable's path is read first, for both values.
    env.exe_dir_fails = true;
    const int changes = autostart.changes;
    for (bool value : {true, false})
        EXPECT_EQ(set_launch_at_login(app, value).error(), "cannot find the running executable: injected failure");
    EXPECT_EQ(autostart.changes, changes);
}

TEST_F(LaunchAtLoginTest, APackagedInstallHasNoStartupTask) {
    env.variables["FLATPAK_ID"] = "com.quillfernapp.desktop";
    autostart.entry = "";
    EXPECT_FALSE(launch_at_login(app));
    for (bool value : {true, false}) EXPECT_EQ(set_launch_at_login(app, value).error(), "The package has no startup task");
    EXPECT_EQ(autostart.changes, 0);
}

TEST(AutostartEntry, ExecQuotesThePathAsTheDesktopReadsIt) {
    auto entry = autostart_entry("/opt/a \"b\" $c `d` \\e 100%/quillfern");
    ASSERT_TRUE(entry.ok());
    EXPECT_NE(entry->find(R"(Exec="/opt/a \\"b\\" \\$c \\`d\\` \\\\e 100%%/quillfern")" "\n"), std::string::npos)
        << entry.value();
    // A line break would start a key of its own.
    EXPECT_EQ(autostart_entry("/opt/q\nHidden=true/quillfern").error(),
              "The program's path cannot be used in a start-up entry");
}

}  // namespace
}  // namespace qf
