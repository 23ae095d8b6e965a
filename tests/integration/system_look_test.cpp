// SPDX-License-Identifier: MIT
// The system look commands in the real app, reading a real desktop's
// settings: GSettings written with the gsettings tool into the session's own
// dconf store, and the Settings portal played by fake_portal
// (tests/doubles/linux/) on the session's private bus. The probe page
// (tests/integration/app_pages/) asks system_prefs and system_accent through
// the real page interface and command table.
#include <gtest/gtest.h>

#include <sstream>

#include "common/json.h"
#include "integration/support/process.h"
#include "integration/support/x_session.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

class SystemLookTest : public ::testing::Test {
protected:
    void SetUp() override {
        XSessionOptions options;
        options.dbus = true;
        auto started = XSession::start(options);
        ASSERT_TRUE(started.ok()) << started.error();
        session = std::move(started.value());
    }

    void gsettings(const std::string& schema, const std::string& key, const std::string& value) {
        RunOptions run;
        run.env = session->environment();
        const RunOutcome set = run_program({"gsettings", "set", schema, key, value}, run);
        ASSERT_EQ(set.exit_code, 0) << set.err;
    }

    // The probe's answers to system_prefs and system_accent, run as `prefix` + the probe.
    Json probe(std::vector<std::string> prefix = {}) {
        RunOptions run;
        run.env = session->environment();
        run.env.push_back("XDG_SESSION_TYPE=x11");
        run.limit = 60s;
        prefix.push_back(std::string(QF_BIN_DIR) + "/app_probe");
        const RunOutcome outcome = run_program(prefix, run);
        EXPECT_EQ(outcome.exit_code, 0) << "out:\n" << outcome.out << "\nerr:\n" << outcome.err;
        std::istringstream lines(outcome.out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("REPORT ")) continue;
            Json report = json_parse(line.substr(7)).value_or(Json());
            return Json{{"prefs", report["systemPrefs"]}, {"accent", report["systemAccent"]}};
        }
        ADD_FAILURE() << "no report:\n" << outcome.out << outcome.err;
        return Json();
    }

    static Json prefs(bool more_contrast, bool reduced_motion) {
        return Json{{"value", {{"moreContrast", more_contrast}, {"reducedMotion", reduced_motion}}}};
    }

    std::unique_ptr<XSession> session;
};

TEST_F(SystemLookTest, GSettingsGiveTheWishesWhenThereIsNoPortal) {
    EXPECT_EQ(probe(), (Json{{"prefs", prefs(false, false)}, {"accent", {{"value", nullptr}}}}));
    gsettings("org.gnome.desktop.a11y.interface", "high-contrast", "true");
    gsettings("org.gnome.desktop.interface", "enable-animations", "false");
    EXPECT_EQ(probe(), (Json{{"prefs", prefs(true, true)}, {"accent", {{"value", nullptr}}}}));
}

TEST_F(SystemLookTest, ThePortalWinsWhereItAnswersAndGivesTheAccent) {
    gsettings("org.gnome.desktop.a11y.interface", "high-contrast", "true");
    gsettings("org.gnome.desktop.interface", "enable-animations", "false");
    const std::string portal = std::string(QF_BIN_DIR) + "/fake_portal";
    // The portal says normal contrast and gives no motion key: motion falls back to GSettings.
    EXPECT_EQ(probe({portal, "--contrast", "0", "--accent", "0,0.470588,0.831373", "--"}),
              (Json{{"prefs", prefs(false, true)}, {"accent", {{"value", "#0078d4"}}}}));
    // The older interface (Read only, the value wrapped twice) answers the same way.
    EXPECT_EQ(probe({portal, "--version", "1", "--contrast", "1", "--reduced-motion", "0", "--accent", "1,0.0588,0.004", "--"}),
              (Json{{"prefs", prefs(true, false)}, {"accent", {{"value", "#ff0f01"}}}}));
    // An accent out of range is no accent.
    EXPECT_EQ(probe({portal, "--accent", "1.2,0,0", "--"})["accent"], (Json{{"value", nullptr}}));
}

}  // namespace
}  // namespace qf::test
