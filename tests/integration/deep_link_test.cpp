// SPDX-License-Identifier: MIT
// The quillfern:// scheme as the desktop sees it: after registration, GIO
// (what desktops use to open links) starts our program with the clicked link
// as its one argument. A stand-in script plays the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/cli.h"
#include "fakes/fake_environment.h"
#include "integration/support/process.h"
#include "platform/linux/linux_private_files.h"

namespace qf {
namespace {

TEST(DeepLinkRegistration, GioHandsTheLinkToTheProgramAsItsOneArgument) {
    if (!std::filesystem::exists("/usr/bin/gio")) GTEST_SKIP() << "gio is not installed";
    const auto home = std::filesystem::temp_directory_path() / ("qf-scheme-" + std::to_string(::getpid()));
    // Blanks and a dollar sign in the program's folder must survive the entry's quoting.
    const auto bin = home / "my $apps";
    std::filesystem::create_directories(bin);
    const auto seen = home / "seen";
    const auto program = bin / "quillfern";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << seen.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    FakeEnvironment env;
    env.variables["HOME"] = home.string();
    LinuxPrivateFiles files;
    const auto registered = register_deep_link_scheme(env, files, program.string());
    ASSERT_TRUE(registered.ok()) << registered.error();
    // A second start changes nothing and still succeeds.
    ASSERT_TRUE(register_deep_link_scheme(env, files, program.string()).ok());

    test::RunOptions run;
    run.env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "XDG_DATA_DIRS=/usr/share"};
    run.limit = std::chrono::milliseconds(10'000);
    const std::string link = "quillfern://search?q=caf%C3%A9&x=a b";
    const auto opened = test::run_program({"gio", "open", link}, run);
    ASSERT_EQ(opened.exit_code, 0) << opened.err;
    std::string got;
    for (int i = 0; i < 200 && got.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream in(seen);
        got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(got, "1|" + link);
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace qf
