// SPDX-License-Identifier: MIT
// The app configuration: the drawer window it makes, which window may call
// which built-in operation, the policy each page is served with, and the
// answers a page's command or scheme request always gets.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "config/app_config.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_web_shell.h"

namespace qf {
namespace {

TEST(AppConfig, PickerIsMadeHiddenFramelessAndOnTopWithItsMinimumSize) {
    AppConfig config = build_context();
    const WindowSpec& picker = config.picker;
    EXPECT_EQ(picker.label, "picker");
    EXPECT_EQ(picker.page, "index.html");
    EXPECT_EQ(picker.title, "Quillfern");
    EXPECT_EQ(picker.size.width, 720);
    EXPECT_EQ(picker.size.height, 480);
    ASSERT_TRUE(picker.min_size.has_value());
    EXPECT_EQ(picker.min_size->width, 480);
    EXPECT_EQ(picker.min_size->height, 320);
    EXPECT_FALSE(picker.visible);
    EXPECT_FALSE(picker.decorations);
    EXPECT_TRUE(picker.transparent);
    EXPECT_TRUE(picker.always_on_top);
    EXPECT_TRUE(picker.skip_taskbar);
    EXPECT_TRUE(picker.centered);
    EXPECT_EQ(config.identity.identifier, "com.quillfernapp.desktop");
    EXPECT_EQ(config.identity.version, QF_APP_VERSION);
}

TEST(AppConfig, GrantsFollowTheWindowLabelExactly) {
    AppConfig config = build_context();
    struct Row {
        const char* label;
        std::string_view op;
        bool allowed;
    } rows[] = {
        {"picker", "event.listen", true},
        {"picker", "window.is_visible", true},
        {"picker", "window.start_dragging", false},  // only the palette drags
        {"palette", "window.start_dragging", true},
        {"palette", "tray.set_icon", true},
        {"notes", "event.listen", true},
        {"notes", "event.unlisten", true},
        {"notes", "event.emit", false},
        {"notes", "window.is_visible", false},
        {"hud-1", "event.listen", false},  // notice cards call nothing
        {"hud-2", "app.version", false},
        {"Picker", "event.listen", false},  // labels match exactly
        {"picker", "no.such_operation", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.label) + " " + std::string(row.op));
        EXPECT_EQ(window_may_call(config, row.label, row.op), row.allowed);
    }
    // The drawer may call the core operations, the palette those and its
    // drag, the Notes window only its event subscriptions.
    EXPECT_EQ(config.grants.at("picker"), core_operations());
    std::set<std::string> palette = core_operations();
    palette.insert("window.start_dragging");
    EXPECT_EQ(config.grants.at("palette"), palette);
    EXPECT_EQ(config.grants.at("notes"), (std::set<std::string>{"event.listen", "event.unlisten"}));
}

TEST(AppConfig, OnlyAPageWithInlineScriptsGetsTheirHashesAdded) {
    AppConfig config = build_context();
    EmbeddedAsset plain{"index.html", {}, 0, ""};
    EmbeddedAsset card{"hud.html", {}, 0, "'sha256-abc='"};
    EXPECT_EQ(page_policy(config, plain),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: qfitem: "
              "http://qfitem.localhost; connect-src 'self' ipc: http://ipc.localhost");
    EXPECT_EQ(page_policy(config, card), page_policy(config, plain) + "; script-src 'self' 'sha256-abc='");
}

TEST(AppConfig, WebShellSetupServesOnlyPackedPagesWithTheirTypeAndPolicy) {
    static const EmbeddedAsset pages[] = {
        {"hud.html", "packed", 10, "'sha256-x='"},
        {"dist/main.js", "packed", 20, ""},
    };
    AppConfig config = build_context();
    config.pages = pages;
    WebShellSetup setup = web_shell_setup(config);
    auto card = setup.page("hud.html");
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(card->size, 10u);
    EXPECT_NE(card->policy.find("'sha256-x='"), std::string::npos);
    auto script = setup.page("dist/main.js");
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(script->policy, config.policy);
    EXPECT_FALSE(setup.page("dist/../hud.html").has_value());
    EXPECT_FALSE(setup.page("missing.html").has_value());
    EXPECT_TRUE(setup.may_call("palette", "window.start_dragging"));
    EXPECT_FALSE(setup.may_call("picker", "window.start_dragging"));
}

// The pages learn the user's languages from the environment as gettext reads
// it, whether or not the locale is compiled on the system.
TEST(AppConfig, UserLanguagesFollowTheLocaleOfMessagesAndLanguage) {
    struct Row {
        std::map<std::string, std::string, std::less<>> variables;
        std::vector<std::string> languages;
    } rows[] = {
        {{}, {}},
        {{{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, {"fr-FR"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "es_ES.UTF-8@euro"}}, {"es-ES"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}}, {"de-DE"}},
        {{{"LANG", "de_AT.UTF-8"}, {"LANGUAGE", "de_AT:de::en"}}, {"de-AT", "de", "en"}},
        {{{"LANG", "pt_BR.UTF-8"}, {"LANGUAGE", "fr"}}, {"fr", "pt-BR"}},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, {}},
        {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, {}},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "x/y:fr"}}, {"fr", "de-DE"}},
    };
    for (const auto& row : rows) {
        FakeEnvironment env;
        env.variables = row.variables;
        std::string seen;
        for (const auto& [name, value] : row.variables) seen += name + "=" + value + " ";
        SCOPED_TRACE(seen);
        EXPECT_EQ(user_languages(env), row.languages);
    }
}

TEST(EmbeddedAssets, ContentTypeFollowsTheExtension) {
    struct Row {
        const char* path;
        const char* type;
    } rows[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"styles.css", "text/css; charset=utf-8"},
        {"dist/main.js", "text/javascript; charset=utf-8"},
        {"l10n/de.json", "application/json"},
        {"assets/fonts/Inter-450.woff2", "font/woff2"},
        {"assets/logo.PNG", "image/png"},  // case-insensitive
        {"assets/fonts/LICENSE", "application/octet-stream"},  // no extension
        {"dist.d/file", "application/octet-stream"},  // a dot in a folder is not an extension
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(content_type_for(row.path), row.type);
    }
}

TEST(CommandReply, FirstAnswerWinsAndAnUnansweredCallIsRejected) {
    std::vector<std::pair<bool, std::string>> delivered;
    auto record = [&](bool ok, std::string text) { delivered.emplace_back(ok, std::move(text)); };
    {
        CommandReply responder(record);
        CommandReply copy = responder;
        copy.resolve(Json{{"a", 1}});
        responder.reject("late");
        EXPECT_TRUE(responder.answered());
    }
    {
        CommandReply dropped(record);
        CommandReply copy = dropped;
    }
    {
        // Answered from another thread.
        CommandReply responder(record);
        std::thread([responder] { responder.reject("no such clip"); }).join();
    }
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[0], std::make_pair(true, std::string(R"({"a":1})")));
    EXPECT_EQ(delivered[1], std::make_pair(false, std::string(CommandReply::kUnansweredText)));
    EXPECT_EQ(delivered[2], std::make_pair(false, std::string("no such clip")));
}

TEST(SchemeResponder, AnUnansweredRequestIsNotFound) {
    std::vector<int> statuses;
    {
        SchemeResponder responder([&](SchemeResponse response) { statuses.push_back(response.status); });
        responder.respond({200, "image/png", "png", {}});
        responder.respond({500, "", "", {}});
    }
    { SchemeResponder dropped([&](SchemeResponse response) { statuses.push_back(response.status); }); }
    EXPECT_EQ(statuses, (std::vector<int>{200, 404}));
}

TEST(FakeWebShellWindows, WindowOperationsChangeTheRecordAndFailForUnknownLabels) {
    FakeWebShell shell;
    AppConfig config = build_context();
    ASSERT_TRUE(shell.create_window(config.picker).ok());
    EXPECT_FALSE(shell.create_window(config.picker).ok());
    EXPECT_FALSE(shell.is_visible("picker").value());
    ASSERT_TRUE(shell.show("picker").ok());
    EXPECT_TRUE(shell.is_visible("picker").value());
    EXPECT_FALSE(shell.show("palette").ok());
    ASSERT_TRUE(shell.close("picker").ok());
    EXPECT_FALSE(shell.window_exists("picker"));
    shell.fail_window_ops = true;
    EXPECT_FALSE(shell.create_window(config.picker).ok());
}

}  // namespace
}  // namespace qf
