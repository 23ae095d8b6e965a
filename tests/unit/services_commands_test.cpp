// SPDX-License-Identifier: MIT
// The platform-service commands as the page reaches them through the command
// table: each answers the JSON its page expects (null, a boolean, a text),
// refusals come back as the call's failure text, and a pool command whose
// work ends abnormally still settles its call.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "app/commands.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_autostart.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_file_opener.h"
#include "fakes/fake_host.h"
#include "fakes/fake_key_credentials.h"
#include "fakes/fake_spelling.h"

namespace qf {
namespace {

// Sends each command by name through invoke_handler to an App wired to fakes, and compares the
// JSON or the failure text that comes back. SetUp points the app's platform at the fixture's own
// fakes; call() hands over the request and then drains the fake threads, so work queued on the
// pool has finished before the answer is read. Answers from the host are scripted before the call
// that needs them, and state such as the launch setting carries over from one call to the next
// inside a test.
class ServicesCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>();
        app->platform.threads = &threads;
        app->platform.environment = &env;
        app->platform.file_opener = &opener;
        app->platform.autostart = &autostart;
        app->platform.spelling = &spelling;
        app->platform.key_credentials = &keys;
        app->host = &host;
        // The one misspelling the fake knows; a text without "teh" has nothing to correct.
        spelling.languages["en-US"] = {{"teh", "the"}};
    }

    Result<Json> call(std::string_view name, const Json& args = Json::object()) {
        std::optional<Result<Json>> answer;
        invoke_handler(app, CommandCaller{"picker"}, name, args, [&](Result<Json> r) { answer = std::move(r); });
        // Must run before the answer is read: a pool command calls back only from here, and the
        // callback writes to a local of this method by reference.
        threads.run_all();  // the pool's work
        // A command that never settles shows up as this text instead of an empty optional being
        // read.
        if (!answer) return Error{"no answer"};
        return *answer;
    }

    FakeEnvironment env;
    FakeFileOpener opener;
    FakeAutostart autostart;
    FakeSpelling spelling;
    FakeKeyCredentials keys;
    FakeHost host;
    AppHandle app;
    FakeThreads threads;
};

TEST_F(ServicesCommandsTest, EachCommandAnswersItsShape) {
    EXPECT_EQ(call("open_url", {{"url", "ftp://x"}}).error(), "Only web pages, mail and calls open");
    EXPECT_EQ(call("open_url", {{"url", "https://x"}}).value(), Json(nullptr));
    // Both answers have to be in place before the call. The content is the same "/" that the page
    // passes as the path, and the reveal is then seen in the opener's list.
    host.answer("content", "/");
    host.answer("clipHasFile", true);
    EXPECT_EQ(call("open_clip_file", {{"id", "1"}, {"path", "/"}, {"reveal", true}}).value(), Json(nullptr));
    EXPECT_EQ(opener.shown(), std::vector<std::string>{"/"});

    EXPECT_EQ(call("launch_at_login").value(), Json(false));
    EXPECT_EQ(call("set_launch_at_login", {{"on", true}}).value(), Json(true));
    EXPECT_EQ(call("launch_at_login").value(), Json(true));
    EXPECT_EQ(call("set_launch_at_login", {{"on", false}}).value(), Json(false));

    EXPECT_EQ(call("fix_spelling", {{"text", "teh cat"}}).value(), Json("the cat"));
    // A text that needs no correction answers null, not the same text again.
    EXPECT_EQ(call("fix_spelling", {{"text", "the cat"}}).value(), Json(nullptr));
    EXPECT_EQ(call("spelling_available").value(), Json(true));

    EXPECT_EQ(call("hello_available").value(), Json(true));
    host.answer("vaultQuickEnable", {{"result", "ok"}});
    EXPECT_EQ(call("vault_hello_enable").value(), Json("ok"));
    // Set only after the enable above, so the cancelled prompt meets the unlock alone.
    keys.status = KeyStatus::UserCanceled;
    EXPECT_EQ(call("vault_hello_unlock").error(), "cancelled");
    host.answer("vaultQuickDisable", nullptr);
    EXPECT_EQ(call("vault_hello_disable").value(), Json(nullptr));
}

// A checker that breaks the way a library might: by throwing.
class ThrowingSpelling final : public Spelling {
public:
    std::unique_ptr<SpellChecker> checker_for(const std::string&) override {
        throw std::runtime_error("dictionary damaged");
    }
};

TEST_F(ServicesCommandsTest, WorkThatEndsAbnormallyStillAnswersThePage) {
    ThrowingSpelling broken;
    // Replaces the pointer from SetUp. The local checker lives long enough because call() finishes
    // the pool's work before it returns.
    app->platform.spelling = &broken;
    EXPECT_EQ(call("fix_spelling", {{"text", "teh"}}).error(), "The command ended abnormally: dictionary damaged");
}

}  // namespace
}  // namespace qf
