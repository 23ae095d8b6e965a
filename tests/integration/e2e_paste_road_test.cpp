// SPDX-License-Identifier: MIT
// The road of a copy, whole, in the real app and host under a private Xvfb
// with openbox: two texts copied in a small X11 application are captured;
// Ctrl+Alt+V opens the drawer over it, Down and Return choose the earlier
// copy; the drawer hides, the focus goes back to the application, and its
// Ctrl+V reads the chosen text from the clipboard.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/json.h"
#include "integration/support/app_fixture.h"
#include "integration/support/running_app.h"
#include "integration/support/text_client.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

class PasteRoad : public AppTest {
protected:
    void SetUp() override {
        // A first start shows the drawer's welcome, which would take the
        // keys meant for the application: the store says it was shown.
        ASSERT_NO_FATAL_FAILURE(start_seeded(XSessionOptions::typing_desktop(), {welcome_seen_request()}));
        auto client_started = TextClient::start(*session);
        ASSERT_TRUE(client_started.ok()) << client_started.error();
        client = std::move(client_started.value());
    }

    bool key(const std::string& keys) { return run({"xdotool", "key", "--clearmodifiers", keys}).exit_code == 0; }

    RunOutcome run(const std::vector<std::string>& argv) const {
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        return run_program(argv, options);
    }

    // Types `text` into the client, selects it and copies it with Ctrl+C, as a
    // user would; waits until the app has handed the copy to the host.
    void copy_in_client(const std::string& text) {
        ASSERT_TRUE(key("ctrl+a"));
        ASSERT_EQ(run({"xdotool", "type", "--delay", "20", text}).exit_code, 0);
        ASSERT_TRUE(client->wait_for_text(text, 60s)) << client->text();
        // The clipboard listener starts after the app serves its command
        // line: a copy made before it is not seen, so copy again until it is
        // (the same text again only counts one more copy of the clip).
        const bool captured = eventually(
            [&] {
                EXPECT_TRUE(key("ctrl+a"));
                EXPECT_TRUE(key("ctrl+c"));
                return eventually(
                    [&] { return app->to_host().find("\"text\":\"" + text + "\"") != std::string::npos; }, 3s);
            },
            40s);
        ASSERT_TRUE(captured) << "the copy of " << text << " never reached the host: " << app->err();
    }

    std::unique_ptr<TextClient> client;
};

TEST_F(PasteRoad, ReturnInTheDrawerPastesTheChosenCopyIntoTheApplicationInFront) {
    copy_in_client("road first copy");
    copy_in_client("road second copy");
    // Empty the entry, so what the paste brings is all it holds.
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(key("BackSpace"));
    ASSERT_TRUE(client->wait_for_text("", 30s)) << client->text();

    // Each load of the drawer's rows is a `page` answer holding the earlier copy.
    const std::string row = "\"preview\":\"road first copy\"";
    const size_t loads = occurrences(app->from_host(), row);
    // The open shortcut is grabbed by a thread of the app's own once it is up:
    // press until the drawer answers.
    const bool shown = eventually(
        [&] {
            EXPECT_TRUE(key("ctrl+alt+v"));
            return eventually([&] { return app->drawer_visible(); }, 3s);
        },
        30s);
    ASSERT_TRUE(shown) << app->err();
    // The opening selects the first row and loads the rows; once they are
    // in, Down selects the earlier copy (one line down, held to the last of
    // two rows). The answer still has to cross into the page: a moment for it.
    ASSERT_TRUE(eventually([&] { return occurrences(app->from_host(), row) > loads; }, 60s)) << app->err();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("Return"));

    EXPECT_TRUE(client->wait_for_text("road first copy", 60s))
        << "the client reads \"" << client->text() << "\"; app: " << app->err();
    EXPECT_TRUE(eventually([&] { return !app->drawer_visible(); }, 30s));
    EXPECT_NE(app->to_host().find(R"("method":"use")"), std::string::npos);
}

}  // namespace
}  // namespace qf::test
