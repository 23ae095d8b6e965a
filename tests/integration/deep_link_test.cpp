// SPDX-License-Identifier: MIT
// The quillfern:// scheme as the desktop sees it: after registration, GIO
// (what desktops use to open links) starts our program with the clicked link
// as its one argument. A stand-in script plays the program. The user's
// mimeapps.list is written through a symbolic link, keeping its mode, and
// only when it is not right already.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "deep_links/deep_links.h"
#include "fakes/fake_environment.h"
#include "integration/support/process.h"
#include "platform/linux/posix/linux_private_files.h"
#include "integration/support/wait.h"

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
    EXPECT_TRUE(test::eventually([&] {
        std::ifstream in(seen);
        got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !got.empty();
    }));
    EXPECT_EQ(got, "1|" + link);
    std::filesystem::remove_all(home);
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct stat stat_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// A dotfile manager's layout: ~/.config/mimeapps.list is a relative link to
// a file kept elsewhere, readable by its owner and group only.
class LinkedMimeappsList : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() / ("qf-mimeapps-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home / ".config");
        std::filesystem::create_directories(home / "dotfiles");
        kept = home / "dotfiles" / "mimeapps.list";
        link = home / ".config" / "mimeapps.list";
        env.variables["HOME"] = home.string();
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    std::filesystem::path home, kept, link;
    FakeEnvironment env;
    LinuxPrivateFiles files;
};

TEST_F(LinkedMimeappsList, IsWrittenThroughTheLinkKeepingItsMode) {
    const std::string before = "[Added Associations]\ntext/plain=vim.desktop\n";
    std::ofstream(kept) << before;
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    std::filesystem::create_symlink("../dotfiles/mimeapps.list", link);

    ASSERT_TRUE(register_deep_link_scheme(env, files, "/opt/quillfern/quillfern").ok());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), "../dotfiles/mimeapps.list");
    EXPECT_EQ(read_all(kept), before + "\n[Default Applications]\n"
                                       "x-scheme-handler/quillfern=com.quillfernapp.desktop.links.desktop\n");
    EXPECT_EQ(stat_of(kept).st_mode & 07777, 0640u);
    // No temporary file is left beside either of them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "dotfiles"), {}), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / ".config"), {}), 1);
}

TEST_F(LinkedMimeappsList, ADanglingLinkGetsItsTargetMade) {
    std::filesystem::create_symlink(kept, link);
    ASSERT_TRUE(register_deep_link_scheme(env, files, "/opt/quillfern/quillfern").ok());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_all(kept), "[Default Applications]\n"
                              "x-scheme-handler/quillfern=com.quillfernapp.desktop.links.desktop\n");
    // A new file is the user's ordinary kind: the umask decides (0022 here).
    const mode_t old_mask = ::umask(0);
    ::umask(old_mask);
    EXPECT_EQ(stat_of(kept).st_mode & 07777, 0666u & ~old_mask);
}

TEST_F(LinkedMimeappsList, AListThatIsRightAlreadyIsNotWritten) {
    // Our line with blanks around "=", a second entry and no final line end.
    const std::string right =
        "[Default Applications]\nx-scheme-handler/quillfern = com.quillfernapp.desktop.links.desktop;b.desktop;";
    std::ofstream(kept) << right;
    std::filesystem::create_symlink(kept, link);
    const struct stat before = stat_of(kept);

    ASSERT_TRUE(register_deep_link_scheme(env, files, "/opt/quillfern/quillfern").ok());
    const struct stat after = stat_of(kept);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(read_all(kept), right);
}

}  // namespace
}  // namespace qf
