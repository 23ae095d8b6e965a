// SPDX-License-Identifier: MIT
// install_gnome_extension with the real process layer: a scratch home and a
// stand-in `gnome-extensions` found on PATH, as the app runs the real tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "gnome/gnome.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "platform/linux/posix/posix_process.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a missing
// `args` file shows up as a failed comparison with the expected arguments.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class GnomeInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart; the removal clears what
        // an earlier process with the same id left.
        scratch = fs::temp_directory_path() / ("qf-gnome-install-" + std::to_string(::getpid()));
        fs::remove_all(scratch);
        fs::create_directories(scratch / "bin");
        const char* path = std::getenv("PATH");
        // Copied before setenv, which may invalidate the pointer getenv returned.
        saved_path = path ? path : "";
        ::setenv("PATH", ((scratch / "bin").string() + ":" + saved_path).c_str(), 1);
        // HOME is set only in the fake environment, while PATH is changed for the whole test
        // process and so has to be put back in TearDown.
        env.variables["HOME"] = (scratch / "home").string();
        app.platform.environment = &env;
        app.platform.clock = &clock;
        app.platform.process = &process;
    }
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        fs::remove_all(scratch);
    }

    // The stand-in tool: keeps its arguments and exits with `status`.
    void stand_in_tool(int status) {
        const fs::path tool = scratch / "bin/gnome-extensions";
        // Writes one argument per line, replacing the last run's. The temporary stream closes at
        // the end of this statement, so the script is complete before it is run. Its shell has an
        // absolute path, so it starts even when PATH holds only the scratch folder.
        std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (scratch / "args").string() << "\"\nexit "
                            << status << "\n";
        // A newly created file has no execute permission.
        fs::permissions(tool, fs::perms::owner_all);
    }

    fs::path scratch;
    std::string saved_path;
    FakeEnvironment env;
    FakeClock clock;
    PosixProcess process;
    // Declared last, so it is destroyed before the fakes and the process layer it points to.
    App app;
};

TEST_F(GnomeInstall, WritesTheFilesAndRunsTheToolFromPath) {
    const fs::path dir = scratch / "home/.local/share/gnome-shell/extensions/connector@quillfernapp.com";
    struct Row {
        const char* name;
        std::optional<int> tool_status;  // none: no tool on PATH
        bool enabled;
    } rows[] = {{"the tool succeeds", 0, true}, {"the tool fails", 1, false}, {"no such tool", std::nullopt, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing an absent file is no error, so the first row passes here too. Later rows must
        // not find the previous row's tool or arguments.
        fs::remove(scratch / "bin/gnome-extensions");
        fs::remove(scratch / "args");
        if (row.tool_status) stand_in_tool(*row.tool_status);
        // Keep the real tool, where one is installed, out of reach.
        ::setenv("PATH", (scratch / "bin").string().c_str(), 1);
        auto answer = install_gnome_extension(app);
        ASSERT_TRUE(answer.ok()) << answer.error();
        // Files in place count as installed even when the tool fails or is absent; only `enabled`
        // follows the tool's exit status.
        EXPECT_EQ(answer.value(), (Json{{"enabled", row.enabled}, {"installed", true}}));
        for (std::string_view name : kGnomeExtensionFiles)
            EXPECT_EQ(read_file(dir / std::string(name)),
                      read_file(fs::path(QF_SOURCE_DIR) / "shell/gnome" / std::string(name)));
        if (row.tool_status) {
            EXPECT_EQ(read_file(scratch / "args"), "enable\nconnector@quillfernapp.com\n");
        }
    }
}

}  // namespace
}  // namespace qf
