// SPDX-License-Identifier: MIT
#include "keys/shortcut_actions.h"

#include <functional>
#include <string>

#include "common/log.h"
#include "keys/stack.h"
#include "windows/drawer.h"

namespace qf {

namespace {

constexpr std::string_view kLabelPrefix = "label:";

// Starts `op` on a thread of its own with a copy of the handle. When no thread
// can be made the action is lost, and the log says so under `tag`.
void start_op(const AppHandle& app, std::function<void(const AppHandle&)> op, std::string_view tag) {
    auto started = start_thread(*app, tag, [app, op = std::move(op)] { op(app); });
    if (!started) log_line(tag, "cannot start: " + started.error());
}

}  // namespace

void run_shortcut_action(const AppHandle& app, std::string_view action, const std::optional<KeyCombo>& held) {
    if (action == "open") {
        toggle_picker(app);
    } else if (action == "snippets" || action == "emoji" || action.starts_with(kLabelPrefix)) {
        open_picker_view(app, std::string(action));
    } else if (action == "undo") {
        start_op(app, restore_previous, "restore");
    } else if (action == "stackNext") {
        start_op(app, [held](const AppHandle& app) { paste_stack_next(app, held); }, "stack");
    }
}

}  // namespace qf
