// SPDX-License-Identifier: MIT
// The screenshot folders the host keeps for the shell to watch: the desktop's
// pictures folder at first, the list as stored, and the folders that are not
// there named back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"

namespace qf::host::test {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class ScreenshotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / ".config");
        std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
        m_host = open_test_host({m_data.path(), "1.0.2", [] { return int64_t{1'800'000'000'000}; }});
    }
    Json call(const std::string& method, const Json& params = Json::object()) { return answer_of(*m_host, method, params); }

    TempDir m_data, m_home;
    const fs::path home{m_home.path()};
    ScopedEnv m_home_env{"HOME", m_home.path()};
    ScopedEnv m_config_env{"XDG_CONFIG_HOME", (fs::path(m_home.path()) / ".config").string()};
    std::unique_ptr<Host> m_host;
};

TEST_F(ScreenshotsTest, TheDesktopsScreenshotsFolderIsWatchedUntilAListIsStored) {
    const std::string shots = (home / "Bilder" / "Screenshots").string();
    EXPECT_EQ(call("screenshotFolders"), (Json{{"folders", {shots}}, {"suggested", {shots}}}));
    call("setScreenshotFolders", {{"folders", Json::array()}});
    EXPECT_EQ(call("screenshotFolders"), (Json{{"folders", Json::array()}, {"suggested", {shots}}}));
}

TEST_F(ScreenshotsTest, FoldersAreKeptOnceWithMissingOnesNamedBack) {
    fs::create_directories(home / "Shots");
    m_host->take_events();
    const Json answer = call("setScreenshotFolders",
                             {{"folders", {"~/Shots", (home / "Shots").string(), "", "/no/such/folder", "relative/path"}}});
    EXPECT_EQ(answer, (Json{{"missing", {"/no/such/folder", "relative/path"}}}));
    EXPECT_EQ(call("screenshotFolders").at("folders"),
              (Json{(home / "Shots").string(), "/no/such/folder", "relative/path"}));
    ASSERT_EQ(m_host->take_events().size(), 1u);

    // A file is no folder.
    std::ofstream(home / "file.png") << "x";
    EXPECT_EQ(call("setScreenshotFolders", {{"folders", {(home / "file.png").string()}}}).at("missing"),
              (Json{(home / "file.png").string()}));

    // What is no list of paths, or too much, is refused and changes nothing.
    const Json before = call("screenshotFolders");
    for (const Json& bad : {Json{{"folders", "~/Shots"}}, Json{{"folders", {1}}}, Json::object(),
                            Json{{"folders", {std::string(5000, 'a')}}}}) {
        EXPECT_TRUE(m_host->call("setScreenshotFolders", bad).error) << bad.dump();
    }
    Json many = Json::array();
    for (int i = 0; i < 51; ++i) many.push_back("/folder/" + std::to_string(i));
    EXPECT_TRUE(m_host->call("setScreenshotFolders", {{"folders", many}}).error);
    EXPECT_EQ(call("screenshotFolders"), before);
}

}  // namespace
}  // namespace qf::host::test
