// SPDX-License-Identifier: MIT
// The real app and host under a private Xvfb (openbox, session bus), driven
// by keys as a user presses them (xdotool) and by its tray menu over D-Bus:
// - the clipboard saved into slot 3 with Ctrl+Alt+Shift+3 and pasted back with
//   Ctrl+Alt+3 reaches a small X11 client as Ctrl+V with the slot's text;
// - three copies while the paste stack collects, then the stack-next shortcut
//   three times, paste them in the order chosen in the tray;
// - the tray's status submenus, read back over D-Bus, show the slot's preview
//   (dots for a slot holding a token while sensitive content is masked) and
//   the time left of a pause started from the tray;
// - keys held as long as a user may hold them, and quick presses of the
//   stack key: each press pastes once, and takes one item.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "common/json.h"
#include "integration/support/key_target.h"
#include "integration/support/app_fixture.h"
#include "integration/support/running_app.h"

namespace qf::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/main/Menu";
// How long the tray menu must stay unchanged before an item is chosen.
constexpr auto kSettleTime = 500ms;

class SlotsAndStack : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_session(XSessionOptions::desktop()));
        ASSERT_NO_FATAL_FAILURE(seed_store());
        ASSERT_NO_FATAL_FAILURE(start_app());
        // The settings thread registers the named shortcuts, then the slot
        // keys, and reports each.
        ASSERT_TRUE(eventually([&] { return app->to_host().find("\"setSlotKeysActive\"") != std::string::npos; }, 60s))
            << app->err();
        EXPECT_NE(app->to_host().find(R"("params":{"altGrClash":false,"mode":"ctrlAlt","taken":[]})"),
                  std::string::npos)
            << app->to_host();
    }

    // Requests the host carries out on the store before the app starts.
    virtual std::vector<Json> seed_requests() const { return {}; }
    // Always the welcome seen: a first start's welcome drawer would take the
    // focus from the window these tests paste into.
    void seed_store() const {
        std::vector<Json> requests = {welcome_seen_request()};
        for (const Json& request : seed_requests()) requests.push_back(request);
        const auto seeded = qf::test::seed_store(*session, requests);
        ASSERT_TRUE(seeded.ok()) << seeded.error();
    }

    RunOutcome run(const std::vector<std::string>& argv) const {
        RunOptions options;
        options.env = session->environment();
        // gdbus prints the menu's texts as they are only in a UTF-8 locale.
        options.env.push_back("LC_ALL=C.UTF-8");
        options.limit = 10s;
        return run_program(argv, options);
    }
    void key(const std::string& combo) { ASSERT_EQ(run({"xdotool", "key", combo}).exit_code, 0); }

    // Copies `text` with xclip and waits until the app has handed it to the host.
    void copy(const std::string& text) {
        RunOptions options;
        options.env = session->environment();
        options.input = text;
        options.limit = 10s;
        // xclip stays behind to serve the copy: its output must not hold ours open.
        const RunOutcome ran =
            run_program({"/bin/sh", "-c", "exec xclip -selection clipboard -i >/dev/null 2>&1"}, options);
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        ASSERT_TRUE(eventually([&] { return count(app->to_host(), "\"text\":\"" + text + "\"") > m_copies[text]; }))
            << "the copy of " << text << " never reached the host: " << app->err();
        ++m_copies[text];
    }

    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }

    // The tray menu's layout over D-Bus (the app's own connection answers for
    // the menu's path).
    std::string layout() {
        if (m_bus_name.empty()) {
            const std::regex unique("':[0-9.]+'");
            eventually(
                [&] {
                    const RunOutcome names = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                                  "--object-path", "/org/freedesktop/DBus", "--method",
                                                  "org.freedesktop.DBus.ListNames"});
                    for (auto it = std::sregex_iterator(names.out.begin(), names.out.end(), unique);
                         it != std::sregex_iterator(); ++it) {
                        const std::string name = it->str().substr(1, it->str().size() - 2);
                        if (menu_layout(name).exit_code == 0) {
                            m_bus_name = name;
                            return true;
                        }
                    }
                    return false;
                },
                30s);
        }
        return m_bus_name.empty() ? std::string() : menu_layout(m_bus_name).out;
    }
    // The layout's revision: the number GetLayout answers first.
    static std::string revision(const std::string& layout) {
        std::smatch m;
        return std::regex_search(layout, m, std::regex(R"(^\(uint32 (\d+),)")) ? m[1].str() : std::string();
    }
    RunOutcome menu_layout(const std::string& name) const {
        return run({"gdbus", "call", "--session", "--dest", name, "--object-path", kMenuPath, "--method",
                    "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"});
    }
    // Chooses the tray item whose label matches `label` (a regular expression).
    // Each status refresh replaces a submenu's rows, and a click on a row
    // that is gone reaches nothing (the menu answers that the id is unknown):
    // wait until the menu has stopped changing, click, and start over when
    // the row went away in between.
    void choose(const std::string& label) {
        std::smatch item;
        std::string menu;
        RunOutcome chosen;
        ASSERT_TRUE(eventually(
            [&] {
                const std::string before = layout();
                std::this_thread::sleep_for(kSettleTime);
                menu = layout();
                if (revision(menu) != revision(before) ||
                    !std::regex_search(menu, item, std::regex(R"(\((\d+), \{[^}]*'label': <')" + label + "'>")))
                    return false;
                chosen = run({"gdbus", "call", "--session", "--dest", m_bus_name, "--object-path", kMenuPath,
                              "--method", "com.canonical.dbusmenu.Event", "--", item[1].str(), "clicked", "<0>", "0"});
                return chosen.exit_code == 0;
            },
            15s))
            << "no item " << label << " in " << menu << "\n" << chosen.err;
    }

    void TearDown() override {
        // Every step here is an expected outcome: none may have logged a failure.
        if (!app) return;
        const std::string err = app->err();
        for (const char* tag : {"[slots] ", "[stack] ", "[restore] ", "[tray] ", "[hotkeys] "})
            EXPECT_EQ(err.find(tag), std::string::npos) << err;
    }

    std::string m_bus_name;
    std::map<std::string, size_t> m_copies;
};

TEST_F(SlotsAndStack, SlotThreeSavedByItsKeyPastesBackByItsKey) {
    copy("slot three text");
    key("ctrl+alt+shift+3");
    // The save has read the clipboard once it asks the host to keep the text.
    ASSERT_TRUE(eventually(
        [&] {
            return app->to_host().find(R"("method":"slotSave","params":{"slot":3,"text":"slot three text"})") !=
                   std::string::npos;
        },
        30s))
        << app->to_host();
    copy("something else");

    KeyTarget target(session->display());
    ASSERT_TRUE(eventually([&] { return target.focused(); }, 30s));
    key("ctrl+alt+3");
    ASSERT_TRUE(eventually([&] { return !target.pastes().empty(); }, 30s)) << app->err();
    EXPECT_EQ(target.pastes(), Strings{"slot three text"});

    // The tray's slot row shows the preview.
    std::string menu;
    EXPECT_TRUE(eventually(
        [&] {
            menu = layout();
            return menu.find("Slot 3   (paste Ctrl Alt 3)   \xC2\xB7 slot three text'") != std::string::npos;
        },
        30s))
        << menu;
    EXPECT_NE(menu.find("'label': <'Save: click a slot  (or Ctrl Alt Shift 1\xE2\x80\x93" "9)"), std::string::npos);
}

// With sensitive content masked, a slot holding a token shows dots in the
// tray, never the token; a plain slot shows its text.
class MaskedSlots : public SlotsAndStack {
protected:
    std::vector<Json> seed_requests() const override {
        return {
            {{"method", "setSetting"}, {"params", {{"key", "maskSensitive"}, {"value", true}}}},
            {{"method", "slotSave"}, {"params", {{"slot", 2}, {"text", "plain words"}}}},
            {{"method", "slotSave"}, {"params", {{"slot", 5}, {"text", kToken}}}},
        };
    }
    static constexpr const char* kToken = "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6";
};

TEST_F(MaskedSlots, TheTrayShowsAMaskedSlotAsDots) {
    std::string menu;
    EXPECT_TRUE(eventually(
        [&] {
            menu = layout();
            return menu.find("Slot 5   (paste Ctrl Alt 5)   \xC2\xB7 \xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
                             "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2'") != std::string::npos;
        },
        60s))
        << menu;
    EXPECT_NE(menu.find("Slot 2   (paste Ctrl Alt 2)   \xC2\xB7 plain words'"), std::string::npos) << menu;
    EXPECT_EQ(menu.find("ghp_"), std::string::npos) << menu;
}

TEST_F(SlotsAndStack, CollectedCopiesPasteOneByOneInTheChosenOrder) {
    choose("Order: Stack \\(newest first\\)");  // switch to queue order: oldest first
    ASSERT_TRUE(eventually([&] { return layout().find("'label': <'Order: Queue (oldest first)'>") != std::string::npos; },
                           30s))
        << app->to_host();
    choose("Start collecting");
    ASSERT_TRUE(eventually([&] { return app->to_host().find(R"("stackCollect","params":{"on":true})") != std::string::npos; },
                           30s))
        << app->to_host();
    for (const char* text : {"stack one", "stack two", "stack three"}) copy(text);

    KeyTarget target(session->display());
    ASSERT_TRUE(eventually([&] { return target.focused(); }, 30s));
    for (size_t i = 1; i <= 3; ++i) {
        key("ctrl+alt+s");
        ASSERT_TRUE(eventually([&] { return target.pastes().size() == i; }, 30s)) << i << ": " << app->err();
    }
    EXPECT_EQ(target.pastes(), (Strings{"stack one", "stack two", "stack three"}));

    // Each paste was captured, and none joined the stack again: it is empty.
    ASSERT_TRUE(eventually([&] { return count(app->to_host(), R"("text":"stack three")") == 2; }, 30s));
    std::string menu;
    EXPECT_TRUE(eventually(
        [&] {
            menu = layout();
            return menu.find("Collecting, copy something") != std::string::npos &&
                   menu.find("Clear stack") == std::string::npos;
        },
        30s))
        << menu;
}

TEST_F(SlotsAndStack, APauseFromTheTrayShowsItsTimeLeft) {
    choose("Pause for 15m");
    std::string menu;
    ASSERT_TRUE(eventually(
        [&] {
            menu = layout();
            return std::regex_search(menu, std::regex("'label': <'Paused \xC2\xB7 resumes in 1[45]m'>"));
        },
        30s))
        << menu;
    EXPECT_NE(menu.find("'label': <'Resume Capture'>"), std::string::npos);
    EXPECT_NE(app->to_host().find(R"("method":"pauseFor","params":{"minutes":15})"), std::string::npos);

    choose("Resume Capture");
    EXPECT_TRUE(eventually([&] { return layout().find("'label': <'Pause for 1h'>") != std::string::npos; }, 30s));
}

// A slot and a collecting stack in the store, for keys held and pressed as
// a user's hands do.
class HeldKeys : public SlotsAndStack {
protected:
    std::vector<Json> seed_requests() const override {
        return {
            {{"method", "slotSave"}, {"params", {{"slot", 2}, {"text", "held slot text"}}}},
            {{"method", "stackCollect"}, {"params", {{"on", true}}}},
        };
    }
    // Presses the modifiers and the main key, holds them `seconds`, lets go
    // of the modifiers and a tenth of a second later of the main key, as
    // slow hands do.
    void hold(const std::string& modifiers, const std::string& main_key, const std::string& seconds) {
        const RunOutcome ran = run({"/bin/sh", "-c",
                                    "xdotool keydown " + modifiers + "+" + main_key + " && sleep " + seconds +
                                        " && xdotool keyup " + modifiers + " && sleep 0.1 && xdotool keyup " +
                                        main_key});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
    }
};

TEST_F(HeldKeys, ASlotKeyHeldPastesOnceItIsLetGo) {
    KeyTarget target(session->display());
    ASSERT_TRUE(eventually([&] { return target.focused(); }, 30s));
    size_t expected = 0;
    for (const char* seconds : {"0.3", "1"}) {
        SCOPED_TRACE(seconds);
        hold("ctrl+alt", "2", seconds);
        ++expected;
        ASSERT_TRUE(eventually([&] { return target.pastes().size() >= expected; }, 30s)) << app->err();
    }
    // The stack key, pressed after them, pastes its own item: no extra slot
    // paste came in between.
    copy("after the holds");
    key("ctrl+alt+s");
    ASSERT_TRUE(eventually([&] { return target.pastes().size() >= 3; }, 30s)) << app->err();
    EXPECT_EQ(target.pastes(), (Strings{"held slot text", "held slot text", "after the holds"}));
}

TEST_F(HeldKeys, EveryStackPressPastesItsOwnItemWhateverTheHandsDo) {
    for (const char* text : {"item one", "item two", "item three", "item four"}) copy(text);
    KeyTarget target(session->display());
    ASSERT_TRUE(eventually([&] { return target.focused(); }, 30s));

    // Newest first: a held key pastes the newest; two presses 50 ms apart
    // paste the next two, in order, each once.
    hold("ctrl+alt", "s", "1");
    ASSERT_TRUE(eventually([&] { return target.pastes().size() >= 1; }, 30s)) << app->err();
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+s", "sleep", "0.05", "key", "ctrl+alt+s"}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return target.pastes().size() >= 3; }, 30s))
        << testing::PrintToString(target.pastes()) << "\n" << app->err() << "\n" << app->to_host();
    // The one item left is still in the stack.
    hold("ctrl+alt", "s", "0.3");
    ASSERT_TRUE(eventually([&] { return target.pastes().size() >= 4; }, 30s)) << app->err();
    EXPECT_EQ(target.pastes(), (Strings{"item four", "item three", "item two", "item one"}));
    EXPECT_EQ(count(app->to_host(), R"("method":"stackNext")"), 4u) << app->to_host();
}

}  // namespace
}  // namespace qf::test
