// SPDX-License-Identifier: MIT
// The system look commands through the command table: the desktop's wishes
// and accent as the pages receive them, and what they get without either.
#include "app/commands.h"
#include "windows/appearance.h"

#include <gtest/gtest.h>

#include <optional>

#include "fakes/fake_system_look.h"
#include "fakes/fake_threads.h"

namespace qf {
namespace {

class AppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>();
        app->platform.system_look = &look;
        app->platform.threads = &threads;
    }

    // The command's answer as the page would get it, written as JSON text.
    std::string call(std::string_view name) {
        std::optional<Result<Json>> answer;
        invoke_handler(app, CommandCaller{"picker"}, name, Json::object(), [&](Result<Json> r) { answer = std::move(r); });
        threads.run_all();  // the pool's work
        if (!answer) return "no answer";
        return *answer ? answer->value().dump() : "failed: " + answer->error();
    }

    FakeSystemLook look;
    AppHandle app;
    FakeThreads threads;
};

TEST_F(AppearanceTest, PrefsAnswerTheDesktopsWishesInTheirFixedForm) {
    struct Row {
        std::optional<DesktopPrefs> prefs;
        const char* answer;
    };
    const Row rows[] = {
        {std::nullopt, R"({"moreContrast":false,"reducedMotion":false})"},  // no settings service
        {DesktopPrefs{true, false}, R"({"moreContrast":true,"reducedMotion":false})"},
        {DesktopPrefs{false, true}, R"({"moreContrast":false,"reducedMotion":true})"},
        {DesktopPrefs{true, true}, R"({"moreContrast":true,"reducedMotion":true})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        look.set_prefs(row.prefs);
        EXPECT_EQ(call("system_prefs"), row.answer);
    }
    EXPECT_EQ(look.prefs_calls, 4) << "every question asks the desktop again";
}

TEST_F(AppearanceTest, AccentIsSevenLowerCaseCharactersOrNull) {
    struct Row {
        std::optional<AccentColor> accent;
        const char* answer;
    };
    const Row rows[] = {
        {AccentColor{0, 120, 212}, R"("#0078d4")"},
        {AccentColor{255, 15, 1}, R"("#ff0f01")"},
        {AccentColor{0, 0, 0}, R"("#000000")"},
        {std::nullopt, "null"},  // no accent, or it could not be read: not an error
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        look.set_accent(row.accent);
        EXPECT_EQ(call("system_accent"), row.answer);
    }
}

TEST_F(AppearanceTest, WithoutASystemLookBothAnswerAsNothingSet) {
    app->platform.system_look = nullptr;
    EXPECT_EQ(call("system_prefs"), R"({"moreContrast":false,"reducedMotion":false})");
    EXPECT_EQ(call("system_accent"), "null");
}

}  // namespace
}  // namespace qf
