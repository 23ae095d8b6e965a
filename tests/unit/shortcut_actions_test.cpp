// SPDX-License-Identifier: MIT
// Shortcut actions: which operation each action name runs, and that the
// host-bound ones do not hold up the caller.
#include <gtest/gtest.h>

#include <future>

#include "fakes/fake_web_shell.h"
#include "keys/shortcut_actions.h"

namespace qf {
namespace {

TEST(RunShortcutAction, RunsTheDrawerOperationNamedByTheAction) {
    struct {
        const char* action;
        const char* expected;  // the call recorded, or "" for none
    } specs[] = {
        {"open", "toggle"},
        {"snippets", "view snippets"},
        {"emoji", "view emoji"},
        {"label:42", "view label:42"},
        {"label:", "view label:"},
        {"Open", ""},
        {"EMOJI", ""},
        {"stacknext", ""},
        {"label", ""},
        {"labels:x", ""},
        {"", ""},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.action);
        FakeWebShell web;
        WindowSpec picker;
        picker.label = "picker";
        ASSERT_TRUE(web.create_window(picker).ok());
        auto app = std::make_shared<App>();
        app->platform.web_shell = &web;
        std::string called;
        app->ops.restore_previous = [&](const AppHandle&) { called += "restore"; };
        app->ops.paste_stack_next = [&](const AppHandle&) { called += "stack"; };
        run_shortcut_action(app, spec.action);
        // The hidden drawer opens: with no view for a toggle, else on the view.
        for (const auto& e : web.emitted()) {
            if (e.event != "picker-opened") continue;
            called += e.payload.at("view").is_null() ? "toggle" : "view " + e.payload.at("view").get<std::string>();
        }
        EXPECT_EQ(called, spec.expected);
        EXPECT_EQ(web.window("picker")->visible, !called.empty());
    }
}

TEST(RunShortcutAction, UndoAndStackNextReturnBeforeTheirWorkEnds) {
    for (const char* action : {"undo", "stackNext"}) {
        SCOPED_TRACE(action);
        auto app = std::make_shared<App>();
        std::promise<void> host_answers;
        std::shared_future<void> answered = host_answers.get_future().share();
        std::promise<std::string> ran;
        auto blocked = [&, answered](const std::string& name) {
            answered.wait();
            ran.set_value(name);
        };
        app->ops.restore_previous = [blocked](const AppHandle&) { blocked("restore"); };
        app->ops.paste_stack_next = [blocked](const AppHandle&) { blocked("stack"); };
        run_shortcut_action(app, action);  // would hang here if it waited
        host_answers.set_value();
        EXPECT_EQ(ran.get_future().get(), std::string(action) == "undo" ? "restore" : "stack");
    }
}

}  // namespace
}  // namespace qf
