// SPDX-License-Identifier: MIT
// The settings page's two GNOME commands through the real command table:
// what `gnome_extension` reports, and `install_gnome_extension` writing the
// carried files into a scratch data home and running the enable tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "control/server.h"
#include "gnome/gnome.h"
#include "app/commands.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_process.h"
#include "fakes/fake_threads.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const fs::path kSources = fs::path(QF_SOURCE_DIR) / "shell/gnome";

class GnomeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = fs::temp_directory_path() / ("qf-gnome-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        app = std::make_shared<App>();
        app->platform.threads = &threads;
        app->platform.environment = &env;
        app->platform.clock = &clock;
        app->platform.process = &process;
    }
    void TearDown() override { fs::remove_all(scratch); }

    // The command's answer, once the work it queued (if any) has run.
    Result<Json> call(std::string_view name) {
        std::optional<Result<Json>> answer;
        invoke_handler(app, CommandCaller{"settings"}, name, Json::object(), [&](Result<Json> r) { answer = std::move(r); });
        threads.run_all();
        if (!answer) return Error{"no answer"};
        return std::move(*answer);
    }

    fs::path user_dir() const { return scratch / "data/gnome-shell/extensions/connector@quillfernapp.com"; }

    fs::path scratch;
    FakeEnvironment env;
    FakeClock clock;
    FakeProcess process;
    FakeThreads threads;
    AppHandle app;
};

TEST_F(GnomeCommands, GnomeFollowsTheDesktopListAndConnectedIgnoresTheSessionType) {
    struct Row {
        const char* desktop;  // null: unset
        bool gnome;
    } rows[] = {
        {"GNOME", true},          {"ubuntu:GNOME", true}, {"gnome", true},  {"GNOME-Flashback:GNOME", true},
        {"GNOME-Flashback", false}, {"KDE", false},      {"", false},      {"GNOME\xFF", false},
        {"XFCE:GNOMEish", false}, {nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desktop ? row.desktop : "(unset)");
        env.variables.erase("XDG_CURRENT_DESKTOP");
        if (row.desktop) env.variables["XDG_CURRENT_DESKTOP"] = row.desktop;
        auto answer = call("gnome_extension");
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer.value()["gnome"], row.gnome);
    }

    // On X11 with the extension saying hello: connected, though capture and
    // paste keep their own ways.
    env.variables["XDG_SESSION_TYPE"] = "x11";
    EXPECT_EQ(call("gnome_extension").value()["connected"], false);
    record_gnome_hello(*app);
    clock.advance(std::chrono::milliseconds(89'999));
    EXPECT_EQ(call("gnome_extension").value(),
              (Json{{"gnome", false}, {"wayland", false}, {"installed", false}, {"connected", true}}));
    EXPECT_FALSE(gnome_extension_connected(*app));
    env.variables["XDG_SESSION_TYPE"] = "Wayland";
    EXPECT_EQ(call("gnome_extension").value()["wayland"], true);
    EXPECT_TRUE(gnome_extension_connected(*app));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(call("gnome_extension").value()["connected"], false);
}

TEST_F(GnomeCommands, InstalledLooksForMetadataInTheUserFolderThenTheSystemOne) {
    const fs::path system = scratch / "system";
    auto installed = [&] { return gnome_extension_state(*app, system.string())["installed"].get<bool>(); };
    env.variables["XDG_DATA_HOME"] = (scratch / "data").string();
    EXPECT_FALSE(installed());

    // A folder named metadata.json is not the file.
    fs::create_directories(user_dir() / "metadata.json");
    EXPECT_FALSE(installed());
    fs::remove(user_dir() / "metadata.json");
    std::ofstream(user_dir() / "metadata.json") << "{}";
    EXPECT_TRUE(installed());

    // Installed system-wide only, with or without a home.
    fs::remove_all(scratch / "data");
    fs::create_directories(system / "connector@quillfernapp.com");
    std::ofstream(system / "connector@quillfernapp.com/metadata.json") << "{}";
    EXPECT_TRUE(installed());
    env.variables.clear();
    EXPECT_TRUE(installed());
    fs::remove_all(system);
    EXPECT_FALSE(installed());
}

TEST_F(GnomeCommands, InstallWritesTheThreeCarriedFilesAndEnablesTheExtension) {
    env.variables["XDG_DATA_HOME"] = "";  // empty: the folder goes under HOME
    env.variables["HOME"] = scratch.string();
    const fs::path dir = scratch / ".local/share/gnome-shell/extensions/connector@quillfernapp.com";
    fs::create_directories(dir);
    // An older file, longer than the new one: replaced whole, not overwritten in part.
    std::ofstream(dir / "extension.js") << std::string(1 << 20, 'x');

    auto answer = call("install_gnome_extension");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), (Json{{"enabled", true}, {"installed", true}}));
    for (std::string_view name : kGnomeExtensionFiles) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(dir / std::string(name)), read_file(kSources / std::string(name)));
    }
    EXPECT_EQ(process.runs(),
              (std::vector<std::vector<std::string>>{{"gnome-extensions", "enable", "connector@quillfernapp.com"}}));
    EXPECT_EQ(call("gnome_extension").value()["installed"], true);

    // A tool that fails or is missing is no failure of the install.
    process.run_answer = 2;
    EXPECT_EQ(call("install_gnome_extension").value(), (Json{{"enabled", false}, {"installed", true}}));
    process.run_answer = Error{"No such file or directory"};
    EXPECT_EQ(call("install_gnome_extension").value(), (Json{{"enabled", false}, {"installed", true}}));
}

TEST_F(GnomeCommands, InstallFailsWithoutAHomeOrAWritableFolder) {
    auto r = call("install_gnome_extension");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No home folder");

    // A file where the extensions folder should be.
    env.variables["XDG_DATA_HOME"] = (scratch / "data").string();
    fs::create_directories(scratch / "data/gnome-shell");
    std::ofstream(scratch / "data/gnome-shell/extensions") << "in the way";
    r = call("install_gnome_extension");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("Not a directory"), std::string::npos) << r.error();
    EXPECT_TRUE(process.runs().empty());
}

// The extension drops a text it could not send whole; every copy it may send
// must fit the line the control server reads, and it must name the same
// install folder the shell writes.
TEST(GnomeExtensionFiles, AgreeWithTheShell) {
    auto script = gnome_extension_file("extension.js");
    ASSERT_TRUE(script.ok()) << script.error();
    EXPECT_EQ(script.value().rfind("// SPDX-License-Identifier: GPL-2.0-or-later\n", 0), 0u);
    auto constant = [&](const std::string& name) -> uint64_t {
        std::smatch m;
        const std::regex re("\nconst " + name + " = ([0-9]+);");
        if (!std::regex_search(script.value(), m, re)) return 0;
        return std::stoull(m[1].str());
    };
    const uint64_t max_text = constant("MAX_TEXT");
    ASSERT_EQ(max_text, 8'000'000u);
    EXPECT_EQ(constant("MAX_REQUEST_BYTES"), kCliMaxRequestBytes);
    // At worst each UTF-16 unit is written as a six-byte escape.
    EXPECT_LE(kJsonEscapeGrowth * max_text + kCliRequestFrameBytes, kCliMaxRequestBytes);

    auto metadata = gnome_extension_file("metadata.json");
    ASSERT_TRUE(metadata.ok()) << metadata.error();
    const Json meta = Json::parse(metadata.value());
    EXPECT_EQ(meta["uuid"], std::string(kGnomeExtensionUuid));
    EXPECT_EQ(meta["name"], "Quillfern Connector");
    EXPECT_EQ(meta["shell-version"], (Json{"45", "46", "47", "48", "49", "50", "51"}));

    auto copying = gnome_extension_file("COPYING");
    ASSERT_TRUE(copying.ok()) << copying.error();
    EXPECT_NE(copying.value().find("GNU GENERAL PUBLIC LICENSE\n                       Version 2, June 1991"),
              std::string::npos);
    EXPECT_FALSE(gnome_extension_file("nothing.js").ok());
}

}  // namespace
}  // namespace qf
