// SPDX-License-Identifier: MIT
// The drawer as the real app paints it under a private Xvfb, on a plain X
// server and under a compositing manager (xcompmgr): the page takes its
// theme from the host's settings (Super Black, light here), its text and
// icons are drawn dark on the light backdrop, and the corners follow the
// desktop (square without a compositor, rounded and see-through with one).
// Each run leaves its screenshot in build/test-screenshots/ for a person to
// look at.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "common/json.h"
#include "integration/support/app_fixture.h"
#include "integration/support/running_app.h"
#include "integration/support/screen_reader.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

// The drawer's light backdrop under Super Black: the wash (the accent #9BA1A6 at 8 %) over #E7E7E8.
constexpr int kBackdrop[3] = {225, 225, 227};

// Runs a program (xdotool, import, convert) in the session.
RunOutcome run_in(const XSession& session, const std::vector<std::string>& argv) {
    RunOptions options;
    options.env = session.environment();
    options.limit = 60s;  // import and convert crawl on a busy machine
    return run_program(argv, options);
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class DrawerLook : public AppTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_session(XSessionOptions::desktop()));
        if (GetParam()) {
            // Started before the app, which reads whether the screen composites when the page asks.
            const RunOutcome launched = run({"sh", "-c", "xcompmgr >/dev/null 2>&1 & echo $!"});
            ASSERT_EQ(launched.exit_code, 0) << launched.err;
            compositor = std::stoi(launched.out);
            ASSERT_TRUE(eventually([&] { return compositor_running(session->display()); }, 30s)) << "xcompmgr did not take the screen";
        }
        ASSERT_NO_FATAL_FAILURE(seed({welcome_seen_request()}));
        ASSERT_NO_FATAL_FAILURE(start_app());
    }

    void TearDown() override {
        app.reset();
        if (compositor > 0) ::kill(compositor, SIGTERM);
    }

    RunOutcome run(const std::vector<std::string>& argv) const { return run_in(*session, argv); }


    std::optional<Geometry> drawer_geometry() const {
        const RunOutcome found = run({"xdotool", "search", "--onlyvisible", "--name", "^Quillfern$", "getwindowgeometry", "--shell"});
        if (found.exit_code != 0) return std::nullopt;
        Geometry g;
        std::smatch m;
        for (const auto& [key, field] : {std::pair{"X", &g.x}, {"Y", &g.y}, {"WIDTH", &g.width}, {"HEIGHT", &g.height}}) {
            if (!std::regex_search(found.out, m, std::regex(std::string("\\b") + key + "=(\\d+)"))) return std::nullopt;
            *field = std::stoi(m[1]);
        }
        return g;
    }

    // The screen's pixel at (x, y) as three channels.
    std::array<int, 3> pixel(const std::string& shot, int x, int y) const {
        const RunOutcome read =
            run({"convert", shot, "-format", "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.r)] %[fx:int(255*p{" +
                                                 std::to_string(x) + "," + std::to_string(y) + "}.g)] %[fx:int(255*p{" +
                                                 std::to_string(x) + "," + std::to_string(y) + "}.b)]",
                 "info:"});
        std::array<int, 3> c{-1, -1, -1};
        std::istringstream(read.out) >> c[0] >> c[1] >> c[2];
        return c;
    }

    // The darkest intensity (0 to 1) in a box of the screenshot.
    double darkest(const std::string& shot, const Geometry& box) const {
        const std::string crop = std::to_string(box.width) + "x" + std::to_string(box.height) + "+" + std::to_string(box.x) + "+" +
                                 std::to_string(box.y);
        const RunOutcome read = run({"convert", shot, "-crop", crop, "-format", "%[fx:minima.intensity]", "info:"});
        return read.exit_code == 0 ? std::stod(read.out) : 1.0;
    }

    static bool near(const std::array<int, 3>& got, const int (&want)[3]) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > 2) return false;
        return true;
    }

    pid_t compositor = -1;
};

TEST_P(DrawerLook, TheDrawerShowsTheHostsThemeWithReadableTextAndIcons) {
    const bool with_compositor = GetParam();
    ASSERT_EQ(app->client({"open"}).exit_code, 0);
    std::optional<Geometry> drawer;
    ASSERT_TRUE(eventually([&] { return (drawer = drawer_geometry()).has_value(); }, 60s)) << app->err();

    const std::filesystem::path dir = std::filesystem::path(QF_BIN_DIR).parent_path() / "test-screenshots";
    std::filesystem::create_directories(dir);
    const std::string shot = (dir / (with_compositor ? "app-drawer-composited.png" : "app-drawer-plain.png")).string();
    // The page paints once the host answered its settings; the window may show before that.
    const int mid_x = drawer->x + drawer->width / 2;
    const int low_y = drawer->y + drawer->height - 40;
    // It paints in steps (the backdrop, then the icons and, with a compositor, the rounded corners once the
    // shell's glass state is in): wait for a frame that has them all, then say which part is missing.
    const auto finished = [&] {
        const bool corner_right = with_compositor ? !near(pixel(shot, drawer->x + 1, drawer->y + 1), kBackdrop)
                                                  : near(pixel(shot, drawer->x + 3, drawer->y + 3), kBackdrop);
        return darkest(shot, {drawer->x + 50, drawer->y + 24, 80, 26}) < 0.3 &&
               darkest(shot, {drawer->x + drawer->width - 60, drawer->y + 24, 40, 26}) < 0.4 &&
               darkest(shot, {drawer->x + 30, drawer->y + 96, 40, 30}) < 0.4 && corner_right;
    };
    const bool painted = eventually(
        [&] {
            return run({"import", "-window", "root", shot}).exit_code == 0 && near(pixel(shot, mid_x, low_y), kBackdrop) &&
                   near(pixel(shot, drawer->x + drawer->width - 60, low_y), kBackdrop);
        },
        60s);
    ASSERT_TRUE(painted) << "backdrop at the foot: " << pixel(shot, mid_x, low_y)[0] << "; " << app->err();
    eventually([&] { return run({"import", "-window", "root", shot}).exit_code == 0 && finished(); }, 30s);

    // The header (title, pills, close) and the search row hold dark text and icons on the light backdrop.
    EXPECT_LT(darkest(shot, {drawer->x + 50, drawer->y + 24, 80, 26}), 0.3) << "the title";
    EXPECT_LT(darkest(shot, {drawer->x + drawer->width - 60, drawer->y + 24, 40, 26}), 0.4) << "the close icon";
    EXPECT_LT(darkest(shot, {drawer->x + 30, drawer->y + 96, 40, 30}), 0.4) << "the search lens";

    // Square corners fill a window that cannot be see-through; with a compositor the top corner is rounded
    // and shows what lies behind the window.
    const std::array<int, 3> corner = pixel(shot, drawer->x + 1, drawer->y + 1);
    if (with_compositor) {
        EXPECT_FALSE(near(corner, kBackdrop)) << "rounded corner";
    } else {
        EXPECT_TRUE(near(pixel(shot, drawer->x + 3, drawer->y + 3), kBackdrop)) << "square corner";
    }
}

INSTANTIATE_TEST_SUITE_P(Compositor, DrawerLook, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Composited" : "Plain"; });

// A card shows its buttons while it is hovered, and the page draws their
// icons only when they first show. WebKitGTK tells the page nothing when the
// drawer is shown again under a pointer that moved while it was hidden, yet
// the card under it shows its buttons: their icons must be drawn all the same.
class CardButtons : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_session(XSessionOptions::desktop()));
        std::vector<Json> seeds{welcome_seen_request()};
        for (int i = 1; i <= 8; ++i)
            seeds.push_back(Json{{"method", "copied"}, {"params", {{"text", "resting pointer card " + std::to_string(i)}}}});
        ASSERT_NO_FATAL_FAILURE(seed(seeds));
        ASSERT_NO_FATAL_FAILURE(
            start_app({.args = {}, .program = {}, .extra_env = {}, .env = accessible_environment(*session)}));
    }

    RunOutcome run(const std::vector<std::string>& argv) const { return run_in(*session, argv); }
};

TEST_F(CardButtons, ACardShownUnderARestingPointerWearsItsButtonsIcons) {
    ASSERT_NO_FATAL_FAILURE(open_drawer());
    // Not the selected card (the newest, in the first line). Found as a screen reader finds it: the whole card.
    const auto card = find_text_on_screen(*session, "resting pointer card 3", 60s);
    ASSERT_TRUE(card) << "the card is not drawn; " << app->err();

    const bool hidden = eventually(
        [&] {
            EXPECT_EQ(run({"xdotool", "key", "--clearmodifiers", "Escape"}).exit_code, 0);
            return eventually([&] { return !app->drawer_visible(); }, 3s);
        },
        30s);
    ASSERT_TRUE(hidden) << app->err();
    ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(card->centre_x()), std::to_string(card->centre_y())}).exit_code, 0);
    ASSERT_EQ(app->client({"open"}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return app->drawer_visible(); }, 60s)) << app->err();

    const std::filesystem::path dir = std::filesystem::path(QF_BIN_DIR).parent_path() / "test-screenshots";
    std::filesystem::create_directories(dir);
    const std::string shot = (dir / "app-card-under-resting-pointer.png").string();
    // The buttons show at the foot of the hovered card, right of its facts: the darkest intensity
    // there is their icons' strokes in the text's colour, or the card's light ground alone.
    const std::string crop = std::to_string(card->width * 2 / 5 - 8) + "x28+" + std::to_string(card->x + card->width * 3 / 5) +
                             "+" + std::to_string(card->y + card->height - 34);
    double darkest = 1.0;
    eventually(
        [&] {
            if (run({"import", "-window", "root", shot}).exit_code != 0) return false;
            const RunOutcome read = run({"convert", shot, "-crop", crop, "-format", "%[fx:minima.intensity]", "info:"});
            darkest = read.exit_code == 0 ? std::stod(read.out) : 1.0;
            return darkest < 0.6;
        },
        10s);
    EXPECT_LT(darkest, 0.6) << "the card under the pointer shows no icons at its foot; screenshot " << shot;
}

}  // namespace
}  // namespace qf::test
