// SPDX-License-Identifier: MIT
// The Vault in the real app and host under a private Xvfb with openbox, with
// detection on and a Vault password set before the start:
// - a token copied with xclip goes to the Vault, never to the history;
// - Return on it in the drawer's Vault view asks for the password, then
//   pastes it into the application in front; the drawer locks the Vault as
//   it hides, the secret copy is not captured again, and the clipboard is
//   emptied once its 60 seconds are over; no log holds the secret or the
//   password.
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

constexpr const char* kPassword = "vault under xvfb";
// An access token's shape: the host's API key rule takes it.
constexpr const char* kToken = "ghp_R7tLq2Wx9Zb4Kd8Nf3Hs6Vm1Pc5Yj0AeQ";
// What the page asks the shell for: the clipboard is emptied after this.
constexpr auto kSecretLifetime = 60s;

class VaultInTheApp : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_seeded(XSessionOptions::typing_desktop(),
                                             {welcome_seen_request(),
                                              Json{{"method", "setSetting"}, {"params", {{"key", "vaultDetection"}, {"value", true}}}},
                                              Json{{"method", "vaultSetUp"}, {"params", {{"password", kPassword}}}}}));
        auto client_started = TextClient::start(*session);
        ASSERT_TRUE(client_started.ok()) << client_started.error();
        client = std::move(client_started.value());
    }

    RunOutcome run(const std::vector<std::string>& argv, std::optional<std::string> input = std::nullopt) const {
        RunOptions options;
        options.env = session->environment();
        options.input = std::move(input);
        options.limit = 10s;
        return run_program(argv, options);
    }
    bool key(const std::string& keys) const { return run({"xdotool", "key", "--clearmodifiers", keys}).exit_code == 0; }
    std::string clipboard() const { return run({"xclip", "-selection", "clipboard", "-o"}).out; }

    // The copies of the token the app handed the host.
    size_t token_captures() const { return occurrences(app->to_host(), "\"text\":\"" + std::string(kToken) + "\""); }

    std::unique_ptr<TextClient> client;
};

TEST_F(VaultInTheApp, ACopiedTokenIsVaultedAndPastedFromTheDrawerThenClearedFromTheClipboard) {
    // The clipboard listener starts after the app serves its command line:
    // copy until the copy reaches the host. xclip stays behind to serve it.
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_EQ(run({"/bin/sh", "-c", "exec xclip -selection clipboard -i >/dev/null 2>&1"}, kToken).exit_code, 0);
            return eventually([&] { return token_captures() > 0; }, 3s);
        },
        40s))
        << "the copy never reached the host: " << app->err();

    const bool shown = eventually(
        [&] {
            EXPECT_TRUE(key("ctrl+alt+v"));
            return eventually([&] { return app->drawer_visible(); }, 3s);
        },
        30s);
    ASSERT_TRUE(shown) << app->err();
    ASSERT_TRUE(eventually([&] { return app->to_host().find("\"method\":\"drawerPage\"") != std::string::npos; }, 60s));
    // From the All view, the previous view (wrapping) is the Vault, the last.
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_TRUE(key("ctrl+bracketleft"));
            return eventually([&] { return app->to_host().find("\"method\":\"vaultItems\"") != std::string::npos; }, 3s);
        },
        60s))
        << app->to_host();
    ASSERT_TRUE(eventually([&] { return app->from_host().find("\"title\":\"API key\"") != std::string::npos; }, 60s))
        << app->from_host();
    EXPECT_EQ(app->from_host().find(kToken), std::string::npos) << "the host answered with the token while it was locked";
    const size_t captures = token_captures();

    // Return pastes the lit row: the Vault is locked (the drawer's opening
    // locks it), so the password is asked first. Pressed again until the
    // rows are drawn; a Return on the empty password field does nothing.
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_TRUE(key("Return"));
            return eventually([&] { return app->from_host().find("\"locked\":true") != std::string::npos; }, 3s);
        },
        60s))
        << app->to_host();
    std::this_thread::sleep_for(500ms);
    std::chrono::steady_clock::time_point asked{};
    const bool opened = eventually(
        [&] {
            EXPECT_TRUE(key("ctrl+a"));
            EXPECT_EQ(run({"xdotool", "type", "--delay", "30", kPassword}).exit_code, 0);
            asked = std::chrono::steady_clock::now();
            EXPECT_TRUE(key("Return"));
            return eventually([&] { return app->from_host().find("{\"result\":\"ok\"}") != std::string::npos; }, 5s);
        },
        60s);
    ASSERT_TRUE(opened) << app->from_host();

    EXPECT_TRUE(client->wait_for_text(kToken, 60s)) << "the client reads \"" << client->text() << "\"; app: " << app->err();
    EXPECT_TRUE(eventually([&] { return !app->drawer_visible(); }, 30s));
    const std::string asked_host = app->to_host();
    EXPECT_NE(asked_host.find("\"method\":\"vaultLock\"", asked_host.find("\"method\":\"vaultUnlock\"")), std::string::npos)
        << "the drawer locks the Vault as it hides";
    EXPECT_EQ(clipboard(), kToken);

    // Emptied when its time is over, never before.
    ASSERT_TRUE(eventually([&] { return clipboard() != kToken; }, kSecretLifetime + 120s)) << app->err();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, kSecretLifetime);
    EXPECT_EQ(token_captures(), captures) << "the secret copy was captured: " << app->to_host();
    // Neither the app's log nor its host's (standard error) holds the secret or the password.
    const std::string log = app->err();
    for (const char* secret : {kToken, kPassword}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

}  // namespace
}  // namespace qf::test
