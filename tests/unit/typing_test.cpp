// SPDX-License-Identifier: MIT
// Typing text out: the keys for line ends and tabs, pieces of 18 characters,
// the timings on the fake clock, Esc, and the refusals of `type_out`.
#include "clipboard/typing.h"
#include "paste_rig.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using std::chrono::milliseconds;

// A typing, ended or stopped by Esc, keeps its keys marked as its own this long.
constexpr auto kTypingTail = 150ms;

struct TypingTest : testing::Test {
    Result<Json> type_out(std::string text) { return command_type_out(rig.app, {"picker"}, {{"text", text}}); }
    // Runs one whole typing of `text` through its sleeps.
    Strings typed(PasteRig& r, const std::string& text) {
        EXPECT_TRUE(command_type_out(r.app, {"picker"}, {{"text", text}}).ok());
        EXPECT_EQ(r.run(), 1u);
        EXPECT_FALSE(r.app->feature<TypingOut>().busy.load());
        return r.input.events();
    }
    PasteRig rig;
};

TEST_F(TypingTest, LineEndsAndTabsBecomeKeys) {
    struct Case {
        const char* name;
        std::string text;
        Strings events;
    } cases[] = {
        {"CR LF is one Return", "a\r\nb", {"type:a", "click:Return", "type:b"}},
        {"LF CR is two", "a\n\rb", {"type:a", "click:Return", "click:Return", "type:b"}},
        {"lone CR", "a\rb", {"type:a", "click:Return", "type:b"}},
        {"CR at the end", "a\r", {"type:a", "click:Return"}},
        {"ends with a Tab", "x y\t", {"type:x y", "click:Tab"}},
        {"only line ends", "\r\n\n", {"click:Return", "click:Return"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PasteRig local;
        EXPECT_EQ(typed(local, c.text), c.events);
    }
}

TEST_F(TypingTest, LongRunsGoOutInPiecesOf18WithTheirPauses) {
    std::string text;
    for (int i = 0; i < 38; ++i) text += static_cast<char>('a' + i % 26);
    text += "\xC3\xA9\xF0\x9F\x98\x80";  // é and an emoji: one character each
    const Strings events = typed(rig, text);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "type:" + text.substr(0, 18));
    EXPECT_EQ(events[1], "type:" + text.substr(18, 18));
    EXPECT_EQ(events[2], "type:" + text.substr(36));
    EXPECT_EQ(rig.clock.sleeps(), (std::vector<milliseconds>{400ms, 12ms, 12ms, 12ms, 150ms}));
    EXPECT_EQ(rig.input.times_ms(), (std::vector<int64_t>{400, 412, 424}));
    EXPECT_FALSE(rig.app->synthetic_input.load());
}

TEST_F(TypingTest, SyntheticFlagCoversTheTyping) {
    ASSERT_TRUE(type_out("ab").ok());
    std::optional<bool> after_the_piece, in_the_closing_pause;
    rig.at_sleep(2, [&] { after_the_piece = rig.app->synthetic_input.load(); });
    rig.at_sleep(3, [&] { in_the_closing_pause = rig.app->synthetic_input.load(); });
    rig.run();
    EXPECT_EQ(rig.clock.sleeps().size(), 3u);
    EXPECT_EQ(after_the_piece, std::optional<bool>(true));
    EXPECT_EQ(in_the_closing_pause, std::optional<bool>(true));
    EXPECT_FALSE(rig.app->feature<TypingOut>().busy.load());
    EXPECT_FALSE(rig.app->synthetic_input.load());
}

TEST_F(TypingTest, EscStopsBeforeTheNextPieceOrKey) {
    ASSERT_TRUE(type_out(std::string(20, 'x') + "\ny").ok());
    rig.at_sleep(2, [&] { rig.input.hold(Input::Key::Escape); });  // the first piece is out
    rig.run();
    EXPECT_FALSE(rig.app->feature<TypingOut>().busy.load());
    EXPECT_EQ(rig.input.events(), Strings{"type:" + std::string(18, 'x')});
    EXPECT_EQ(rig.clock.sleeps().size(), 3u);  // its pause, then the closing pause
    EXPECT_EQ(rig.clock.sleeps().back(), kTypingTail);

    // A new typing is accepted afterwards.
    rig.input.let_go(Input::Key::Escape);
    ASSERT_TRUE(type_out("z").ok());
}

TEST_F(TypingTest, RefusalsLeaveEverythingAsItWas) {
    ASSERT_TRUE(type_out("").ok());
    EXPECT_TRUE(rig.picker_visible());
    EXPECT_FALSE(rig.app->feature<TypingOut>().busy.load());

    rig.env.variables["XDG_SESSION_TYPE"] = "Wayland";
    auto r = type_out("abc");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Wayland takes no typing from apps");
    EXPECT_TRUE(rig.picker_visible());
    EXPECT_FALSE(rig.app->feature<TypingOut>().busy.load());

    rig.env.variables["XDG_SESSION_TYPE"] = "x11";
    ASSERT_TRUE(type_out("abc").ok());
    EXPECT_FALSE(rig.picker_visible());
    ASSERT_TRUE(rig.web.show("picker").ok());
    r = type_out("def");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Already typing");
    EXPECT_TRUE(rig.picker_visible());  // not hidden again

    // Only the accepted typing was started, and it types its own text alone.
    EXPECT_EQ(rig.threads.started(), Strings{"typing"});
    EXPECT_TRUE(rig.notices().empty());
    EXPECT_EQ(rig.input.events(), Strings{"type:abc"});
}

}  // namespace
}  // namespace qf
