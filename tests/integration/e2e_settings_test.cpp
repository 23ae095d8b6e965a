// SPDX-License-Identifier: MIT
// The Settings sheet in the real app and host under a private Xvfb with
// openbox, driven as a person drives it: xdotool clicks where the desktop's
// accessibility service says a field or button shows, and types.
// - A first Vault password is set from the Capture and privacy page: the
//   panel opens over the sheet, and clicks reach its fields.
// - "Choose a backup" opens the file chooser while the drawer stays up; a
//   path is typed into the chooser, and the host's answer about that file
//   reaches the drawer, still shown.
// - An address typed into the General page stays through a press on the
//   General entry, and Return saves it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "integration/support/app_fixture.h"
#include "integration/support/running_app.h"
#include "integration/support/screen_reader.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "set from the sheet";
// GTK's file chooser as the app (or WebKit by itself) titles it.
constexpr const char* kChooserTitle = "^Select( a)? Files?$";
// The page draws its tree as it goes: what it shows is looked for this long.
constexpr auto kFindLimit = 60s;

class SettingsInTheApp : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_session(XSessionOptions::typing_desktop()));
        ASSERT_NO_FATAL_FAILURE(seed({welcome_seen_request()}));
        ASSERT_NO_FATAL_FAILURE(
            start_app({.args = {}, .program = {}, .extra_env = {}, .env = accessible_environment(*session)}));
    }

    RunOutcome run(const std::vector<std::string>& argv) const {
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        return run_program(argv, options);
    }
    bool key(const std::string& keys) const { return run({"xdotool", "key", "--clearmodifiers", keys}).exit_code == 0; }
    bool type(const std::string& text) const { return run({"xdotool", "type", "--delay", "30", text}).exit_code == 0; }

    // Clicks the middle of what shows with this role and name once it stays
    // where it is (a sheet or panel may still be moving in); false when it never shows.
    bool click(AtspiRole role, const std::string& name) const {
        std::optional<ScreenBox> box;
        const bool settled = eventually(
            [&] {
                const auto before = find_on_screen(*session, role, name, kFindLimit);
                box = find_on_screen(*session, role, name, kFindLimit);
                return before && box && before->x == box->x && before->y == box->y && before->width == box->width &&
                       before->height == box->height;
            },
            kFindLimit);
        if (!settled) return false;
        return run({"xdotool", "mousemove", "--sync", std::to_string(box->centre_x()), std::to_string(box->centre_y()),
                    "click", "1"})
                   .exit_code == 0;
    }

    // Opens the drawer, then the Settings sheet with Ctrl+, once the drawer's page has its rows.
    void open_settings() {
        const bool shown = eventually(
            [&] {
                EXPECT_TRUE(key("ctrl+alt+v"));
                return eventually([&] { return app->drawer_visible(); }, 3s);
            },
            30s);
        ASSERT_TRUE(shown) << app->err();
        ASSERT_TRUE(eventually([&] { return app->to_host().find("\"method\":\"drawerPage\"") != std::string::npos; },
                               60s));
        ASSERT_TRUE(eventually(
            [&] {
                EXPECT_TRUE(key("ctrl+comma"));
                return eventually([&] { return app->to_host().find("\"method\":\"settings\"") != std::string::npos; }, 3s);
            },
            60s))
            << app->to_host();
    }
};

TEST_F(SettingsInTheApp, AFirstVaultPasswordIsTypedIntoThePanelOverTheSheet) {
    open_settings();
    ASSERT_TRUE(click(ATSPI_ROLE_PAGE_TAB, "Capture & privacy")) << app->err();
    ASSERT_TRUE(click(ATSPI_ROLE_PUSH_BUTTON, "Set Password")) << app->err();
    // Each field is clicked into before it is typed in: under the sheet, the click would land on the sheet.
    ASSERT_TRUE(click(ATSPI_ROLE_PASSWORD_TEXT, "Password"));
    ASSERT_TRUE(type(kPassword));
    ASSERT_TRUE(click(ATSPI_ROLE_PASSWORD_TEXT, "Type it again"));
    ASSERT_TRUE(type(kPassword));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(eventually([&] { return app->to_host().find("\"method\":\"vaultSetUp\"") != std::string::npos; }, 30s))
        << app->to_host();
    EXPECT_TRUE(eventually([&] { return app->from_host().find("\"result\":{\"ok\":true}") != std::string::npos; }, 60s))
        << app->from_host();
    EXPECT_TRUE(app->drawer_visible());
    // Neither the app's log nor its host's holds the password.
    EXPECT_EQ(app->err().find(kPassword), std::string::npos);
}

TEST_F(SettingsInTheApp, WhatIsTypedOnAPageStaysWhenItsEntryIsPressedAgain) {
    const std::string address = "https://dav.example.org/shared/";
    open_settings();
    // The sharing server's field sits at the foot of the General page: the wheel brings it up.
    const auto page = find_text_on_screen(*session, "How the drawer opens", kFindLimit);
    ASSERT_TRUE(page) << app->err();
    ASSERT_EQ(run({"xdotool", "mousemove", "--sync", std::to_string(page->centre_x()), std::to_string(page->centre_y() + 120)})
                  .exit_code,
              0);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(run({"xdotool", "click", "5"}).exit_code, 0);
    ASSERT_TRUE(click(ATSPI_ROLE_ENTRY, "Sharing server address")) << app->err();
    ASSERT_TRUE(type(address));
    ASSERT_TRUE(click(ATSPI_ROLE_PAGE_TAB, "General")) << app->err();
    // Back into the field, whose text is still there, and Return saves it.
    ASSERT_TRUE(click(ATSPI_ROLE_ENTRY, "Sharing server address")) << app->err();
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(eventually(
        [&] {
            const std::string sent = app->to_host();
            return sent.find("\"shareServer\"") != std::string::npos &&
                   sent.find("\"value\":\"" + address + "\"") != std::string::npos;
        },
        30s))
        << app->to_host();
}

TEST_F(SettingsInTheApp, TheDrawerStaysUpWhileABackupIsChosenAndShowsWhatTheHostSaysOfIt) {
    // A backup cut short: a zip's signature and then nothing a backup holds.
    const std::string file = session->home() + "/cut-short.zip";
    {
        std::ofstream out(file, std::ios::binary);
        out << "PK\x03\x04" << std::string(200, 'x');
    }
    open_settings();
    // The sidebar lists Backup last, below the fold of a low drawer: its search finds it.
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(key("Up"));
    ASSERT_TRUE(type("backup"));
    ASSERT_TRUE(key("Return"));
    // GTK's own assertion when a key of the typed path reaches the chooser's
    // location field as it is being made; the path still arrives whole.
    app->expect_log_line("gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT");
    ASSERT_TRUE(click(ATSPI_ROLE_PUSH_BUTTON, "Choose a backup")) << app->err();
    ASSERT_TRUE(eventually(
        [&] { return run({"xdotool", "search", "--onlyvisible", "--name", kChooserTitle}).exit_code == 0; }, 30s))
        << "no file chooser: " << app->err();
    EXPECT_TRUE(app->drawer_visible()) << "the drawer hid behind its own file chooser";

    // The path typed into the chooser's location field; Return takes it. On a
    // busy machine the field may open after the first keys went elsewhere:
    // while the chooser is still up, the path is typed over again.
    const auto asked = [&] { return app->to_host().find("\"method\":\"openBackup\"") != std::string::npos; };
    // The keys go to the chooser once it has the focus (shown is not yet focused on a busy machine).
    EXPECT_TRUE(eventually(
        [&] {
            return run({"xdotool", "search", "--onlyvisible", "--name", kChooserTitle, "windowfocus", "--sync"})
                       .exit_code == 0;
        },
        30s));
    // The location field (Ctrl+L) takes the path; on a busy machine it may
    // open after the first keys went by, so while the chooser stays up the
    // path is typed over again, whole.
    EXPECT_TRUE(eventually(
        [&] {
            if (asked()) return true;
            if (run({"xdotool", "search", "--onlyvisible", "--name", kChooserTitle}).exit_code != 0) return false;
            key("ctrl+l");
            key("ctrl+a");
            type(file);
            key("Return");
            return eventually(asked, 15s);
        },
        90s))
        << app->to_host();
    EXPECT_TRUE(eventually([&] { return app->from_host().find("\"problem\":\"damaged\"") != std::string::npos; },
                           30s))
        << app->from_host();
    EXPECT_TRUE(eventually(
        [&] { return run({"xdotool", "search", "--onlyvisible", "--name", kChooserTitle}).exit_code != 0; }, 30s));
    EXPECT_TRUE(app->drawer_visible()) << "the answer landed in a hidden drawer";
}

}  // namespace
}  // namespace qf::test
