// SPDX-License-Identifier: MIT
// Keyword expansion in the real app under a private Xvfb (openbox, session
// bus) with the real host: a store that holds the snippet ";addr" with
// expansion switched on, a small X11 application with the focus, and
// ";addr " typed into it with xdotool. The application's text ends as the
// snippet's text: the keyword and its space erased, the text pasted. A
// keyword whose snippet has fields opens the drawer's Fill in panel; what is
// answered there is typed over the keyword. A snippet made in the drawer's
// editor expands as soon as it is saved.
#include <gtest/gtest.h>

#include <dirent.h>

#include <thread>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "integration/support/app_fixture.h"
#include "integration/support/running_app.h"
#include "integration/support/text_client.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBody = "12 Main Street, Springfield";

// Threads of process `pid` with the given name.
int threads_named(pid_t pid, const std::string& name) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (!tasks) return -1;
    int n = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(dir + "/" + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++n;
    }
    closedir(tasks);
    return n;
}

// Writes `requests` into the store at `data_dir` through the real host, as
// the app's host will find it.
RunOutcome seed_store(const std::string& data_dir, const std::vector<Json>& requests) {
    // As the app makes it: the user's alone (else the app tightens it and says so).
    std::error_code ec;
    std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all, ec);
    std::string lines;
    for (const Json& request : requests) lines += json_dump(request) + "\n";
    RunOptions seed;
    seed.input = lines;
    return run_program({std::string(QF_BIN_DIR) + "/quillfern-host", "--data-dir", data_dir, "--app-version", "1.0.2"},
                       seed);
}

// A store with the snippet `keyword` → `body`, expansion on, and the welcome
// seen (a first start's welcome drawer would take the focus from the window
// the keys are typed into).
std::vector<Json> snippet_store(const std::string& name, const std::string& keyword, const std::string& body) {
    return {{{"id", 1}, {"method", "saveSnippet"}, {"params", {{"name", name}, {"keyword", keyword}, {"body", body}}}},
            {{"id", 2}, {"method", "setSetting"}, {"params", {{"key", "autoExpandEnabled"}, {"value", true}}}},
            {{"id", 3}, {"method", "setSetting"}, {"params", {{"key", "onboardingShown"}, {"value", true}}}}};
}

// A desktop session, its store seeded, and the app on it with its keyword
// worker running.
class RealAppExpansion : public AppTest {
protected:
    void start_app(const std::vector<Json>& store) {
        ASSERT_NO_FATAL_FAILURE(start_session(XSessionOptions::typing_desktop()));
        const std::string data_dir = RunningApp::data_dir_of(*session);
        std::filesystem::create_directories(data_dir);
        seeded = seed_store(data_dir, store);
        ASSERT_EQ(seeded.exit_code, 0) << seeded.err;
        // xdotool's keys come from the XTest device, which the listener
        // ignores unless told otherwise.
        ASSERT_NO_FATAL_FAILURE(
            AppTest::start_app({.args = {}, .program = {},
                .extra_env = {"QUILLFERN_TEST_ACCEPT_XTEST_KEYS=1"}, .env = {}}));
        // The worker starts once the listener is live.
        ASSERT_TRUE(eventually([&] { return threads_named(app->pid(), "qf-expansion") == 1; }, 30s)) << app->err();
    }

    RunOutcome seeded;
};

TEST_F(RealAppExpansion, ATypedKeywordIsReplacedByItsSnippet) {
    ASSERT_NO_FATAL_FAILURE(start_app(snippet_store("Address", ";addr", kBody)));
    ASSERT_NE(seeded.out.find(R"("id":"s1")"), std::string::npos) << seeded.out;
    EXPECT_EQ(threads_named(app->pid(), "qf-keys"), 1);

    auto client = TextClient::start(*session);
    ASSERT_TRUE(client.ok()) << client.error();
    RunOptions keys;
    keys.env = session->environment();
    const RunOutcome typed = run_program({"xdotool", "type", "--delay", "40", "to: ;addr "}, keys);
    ASSERT_EQ(typed.exit_code, 0) << typed.err;
    EXPECT_TRUE(client.value()->wait_for_text(std::string("to: ") + kBody, 60s))
        << "the client reads \"" << client.value()->text() << "\"; app: " << app->err();
    EXPECT_NE(app->to_host().find(R"("method":"expandKeyword")"), std::string::npos);
}

// Typing goes on right after the keyword, a key every 30 ms: the letters
// that follow its space land after the snippet, none inside or before it and
// none erased by its Backspaces.
TEST_F(RealAppExpansion, KeysTypedRightAfterTheKeywordLandAfterItsSnippet) {
    ASSERT_NO_FATAL_FAILURE(start_app(snippet_store("Address", ";addr", kBody)));
    auto client = TextClient::start(*session);
    ASSERT_TRUE(client.ok()) << client.error();
    RunOptions keys;
    keys.env = session->environment();
    const RunOutcome typed = run_program({"xdotool", "type", "--delay", "30", "a ;addr next"}, keys);
    ASSERT_EQ(typed.exit_code, 0) << typed.err;
    const std::string expected = std::string("a ") + kBody + "next";
    EXPECT_TRUE(client.value()->wait_for_text(expected, 60s))
        << "the client reads \"" << client.value()->text() << "\"; app: " << app->err();
    // And stays so: nothing held comes twice or late.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(client.value()->text(), expected);
}

// Enter in a field of one line types nothing: only the keyword is erased,
// found out through the field's AT-SPI state (the client's GtkEntry).
TEST_F(RealAppExpansion, EnterInAFieldOfOneLineErasesOnlyTheKeyword) {
    ASSERT_NO_FATAL_FAILURE(start_app(snippet_store("Address", ";addr", kBody)));

    auto client = TextClient::start(*session, true);
    ASSERT_TRUE(client.ok()) << client.error();
    RunOptions keys;
    keys.env = session->environment();
    ASSERT_EQ(run_program({"xdotool", "type", "--delay", "40", "to: ;addr"}, keys).exit_code, 0);
    ASSERT_EQ(run_program({"xdotool", "key", "Return"}, keys).exit_code, 0);
    EXPECT_TRUE(client.value()->wait_for_text(std::string("to: ") + kBody, 60s))
        << "the client reads \"" << client.value()->text() << "\"; app: " << app->err();
}

TEST_F(RealAppExpansion, AKeywordWhoseSnippetHasFieldsIsFilledInInTheDrawer) {
    ASSERT_NO_FATAL_FAILURE(start_app(snippet_store("Greeting", ";greet", "Hi {Name=Sam}!")));

    RunOptions keys;
    keys.env = session->environment();
    const auto key = [&](const char* combo) {
        return run_program({"xdotool", "key", "--clearmodifiers", combo}, keys).exit_code == 0;
    };
    // The shell holds the event that asks for the fields until the drawer's
    // page listens, for a while; on a loaded machine the page may take
    // longer to start than that. Open the drawer once, until its rows are
    // asked for, and close it again.
    const bool shown = eventually(
        [&] {
            EXPECT_TRUE(key("ctrl+alt+v"));
            return eventually([&] { return app->drawer_visible(); }, 3s);
        },
        30s);
    ASSERT_TRUE(shown) << app->err();
    ASSERT_TRUE(eventually([&] { return app->to_host().find(R"("method":"drawerPage")") != std::string::npos; }, 30s))
        << app->err();
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_TRUE(key("Escape"));
            return eventually([&] { return !app->drawer_visible(); }, 3s);
        },
        60s));

    auto client = TextClient::start(*session);
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_EQ(run_program({"xdotool", "type", "--delay", "40", "to: ;greet "}, keys).exit_code, 0);

    // The drawer opens on the panel, whose preview asks the host at once.
    ASSERT_TRUE(eventually([&] { return app->drawer_visible(); }, 60s)) << app->err();
    ASSERT_TRUE(eventually([&] { return app->to_host().find(R"("method":"expandSnippet")") != std::string::npos; }, 60s))
        << app->err();
    // The answer still has to cross into the page: a moment for it.
    std::this_thread::sleep_for(500ms);
    // The first field has the focus: its text is replaced, then Ctrl+Return finishes.
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_EQ(run_program({"xdotool", "type", "--delay", "40", "Ann"}, keys).exit_code, 0);
    ASSERT_TRUE(key("ctrl+Return"));

    EXPECT_TRUE(client.value()->wait_for_text("to: Hi Ann!", 60s))
        << "the client reads \"" << client.value()->text() << "\"; app: " << app->err();
    EXPECT_TRUE(eventually([&] { return !app->drawer_visible(); }, 30s));
    EXPECT_NE(app->to_host().find(R"("method":"useSnippet")"), std::string::npos);
}

TEST_F(RealAppExpansion, ASnippetMadeInTheEditorExpandsWhenItsKeywordIsTyped) {
    ASSERT_NO_FATAL_FAILURE(start_app(snippet_store("Address", ";addr", kBody)));

    RunOptions keys;
    keys.env = session->environment();
    const auto key = [&](const char* combo) {
        return run_program({"xdotool", "key", "--clearmodifiers", combo}, keys).exit_code == 0;
    };
    const auto type = [&](const char* text) {
        return run_program({"xdotool", "type", "--delay", "40", text}, keys).exit_code == 0;
    };
    const bool shown = eventually(
        [&] {
            EXPECT_TRUE(key("ctrl+alt+v"));
            return eventually([&] { return app->drawer_visible(); }, 3s);
        },
        30s);
    ASSERT_TRUE(shown) << app->err();
    ASSERT_TRUE(eventually([&] { return app->to_host().find(R"("method":"drawerPage")") != std::string::npos; }, 30s))
        << app->err();

    // Ctrl+N opens the editor on a new snippet, its Name field focused; Tab
    // goes on to Keyword, Group and Text; Ctrl+Return saves.
    ASSERT_TRUE(key("ctrl+n"));
    std::this_thread::sleep_for(500ms);  // the panel is drawn by the page, which the shell cannot be asked about
    ASSERT_TRUE(type("Office"));
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(type(";work"));
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(type("1 Office Park"));
    ASSERT_TRUE(key("ctrl+Return"));
    ASSERT_TRUE(eventually([&] { return app->to_host().find(R"("method":"saveSnippet")") != std::string::npos; }, 60s))
        << app->err();
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_TRUE(key("Escape"));
            return eventually([&] { return !app->drawer_visible(); }, 3s);
        },
        60s));

    auto client = TextClient::start(*session);
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_TRUE(type("to: ;work "));
    EXPECT_TRUE(client.value()->wait_for_text("to: 1 Office Park", 60s))
        << "the client reads \"" << client.value()->text() << "\"; app: " << app->err();
}

}  // namespace
}  // namespace qf::test
