// SPDX-License-Identifier: MIT
// The glass backdrop: what each attempt asks of the window, the state it
// stores and the event it sends; and the system look's glass default with
// its build-number parser.
#include "windows/glass.h"

#include <gtest/gtest.h>

#include "fakes/fake_system_transparency.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_web_shell.h"
#include "fakes/fake_window_backdrop.h"
#include "fakes/log_capture.h"

namespace qf {
namespace {

using Strings = std::vector<std::string>;

class GlassBackdrop : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>();
        app->platform.threads = &threads;
        shell.install(app->platform);
        app->platform.window_backdrop = &backdrop;
        ASSERT_TRUE(shell.create_window({"picker", "index.html", "", "", {800, 600}, std::nullopt}).ok());
    }

    // Posts the request as the host reader does and runs it as the main loop would.
    void request(bool on) {
        post_apply_glass(app, on);
        ASSERT_EQ(shell.run_posted(), 1u);
    }
    std::string state() { return json_dump(glass_json(glass_state(*app))); }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& e : shell.emitted()) out.push_back(e.label + " " + e.event + " " + json_dump(e.payload));
        return out;
    }

    FakeWebShell shell;
    FakeWindowBackdrop backdrop;
    FakeThreads threads;
    AppHandle app;
};

TEST_F(GlassBackdrop, StateIsOffBeforeAnyAttempt) {
    auto answer = command_glass_state(app, CommandCaller{"picker"}, Json::object());
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(json_dump(answer.value()), R"({"on":false,"rounded":false})");
}

TEST_F(GlassBackdrop, NothingHappensUntilTheMainLoopRunsThePost) {
    post_apply_glass(app, true);
    EXPECT_TRUE(backdrop.calls().empty());
    EXPECT_TRUE(shell.emitted().empty());
    shell.run_posted();
    EXPECT_EQ(state(), R"({"on":true,"rounded":true})");
}

TEST_F(GlassBackdrop, AcrylicWithTheLightTintAndRoundCorners) {
    backdrop.scripted_theme = WindowTheme::Light;
    request(true);
    EXPECT_EQ(backdrop.calls(), (Strings{"clear_acrylic picker", "clear_blur picker", "theme picker",
                                         "apply_acrylic picker 243", "corners_round picker"}));
    EXPECT_EQ(state(), R"({"on":true,"rounded":true})");
    EXPECT_EQ(events(), Strings{R"(picker glass {"on":true,"rounded":true})"});
}

TEST_F(GlassBackdrop, OutcomesOfTheEffectsAndCorners) {
    struct Row {
        const char* name;
        bool acrylic_fails;
        bool blur_fails;
        bool corners_fail;
        std::optional<WindowTheme> theme;
        const char* last_apply;  // the apply call that decided
        const char* state;
    } rows[] = {
        {"acrylic refused, blur takes (Linux)", true, false, false, WindowTheme::Dark, "apply_blur picker 32",
         R"({"on":true,"rounded":true})"},
        {"corners refused", false, false, true, WindowTheme::Light, "apply_acrylic picker 243",
         R"({"on":true,"rounded":false})"},
        {"no theme: the dark tint", true, false, false, std::nullopt, "apply_blur picker 32",
         R"({"on":true,"rounded":true})"},
        {"both effects refused", true, true, false, WindowTheme::Dark, "apply_blur picker 32",
         R"({"on":false,"rounded":false})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        backdrop.clear_calls();
        backdrop.acrylic_error = row.acrylic_fails ? std::optional<std::string>("Acrylic is not available") : std::nullopt;
        backdrop.blur_error = row.blur_fails ? std::optional<std::string>("No compositor is running") : std::nullopt;
        backdrop.corners_error = row.corners_fail ? std::optional<std::string>("refused") : std::nullopt;
        backdrop.scripted_theme = row.theme;
        request(true);
        Strings applies;
        for (const auto& call : backdrop.calls())
            if (call.rfind("apply_", 0) == 0) applies.push_back(call);
        EXPECT_EQ(applies.back(), row.last_apply);
        EXPECT_EQ(state(), row.state);
        EXPECT_EQ(json_dump(shell.emitted().back().payload), row.state);
        const Strings expected_log = row.blur_fails ? Strings{"[glass] No compositor is running"} : Strings{};
        EXPECT_EQ(log.lines(), expected_log);
        if (row.blur_fails) {
            // No corner preference is asked when nothing took.
            for (const auto& call : backdrop.calls()) EXPECT_EQ(call.rfind("corners", 0), std::string::npos);
        }
    }
}

TEST_F(GlassBackdrop, OffClearsTheEffectsAndTheCornersEvenWhenAlreadyOff) {
    request(true);
    backdrop.clear_calls();
    request(false);
    request(false);
    EXPECT_EQ(backdrop.calls(), (Strings{"clear_acrylic picker", "clear_blur picker", "corners_default picker",
                                         "clear_acrylic picker", "clear_blur picker", "corners_default picker"}));
    EXPECT_EQ(state(), R"({"on":false,"rounded":false})");
    EXPECT_EQ(events().size(), 3u);
    EXPECT_EQ(events().back(), R"(picker glass {"on":false,"rounded":false})");
}

TEST_F(GlassBackdrop, TwoRequestsInARowApplyTwiceAndSendTwoEvents) {
    request(true);
    request(true);
    EXPECT_EQ(events(), (Strings{R"(picker glass {"on":true,"rounded":true})", R"(picker glass {"on":true,"rounded":true})"}));
}

TEST_F(GlassBackdrop, WithoutTheDrawerNothingChanges) {
    LogCapture log;
    ASSERT_TRUE(shell.close("picker").ok());
    request(true);
    EXPECT_TRUE(backdrop.calls().empty());
    EXPECT_TRUE(shell.emitted().empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(state(), R"({"on":false,"rounded":false})");
}

TEST_F(GlassBackdrop, FailedEventIsDroppedButTheStateKept) {
    shell.fail_emits = true;
    request(true);
    EXPECT_EQ(state(), R"({"on":true,"rounded":true})");
}

std::u16string read_units(std::u16string text) { return text + u'\0'; }

TEST(BuildNumber, ParsedAfterTrimmingWhiteSpace) {
    struct Row {
        const char* name;
        std::u16string units;
        std::optional<uint32_t> build;
    } rows[] = {
        {"plain", read_units(u"22621"), 22621},
        {"spaces around", read_units(u"  22631 "), 22631},
        {"Unicode white space", read_units(u"\u3000\u00a022631\u2029\t"), 22631},
        {"plus sign", read_units(u"+22631"), 22631},
        {"largest", read_units(u"4294967295"), 4294967295u},
        {"overflow", read_units(u"4294967296"), std::nullopt},
        {"fraction", read_units(u"22631.1"), std::nullopt},
        {"minus sign", read_units(u"-22631"), std::nullopt},
        {"only a plus", read_units(u"+"), std::nullopt},
        {"empty", read_units(u""), std::nullopt},
        {"nothing read", u"", std::nullopt},
        {"trailing unpaired surrogate", read_units(std::u16string(u"22631") + char16_t(0xDC00)), std::nullopt},
        {"inner unpaired surrogate", read_units(std::u16string(u"226") + char16_t(0xD800) + u"31"), std::nullopt},
        {"full-width digits", read_units(u"\uff12\uff12\uff16\uff12\uff11"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_build_number(row.units), row.build);
    }
}

TEST(GlassDefault, BuildAndTransparencyDecide) {
    struct Row {
        const char* name;
        std::optional<std::u16string> build;
        std::optional<uint32_t> transparency;
        bool on;
    } rows[] = {
        {"22621 without a transparency value", read_units(u"22621"), std::nullopt, true},
        {"22621, transparency off", read_units(u"22621"), 0u, false},
        {"22621, transparency on", read_units(u"22621"), 1u, true},
        {"22000, transparency on", read_units(u"22000"), 1u, false},
        {"22000 without a value", read_units(u"22000"), std::nullopt, false},
        {"no build number", std::nullopt, 1u, false},
        {"neither (Linux)", std::nullopt, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeSystemTransparency source;
        source.build = row.build;
        source.transparency = row.transparency;
        EXPECT_EQ(default_on(&source), row.on);
        // Both are read every time, the build number first.
        EXPECT_EQ(source.reads, (Strings{"build", "transparency"}));
    }
    EXPECT_FALSE(default_on(nullptr));
}

}  // namespace
}  // namespace qf
