// SPDX-License-Identifier: MIT
// Shortcut actions: which operation each action name runs, and that the
// host-bound ones do not hold up the caller.
#include <gtest/gtest.h>

#include <future>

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
        auto app = std::make_shared<App>();
        std::string called;
        app->ops.toggle_picker = [&](const AppHandle&) { called += "toggle"; };
        app->ops.open_picker_view = [&](const AppHandle&, std::string view) { called += "view " + view; };
        app->ops.restore_previous = [&](const AppHandle&) { called += "restore"; };
        app->ops.paste_stack_next = [&](const AppHandle&) { called += "stack"; };
        run_shortcut_action(app, spec.action);
        EXPECT_EQ(called, spec.expected);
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
