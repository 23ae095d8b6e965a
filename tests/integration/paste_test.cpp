// SPDX-License-Identifier: MIT
// Clipboard writes, pastes and typing against a real X server: what `copy`
// and `copy_secret` offer as other clients read it (xclip), the app's own
// listener on a secret, and the keys a focused window of another client
// receives from `paste` and `type_out` (under openbox, which gives focus).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "clipboard/listener.h"
#include "clipboard/paste.h"
#include "clipboard/picture_decode.h"
#include "clipboard/typing.h"
#include "clipboard/writes.h"
#include "config/data_folder.h"
#include "fakes/capture_store.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_host.h"
#include "fakes/fake_web_shell.h"
#include "integration/support/key_target.h"
#include "integration/support/process.h"
#include "integration/support/wait.h"
#include "integration/support/x_session.h"
#include "platform/linux/posix/posix_threads.h"
#include "platform/linux/x11/x11_clipboard.h"
#include "platform/linux/x11/xtest_input.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The paste's threads, real ones; kept for the process, as the app keeps its own.
PosixThreads& threads() {
    static PosixThreads real(0);
    return real;
}
using Strings = std::vector<std::string>;

class PasteX11Test : public testing::Test {
protected:
    void SetUp() override {
        XSessionOptions options;
        options.window_manager = true;
        auto started = XSession::start(options);
        ASSERT_TRUE(started.ok()) << started.error();
        session = std::move(started.value());
        clipboard = std::make_unique<X11Clipboard>(session->display());
        input = std::make_unique<XTestInput>(session->display());
        dir = fs::path(session->home()) / "paste-test";
        env.variables["XDG_SESSION_TYPE"] = "x11";
        env.variables["XDG_DATA_HOME"] = dir.string();
        items = fs::path(*app_data_dir(env)) / "items";
        fs::create_directories(items);
        app = make_app(&system_clock());
    }
    void TearDown() override {
        // Workers still holding the app must be done before the platform goes.
        if (app) {
            EXPECT_TRUE(eventually([&] { return !app->feature<TypingOut>().busy.load() && app.use_count() == 1; }));
        }
    }

    AppHandle make_app(Clock* clock) {
        auto made = std::make_shared<App>();
        made->platform.clock = clock;
        made->platform.threads = &threads();
        made->platform.clipboard = clipboard.get();
        made->platform.input = input.get();
        made->platform.environment = &env;
        web.install(made->platform);
        made->host = &host;
        return made;
    }

    // What another client reads from the clipboard as `target`.
    RunOutcome xclip_out(const std::string& target) {
        RunOptions options;
        options.env = session->environment();
        options.limit = 10s;
        return run_program({"xclip", "-selection", "clipboard", "-o", "-t", target}, options);
    }

    std::unique_ptr<XSession> session;
    std::unique_ptr<X11Clipboard> clipboard;
    std::unique_ptr<XTestInput> input;
    FakeEnvironment env;
    FakeWebShell web;
    FakeHost host;
    fs::path dir;
    fs::path items;  // the pictures' folder in the app data folder under `dir`
    AppHandle app;
};

TEST_F(PasteX11Test, CopiedTextPictureAndFilesReadBackByTarget) {
    ASSERT_TRUE(command_copy(app, {"picker"}, {{"text", "h\xC3\xA9llo"}}).ok());
    auto text = xclip_out("UTF8_STRING");
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out, "h\xC3\xA9llo");

    const RgbaPicture picture{2, 1, {255, 0, 0, 255, 0, 0, 255, 64}};
    auto png = encode_png(picture);
    ASSERT_TRUE(png.ok());
    std::ofstream(items / "pic-1.png", std::ios::binary) << png.value();
    ASSERT_TRUE(command_copy(app, {"picker"}, {{"text", "t"}, {"picture", "pic-1"}}).ok());
    auto png_out = xclip_out("image/png");
    EXPECT_EQ(png_out.exit_code, 0) << png_out.err;
    auto decoded = decode_png(png_out.out);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->rgba, picture.rgba);
    auto bmp_out = xclip_out("image/bmp");
    auto from_bitmap = decode_bitmap(bmp_out.out);
    ASSERT_TRUE(from_bitmap.ok()) << from_bitmap.error();
    EXPECT_EQ(from_bitmap->rgba, picture.rgba);
    EXPECT_NE(xclip_out("UTF8_STRING").exit_code, 0);  // only the picture

    // A secret first: after the files nothing of it stays pasteable.
    FakeClock clock;
    AppHandle secret_app = make_app(&clock);
    ASSERT_TRUE(command_copy_secret(secret_app, {"picker"}, {{"text", "pw"}, {"seconds", 600}, {"paste", false}}).ok());
    EXPECT_EQ(xclip_out("UTF8_STRING").out, "pw");
    std::ofstream(dir / "a b.txt") << "a";
    ASSERT_TRUE(command_copy(app, {"picker"},
                             {{"text", "t"}, {"files", {(dir / "a b.txt").string(), (dir / "gone").string()}}})
                    .ok());
    const std::string uri = "file://" + fs::canonical(dir).string() + "/a%20b.txt";
    EXPECT_EQ(xclip_out("text/uri-list").out, uri + "\r\n");
    EXPECT_EQ(xclip_out("x-special/gnome-copied-files").out, "copy\n" + uri);
    const std::string targets = xclip_out("TARGETS").out;
    EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_EQ(targets.find("ExcludeClipboardContentFromMonitorProcessing"), std::string::npos) << targets;
    EXPECT_NE(xclip_out("UTF8_STRING").exit_code, 0);

    // The secret's clear finds files and leaves them.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(600s);
    ASSERT_TRUE(eventually([&] { return secret_app.use_count() == 1; }));
    EXPECT_EQ(xclip_out("text/uri-list").out, uri + "\r\n");
}

TEST_F(PasteX11Test, SecretCarriesTheMarkersIsCapturedPrivateAndIsCleared) {
    host.always("copied", Json{{"id", "c1"}});
    auto listening = std::make_shared<App>();
    listening->platform.clipboard = clipboard.get();
    listening->platform.clock = &system_clock();  // the real clipboard's own pace
    listening->host = &host;
    CaptureStore store(listening);
    std::jthread listener(
        [listening, &store](std::stop_token stop) { run_clipboard_listener(listening, stop, store.queue()); });
    // The listener is watching once a plain copy reaches the host.
    ASSERT_TRUE(eventually([&] {
        (void)command_copy(app, {"picker"}, {{"text", "warm-up"}});
        std::this_thread::sleep_for(60ms);
        return !host.calls_of("copied").empty();
    }));
    const size_t before = host.calls_of("copied").size();

    FakeClock clock;
    AppHandle secret_app = make_app(&clock);
    ASSERT_TRUE(command_copy_secret(secret_app, {"picker"}, {{"text", "hunter2"}, {"seconds", 0}, {"paste", false}}).ok());
    const std::string targets = xclip_out("TARGETS").out;
    EXPECT_NE(targets.find("ExcludeClipboardContentFromMonitorProcessing"), std::string::npos) << targets;
    EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
    EXPECT_EQ(targets.find("CanUploadToCloudClipboard"), std::string::npos) << targets;
    EXPECT_EQ(xclip_out("x-kde-passwordManagerHint").out, "secret");
    ASSERT_TRUE(eventually([&] { return host.calls_of("copied").size() > before; }));
    EXPECT_EQ(json_dump(host.calls_of("copied").back().params), R"({"concealed":true,"text":""})");

    // Five seconds later (on the fake clock) the secret is gone.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(5s);
    ASSERT_TRUE(eventually([&] { return secret_app.use_count() == 1; }));
    EXPECT_NE(xclip_out("UTF8_STRING").exit_code, 0);
    listener.request_stop();
}

TEST_F(PasteX11Test, FocusedWindowReceivesCtrlVAndTypedKeys) {
    KeyTarget target(session->display());
    ASSERT_TRUE(eventually([&] { return target.focused(); }));

    ASSERT_TRUE(command_paste(app, {"picker"}, {{"text", "pasted"}, {"plain", false}, {"direct", true}}).ok());
    ASSERT_TRUE(eventually([&] { return !target.keys().empty(); }));
    EXPECT_EQ(target.keys(), Strings{"<Ctrl+v>"});
    EXPECT_EQ(target.pastes(), Strings{"pasted"});

    ASSERT_TRUE(command_type_out(app, {"picker"}, {{"text", "a\r\nb"}}).ok());
    ASSERT_TRUE(eventually([&] { return target.keys().size() == 4; }));
    EXPECT_EQ(target.keys(), (Strings{"<Ctrl+v>", "a", "Return", "b"}));

    // Capitals take Shift; a character the layout lacks borrows a spare key.
    ASSERT_TRUE(eventually([&] { return !app->feature<TypingOut>().busy.load(); }));
    ASSERT_TRUE(command_type_out(app, {"picker"}, {{"text", "Z\xC3\xA9"}}).ok());
    ASSERT_TRUE(eventually([&] { return target.keys().size() == 6; }));
    EXPECT_EQ(target.keys()[4], "Z");
    EXPECT_EQ(target.keys()[5], "eacute");
}

TEST_F(PasteX11Test, CtrlVGoesOutOnlyWhileNoShortcutKeyIsDown) {
    KeyTarget target(session->display());
    ASSERT_TRUE(eventually([&] { return target.focused(); }));
    const KeyCombo stack_key{mods::kCtrl | mods::kAlt, KeyCombo::Key::Letter, 'S'};
    ASSERT_TRUE(set_clipboard_text(app, "pasted").ok());

    // Each of the keys a paste must wait for, held by another client: no
    // keys go out (a Ctrl+V now would become another shortcut, or be taken
    // by the shortcut's grab).
    RunOptions other_client;
    other_client.env = {"DISPLAY=" + session->display()};
    for (const std::string held : {"Alt_L", "Shift_R", "Super_L", "s"}) {
        SCOPED_TRACE(held);
        ASSERT_EQ(run_program({"xdotool", "keydown", held}, other_client).exit_code, 0);
        auto sent = input->paste_unless_held(stack_key);
        ASSERT_EQ(run_program({"xdotool", "keyup", held}, other_client).exit_code, 0);
        ASSERT_TRUE(sent.ok()) << sent.error();
        EXPECT_FALSE(sent.value());
    }
    auto sent = input->paste_unless_held(stack_key);
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_TRUE(sent.value());
    ASSERT_TRUE(eventually([&] { return !target.pastes().empty(); }));
    // The held "s" itself reached the window too (nothing grabs it here).
    const Strings keys = target.keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "<Ctrl+v>"), 1) << testing::PrintToString(keys);
    EXPECT_EQ(target.pastes(), Strings{"pasted"});
}

}  // namespace
}  // namespace qf::test
