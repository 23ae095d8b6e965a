// SPDX-License-Identifier: MIT
// Shortcut actions: what each action name does, and that the host-bound ones
// do not hold up the caller.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_host.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_web_shell.h"
#include "keys/shortcut_actions.h"

namespace qf {
namespace {

// A host that answers nothing until the test lets it, noting what it was asked.
class HeldHost final : public HostCaller {
public:
    Result<Json> call(std::string_view method, Json) override {
        {
            std::lock_guard lock(m_mutex);
            m_asked.emplace_back(method);
        }
        m_answers.wait();
        return Error{"The host process stopped"};
    }
    void answer() { m_let_go.set_value(); }
    std::vector<std::string> asked() {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    std::promise<void> m_let_go;
    std::shared_future<void> m_answers = m_let_go.get_future().share();
    std::mutex m_mutex;
    std::vector<std::string> m_asked;
};

TEST(RunShortcutAction, RunsTheDrawerOperationNamedByTheAction) {
    struct {
        const char* action;
        const char* expected;  // what happened, or "" for nothing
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
        picker.visible = false;
        ASSERT_TRUE(web.create_window(picker).ok());
        FakeHost host;
        FakeThreads threads;
        auto app = std::make_shared<App>();
        app->platform.threads = &threads;
        web.install(app->platform);
        app->host = &host;
        run_shortcut_action(app, spec.action);
        threads.run_all();
        // The hidden drawer opens: with no view for a toggle, else on the view.
        std::string called;
        for (const auto& e : web.emitted()) {
            if (e.event != "picker-opened") continue;
            called += e.payload.at("view").is_null() ? "toggle" : "view " + e.payload.at("view").get<std::string>();
        }
        EXPECT_EQ(called, spec.expected);
        EXPECT_EQ(web.window("picker")->visible, !called.empty());
        EXPECT_TRUE(host.calls().empty());  // neither the restore nor the stack
    }
}

TEST(RunShortcutAction, UndoAndStackNextReturnBeforeTheirWorkEnds) {
    for (const char* action : {"undo", "stackNext"}) {
        SCOPED_TRACE(action);
        HeldHost host;
        FakeEnvironment env;
        FakeThreads threads;
        FakeClock clock;
        auto app = std::make_shared<App>();
        app->platform.threads = &threads;
        app->platform.clock = &clock;
        app->host = &host;
        app->platform.environment = &env;
        run_shortcut_action(app, action);  // would hang here if it waited
        EXPECT_TRUE(host.asked().empty());
        EXPECT_EQ(threads.pending(), 1u);
        host.answer();
        // The work asks the host on its own thread: the previous text to
        // restore, or the stack's next item.
        EXPECT_EQ(threads.run_all(), 1u);
        ASSERT_EQ(app.use_count(), 1);
        EXPECT_EQ(host.asked(), std::vector<std::string>{std::string(action) == "undo" ? "previous" : "stackNext"});
    }
}

}  // namespace
}  // namespace qf
