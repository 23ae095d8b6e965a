// SPDX-License-Identifier: MIT
// The listening side of keyword expansion: which key presses count and how
// (classify_key_down), the hook's handler, and the switch that starts and
// stops the hook and its worker.
#include <array>
#include <memory>
#include <mutex>

#include "common/log.h"
#include "keys/expansion.h"

namespace qf {
namespace {

// Keys whose presses give no event at all: modifiers and Caps Lock alone.
constexpr std::array kIgnoredKeys = {HookKey::Shift, HookKey::Control, HookKey::Alt,
                                     HookKey::AltGr, HookKey::Meta,    HookKey::CapsLock};
// Editing and navigation keys and Escape: what was typed no longer ends at
// the caret, so it is forgotten.
constexpr std::array kResetKeys = {HookKey::Backspace, HookKey::Delete, HookKey::Left, HookKey::Right,
                                   HookKey::Up,        HookKey::Down,   HookKey::Escape, HookKey::Home,
                                   HookKey::End,       HookKey::PageUp, HookKey::PageDown};

template <size_t N>
bool listed(const std::array<HookKey, N>& keys, HookKey key) {
    for (HookKey k : keys)
        if (k == key) return true;
    return false;
}

constexpr char32_t kSpace = 0x20;
constexpr char32_t kLastBmp = 0xFFFF;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// What a key that slipped through typed: one character, nothing (a modifier
// alone; Caps Lock is not, as sending it again would undo it), or none
// known (-1).
int typed_by_slipped(const KeyDown& key) {
    auto event = classify_key_down(key);
    if (!event) {
        constexpr std::array kNothing = {HookKey::Shift, HookKey::Control, HookKey::Alt, HookKey::AltGr, HookKey::Meta};
        return listed(kNothing, key.key) ? 0 : -1;
    }
    if (event->kind == KeyEvent::Kind::Char) return 1;
    if (event->kind == KeyEvent::Kind::Boundary && event->delimiter == Delimiter::Space) return 1;
    return -1;
}
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::optional<KeyEvent> classify_key_down(const KeyDown& key) {
    if (listed(kIgnoredKeys, key.key)) return std::nullopt;
    if (key.key == HookKey::Tab) return KeyEvent::boundary(Delimiter::Tab);
    if (key.key == HookKey::Return) return KeyEvent::boundary(Delimiter::Enter);
    if (listed(kResetKeys, key.key)) return KeyEvent::reset();
    // A shortcut, not typing; AltGr types, whatever else is held.
    if ((key.ctrl || key.alt || key.meta) && !key.altgr) return KeyEvent::reset();
    if (key.typed.kind != KeyTranslation::Kind::Character) return std::nullopt;
    const char32_t c = key.typed.character;
    // A character outside the Basic Multilingual Plane would take two UTF-16
    // units, which the rule counts as no single character.
    if (c > kLastBmp || is_surrogate(c)) return std::nullopt;
    if (c == kSpace) return KeyEvent::boundary(Delimiter::Space);
    if (is_control(c)) return KeyEvent::reset();
    return KeyEvent::typed(c);
}

void keyboard_hook_proc(const std::atomic<bool>& synthetic_input, const KeyDown& key,
                        ChannelSender<KeyEvent>& events) {
    // Keys any program synthesizes, this shell's own included, are never
    // seen; while the shell types or pastes, the user's own keys are not either.
    if (key.synthetic || synthetic_input.load()) return;
    if (auto event = classify_key_down(key)) (void)events.send(*event);
}

KeyHoldHandler::KeyHoldHandler(App& app, std::shared_ptr<ChannelSender<KeyEvent>> events,
                               std::shared_ptr<KeyHoldState> hold)
    : m_app(&app), m_events(std::move(events)), m_hold(std::move(hold)), m_predicted(std::make_shared<TypedBuffer>()) {}

KeyAction KeyHoldHandler::operator()(const KeyDown& key) {
    if (key.synthetic) return KeyAction::Pass;
    KeyHoldState& hold = *m_hold;
    if (key.hold != KeyHold::NotHeld) {
        const int typed = key.hold == KeyHold::Slipped ? typed_by_slipped(key) : 0;
        std::lock_guard lock(hold.mutex);
        if (hold.on) {
            ++hold.after;
            if (typed < 0) hold.unsure = true;
            else hold.slipped += static_cast<uint64_t>(typed);
        }
    }
    if (m_app->synthetic_input.load()) return KeyAction::Pass;
    auto event = classify_key_down(key);
    if (!event) return KeyAction::Pass;
    // Sent under the lock: the worker looks at the hold when it takes the
    // event, which must find it asked for by then.
    std::lock_guard lock(hold.mutex);
    if (!m_events->send(*event)) return KeyAction::Pass;
    ++hold.sent;
    // The worker's buffer will match the same keyword once it takes this
    // event; the keys typed meanwhile must not reach the application.
    auto match = m_predicted->feed(*m_app, *event);
    // After Enter the worker asks which field has the focus, and a grab takes
    // the focus from it: such a keyword is expanded without a hold.
    if (!match || match->ended_by_enter || hold.on) return KeyAction::Pass;
    hold.on = true;
    hold.began_at = hold.sent;
    hold.slipped = 0;
    hold.unsure = false;
    hold.after = 0;
    return KeyAction::Hold;
}

void end_key_hold(KeyHoldState& hold, bool resend_slipped) {
    std::lock_guard use(hold.use_mutex);
    {
        std::lock_guard lock(hold.mutex);
        if (!hold.on) return;
        hold.on = false;
    }
    if (hold.listening) hold.listening->end_hold(resend_slipped);
}

void start_keyword_listener(const AppHandle& app, bool on) {
    ExpansionState& state = app->feature<ExpansionState>();
    std::lock_guard lock(state.listener_mutex);
    if (state.hold) {
        // A worker still busy with the old hook's keys may not call into it
        // once it goes (it ends its hold itself).
        std::lock_guard use(state.hold->use_mutex);
        state.hold->listening = nullptr;
        state.hold.reset();
    }
    // Waits for the running hook's thread to end, so the old and the new hook
    // never both see the same keys. Its channel closes with it, and its worker
    // ends once it has handled what was still queued.
    state.listening.reset();
    if (!on) return;

    load_keywords(app);
    KeyboardHook* hook = app->platform.keyboard_hook;
    if (!hook) {
        log_line("expansion", std::string(kCannotListenLog) + "this desktop has no keyboard hook");
        return;
    }
    auto [sender, receiver] = make_channel<KeyEvent>();
    Result<std::unique_ptr<KeyboardListening>> listening = Error{""};
    auto hold = std::make_shared<KeyHoldState>();
    // The hook's handler owns the sending end: when the hook lets the
    // handler go, the channel closes.
    listening = hook->listen(KeyHoldHandler(*app, std::make_shared<ChannelSender<KeyEvent>>(std::move(sender)), hold));
    if (!listening) {
        log_line("expansion", std::string(kCannotListenLog) + listening.error());
        return;
    }
    state.listening = std::move(listening.value());
    {
        std::lock_guard use(hold->use_mutex);
        hold->listening = state.listening.get();
    }
    state.hold = hold;
    auto worker_events = std::make_shared<ChannelReceiver<KeyEvent>>(std::move(receiver));
    if (auto started = start_thread(*app, "expansion worker",
                                    [app, worker_events, hold] { expansion_worker(app, std::move(*worker_events), hold); });
        !started) {
        // Without a worker nobody reads the keys: listening stays off.
        {
            std::lock_guard use(hold->use_mutex);
            hold->listening = nullptr;
        }
        state.hold.reset();
        state.listening.reset();
        log_line("expansion", std::string(kCannotListenLog) + started.error());
    }
}

}  // namespace qf
