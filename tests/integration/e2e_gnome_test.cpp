// SPDX-License-Identifier: MIT
// The real app and host under a private Xvfb, reached the way the GNOME
// Shell extension reaches them: request lines shaped as the extension writes
// them, and then the extension itself (on stand-in GNOME modules under node)
// reading cli.json, proving the app by the kernel's word on who listens at
// its socket, and handing over a text and a picture. GNOME Shell itself
// cannot run here.
#include <gtest/gtest.h>


#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "integration/support/app_fixture.h"
#include "integration/support/running_app.h"
#include "integration/support/stored_clips.h"
#include "platform/linux/posix/linux_network.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Clip = StoredClip;

class GnomeEndToEnd : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_seeded(XSessionOptions::desktop(), {}));
        std::ifstream in(app->data_dir() + "/cli.json");
        std::stringstream text;
        text << in.rdbuf();
        const Json endpoint = json_parse(text.str()).value_or(Json::object());
        socket = endpoint.value("path", std::string());
        token = endpoint.value("token", std::string());
    }

    // One request as the extension writes it (keys token, args, input), and
    // the reply line the app sends back, read to the end of the stream.
    std::string exchange(const std::vector<std::string>& args, const std::string& input) {
        auto connected = network.connect_local(socket, 10s);
        if (!connected) return "cannot connect: " + connected.error();
        Connection& c = *connected.value();
        const std::string request = "{\"token\":" + Json(token).dump() + ",\"args\":" + Json(args).dump() +
                                    ",\"input\":" + Json(input).dump() + "}\n";
        if (!c.write_all(request, 10s)) return "cannot write";
        std::string reply;
        char buffer[4096];
        for (;;) {
            auto n = c.read_some(buffer, sizeof buffer, 20s);
            if (!n || n.value() == 0) break;
            reply.append(buffer, n.value());
        }
        return reply;
    }

    bool newest_is(const std::function<bool(const Clip&)>& wanted) {
        return eventually([&] {
            auto clip = newest_clip(app->data_dir());
            return clip && wanted(*clip);
        }, 20s);
    }

    LinuxNetwork network;
    std::string socket;
    std::string token;
};

TEST_F(GnomeEndToEnd, HelloAndCopiesAsTheExtensionSendsThemReachTheStore) {
    EXPECT_EQ(exchange({"gnome-hello"}, ""), "{\"code\":0,\"out\":\"\"}\n");

    EXPECT_EQ(exchange({"gnome-copied", "org.gnome.TextEditor", "text"}, "copied in GNOME ✓"),
              "{\"code\":0,\"out\":\"\"}\n");
    EXPECT_TRUE(newest_is([](const Clip& c) { return c.text == "copied in GNOME ✓"; })) << app->err();
    EXPECT_EQ(newest_clip(app->data_dir())->source, "org.gnome.TextEditor");

    exchange({"gnome-copied", "org.gnome.Nautilus", "files"}, "/home/u/a.txt\r\n\n/home/u/b c.txt");
    EXPECT_TRUE(newest_is([](const Clip& c) { return c.text == "/home/u/a.txt\n/home/u/b c.txt"; })) << app->err();
    // The tap writes its copy of the line down beside passing it on.
    EXPECT_TRUE(eventually(
        [&] { return app->to_host().find("\"files\":[\"/home/u/a.txt\",\"/home/u/b c.txt\"]") != std::string::npos; },
        10s))
        << app->to_host();
}

TEST_F(GnomeEndToEnd, TheExtensionProvesTheAppAndHandsOverATextAndAPicture) {
    const std::string runtime = session->home() + "/runtime";
    fs::create_directories(runtime);
    RunOptions options;
    options.env = session->environment();
    options.limit = 60s;
    const std::string gnome_tests = std::string(QF_SOURCE_DIR) + "/tests/gnome";
    const RunOutcome run = run_program({"node", "--import", gnome_tests + "/register.mjs", gnome_tests + "/drive_extension.mjs",
                                        session->home() + "/.local/share", runtime, "org.gnome.TextEditor",
                                        "from the extension"},
                                       options);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // The kernel showed the app's own process at its socket: the process the
    // extension pastes for.
    EXPECT_EQ(run.out, "pid " + std::to_string(app->pid()) + "\n");

    // The text, then the picture, whichever the app stores last.
    EXPECT_TRUE(eventually([&] { return app->to_host().find("from the extension") != std::string::npos; }, 20s));
    EXPECT_TRUE(newest_is([](const Clip& c) { return c.kind == "image" && c.width == 2; }))
        << app->err() << app->to_host();
    EXPECT_NE(app->to_host().find("\"source\":\"org.gnome.TextEditor\",\"text\":\"from the extension\""),
              std::string::npos)
        << app->to_host();
    // The app took the hand-off file in and removed it.
    // (The runtime folder holds the session's own files too.)
    EXPECT_TRUE(eventually([&] {
        for (const auto& entry : fs::directory_iterator(runtime))
            if (entry.path().filename().string().rfind("quillfern-gnome-", 0) == 0) return false;
        return true;
    }, 20s));
}

}  // namespace
}  // namespace qf::test
