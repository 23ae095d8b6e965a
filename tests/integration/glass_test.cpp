// SPDX-License-Identifier: MIT
// The glass backdrop on the real X server: glass_probe (tests/integration/
// apps/) is the real app with a transparent probe page in the drawer, which
// turns the glass on through the host's setting and reports the state before,
// the shell's "glass" event and the state after. The test then opens the
// drawer with the real command-line client and reads the screen under it.
// - Without a compositor the glass cannot take: everything says off.
// - With xcompmgr the drawer paints the tint translucently over what lies
//   behind it, and the state says on.
// - Where the window manager lists _KDE_NET_WM_BLUR_BEHIND_REGION, the drawer
//   also asks it to blur behind, with the rounded shape's rows.
// - A compositor started after the app: the views were made to paint without
//   accelerated compositing, which the glass needs, so it stays off and says
//   why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "integration/support/process.h"
#include "integration/support/wait.h"
#include "integration/support/x_session.h"

// Xlib last: its macros (None, Status, Bool) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qf::test {
namespace {

using namespace std::chrono_literals;

// Where on the 1280 x 800 screen the open drawer lies (it rests on the
// bottom edge and is 62 % of the height).
constexpr int kProbeX = 640;
constexpr int kProbeY = 700;
// Above the drawer, which takes the screen's lower part: only the root shows there.
constexpr int kAboveY = 100;

// A program running beside the test, its output kept in files; stopped
// (TERM, then KILL) when the object goes.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& folder)
        : m_out(folder + "/probe.out"), m_err(folder + "/probe.err") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> a = argv, e = env;
        std::vector<char*> c_argv, c_env;
        for (auto& s : a) c_argv.push_back(s.data());
        c_argv.push_back(nullptr);
        for (auto& s : e) c_env.push_back(s.data());
        c_env.push_back(nullptr);
        if (posix_spawn(&m_pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        if (eventually([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, 3s)) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool started() const { return m_pid > 0; }
    std::string out() const { return read(m_out); }
    std::string err() const { return read(m_err); }

private:
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string m_out, m_err;
    pid_t m_pid = -1;
};

struct Rgb {
    int red = 0, green = 0, blue = 0;
};

// The screen's colour at (x, y), as the X server shows it (with a
// compositor: what it composed).
std::optional<Rgb> screen_pixel(const std::string& display_name, int x, int y) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return std::nullopt;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    std::optional<Rgb> rgb;
    if (image) {
        const unsigned long pixel = XGetPixel(image, 0, 0);
        rgb = Rgb{static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                  static_cast<int>(pixel & 0xff)};
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return rgb;
}

// Adds `name` to the window manager's _NET_SUPPORTED list.
bool advertise(const std::string& display_name, const char* name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    Atom added = XInternAtom(display, name, False);
    XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeAppend, reinterpret_cast<unsigned char*>(&added), 1);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

class GlassOnScreen : public ::testing::Test {
protected:
    void start(bool compositor, bool blur_offered, bool again_on_open = false) {
        XSessionOptions options = XSessionOptions::desktop();
        options.compositor = compositor;
        auto started = XSession::start(options);
        ASSERT_TRUE(started.ok()) << started.error();
        session = std::move(started.value());
        if (blur_offered) {
            ASSERT_TRUE(advertise(session->display(), "_KDE_NET_WM_BLUR_BEHIND_REGION"));
        }
        std::vector<std::string> env = session->environment();
        if (again_on_open) env.push_back("GLASS_PROBE_AGAIN_ON_OPEN=1");
        probe = std::make_unique<Background>(std::vector<std::string>{std::string(QF_BIN_DIR) + "/glass_probe"}, env,
                                             session->home());
        ASSERT_TRUE(probe->started());
        ASSERT_TRUE(eventually([&] { return probe->out().find("REPORT ") != std::string::npos; }, 60s))
            << "out:\n" << probe->out() << "\nerr:\n" << probe->err();
        report = nth_report(1);
        ASSERT_TRUE(report.is_object()) << probe->out();
    }

    // The probe's `n`th report (from 1), or null while it has not come.
    Json nth_report(int n) const {
        const std::string out = probe->out();
        size_t at = std::string::npos;
        for (size_t from = 0; n > 0; --n, from = at + 1) {
            at = out.find("REPORT ", from);
            if (at == std::string::npos) return Json();
        }
        at += 7;
        const size_t end = out.find('\n', at);
        if (end == std::string::npos) return Json();
        return json_parse(out.substr(at, end - at)).value_or(Json());
    }

    RunOutcome run(const std::vector<std::string>& argv) const {
        RunOptions options;
        options.env = session->environment();
        options.limit = 20s;
        return run_program(argv, options);
    }

    // Opens the drawer as `quillfern open` does and waits until it shows.
    std::string open_drawer() {
        const RunOutcome opened = run({std::string(QF_BIN_DIR) + "/quillfern", "open"});
        EXPECT_EQ(opened.exit_code, 0) << opened.out << opened.err;
        std::string id;
        eventually(
            [&] {
                id = run({"xdotool", "search", "--onlyvisible", "--name", "^Quillfern$"}).out;
                return !id.empty();
            },
            60s);
        while (!id.empty() && (id.back() == '\n')) id.pop_back();
        return id;
    }

    std::unique_ptr<XSession> session;
    std::unique_ptr<Background> probe;
    Json report;
};

const Json kOff = {{"on", false}, {"rounded", false}};
const Json kOn = {{"on", true}, {"rounded", true}};

TEST_F(GlassOnScreen, WithoutACompositorTheGlassStaysOff) {
    start(false, false);
    EXPECT_EQ(report, (Json{{"before", kOff}, {"event", kOff}, {"after", kOff}}));
    // Acrylic is never tried in vain on Linux; blur's failure is told once.
    EXPECT_NE(probe->err().find("[glass] No compositor is running, so windows cannot be see-through"),
              std::string::npos)
        << probe->err();
}

TEST_F(GlassOnScreen, WithACompositorTheDrawerIsSeeThrough) {
    start(true, false);
    EXPECT_EQ(report, (Json{{"before", kOff}, {"event", kOn}, {"after", kOn}}));
    const std::string id = open_drawer();
    ASSERT_FALSE(id.empty()) << probe->err();
    // What lies behind shows through the tint (alpha 96 of 255): light or
    // dark, as GTK's theme says. What lies behind is read each time above the
    // drawer, at the same moment: the compositor paints its own root colour
    // once it runs, at a time of its choosing.
    const auto blended = [&](int tint, int under) { return (tint * 96 + under * (255 - 96)) / 255; };
    bool seen = false;
    Rgb behind;
    Rgb last;
    eventually(
        [&] {
            auto above = screen_pixel(session->display(), kProbeX, kAboveY);
            auto pixel = screen_pixel(session->display(), kProbeX, kProbeY);
            if (!above || !pixel) return false;
            behind = *above;
            last = *pixel;
            for (int tint : {243, 32}) {
                if (std::abs(last.red - blended(tint, behind.red)) <= 8 &&
                    std::abs(last.green - blended(tint, behind.green)) <= 8 &&
                    std::abs(last.blue - blended(tint, behind.blue)) <= 8)
                    seen = true;
            }
            return seen;
        },
        60s);  // a compositor on a loaded machine repaints late
    EXPECT_TRUE(seen) << "behind " << behind.red << "," << behind.green << "," << behind.blue << "; drawer "
                      << last.red << "," << last.green << "," << last.blue;
    // openbox offers no blur: nothing is asked of it.
    const RunOutcome blur = run({"xprop", "-id", id, "_KDE_NET_WM_BLUR_BEHIND_REGION"});
    EXPECT_NE(blur.out.find("not found"), std::string::npos) << blur.out;
}

TEST_F(GlassOnScreen, WhereTheWindowManagerOffersBlurTheDrawerAsksForIt) {
    start(true, true);
    EXPECT_EQ(report["after"], kOn);
    const std::string id = open_drawer();
    ASSERT_FALSE(id.empty()) << probe->err();
    // The region: one rectangle per cut row of the round corners (top and
    // bottom), then the block between; four numbers each.
    std::string values;
    eventually(
        [&] {
            const RunOutcome blur = run({"xprop", "-id", id, "_KDE_NET_WM_BLUR_BEHIND_REGION"});
            const size_t at = blur.out.find("= ");
            if (at == std::string::npos) return false;
            values = blur.out.substr(at + 2);
            return true;
        },
        60s);
    ASSERT_FALSE(values.empty());
    std::vector<long> numbers;
    std::stringstream list(values);
    for (std::string item; std::getline(list, item, ',');) numbers.push_back(std::stol(item));
    ASSERT_EQ(numbers.size() % 4, 0u) << values;
    ASSERT_GT(numbers.size(), 4u) << values;
    // The last rectangle spans the window's whole width below the top corners.
    EXPECT_EQ(numbers[numbers.size() - 4], 0);
    EXPECT_EQ(numbers[numbers.size() - 2], 1280);
    // The first rows are cut in from the edges; the top row the most.
    EXPECT_GT(numbers[0], 0);
    EXPECT_EQ(numbers[1], 0);
}

TEST_F(GlassOnScreen, ACompositorStartedAfterTheAppLeavesTheGlassOffUntilTheNextStart) {
    start(false, false, true);
    EXPECT_EQ(report["after"], kOff);
    const std::string folder = session->home() + "/compositor";
    std::filesystem::create_directories(folder);
    Background compositor({"/usr/bin/xcompmgr"}, session->environment(), folder);
    ASSERT_TRUE(compositor.started());
    ASSERT_TRUE(eventually([&] { return compositor_running(session->display()); }, 60s));
    ASSERT_FALSE(open_drawer().empty()) << probe->err();
    Json again;
    ASSERT_TRUE(eventually([&] { return (again = nth_report(2)).is_object(); }, 60s))
        << "out:\n" << probe->out() << "\nerr:\n" << probe->err();
    EXPECT_EQ(again, (Json{{"before", kOff}, {"event", kOff}, {"after", kOff}}));
    EXPECT_NE(probe->err().find("[glass] The compositor started after Quillfern: the glass needs Quillfern started again"),
              std::string::npos)
        << probe->err();
}

}  // namespace
}  // namespace qf::test
