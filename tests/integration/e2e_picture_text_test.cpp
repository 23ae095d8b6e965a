// SPDX-License-Identifier: MIT
// The picture-text worker end to end under a private Xvfb, with the real
// app, host and recognisers: a picture of text copied with xclip becomes
// searchable by a word in it (the command line's `search` goes through the
// drawer's search). The worker's start delay is shortened through its
// test-only variable; it is then asleep when the picture comes, so the
// host's `picturesAdded` is what wakes it.
#include <gtest/gtest.h>

#include "integration/support/drawn_text.h"
#include "integration/support/running_app.h"
#include "common/picture_codec.h"
#include "pictures/picture_text.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;

TEST(PictureTextEndToEnd, CopiedPictureOfTextIsFoundByAWordInIt) {
    auto started = XSession::start(XSessionOptions::desktop());
    ASSERT_TRUE(started.ok()) << started.error();
    auto session = std::move(started.value());
    auto running = RunningApp::start(*session, {}, {}, {std::string(kPictureTextDelayTestVariable) + "=0"});
    ASSERT_TRUE(running.ok()) << running.error();
    auto app = std::move(running.value());
    ASSERT_TRUE(app->wait_until_serving()) << app->err();

    const DrawnText drawn = draw_words(false, 1.0);
    const std::string png = *encode_png_rgba(drawn.picture.width, drawn.picture.height, drawn.picture.rgba);
    const std::string preview = "[Image] " + std::to_string(drawn.picture.width) + "x" + std::to_string(drawn.picture.height);
    RunOptions options;
    options.env = session->environment();
    options.input = png;
    options.limit = 10s;
    // The clipboard listener starts late in set-up: copy until the host has the picture.
    ASSERT_TRUE(eventually(
        [&] {
            const RunOutcome copied = run_program(
                {"/bin/sh", "-c", "exec xclip -selection clipboard -t image/png -i >/dev/null 2>&1"}, options);
            return copied.exit_code == 0 && eventually([&] { return app->client({"list"}).out.find(preview) != std::string::npos; }, 3s);
        },
        30s))
        << app->err();

    // Read in the background, then found by its words, whatever their case.
    for (const char* words : {"monday", "INVOICE 4217"}) {
        SCOPED_TRACE(words);
        EXPECT_TRUE(eventually([&] { return app->client({"search", words}).out.find(preview) != std::string::npos; }, 60s))
            << app->to_host() << app->err();
    }
    EXPECT_NE(app->to_host().find("\"method\":\"pictureText\""), std::string::npos);
    EXPECT_EQ(app->client({"search", "tuesday"}).out.find(preview), std::string::npos);
}

}  // namespace
}  // namespace qf::test
