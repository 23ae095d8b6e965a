// SPDX-License-Identifier: MIT
#include "app/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "core/host.h"
#include "fakes/log_capture.h"
#include "pictures/picture_text.h"
#include "windows/hud.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_private_files.h"
#include "fakes/fake_process.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_tray.h"
#include "fakes/fake_web_shell.h"

namespace qf {
namespace {

// A web shell that keeps the page fragment of every window made, in order,
// so a notice card can be read after it went.
class NoticeShell final : public FakeWebShell {
public:
    Result<void> create_window(const WindowSpec& spec) override {
        {
            // The inner braces release the lock before the base class makes its window, so the
            // lock is not held during that call.
            std::lock_guard lock(m_mutex);
            m_fragments.push_back(spec.fragment);
        }
        return FakeWebShell::create_window(spec);
    }
    // Returns a copy taken under the lock, so the caller can go through it while further windows
    // are made.
    std::vector<std::string> fragments() const {
        std::lock_guard lock(m_mutex);
        return m_fragments;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_fragments;
};

// An app on fakes with a real scratch folder as its home. Threads are only
// queued by name, never run unless a test runs one, so nothing outlives the test.
struct Rig {
    // Both variables point into the scratch folder, which keeps what set-up writes to disk away
    // from the real user's data.
    explicit Rig(const std::filesystem::path& home) {
        env.variables["HOME"] = home.string();
        env.variables["XDG_DATA_HOME"] = (home / "data").string();
        WindowSpec picker;
        picker.label = "picker";
        // Narrower than the minimum that set-up applies, so a width still at 480 shows that the
        // step never ran.
        picker.min_size = Size{480, 320};
        (void)web.create_window(picker);

        app = std::make_shared<App>();
        app->platform.clock = &clock;
        app->platform.environment = &env;
        web.install(app->platform);
        app->platform.private_files = &files;
        app->platform.tray = &tray;
        app->platform.process = &process;
        app->platform.clipboard = &clipboard;
        app->platform.threads = &threads;
        // Any bytes will do, since the tests only check that the file holds the same ones.
        inputs.tray_icon_png = "PNG bytes";
    }

    // Looks for the entry anywhere in the log, because other tray calls may be logged around it.
    bool tray_created() const {
        for (const auto& line : tray.log())
            if (line == "create") return true;
        return false;
    }

    FakeClock clock;
    FakeEnvironment env;
    NoticeShell web;
    FakePrivateFiles files;
    FakeTray tray;
    FakeProcess process;
    FakeClipboard clipboard;
    AppHandle app;
    // Passed to setup() by the tests, which may change it first, as the start action test does.
    SetupInputs inputs;
    // Declared last and so destroyed first: work still queued goes while the app and the other
    // fakes it may refer to still exist.
    FakeThreads threads;
};

class Setup : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run side by side out of each other's
        // folders.
        home = std::filesystem::temp_directory_path() /
               ("qf-setup-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left behind.
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        r = std::make_unique<Rig>(home);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    // Follows the XDG_DATA_HOME that the Rig sets, so it has to change together with the Rig's
    // constructor.
    std::string data_dir() const { return (home / "data" / "com.quillfernapp.desktop").string(); }
    // A key into the fake private files' map, not a file to look for on disk.
    std::string link_entry() const {
        return (home / "data" / "applications" / "com.quillfernapp.desktop.links.desktop").string();
    }

    std::filesystem::path home;
    std::unique_ptr<Rig> r;
};

TEST_F(Setup, StartsTheHostBesideTheShellThenTheRestInOrder) {
    ASSERT_TRUE(setup(r->app, r->inputs).ok());

    EXPECT_TRUE(std::filesystem::is_directory(data_dir()));
    ASSERT_EQ(r->process.children().size(), 1u);
    EXPECT_EQ(r->process.children()[0].argv,
              (std::vector<std::string>{"/opt/quillfern/quillfern-host", "--data-dir", data_dir(), "--app-version", "1.0.2"}));
    // The fake notes a name when a thread is started, so this pins the order of the starts, with
    // the reader first and the tray's status last, although none of the bodies has run.
    EXPECT_EQ(r->threads.started(), (std::vector<std::string>{"host reader", "picture text", "clipboard store", "clipboard listener", "settings", "tray status"}));
    ASSERT_NE(r->app->state, nullptr);
    // Calls to the host go through the state that set-up made, with no separate object between
    // them.
    EXPECT_EQ(r->app->host, r->app->state.get());
    // The link handler names this program.
    const auto written = r->files.files();
    // Looked up in the fake, while the icon below is read from the real scratch folder.
    ASSERT_TRUE(written.count(link_entry()));
    EXPECT_NE(written.at(link_entry()).find("/opt/quillfern/quillfern"), std::string::npos);
    // The tray shows the icon set-up wrote out.
    EXPECT_TRUE(r->tray_created());
    const std::string icon = (std::filesystem::path(data_dir()) / "icons" / "quillfern.png").string();
    std::ifstream in(icon, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "PNG bytes");
    EXPECT_EQ(r->tray.icon().icon_path, icon);
    // The drawer cannot be made smaller than its minimum.
    ASSERT_TRUE(r->web.window("picker"));
    // The width rises from the Rig's 480 to 595; the height was already at 320.
    EXPECT_EQ(r->web.window("picker")->min_size->width, 595);
    EXPECT_EQ(r->web.window("picker")->min_size->height, 320);
}

TEST_F(Setup, TheTrayIconIsNeverWrittenThroughAPlantedLink) {
    const std::filesystem::path icons = std::filesystem::path(data_dir()) / "icons";
    const std::filesystem::path outside = home / "outside.png";
    // The icon's own name and a hidden .part name beside it: a link under either one must leave
    // the file it points to as it was.
    for (const char* planted : {"quillfern.png", ".quillfern.png.0.part"}) {
        SCOPED_TRACE(planted);
        // Each row starts with an empty icons folder, so neither the link nor the icon of the row
        // before can affect the result.
        std::filesystem::remove_all(icons);
        std::filesystem::create_directories(icons);
        std::ofstream(outside, std::ios::binary) << "keep";
        std::filesystem::create_symlink(outside, icons / planted);
        // A fresh app on the same home, made after the link is in place so that set-up finds it
        // there.
        Rig rig(home);
        ASSERT_TRUE(setup(rig.app, rig.inputs).ok());

        std::ifstream kept(outside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "keep");
        const std::filesystem::path icon = icons / "quillfern.png";
        // The icon has to be a file of its own. Right bytes read through a link would satisfy the
        // content check below, so this is checked separately.
        EXPECT_FALSE(std::filesystem::is_symlink(icon));
        std::ifstream in(icon, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "PNG bytes");
        EXPECT_EQ(rig.tray.icon().icon_path, icon.string());
    }
}

TEST_F(Setup, TheHostReaderHandsEventsToTheAppsReactionsAndThePages) {
    ASSERT_TRUE(setup(r->app, r->inputs).ok());
    auto output = r->process.children().at(0).output;
    // One line of JSON is one event. It is fed before the reader runs, so the reader finds the
    // event first and the end of the output after it.
    output->feed("{\"event\":\"screenShareChanged\",\"on\":true}\n");
    output->end();
    // No new host starts, so the reader gives up once the output ends.
    r->process.fail_spawns("gone");
    ASSERT_TRUE(r->threads.run("host reader"));
    // Two separate outcomes of one event: the app itself protects the drawer, and the pages get
    // the event passed on.
    EXPECT_TRUE(r->web.window("picker")->content_protected);
    ASSERT_EQ(r->web.emitted().size(), 1u);
    EXPECT_EQ(r->web.emitted()[0].event, "host-event");
}

// The drawer's minimum is kept in the page's logical pixels; the window
// takes it in physical ones, and a drawer smaller than it grows to it.
TEST_F(Setup, TheDrawersMinimumFollowsTheScaleAndGrowsASmallerDrawer) {
    // The minimum of 595 by 320 is multiplied by the scale, so scale 2 gives 1190 by 640. A size
    // is raised side by side: 700 by 300 at scale 1 becomes 700 by 320, and 1600 by 1200 at scale
    // 2 stays as it is.
    struct Row {
        const char* name;
        double scale;
        Size size;
        Size min;
        Size after;
    } rows[] = {
        {"scale 1, larger", 1.0, {800, 600}, {595, 320}, {800, 600}},
        {"scale 2, larger", 2.0, {1600, 1200}, {1190, 640}, {1600, 1200}},
        {"scale 2, narrower and lower", 2.0, {800, 600}, {1190, 640}, {1190, 640}},
        {"scale 1, lower only", 1.0, {700, 300}, {595, 320}, {700, 320}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(home);
        rig.web.scripted_scale = row.scale;
        // The size has to be set before set-up, which compares it with the minimum.
        rig.web.change_window("picker", [&](FakeWebShell::FakeWindow& w) { w.size = row.size; });
        ASSERT_TRUE(setup(rig.app, rig.inputs).ok());
        const auto picker = rig.web.window("picker");
        // Both are checked here because the lines below dereference them.
        ASSERT_TRUE(picker && picker->min_size);
        EXPECT_EQ(picker->min_size->width, row.min.width);
        EXPECT_EQ(picker->min_size->height, row.min.height);
        EXPECT_EQ(picker->size.width, row.after.width);
        EXPECT_EQ(picker->size.height, row.after.height);
    }
}

TEST_F(Setup, StartActionRunsOnItsOwnThreadAfterTheReader) {
    r->inputs.start_action = std::vector<std::string>{"notes"};
    ASSERT_TRUE(setup(r->app, r->inputs).ok());
    // The action's thread comes after the clipboard listener and before the settings. It is only
    // queued, so nothing of the action itself happens here.
    EXPECT_EQ(r->threads.started(), (std::vector<std::string>{"host reader", "picture text", "clipboard store", "clipboard listener", "start action", "settings", "tray status"}));
}

TEST_F(Setup, PackagedInstallLeavesTheLinkHandlerToItsPackage) {
    r->env.variables["FLATPAK_ID"] = "com.quillfernapp.desktop";
    ASSERT_TRUE(setup(r->app, r->inputs).ok());
    // Set-up still succeeds; only the link entry is left out when FLATPAK_ID is set.
    EXPECT_FALSE(r->files.files().count(link_entry()));
}

TEST_F(Setup, FailureStopsBeforeTheStepsAfterIt) {
    // The last field tells whether the host was already running when the step failed, which places
    // each failure before or after the launch.
    struct Row {
        const char* name;
        // Runs on a fresh Rig before set-up, and either takes a service away or makes a fake fail.
        std::function<void(Rig&)> arrange;
        std::string error;
        bool host_started;
    } rows[] = {
        {"no environment", [](Rig& rig) { rig.app->platform.environment = nullptr; },
         "the platform has no environment", false},
        {"no process launcher", [](Rig& rig) { rig.app->platform.process = nullptr; },
         "the platform has no process launcher", false},
        {"no task runner", [](Rig& rig) { rig.app->platform.threads = nullptr; }, "the platform has no task runner",
         false},
        {"no main thread", [](Rig& rig) { rig.app->platform.main_thread = nullptr; },
         "the platform has no main thread", false},
        {"no page bridge", [](Rig& rig) { rig.app->platform.pages = nullptr; }, "the platform has no page bridge",
         false},
        {"no windows", [](Rig& rig) { rig.app->platform.windows = nullptr; }, "the platform has no windows", false},
        {"no screen", [](Rig& rig) { rig.app->platform.screen = nullptr; }, "the platform has no screen", false},
        {"no tray at all", [](Rig& rig) { rig.app->platform.tray = nullptr; }, "the platform has no tray", false},
        {"no data folder", [](Rig& rig) { rig.env.variables.clear(); },
         "no folder for the app's data: neither XDG_DATA_HOME nor HOME is set", false},
        {"no host beside the shell", [](Rig& rig) { rig.process.fail_spawns("No such file or directory"); },
         "cannot start the host /opt/quillfern/quillfern-host: No such file or directory", false},
        {"no reader thread", [](Rig& rig) { rig.threads.fail("host reader", "no threads left"); },
         "cannot start the host reader thread: no threads left", true},
        {"no tray", [](Rig& rig) { rig.tray.fail_create = true; },
         "cannot build the tray: cannot make the tray icon (injected)", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(home);
        row.arrange(rig);
        auto outcome = setup(rig.app, rig.inputs);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), row.error);
        // Missing services and a missing data folder are found before a process starts. Only the
        // reader thread and the tray fail later, with one host already launched; a refused launch
        // leaves no child in the list.
        EXPECT_EQ(rig.process.children().size(), row.host_started ? 1u : 0u);
        const auto started = rig.threads.started();
        // The tray's status is the last thread of a good start, so it must be absent in every row.
        EXPECT_EQ(std::count(started.begin(), started.end(), "tray status"), 0);
        // The minimum is set after all these steps, so it still has the Rig's value. The window is
        // read from the fake itself, which works even where the platform's pointer to it was
        // cleared.
        EXPECT_EQ(rig.web.window("picker")->min_size->width, 480);
    }
}

// The host restarts below run the reader on the test's thread: its pauses
// end at once on the fake clock, and every host it starts is scripted to end
// as it starts, so that the reader ends too.

TEST_F(Setup, EndedHostIsReplacedAndToldAgainWhatSetUpToldTheFirst) {
    ASSERT_TRUE(setup(r->app, r->inputs).ok());
    const auto argv = r->process.children().at(0).argv;
    auto first = r->process.children().at(0);
    // The first number is the exit code and the second the signal, so 0 and 9 mean a killed host.
    // The exit is set before the output ends, so it is there when the reader sees the end.
    first.life->end(ChildExit{0, 9});
    first.output->end();
    // The second host is killed as soon as it starts; no third one starts.
    r->process.on_spawn([this](const FakeProcess::Child& child) {
        child.life->end(ChildExit{0, 9});
        child.output->end();
        r->process.fail_spawns("gone");
    });
    ASSERT_TRUE(r->threads.run("host reader"));
    ASSERT_EQ(r->process.children().size(), 2u);
    // The replacement gets the very same command line, including the data folder.
    EXPECT_EQ(r->process.children()[1].argv, argv);
    ASSERT_FALSE(r->clock.sleeps().empty());
    // The reader waits the first of its pauses before it tries the first replacement.
    EXPECT_EQ(r->clock.sleeps()[0], kHostRestartPauses[0]);
    // The settings thread (shortcuts, active keys, settings) and the tray's
    // status run again, and the picture-text worker asks for its pictures.
    const auto started = r->threads.started();
    // Only the first eight names are compared, because giving up on a third host may start more
    // threads after them.
    ASSERT_GE(started.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(started.begin(), started.begin() + 8),
              (std::vector<std::string>{"host reader", "picture text", "clipboard store", "clipboard listener", "settings",
                                        "tray status", "settings", "tray status"}));
    // The flag is shared with the picture worker, so it is read under its mutex. The worker has
    // not run in this test, so a set flag has not been used up.
    std::lock_guard lock(r->app->feature<PicturesWaiting>().mutex);
    EXPECT_TRUE(r->app->feature<PicturesWaiting>().waiting);
}

TEST_F(Setup, NoticeShowsWhenNoNewHostStarts) {
    ASSERT_TRUE(setup(r->app, r->inputs).ok());
    // Set after set-up, so the first host starts normally and only its replacements are refused.
    r->process.fail_spawns("No such file or directory");
    auto first = r->process.children().at(0);
    first.life->end(ChildExit{0, 9});
    first.output->end();
    ASSERT_TRUE(r->threads.run("host reader"));
    // Every pause was waited out before the reader gave up.
    const auto sleeps = r->clock.sleeps();
    // At least as many as there are pauses, since the check is about the pauses being taken in
    // full and in order at the start of the list.
    ASSERT_GE(sleeps.size(), std::size(kHostRestartPauses));
    for (size_t i = 0; i < std::size(kHostRestartPauses); ++i) EXPECT_EQ(sleeps[i], kHostRestartPauses[i]) << i;
    // Refused launches add no child, so the first host is still the only one.
    EXPECT_EQ(r->process.children().size(), 1u);
    // The reader has only queued the notice thread; no card exists until that thread is run.
    EXPECT_FALSE(r->web.window_exists("hud-1"));
    // The notice card shows, then goes after its time; the link stays down.
    ASSERT_TRUE(r->threads.run("notice"));
    const auto fragments = r->web.fragments();
    ASSERT_FALSE(fragments.empty());
    EXPECT_EQ(fragments.back(), hud_fragment("Copies are not being saved. Restart Quillfern"));
    EXPECT_FALSE(r->web.window_exists("hud-1"));
    // A call made after the reader gave up gets an error back instead of waiting for a host.
    EXPECT_EQ(host_call(*r->app->state, "count", Json::object()).error(),
              "The host process is not running: no host is running");
}

TEST_F(Setup, HostThatCannotRunStopsTheAppAsAFailedSetUp) {
    // In place before set-up, so the failure line that the reader logs later is caught.
    LogCapture log;
    ASSERT_TRUE(setup(r->app, r->inputs).ok());
    // The store cannot be opened: the host ends before it says a word.
    auto first = r->process.children().at(0);
    // Exit code 1 and no signal. The killed hosts in the restart tests were silent too, so it is
    // the kind of ending that decides between a replacement and stopping the app.
    first.life->end(ChildExit{1, 0});
    first.output->end();
    ASSERT_TRUE(r->threads.run("host reader"));
    // Set-up itself had already returned success, so the failure can reach the user only through
    // quitting with this exit code and the log line.
    EXPECT_TRUE(r->web.quit_called());
    EXPECT_EQ(r->app->exit_code.load(), 101);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to setup app: the host ended as it started (exit code 1)"),
              lines.end());
    // Launches were not refused here, so a single child shows that the reader did not even try a
    // second host.
    EXPECT_EQ(r->process.children().size(), 1u);
}

}  // namespace
}  // namespace qf
