// SPDX-License-Identifier: MIT
// What the quillfern program loads. A command-line call, answered by a
// running app or not, maps none of the desktop's libraries (GTK, WebKit,
// GLib, X11): the dynamic loader's own record of every object it maps is read
// back. The running app does map them, which shows the record would see them.
// Without its app library beside it, the program cannot become the app and
// says so with the run error and exit code 101. Its start maps no barcode
// library (the first scan loads it). The client carries its own
// C++ runtime, and the app's start timeline shows the host and the control
// server up before the desktop library loads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "integration/support/process.h"
#include "integration/support/running_app.h"
#include "integration/support/wait.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = std::string(QF_BIN_DIR) + "/quillfern";
const std::regex kDesktopLibrary(R"((gtk|gdk|webkit|javascriptcore|glib|gio-|gobject|X11|xcb|appindicator))");

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ProgramLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = std::filesystem::temp_directory_path() /
                  ("qf-libs-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch / "trace");
    }
    void TearDown() override { std::filesystem::remove_all(scratch); }

    // Runs the program with `env` and `args` while the loader records what it
    // maps; answers the outcome and every object the loader mapped, less those
    // a sanitizer's runtime needs (UBSan's brings the shared C++ runtime in a
    // sanitized build; the loader names the first object that needed a file).
    std::pair<RunOutcome, std::vector<std::string>> traced(std::vector<std::string> env,
                                                           const std::vector<std::string>& args) {
        const auto trace = scratch / "trace" / "loader";
        env.push_back("LD_DEBUG=libs,files");
        env.push_back("LD_DEBUG_OUTPUT=" + trace.string());
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.env = std::move(env);
        options.limit = 30s;
        RunOutcome outcome = run_program(argv, options);
        const std::regex needed(R"(file=(\S+) \[0\];  needed by \S*/(lib(asan|ubsan|tsan)\.so[.0-9]*) )");
        std::vector<std::string> inits;
        std::vector<std::string> for_sanitizer;
        for (const auto& file : std::filesystem::directory_iterator(scratch / "trace")) {
            std::istringstream lines(read_all(file.path()));
            for (std::string line; std::getline(lines, line);) {
                const auto at = line.find("calling init: ");
                if (at != std::string::npos) inits.push_back(line.substr(at + 14));
                std::smatch match;
                if (std::regex_search(line, match, needed)) for_sanitizer.push_back(match[1]);
            }
            std::filesystem::remove(file.path());
        }
        std::vector<std::string> mapped;
        for (const auto& object : inits) {
            const auto name = std::filesystem::path(object).filename().string();
            if (std::find(for_sanitizer.begin(), for_sanitizer.end(), name) == for_sanitizer.end()) {
                mapped.push_back(object);
            }
        }
        return {outcome, mapped};
    }

    static void expect_no_desktop_library(const std::vector<std::string>& mapped) {
        bool libc = false;
        for (const auto& object : mapped) {
            libc = libc || object.find("libc.so") != std::string::npos;
            EXPECT_FALSE(std::regex_search(object, kDesktopLibrary)) << object;
            EXPECT_EQ(object.find("libstdc++"), std::string::npos) << object;
        }
        EXPECT_TRUE(libc) << "the loader's record names no C library: it was not read";
    }

    std::filesystem::path scratch;
};

TEST_F(ProgramLibraries, ClientWithNoInstanceMapsNoDesktopLibrary) {
    const std::vector<std::string> env{"HOME=" + scratch.string(), "XDG_DATA_HOME=" + (scratch / "data").string(),
                                       "PATH=/usr/bin:/bin"};
    auto [outcome, mapped] = traced(env, {"list", "1"});
    EXPECT_EQ(outcome.exit_code, 3) << outcome.err;
    expect_no_desktop_library(mapped);
}

TEST_F(ProgramLibraries, ClientOfARunningAppMapsNoDesktopLibraryWhileTheAppDoes) {
    auto session = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(session.ok()) << session.error();
    auto app = RunningApp::start(*session.value(), {}, {}, {"QUILLFERN_START_TIMES=1"});
    ASSERT_TRUE(app.ok()) << app.error();
    ASSERT_TRUE(app.value()->wait_until_serving()) << app.value()->err();

    auto [outcome, mapped] = traced(session.value()->environment(), {"list", "1"});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    expect_no_desktop_library(mapped);

    // The app itself has them: the pattern above would have seen them. The
    // web shell comes up in set-up, before the loop runs.
    std::string maps;
    EXPECT_TRUE(eventually(
        [&] {
            maps = read_all("/proc/" + std::to_string(app.value()->pid()) + "/maps");
            return maps.find("libwebkit2gtk-4.1") != std::string::npos;
        },
        30s));
    EXPECT_NE(maps.find("libwebkit2gtk-4.1"), std::string::npos);
    EXPECT_NE(maps.find("libgtk-3"), std::string::npos);
    // The barcode library is loaded by the first scan for codes, not the start.
    EXPECT_EQ(maps.find("quillfern-codes.so"), std::string::npos);
    EXPECT_EQ(maps.find("libZXing"), std::string::npos);

    // The main thread's start, in the order it went.
    std::vector<std::string> steps;
    std::string err;
    EXPECT_TRUE(eventually(
        [&] {
            err = app.value()->err();
            return err.find(" loop\n") != std::string::npos;
        },
        30s));
    const std::regex mark(R"(\[start\] [0-9]+\.[0-9]{3} ([^\n]+))");
    for (std::sregex_iterator it(err.begin(), err.end(), mark), end; it != end; ++it) {
        if ((*it)[1] != "control request answered") steps.push_back((*it)[1]);
    }
    const std::vector<std::string> expected{"entry",
                                            "loading the app library",
                                            "app library loaded",
                                            "configuration built",
                                            "display open",
                                            "keys and drawer registered",
                                            "set-up",
                                            "host started",
                                            "clipboard listener",
                                            "control server listening",
                                            "tray",
                                            "loading the desktop library",
                                            "desktop library loaded",
                                            "web shell open",
                                            "tray made",
                                            "loop"};
    EXPECT_EQ(steps, expected) << err;
}

TEST_F(ProgramLibraries, WithoutItsAppLibraryTheProgramCannotBecomeTheApp) {
    const auto folder = scratch / "alone";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kProgram, folder / "quillfern");
    RunOptions options;
    options.env = {"HOME=" + scratch.string(), "XDG_DATA_HOME=" + (scratch / "data").string(), "PATH=/usr/bin:/bin"};
    options.limit = 30s;
    const RunOutcome outcome = run_program({(folder / "quillfern").string()}, options);
    EXPECT_EQ(outcome.exit_code, 101) << outcome.err;
    EXPECT_EQ(outcome.err.rfind("error while running Quillfern: cannot load " + (folder / "quillfern-app.so").string(), 0),
              0u)
        << outcome.err;
}

}  // namespace
}  // namespace qf::test
