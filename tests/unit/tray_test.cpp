// SPDX-License-Identifier: MIT
// The tray: its fixed menu and records, relabelling, the routing of chosen
// items and icon events, and the status submenus rebuilt from host answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <functional>
#include <condition_variable>
#include <mutex>

#include "core/app.h"
#include "core/l10n.h"
#include "tray/tray_menu.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_file_opener.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_tray.h"
#include "fakes/fake_web_shell.h"
#include "fakes/log_capture.h"
#include "keys/hotkeys.h"
#include "tray/tray.h"

namespace qf {
namespace {

// Builds the tray on fakes, then drives it as a user and the host would: it chooses items, sends
// icon events and supplies the answers from which the status submenus are rebuilt. build_tray
// makes the icon and menu and registers records in the app that name the items by id, among them
// the fifteen that relabelling renames. Work the tray puts on a thread waits in FakeThreads until
// run_all(), while refresh_tray_status has filled the submenus by the time it returns. This
// constant is the fake clock's start, and the pause end times in the tests are set relative to it.
constexpr int64_t kNowMs = 1'700'000'000'000;

// Everything the tray's threads reach, in one block that the app handle
// shares: a thread the tray started (queued until a test runs it) keeps it
// alive, so nothing it touches is destroyed under it when a test ends first.
struct TrayRig {
    FakeThreads threads;
    FakeTray tray;
    FakeHost host;
    FakeWebShell web;
    FakeGlobalShortcuts registrar;
    FakeFileOpener opener;
    FakeClock clock{kNowMs};
    // Last member, so destroyed first, while the fakes its platform points to still exist.
    App app;
};

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The table lives outside the rig, so a fresh rig alone would not remove translations left
        // by another test.
        replace_translation_table({});
        app->platform.tray = &tray;
        app->platform.clock = &clock;
        app->platform.threads = &threads;
        web.install(app->platform);
        app->platform.file_opener = &rig->opener;
        app->host = &host;
        WindowSpec picker;
        picker.label = "picker";
        // The drawer starts hidden, so the first "open" or left click shows it and emits
        // "picker-opened".
        picker.visible = false;
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // the drawer window.
        ASSERT_TRUE(web.create_window(picker).ok());
    }
    void TearDown() override {
        settle();
        replace_translation_table({});
    }

    // Runs the threads the tray started to their ends: they hold the rig,
    // and the Notes window's fallback and the notice cards wait on the fake
    // clock, which jumps.
    void settle() {
        threads.run_all();
        // The two owners are `rig` and `app`, which share one count. A third would be a thread
        // that did not finish or something that kept the handle.
        EXPECT_EQ(rig.use_count(), 2);
    }

    // The icon path is passed so that the layout test can find it again in the tray's icon.
    void build() { ASSERT_TRUE(build_tray(app, std::string("/icons/icon.png")).ok()); }

    // The texts of a submenu's rows; separators read "---", disabled rows
    // are marked "(i) ".
    std::vector<std::string> rows_of(const std::string& id) {
        std::vector<std::string> out;
        auto item = tray.item(id);
        // An unknown id gives the same empty list as a submenu that has no rows.
        if (!item) return out;
        for (const auto& row : item->children) {
            if (row.kind == TrayItemKind::Separator)
                out.push_back("---");
            else
                out.push_back((row.enabled ? row.id + " " : "(i) ") + row.text);
        }
        return out;
    }

    // Must stay the first member: the references below and `app` are initialised from it, in the
    // order of declaration.
    std::shared_ptr<TrayRig> rig = std::make_shared<TrayRig>();
    FakeThreads& threads = rig->threads;
    FakeTray& tray = rig->tray;
    FakeHost& host = rig->host;
    FakeWebShell& web = rig->web;
    FakeClock& clock = rig->clock;
    FakeFileOpener& opener = rig->opener;
    // Points at the App inside the rig but shares ownership of the whole rig, so a copy held by a
    // thread keeps the fakes alive as well.
    AppHandle app{rig, &rig->app};
};

TEST_F(TrayTest, MenuHasTheFixedLayoutWithIdsKindsTextsAndAccelerators) {
    build();
    struct Row {
        const char* id;
        TrayItemKind kind;
        const char* text;
        const char* accelerator;  // "" for none
    };
    const Row top[] = {
        {"open", TrayItemKind::Plain, "Open Clipboard", "Ctrl+Alt+V"},
        {"restore", TrayItemKind::Plain, "Restore Previous Clipboard", "Ctrl+Alt+Z"},
        {"notes", TrayItemKind::Plain, "Notes", ""},
        {"", TrayItemKind::Separator, "", ""},
        {"palette", TrayItemKind::Check, "Quick Palette", ""},
        {"", TrayItemKind::Separator, "", ""},
        {"slots", TrayItemKind::Submenu, "Clipboard Slots", ""},
        {"stack", TrayItemKind::Submenu, "Paste Stack", ""},
        {"pause", TrayItemKind::Submenu, "Pause Capture", ""},
        {"", TrayItemKind::Separator, "", ""},
        {"settings", TrayItemKind::Plain, "Settings", ""},
        {"help", TrayItemKind::Submenu, "Help", ""},
        {"", TrayItemKind::Separator, "", ""},
        {"quit", TrayItemKind::Plain, "Quit Quillfern", ""},
    };
    const Row help[] = {
        {"help:shortcuts", TrayItemKind::Plain, "Shortcuts", ""},
        {"help:website", TrayItemKind::Plain, "Website", ""},
        {"", TrayItemKind::Separator, "", ""},
        {"help:feature", TrayItemKind::Plain, "Suggest a Feature", ""},
        {"help:bug", TrayItemKind::Plain, "Report a Bug", ""},
        {"", TrayItemKind::Separator, "", ""},
        {"help:about", TrayItemKind::Plain, "About Quillfern", ""},
    };
    auto check = [](const std::vector<TrayItem>& items, const Row* rows, size_t n) {
        // The sizes come first because the loop indexes both lists by the same number. In a lambda
        // this ends only the lambda, not the test.
        ASSERT_EQ(items.size(), n);
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(std::to_string(i) + " " + rows[i].text);
            EXPECT_EQ(items[i].kind, rows[i].kind);
            // Only the kind matters for a separator; its id and text are not compared.
            if (rows[i].kind == TrayItemKind::Separator) continue;
            EXPECT_EQ(items[i].id, rows[i].id);
            EXPECT_EQ(items[i].text, rows[i].text);
            EXPECT_TRUE(items[i].enabled);
            // An item with no accelerator reads as "", which is how the tables write it.
            EXPECT_EQ(items[i].accelerator.value_or(""), rows[i].accelerator);
        }
    };
    const auto menu = tray.menu();
    check(menu, top, std::size(top));
    // Index 11 is the "help" row of `top`; likewise 4 below is "palette", and 6 to 8 are the
    // status submenus. An item added to the menu shifts these numbers.
    check(menu[11].children, help, std::size(help));
    EXPECT_FALSE(menu[4].checked);
    // The three status submenus are built empty and get their rows only from a refresh.
    for (size_t i : {6, 7, 8}) EXPECT_TRUE(menu[i].children.empty()) << menu[i].id;

    const auto icon = tray.icon();
    EXPECT_EQ(icon.id, "main");
    EXPECT_EQ(icon.tooltip, "Quillfern");
    EXPECT_EQ(icon.icon_path.value_or(""), "/icons/icon.png");
    // A left click is left to the drawer, so it must not open the menu.
    EXPECT_FALSE(icon.menu_on_left_click);
    EXPECT_EQ(icon.click_item_id, "open");
}

TEST_F(TrayTest, BuildRegistersTheFourRecordsOnceKeepingTheFirst) {
    build();
    auto& records = app->tray_records;
    ASSERT_TRUE(records.shortcut_items());
    ASSERT_EQ(records.shortcut_items()->size(), 2u);
    EXPECT_EQ((*records.shortcut_items())[0].action, "open");
    EXPECT_EQ((*records.shortcut_items())[0].item_id, "open");
    // The action and the item id need not match: the "undo" shortcut belongs to the item
    // "restore".
    EXPECT_EQ((*records.shortcut_items())[1].action, "undo");
    EXPECT_EQ((*records.shortcut_items())[1].item_id, "restore");
    EXPECT_EQ(records.quick_palette_item()->item_id, "palette");
    EXPECT_EQ(records.submenus()->slots, "slots");
    EXPECT_EQ(records.submenus()->stack, "stack");
    EXPECT_EQ(records.submenus()->pause, "pause");

    const auto items = *records.translatable_items();
    // The numbers follow the kinds in the layout test: 0 for plain items, 1 for submenus, 3 for
    // the check item. The order is that of registration, not of the menu: "palette" and the status
    // submenus come before "notes".
    const std::vector<std::pair<std::string, int>> expected = {
        {"open", 0},  {"restore", 0},        {"palette", 3},      {"slots", 1},        {"stack", 1},
        {"pause", 1}, {"notes", 0},          {"settings", 0},     {"help", 1},         {"help:shortcuts", 0},
        {"help:website", 0}, {"help:feature", 0}, {"help:bug", 0}, {"help:about", 0}, {"quit", 0},
    };
    ASSERT_EQ(items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(items[i].item_id, expected[i].first);
        EXPECT_EQ(items[i].kind, expected[i].second);
        // The recorded English text equals the label on show, since the translation table was
        // empty when the menu was built.
        EXPECT_EQ(tray.item(items[i].item_id)->text, items[i].english);
    }

    // A second registration is dropped without an error, so the ids from build_tray stay in force.
    records.register_submenus({"a", "b", "c"});
    records.register_quick_palette_item({"other"});
    EXPECT_EQ(records.submenus()->slots, "slots");
    EXPECT_EQ(records.quick_palette_item()->item_id, "palette");
}

TEST_F(TrayTest, BuildFailsWhenTheTrayCannotBeMade) {
    // Two ways to fail: here the tray refuses to be created, and further down the platform has no
    // tray at all. Both come back as an error result.
    tray.fail_create = true;
    auto built = build_tray(app, std::nullopt);
    ASSERT_FALSE(built.ok());
    EXPECT_NE(built.error().find("tray"), std::string::npos);

    app->platform.tray = nullptr;
    EXPECT_FALSE(build_tray(app, std::nullopt).ok());
}

TEST_F(TrayTest, UnavailableTraySaysSoAndStillBuilds) {
    LogCapture log;
    // No tray on show is not an error: the icon is still created, and one log line tells of it.
    tray.available = false;
    EXPECT_TRUE(build_tray(app, std::nullopt).ok());
    EXPECT_TRUE(tray.created());
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(log.lines()[0].rfind("[tray] ", 0), 0u);
}

TEST_F(TrayTest, RelabelTranslatesExactlyTheFifteenItemsAndKeepsMissingTextsEnglish) {
    build();
    // Keyed by the English text. The last entry matches the tooltip, which would change if
    // relabelling touched more than the menu items.
    replace_translation_table({{"Open Clipboard", "Zwischenablage öffnen"},
                               {"Help", "Hilfe"},
                               {"Quit Quillfern", "Quillfern beenden"},
                               {"Quillfern", "should never show"}});
    tray.failing_ids = {"notes"};  // one refused label must not stop the rest
    relabel_tray_items(app);

    size_t set_text_calls = 0;
    // Adds 1 for each log line that starts with "set_text ".
    for (const auto& line : tray.log()) set_text_calls += line.rfind("set_text ", 0) == 0;
    // The refused "notes" is among the 15, so a failed label is tried once and the rest still
    // follow.
    EXPECT_EQ(set_text_calls, 15u);
    EXPECT_EQ(tray.item("open")->text, "Zwischenablage öffnen");
    EXPECT_EQ(tray.item("help")->text, "Hilfe");
    EXPECT_EQ(tray.item("quit")->text, "Quillfern beenden");
    EXPECT_EQ(tray.item("restore")->text, "Restore Previous Clipboard");  // not in the table
    EXPECT_EQ(tray.item("notes")->text, "Notes");
    EXPECT_EQ(tray.item("open")->accelerator.value_or(""), "Ctrl+Alt+V");
    EXPECT_EQ(tray.icon().tooltip, "Quillfern");

    // With the table empty the labels go back to English, so they must come from the recorded
    // English texts. Looking up the current label "Hilfe" could not bring "Help" back.
    replace_translation_table({});
    relabel_tray_items(app);
    EXPECT_EQ(tray.item("open")->text, "Open Clipboard");
    EXPECT_EQ(tray.item("help")->text, "Help");
}

TEST_F(TrayTest, RelabelBeforeTheTrayIsBuiltDoesNothing) {
    // Nothing is registered yet, so there are no items to rename and the tray gets no call.
    relabel_tray_items(app);
    EXPECT_TRUE(tray.log().empty());
}

TEST_F(TrayTest, ChosenItemsAreRoutedToTheirOperations) {
    build();
    for (const char* method : {"settings", "slots"}) host.always(method, Json::object());
    for (const char* method : {"setSetting", "pauseFor", "stackClear", "previous"}) host.always(method, nullptr);
    // Any value but 0 will do: the "quit" case then shows that quitting sets the exit code itself.
    app->exit_code = 7;
    // The drawer's events, as "<event> <view>".
    const auto drawer = [&] {
        std::vector<std::string> out;
        for (const auto& e : web.emitted()) {
            if (e.event == "notes-closing") continue;  // Quit tells the Notes page to save first
            // at() throws if the field is missing, so a drawer event must carry "view", even if it
            // is null. Null is written as "-".
            const Json& view = e.payload.at("view");
            out.push_back(e.event + " " + (view.is_null() ? "-" : view.get<std::string>()));
        }
        return out;
    };
    const auto drawer_got = [&](const std::string& event) {
        // `event` is captured by value because the returned check runs after this call's argument
        // is gone. The two helpers below do the same with theirs.
        return [&, event] { return !drawer().empty() && drawer().back() == event; };
    };
    const auto asked = [&](const std::string& method, Json params) {
        return [&, method, params] {
            // Looks at the latest call of this method only; how often it was called is checked
            // after the loop.
            const auto calls = host.calls_of(method);
            return !calls.empty() && calls.back().params == params;
        };
    };
    const auto opened = [&](const std::string& link) {
        return [&, link] { return !opener.opened().empty() && opener.opened().back() == link; };
    };
    // Ends in an encoded colon and blank, to which each mail row adds its own encoded subject.
    const std::string mail = "mailto:support@quillfernapp.com?subject=Quillfern%3A%20";
    struct Case {
        const char* id;
        std::function<bool()> done;
    };
    // The order matters. "open" shows the drawer, so the settings and help rows after it change
    // its view instead of opening it; placed first, "settings" would meet a hidden drawer.
    const Case cases[] = {
        {"open", drawer_got("picker-opened -")},  // the hidden drawer opens
        {"restore", asked("previous", Json::object())},  // the undo shortcut's restore
        {"notes", [&] { return web.window_exists("notes"); }},
        // The setting is switched; the host's event then builds the window.
        {"palette", asked("setSetting", Json{{"key", "quickPalette"}, {"value", true}})},
        {"settings", drawer_got("picker-view settings")},  // the drawer is open now: a view change
        {"help:about", drawer_got("picker-view settings:about")},
        {"help:shortcuts", drawer_got("picker-view settings:shortcuts")},
        {"help:website", opened("https://quillfernapp.com")},
        {"help:bug", opened(mail + "Bug%20Report")},
        {"help:feature", opened(mail + "Feature%20Request")},
        {"quit", [&] { return web.quit_called() && app->exit_code == 0; }},
        {"pause:15", asked("pauseFor", Json{{"minutes", 15}})},  // the status rows' handler
        {"slot:3", asked("slots", Json::object())},  // asks the slot keys in force, then saves
        {"stack:clear", asked("stackClear", Json::object())},
        {"slots", [] { return true; }},  // a submenu's own id: the row handler ignores it
        {"Open", [] { return true; }},   // ids compare whole and byte-exact
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        tray.choose(c.id);
        // Lets whatever this choice queued finish before its check, so no row is judged by the
        // work of another.
        threads.run_all();
        EXPECT_TRUE(c.done());
    }
    settle();
    // Each item did its own thing once and nothing else happened: the drawer
    // opened once and changed view three times, the host was asked only
    // what the items above asked, three links opened.
    EXPECT_EQ(drawer(), (std::vector<std::string>{"picker-opened -", "picker-view settings",
                                                  "picker-view settings:about", "picker-view settings:shortcuts"}));
    std::multiset<std::string> methods;
    for (const auto& call : host.calls()) methods.insert(call.method);
    // A multiset keeps repeats, so a method asked twice would fail the test, while the order is
    // left open. The fixture offers no clipboard text and the list has no slotSave, so slot:3 is
    // followed here only as far as its "slots" question.
    EXPECT_EQ(methods, (std::multiset<std::string>{"previous", "settings", "setSetting", "pauseFor", "slots",
                                                   "stackClear"}));
    EXPECT_EQ(opener.opened().size(), 3u);
}

TEST_F(TrayTest, LinkThatCannotBeOpenedIsLoggedWithOpenTag) {
    build();
    // Starts after build(), so the single line expected can come only from the choice below.
    LogCapture log;
    opener.failure = "no handler for the link";
    tray.choose("help:website");
    // No run_all() before this: the link is opened, and its failure logged, within choose()
    // itself.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[open] no handler for the link");
}

TEST_F(TrayTest, HelpLinksOutsideWhatPagesMayOpenAreRefused) {
    LogCapture log;
    // Called directly, with no tray built. The link is refused by its kind before the opener is
    // reached, and the refusal uses the same "[open]" tag as a failed opening.
    open_link_logged(app, "file:///etc/passwd");
    EXPECT_TRUE(opener.opened().empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[open] Only web pages, mail and calls open");
}

TEST_F(TrayTest, OnlyALeftReleaseTogglesTheDrawerAndEnterRefreshesPause) {
    build();
    using E = TrayIconEvent;
    // Each entry differs from a left release in just one field: the state, the button or the kind.
    // A handler that skipped one of the three tests would react to one of them.
    const E ignored[] = {
        {E::Kind::Click, E::Button::Left, E::State::Down},  {E::Kind::Click, E::Button::Right, E::State::Up},
        {E::Kind::Click, E::Button::Middle, E::State::Up},  {E::Kind::DoubleClick, E::Button::Left, E::State::Up},
        {E::Kind::Move, E::Button::Left, E::State::Up},     {E::Kind::Leave, E::Button::Left, E::State::Up},
    };
    for (const auto& event : ignored) tray.send(event);
    EXPECT_TRUE(web.emitted().empty());
    EXPECT_FALSE(web.window("picker")->visible);
    // Checked after all six events, so none of them may have asked the host or moved the drawer.
    EXPECT_TRUE(host.calls().empty());

    tray.send({E::Kind::Click, E::Button::Left, E::State::Up});
    // The drawer is toggled within send(); no thread has to run first.
    EXPECT_TRUE(web.window("picker")->visible);
    ASSERT_EQ(web.emitted().size(), 1u);
    EXPECT_EQ(web.emitted()[0].event, "picker-opened");
    tray.send({E::Kind::Click, E::Button::Left, E::State::Up});
    EXPECT_FALSE(web.window("picker")->visible);  // a toggle: the second click hides it

    // A single answer, used up by the one question that Enter causes.
    host.answer("settings", Json{{"capturePaused", true}});
    tray.send({E::Kind::Enter, E::Button::Left, E::State::Up});
    EXPECT_TRUE(rows_of("pause").empty());  // read on a thread of its own
    // run_all() returns how many threads it ran. One means that Enter queued a single read and the
    // clicks before it left nothing behind.
    EXPECT_EQ(threads.run_all(), 1u);
    EXPECT_EQ(rows_of("pause"), (std::vector<std::string>{"(i) Capture paused", "---", "pause:resume Resume Capture"}));
    // Enter asks for the settings only, which is why the stack submenu stays empty below.
    EXPECT_EQ(host.calls().size(), 1u);
    EXPECT_TRUE(rows_of("stack").empty());
}

TEST_F(TrayTest, StatusRefreshFillsTheThreeSubmenusFromHostAnswers) {
    build();
    // The stack's shortcut, registered as the hotkeys module does.
    app->platform.global_shortcuts = &rig->registrar;
    host.answer("hotkeys", Json::parse(R"([{"action":"stackNext","fallback":"ctrl+alt+s"}])"));
    host.answer("setHotkeysActive", nullptr);
    // Has to come before the refresh: the stack rows take "Ctrl+Alt+S" from the registered
    // shortcut.
    apply_hotkeys(app);
    Json items = Json::array();
    // Tabs, line breaks and doubled blanks are there to be collapsed: "item\t1\n\n  end" is shown
    // as "item 1 end".
    for (int i = 1; i <= 12; ++i) items.push_back({{"text", "item\t" + std::to_string(i) + "\n\n  end"}});
    items.insert(items.begin(), Json{{"html", "no text"}});  // skipped, not counted
    // The end time lies a minute ahead, but capturePaused is false and decides: the menu offers
    // the pause rows, not the paused line.
    host.answer("settings", Json{{"capturePaused", false}, {"pausedUntilMs", kNowMs + 60'000}});
    host.answer("stack", Json{{"collecting", true}, {"order", "fifo"}, {"items", items}});
    // Of the five entries three become rows. The slot numbers 2.0 and -1 are dropped, since only a
    // non-negative whole number counts. A null preview reads "empty", and the 40 letters are cut
    // to 30.
    host.answer("slots", Json{{"keys", "ctrlShift"},
                              {"slots", Json::array({Json{{"slot", 1}, {"preview", "  hello\n world  "}},
                                                     Json{{"slot", 2}, {"preview", nullptr}},
                                                     Json{{"slot", 2.0}, {"preview", "fraction"}},
                                                     Json{{"slot", -1}, {"preview", "negative"}},
                                                     Json{{"slot", 3}, {"preview", std::string(40, 'x')}}})}});
    refresh_tray_status(app);

    EXPECT_EQ(rows_of("pause"), (std::vector<std::string>{"pause:on Pause", "---", "pause:15 Pause for 15m",
                                                          "pause:30 Pause for 30m", "pause:60 Pause for 1h",
                                                          "pause:180 Pause for 3h", "pause:480 Pause for 8h"}));
    std::vector<std::string> stack = {"(i) Collect copies, then paste them one by one with Ctrl+Alt+S", "---",
                                      "stack:collect Stop collecting", "stack:order Order: Queue (oldest first)",
                                      "---", "(i) Next to paste (Ctrl+Alt+S):"};
    // Only the first nine of the twelve texts are listed, in the host's order, while the clear row
    // below counts all twelve. The entry without text takes no number and is not in the count.
    for (int i = 1; i <= 9; ++i) stack.push_back("(i) " + std::to_string(i) + ". item " + std::to_string(i) + " end");
    stack.push_back("---");
    stack.push_back("stack:clear Clear stack (12)");
    EXPECT_EQ(rows_of("stack"), stack);
    // The "ctrlShift" scheme supplies both hints, Ctrl Alt Shift for saving and Ctrl Shift for
    // pasting. The clear row is there because slots have content; the test with only an empty slot
    // 4 has none.
    EXPECT_EQ(rows_of("slots"),
              (std::vector<std::string>{
                  "(i) Save: click a slot  (or Ctrl Alt Shift 1–9)   ·   Paste: Ctrl Shift 1–9", "---",
                  "slot:1 Save clipboard → Slot 1   (paste Ctrl Shift 1)   · hello world",
                  "slot:2 Save clipboard → Slot 2   (paste Ctrl Shift 2)   · empty",
                  "slot:3 Save clipboard → Slot 3   (paste Ctrl Shift 3)   · " + std::string(30, 'x'), "---",
                  "slots:clear Clear all slots"}));
}

TEST_F(TrayTest, StatusRefreshWithoutHostDataShowsTheEmptyRowsAndLogsNothing) {
    build();
    LogCapture log;
    // "its shortcut" is looked up as a text of its own and then put into the sentence, so the rest
    // of that row stays English.
    replace_translation_table({{"its shortcut", "sein Kürzel"}, {"Pause", "Pausieren"}});
    host.fail("settings", "The host process stopped");
    host.fail("stack", "The host process stopped");
    // The question succeeds but has the wrong shape; it ends in the same bare menu as having no
    // slots.
    host.answer("slots", Json::array());  // not an object: no fields
    refresh_tray_status(app);
    EXPECT_EQ(rows_of("pause").front(), "pause:on Pausieren");
    // Without data the stack counts as not collecting and as newest first, and the list of items
    // and the clear row are left out.
    EXPECT_EQ(rows_of("stack"),
              (std::vector<std::string>{"(i) Collect copies, then paste them one by one with sein Kürzel", "---",
                                        "stack:collect Start collecting", "stack:order Order: Stack (newest first)"}));
    EXPECT_EQ(rows_of("slots"), (std::vector<std::string>{"(i) Save: click a slot", "---"}));
    // A status question that fails is not logged; the rows simply fall back to their defaults.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(TrayTest, EmptyStackWhileCollectingAndSlotsWithoutKeysOrContent) {
    build();
    host.answer("settings", Json::object());
    host.answer("stack", Json{{"collecting", true}, {"items", Json::array()}});
    // Two things at once: "off" removes the save and paste hints, and an empty preview reads
    // "empty" just as null does.
    host.answer("slots", Json{{"keys", "off"}, {"slots", Json::array({Json{{"slot", 4}, {"preview", ""}}})}});
    refresh_tray_status(app);
    // The hint is the last row, so no clear row follows it while the stack is empty.
    EXPECT_EQ(rows_of("stack").back(), "(i) Collecting, copy something");
    EXPECT_EQ(rows_of("slots"), (std::vector<std::string>{"(i) Save: click a slot", "---",
                                                          "slot:4 Save clipboard → Slot 4   · empty"}));
}

TEST_F(TrayTest, MenuFailureIsLoggedAndLeavesLaterSubmenusAlone) {
    build();
    LogCapture log;
    host.always("settings", Json::object());
    host.always("stack", Json::object());
    host.always("slots", Json::object());
    // The submenus are filled in the order pause, stack, slots, so failing the middle one shows
    // both what is kept and what is skipped.
    tray.failing_ids = {"stack"};
    refresh_tray_status(app);
    EXPECT_FALSE(rows_of("pause").empty());
    EXPECT_TRUE(rows_of("slots").empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[tray] set_submenu_items failed for stack (injected)");
    // The refresh ends at the failed submenu, before it even asks the host about the slots.
    EXPECT_TRUE(host.calls_of("slots").empty());
}

TEST_F(TrayTest, PausedLineShowsTheRemainingTime) {
    struct Case {
        const char* name;
        Json until;
        const char* line;
    };
    // Below an hour a started minute counts in full, so 59 minutes 1 second gives 60m, and half a
    // millisecond over 10 minutes gives 11m. From an hour on, spare seconds are dropped. A time
    // already past reads 1m. The 1e300 row matches seconds capped at 18446744073709551615: divided
    // by 3600 that is 5124095576030431 hours with 15 seconds left, so no minutes appear. A string
    // is no end time and leaves the plain line.
    const Case cases[] = {
        {"90 minutes", kNowMs + 90 * 60'000, "Paused · resumes in 1h 30m"},
        {"exactly 2 hours", kNowMs + 2 * 3'600'000, "Paused · resumes in 2h"},
        {"2 hours 59 seconds", kNowMs + 2 * 3'600'000 + 59'000, "Paused · resumes in 2h"},
        {"59 minutes 1 second", kNowMs + 59 * 60'000 + 1'000, "Paused · resumes in 60m"},
        {"30 seconds", kNowMs + 30'000, "Paused · resumes in 1m"},
        {"already past", kNowMs - 5'000, "Paused · resumes in 1m"},
        {"fraction of a ms", static_cast<double>(kNowMs) + 600'000.5, "Paused · resumes in 11m"},
        {"far future", 1e300, "Paused · resumes in 5124095576030431h"},
        {"not a number", "soon", "Capture paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = build_pause_menu(app, Json{{"capturePaused", true}, {"pausedUntilMs", c.until}});
        // The paused menu has three rows: this line, a separator and the resume row.
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_FALSE(rows[0].enabled);
        EXPECT_EQ(rows[0].text, c.line);
    }
    // Two lookups are nested: "in %@h %@m" is translated and filled with 1 and 30, and the result
    // fills the %@ of the outer text. The keys are the patterns with their placeholders, not the
    // finished English text.
    replace_translation_table({{"in %@h %@m", "dans %@ h %@ min"}, {"Paused · resumes %@", "En pause, reprise %@"}});
    auto rows = build_pause_menu(app, Json{{"capturePaused", true}, {"pausedUntilMs", kNowMs + 90 * 60'000}});
    EXPECT_EQ(rows[0].text, "En pause, reprise dans 1 h 30 min");
}

TEST(TrayPreview, PreviewTextCollapsesWhiteSpaceAndCutsByCharacters) {
    struct Case {
        const char* in;
        // Counts characters of the collapsed text, not bytes of the input: the first case has 13
        // characters going in but only 5 to set against its limit.
        size_t limit;
        const char* out;
    };
    const Case cases[] = {
        {"  a\t\tb\r\n c  ", 44, "a b c"},
        {"abcdef", 3, "abc"},
        {"ab cd", 3, "ab "},  // the joining blank counts as a character
        {"\u00a0é\u2003ü\u3000", 10, "é ü"},  // Unicode white space, multi-byte letters
        {"ééééé", 2, "éé"},                      // cut by characters, never inside one
        {"", 5, ""},
        {"   ", 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The cut comes after the white space is collapsed, and its result is not trimmed again:
        // "ab cd" cut to 3 keeps its blank at the end.
        EXPECT_EQ(preview_text(c.in, c.limit), c.out);
    }
}

}  // namespace
}  // namespace qf
