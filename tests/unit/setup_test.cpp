// SPDX-License-Identifier: MIT
#include "app/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/host.h"
#include "fakes/log_capture.h"
#include "windows/hud.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_private_files.h"
#include "fakes/fake_process.h"
#include "fakes/fake_tray.h"
#include "fakes/fake_web_shell.h"

namespace qf {
namespace {

// Polls `done` in real time for at most `limit`, for work on other threads.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An app on fakes with a real scratch folder as its home. Threads are only
// recorded by name, never run, so nothing outlives the test; with
// `run_reader` the host reader runs, and is made to end with the rig.
struct Rig {
    explicit Rig(const std::filesystem::path& home) {
        env.variables["HOME"] = home.string();
        env.variables["XDG_DATA_HOME"] = (home / "data").string();
        WindowSpec picker;
        picker.label = "picker";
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
        inputs.tray_icon_png = "PNG bytes";
        inputs.start_thread = [this](std::string_view name, std::function<void()> body) -> Result<void> {
            if (name == failing_thread) return Error{"no threads left"};
            std::lock_guard lock(threads_mutex);
            threads.emplace_back(name);
            if (name == "host reader" && run_reader) {
                reader = std::thread([this, body = std::move(body)] {
                    body();
                    reader_done = true;
                });
            }
            return {};
        };
    }

    // The reader gives up: no host starts any more and the fake clock runs
    // through the pauses. Its notice finds no windows.
    ~Rig() {
        if (!reader.joinable()) return;
        app->platform.main_thread = nullptr;
        app->platform.pages = nullptr;
        app->platform.windows = nullptr;
        app->platform.screen = nullptr;
        process.fail_spawns("gone");
        for (const auto& child : process.children()) {
            child.life->end(ChildExit{0, 9});
            child.output->end();
        }
        while (!reader_done) {
            clock.advance(std::chrono::seconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        reader.join();
    }

    std::vector<std::string> started_threads() {
        std::lock_guard lock(threads_mutex);
        return threads;
    }

    bool tray_created() const {
        for (const auto& line : tray.log())
            if (line == "create") return true;
        return false;
    }

    FakeClock clock;
    FakeEnvironment env;
    FakeWebShell web;
    FakePrivateFiles files;
    FakeTray tray;
    FakeProcess process;
    FakeClipboard clipboard;
    AppHandle app;
    SetupInputs inputs;
    std::mutex threads_mutex;
    std::vector<std::string> threads;
    std::string failing_thread;
    bool run_reader = false;
    std::thread reader;
    std::atomic<bool> reader_done{false};
};

class Setup : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() /
               ("qf-setup-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        r = std::make_unique<Rig>(home);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    std::string data_dir() const { return (home / "data" / "com.quillfernapp.desktop").string(); }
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
    EXPECT_EQ(r->threads, (std::vector<std::string>{"host reader", "picture text", "clipboard listener", "settings", "tray status"}));
    ASSERT_NE(r->app->state, nullptr);
    EXPECT_EQ(r->app->host, r->app->state.get());
    EXPECT_NE(r->app->pool, nullptr);
    // The link handler names this program.
    const auto written = r->files.files();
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
    EXPECT_EQ(r->web.window("picker")->min_size->width, 595);
    EXPECT_EQ(r->web.window("picker")->min_size->height, 320);
}

TEST_F(Setup, TheHostReaderHandsEventsToTheAppsReactionsAndThePages) {
    r->run_reader = true;
    ASSERT_TRUE(setup(r->app, r->inputs).ok());
    auto output = r->process.children().at(0).output;
    output->feed("{\"event\":\"screenShareChanged\",\"on\":true}\n");
    ASSERT_TRUE(eventually([&] { return r->web.emitted().size() == 1; }));
    EXPECT_EQ(r->web.emitted()[0].event, "host-event");
    EXPECT_TRUE(r->web.window("picker")->content_protected);
}

// The drawer's minimum is kept in the page's logical pixels; the window
// takes it in physical ones, and a drawer smaller than it grows to it.
TEST_F(Setup, TheDrawersMinimumFollowsTheScaleAndGrowsASmallerDrawer) {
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
        rig.web.change_window("picker", [&](FakeWebShell::FakeWindow& w) { w.size = row.size; });
        ASSERT_TRUE(setup(rig.app, rig.inputs).ok());
        const auto picker = rig.web.window("picker");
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
    EXPECT_EQ(r->threads, (std::vector<std::string>{"host reader", "picture text", "clipboard listener", "start action", "settings", "tray status"}));
}

TEST_F(Setup, PackagedInstallLeavesTheLinkHandlerToItsPackage) {
    r->env.variables["FLATPAK_ID"] = "com.quillfernapp.desktop";
    ASSERT_TRUE(setup(r->app, r->inputs).ok());
    EXPECT_FALSE(r->files.files().count(link_entry()));
}

TEST_F(Setup, FailureStopsBeforeTheStepsAfterIt) {
    struct Row {
        const char* name;
        std::function<void(Rig&)> arrange;
        std::string error;
        bool host_started;
    } rows[] = {
        {"no environment", [](Rig& rig) { rig.app->platform.environment = nullptr; },
         "the platform has no environment", false},
        {"no process launcher", [](Rig& rig) { rig.app->platform.process = nullptr; },
         "the platform has no process launcher", false},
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
        {"no reader thread", [](Rig& rig) { rig.failing_thread = "host reader"; },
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
        EXPECT_EQ(rig.process.children().size(), row.host_started ? 1u : 0u);
        EXPECT_EQ(std::count(rig.threads.begin(), rig.threads.end(), "tray status"), 0);
        EXPECT_EQ(rig.web.window("picker")->min_size->width, 480);
    }
}


TEST_F(Setup, EndedHostIsReplacedAndToldAgainWhatSetUpToldTheFirst) {
    r->run_reader = true;
    ASSERT_TRUE(setup(r->app, r->inputs).ok());
    const auto argv = r->process.children().at(0).argv;
    auto first = r->process.children().at(0);
    first.life->end(ChildExit{0, 9});
    first.output->end();
    ASSERT_TRUE(r->clock.wait_for_sleepers(1));
    r->clock.advance(kHostRestartPauses[0]);
    ASSERT_TRUE(eventually([&] { return r->process.children().size() == 2; }));
    EXPECT_EQ(r->process.children()[1].argv, argv);
    // The settings thread (shortcuts, active keys, settings) and the tray's
    // status run again, and the picture-text worker asks for its pictures.
    ASSERT_TRUE(eventually([&] { return r->started_threads().size() == 7; }));
    EXPECT_EQ(r->started_threads(), (std::vector<std::string>{"host reader", "picture text", "clipboard listener", "settings",
                                                              "tray status", "settings", "tray status"}));
    std::lock_guard lock(r->app->pictures_waiting.mutex);
    EXPECT_TRUE(r->app->pictures_waiting.waiting);
}

TEST_F(Setup, NoticeShowsWhenNoNewHostStarts) {
    r->run_reader = true;
    ASSERT_TRUE(setup(r->app, r->inputs).ok());
    r->process.fail_spawns("No such file or directory");
    auto first = r->process.children().at(0);
    first.life->end(ChildExit{0, 9});
    first.output->end();
    for (size_t i = 0; i < std::size(kHostRestartPauses); ++i) {
        ASSERT_TRUE(eventually([&] { return r->clock.sleeps().size() == i + 1; }));
        EXPECT_FALSE(r->web.window_exists("hud-1"));
        r->clock.advance(kHostRestartPauses[i]);
    }
    ASSERT_TRUE(eventually([&] { return r->web.window_exists("hud-1"); }));
    EXPECT_EQ(r->web.window("hud-1")->spec.fragment, hud_fragment("Copies are not being saved. Restart Quillfern"));
    EXPECT_EQ(r->process.children().size(), 1u);
    // The card goes after its time; the link stays down.
    r->clock.advance(kHudLifetimeMs);
    ASSERT_TRUE(eventually([&] { return !r->web.window_exists("hud-1"); }));
    EXPECT_EQ(host_call(*r->app->state, "count", Json::object()).error(),
              "The host process is not running: no host is running");
}

TEST_F(Setup, HostThatCannotRunStopsTheAppAsAFailedSetUp) {
    LogCapture log;
    r->run_reader = true;
    ASSERT_TRUE(setup(r->app, r->inputs).ok());
    // The store cannot be opened: the host ends before it says a word.
    auto first = r->process.children().at(0);
    first.life->end(ChildExit{1, 0});
    first.output->end();
    ASSERT_TRUE(eventually([&] { return r->reader_done.load(); }));
    EXPECT_TRUE(r->web.quit_called());
    EXPECT_EQ(r->app->exit_code.load(), 101);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to setup app: the host ended as it started (exit code 1)"),
              lines.end());
    EXPECT_EQ(r->process.children().size(), 1u);
}

}  // namespace
}  // namespace qf
