// SPDX-License-Identifier: MIT
#include "keys/stack.h"

#include <condition_variable>
#include <mutex>

#include "clipboard/paste.h"
#include "clipboard/writes.h"
#include "common/log.h"
#include "common/utf8.h"
#include "core/l10n.h"
#include "keys/slots.h"
#include "windows/hud.h"

namespace qf {

namespace {

void notify(const AppHandle& app, std::string text) { spawn_hud_notice(app, std::move(text)); }

// The reply's "left" as a count: anything but a non-negative whole number is 0.
uint64_t items_left(const Json& reply) {
    auto it = reply.find("left");
    if (it == reply.end()) return 0;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() > 0) return static_cast<uint64_t>(it->get<int64_t>());
    return 0;
}

// Stack presses take turns in the order they came: two quick presses must
// paste two items, never the second one twice.
class Turns {
public:
    uint64_t take() {
        std::lock_guard lock(m_mutex);
        return m_next++;
    }
    void wait_for(uint64_t ticket) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_serving == ticket; });
    }
    void done() {
        {
            std::lock_guard lock(m_mutex);
            ++m_serving;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_next = 0;
    uint64_t m_serving = 0;
};

Turns& stack_turns() {
    static Turns turns;
    return turns;
}

// Holds a turn from its construction to its end.
struct Turn {
    Turn() : ticket(stack_turns().take()) { stack_turns().wait_for(ticket); }
    ~Turn() { stack_turns().done(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    uint64_t ticket;
};

}  // namespace

std::string short_snippet(std::string_view text) { return collapse_white_space(text, kSnippetChars); }

void restore_previous(const AppHandle& app) {
    if (!app->host) return;
    // A host that fails or has nothing to restore: nothing happens, silently.
    auto reply = app->host->call("previous", Json::object());
    if (!reply || !reply.value().is_string()) return;
    const std::string text = reply.value().get<std::string>();
    if (auto written = set_clipboard_text(app, text); !written) {
        log_line("restore", written.error());
        return;
    }
    notify(app, format_localized("Clipboard ← %@", {short_snippet(text)}));
}

void paste_stack_next(const AppHandle& app, const std::optional<KeyCombo>& held) {
    Turn turn;
    if (!app->host) return;
    // The item leaves the stack when the host hands it over: only once the
    // keys are up, so a paste the shortcut's grab would swallow takes none.
    if (!wait_for_shortcut_keys(app, held)) return;
    auto reply = app->host->call("stackNext", Json::object());
    if (!reply) return;
    const Json& next = reply.value();
    const auto text_it = next.is_object() ? next.find("text") : next.end();
    if (!next.is_object() || text_it == next.end() || !text_it->is_string()) {
        notify(app, localize("Paste Stack is empty. Start collecting, then copy a few things."));
        return;
    }
    const std::string text = text_it->get<std::string>();
    hide_picker_if_visible(app);
    if (auto written = set_clipboard_text(app, text); !written) {
        log_line("stack", written.error());
        return;
    }
    paste_after_keys_up(app, held);
    const uint64_t left = items_left(next);
    notify(app, left > 0 ? format_localized("Pasted “%@” · %@ left", {short_snippet(text), left})
                         : format_localized("Pasted “%@” · stack empty", {short_snippet(text)}));
    Clock& clock = *app->platform.clock;
    clock.sleep_for(kBetweenStackPastesMs);
}

}  // namespace qf
