// SPDX-License-Identifier: MIT
// The drawer and notice cards on the real GTK web shell, under a private
// Xvfb with openbox: one 2560 x 800 screen split by `xrandr --setmonitor`
// into two monitors of 1280 x 800, with a 40-pixel bar docked along the
// bottom (its strut leaves a work area 760 high). drawer_test_app (tests/
// integration/apps/) runs once for the suite and reports each step; it saves
// a screenshot of a notice card to build/test-screenshots/notice-card.png.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <map>
#include <vector>
#include <sstream>

#include <unistd.h>

#include "common/json.h"
#include "integration/support/process.h"
#include "integration/support/x_session.h"
#include "integration/support/wait.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qf::test {
namespace {

constexpr std::chrono::milliseconds kAppLimit{150'000};
constexpr int kScreenWidth = 2560;
constexpr int kScreenHeight = 800;
constexpr int kBarHeight = 40;
constexpr int kWorkHeight = kScreenHeight - kBarHeight;
// How long the bar may stay unmanaged before it is mapped again.
constexpr std::chrono::milliseconds kRemapAfter{500};

// A panel docked along the bottom of the screen, as a desktop's taskbar is.
class BottomBar {
public:
    explicit BottomBar(const std::string& display_name) {
        m_display = XOpenDisplay(display_name.c_str());
        if (!m_display) return;
        ::Window root = DefaultRootWindow(m_display);
        XSetWindowAttributes attributes{};
        attributes.background_pixel = 0x3a3a3a;
        m_window = XCreateWindow(m_display, root, 0, kScreenHeight - kBarHeight, kScreenWidth, kBarHeight, 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
        Atom type = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False);
        Atom dock = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(m_display, m_window, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
        // left, right, top, bottom, then the start and end of each edge's span.
        long strut[12] = {0, 0, 0, kBarHeight, 0, 0, 0, 0, 0, 0, 0, kScreenWidth - 1};
        Atom partial = XInternAtom(m_display, "_NET_WM_STRUT_PARTIAL", False);
        XChangeProperty(m_display, m_window, partial, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(strut), 12);
        // Placed where it asks, not where the window manager would put it.
        XSizeHints hints{};
        hints.flags = USPosition | PPosition;
        hints.x = 0;
        hints.y = kScreenHeight - kBarHeight;
        XSetWMNormalHints(m_display, m_window, &hints);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    ~BottomBar() {
        if (!m_display) return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    BottomBar(const BottomBar&) = delete;
    BottomBar& operator=(const BottomBar&) = delete;

    // Waits (bounded) until the window manager's work area leaves the bar out.
    bool wait_for_work_area() {
        if (!m_display) return false;
        Atom workarea = XInternAtom(m_display, "_NET_WORKAREA", False);
        auto next_map = std::chrono::steady_clock::now() + kRemapAfter;
        return eventually([&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            bool done = false;
            if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), workarea, 0, 4, False, XA_CARDINAL, &type,
                                   &format, &count, &after, &data) == Success &&
                data && count == 4) {
                done = reinterpret_cast<long*>(data)[3] == kWorkHeight;
            }
            if (data) XFree(data);
            if (done) return true;
            if (std::chrono::steady_clock::now() >= next_map) {
                // WORKAROUND: right after the session starts, openbox has been
                // seen to leave the bar's first map unmanaged (its strut
                // unread, the work area whole); a second map is managed.
                XUnmapWindow(m_display, m_window);
                XMapWindow(m_display, m_window);
                XSync(m_display, False);
                next_map = std::chrono::steady_clock::now() + kRemapAfter;
            }
            return false;
        });
    }

private:
    Display* m_display = nullptr;
    ::Window m_window = 0;
};

class DrawerApp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        XSessionOptions options;
        options.window_manager = true;
        options.screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
        auto session = XSession::start(options);
        ASSERT_TRUE(session.ok()) << session.error();
        BottomBar bar(session.value()->display());
        RunOptions run;
        run.env = session.value()->environment();
        ASSERT_TRUE(bar.wait_for_work_area());
        // The screen's own output goes to the left monitor; the right one has none.
        for (const auto& monitor : {std::vector<std::string>{"xrandr", "--setmonitor", "left", "1280/338x800/211+0+0", "screen"},
                                    std::vector<std::string>{"xrandr", "--setmonitor", "right", "1280/338x800/211+1280+0", "none"}}) {
            RunOutcome set = run_program(monitor, run);
            ASSERT_EQ(set.exit_code, 0) << set.err;
        }

        std::filesystem::path shots = std::filesystem::path(QF_BIN_DIR).parent_path() / "test-screenshots";
        std::filesystem::create_directories(shots);
        // Each test of this suite runs in its own process, several at once:
        // each takes its own shot and only then puts it in place, so one
        // never removes or half-writes another's.
        const std::filesystem::path own = shots / ("notice-card." + std::to_string(::getpid()) + ".png");
        std::filesystem::remove(own);
        run.env.push_back("MESA_SHADER_CACHE_DISABLE=true");
        run.limit = kAppLimit;
        s_outcome = run_program({std::string(QF_BIN_DIR) + "/drawer_test_app", "--screenshot", own.string()}, run);
        std::error_code placed;
        std::filesystem::rename(own, shots / "notice-card.png", placed);
        s_screenshot_taken = !placed;
        std::istringstream lines(s_outcome.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string step, rest;
            words >> step;
            std::getline(words, rest);
            if (auto json = json_parse(rest)) s_steps[step] = *json;
        }
    }

    static const Json& step(const std::string& name) {
        static const Json kMissing;
        auto it = s_steps.find(name);
        return it == s_steps.end() ? kMissing : it->second;
    }

    void SetUp() override {
        ASSERT_EQ(s_outcome.exit_code, 0) << "out:\n" << s_outcome.out << "\nerr:\n" << s_outcome.err;
    }

    static inline RunOutcome s_outcome;
    static inline std::map<std::string, Json> s_steps;
    static inline bool s_screenshot_taken = false;
};

TEST_F(DrawerApp, OpensAcrossTheWorkAreaOfTheMonitorUnderThePointer) {
    const Json& opened = step("OPENED");
    SCOPED_TRACE(opened.dump());
    // Both monitors, each less the bar, in whatever order the server lists them.
    std::vector<Json> monitors(opened["monitors"].begin(), opened["monitors"].end());
    std::sort(monitors.begin(), monitors.end());
    EXPECT_EQ(Json(monitors), (Json{{0, 0, 1280, kWorkHeight}, {1280, 0, 1280, kWorkHeight}}));
    // Pointer on the right monitor: its full width, resting on the bar's top edge.
    const Json& picker = opened["picker"];
    EXPECT_EQ(picker["x"], 1280);
    EXPECT_EQ(picker["w"], 1280);
    EXPECT_EQ(picker["h"], 471);  // 760 × 0.62
    EXPECT_EQ(picker["y"].get<int>() + picker["h"].get<int>(), kWorkHeight);
    EXPECT_EQ(picker["visible"], true);
    EXPECT_EQ(opened["payload"], (Json{{"view", nullptr}}));
    EXPECT_EQ(opened["resizable"], true);
    EXPECT_EQ(opened["focus"], "Quillfern");
}

TEST_F(DrawerApp, HidesWhenAnotherWindowTakesTheFocus) {
    const Json& focus = step("FOCUS");
    SCOPED_TRACE(focus.dump());
    EXPECT_EQ(focus["focus"], "Another window");
    EXPECT_EQ(focus["pickerVisible"], false);
}

TEST_F(DrawerApp, GripResizeStoresTheFractionHalfASecondAfterEachChangeItCovers) {
    const Json& resize = step("RESIZE");
    SCOPED_TRACE(resize.dump());
    // Dragged up by 100 pixels from the top edge; the bottom stays on the bar.
    const int before = resize["before"]["h"].get<int>();
    const int after = resize["after"]["h"].get<int>();
    EXPECT_EQ(after, before + 100);
    EXPECT_EQ(resize["after"]["y"].get<int>() + after, kWorkHeight);
    EXPECT_EQ(resize["after"]["visible"], true);
    EXPECT_EQ(resize["resizing"], false);
    EXPECT_EQ(resize["settled"], true);
    // A quick drag is stored once; a slow one (a loaded machine) may be
    // stored again for the changes after each save, never more often than
    // its changes.
    const Json& saves = resize["saves"];
    ASSERT_GE(saves.size(), 1u);
    EXPECT_LE(saves.size(), resize["changes"].get<size_t>());
    for (const auto& save : saves) {
        SCOPED_TRACE(save.dump());
        EXPECT_EQ(save["key"], "drawerHeightFraction");
        // Sent 0.5 s after the first height change it covers, not sooner.
        ASSERT_TRUE(save.contains("msAfterItsFirstChange"));
        EXPECT_GE(save["msAfterItsFirstChange"].get<int>(), 500);
    }
    // The last one holds the height the drag ended on.
    EXPECT_NEAR(saves.back()["value"].get<double>(), static_cast<double>(after) / kWorkHeight, 0.006);
    EXPECT_NEAR(resize["fraction"].get<double>(), static_cast<double>(after) / kWorkHeight, 0.006);
}

TEST_F(DrawerApp, CloseRequestHidesTheDrawerWithoutClosingIt) {
    const Json& close = step("CLOSE");
    SCOPED_TRACE(close.dump());
    EXPECT_EQ(close["closeRequested"], true);
    EXPECT_EQ(close["visible"], false);
    EXPECT_EQ(close["exists"], true);
    EXPECT_EQ(close["shownAgain"], true);
}

TEST_F(DrawerApp, NoticeCardShowsAtTheBottomCentreWithoutTheFocusAndGoes) {
    const Json& hud = step("HUD");
    SCOPED_TRACE(hud.dump());
    // Pointer on the left monitor: centred on its work area, 172 above its bottom.
    EXPECT_EQ(hud["card"], (Json{{"x", 320}, {"y", kWorkHeight - 172}, {"w", 640}, {"h", 76}, {"visible", true}}));
    // Its life, asked of the app's clock once it shows.
    EXPECT_EQ(hud["lifeMs"], 1450);
    EXPECT_EQ(hud["focus"], hud["focusBefore"]);
    // The pointer passes through the card to what lies beneath.
    EXPECT_NE(hud["underBefore"], "");
    EXPECT_EQ(hud["underCard"], hud["underBefore"]);
    // Once that life has run, the card is gone.
    const Json& gone = step("HUDGONE");
    EXPECT_EQ(gone["exists"], false) << gone;
    EXPECT_GE(gone["msAfterRelease"].get<int>(), 1450) << gone;
    EXPECT_TRUE(s_screenshot_taken);
    // Nothing went wrong on the way: the app wrote nothing to standard error.
    EXPECT_EQ(s_outcome.err, "");
}

}  // namespace
}  // namespace qf::test
