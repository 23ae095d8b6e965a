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

void start_keyword_listener(const AppHandle& app, bool on) {
    ExpansionState& state = app->expansion;
    std::lock_guard lock(state.listener_mutex);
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
    {
        // The hook's handler owns the sending end: when the hook lets the
        // handler go, the channel closes.
        auto events = std::make_shared<ChannelSender<KeyEvent>>(std::move(sender));
        const std::atomic<bool>* flag = &app->synthetic_input;
        listening = hook->listen([flag, events](const KeyDown& key) { keyboard_hook_proc(*flag, key, *events); });
    }
    if (!listening) {
        log_line("expansion", std::string(kCannotListenLog) + listening.error());
        return;
    }
    state.listening = std::move(listening.value());
    auto worker_events = std::make_shared<ChannelReceiver<KeyEvent>>(std::move(receiver));
    if (auto started = start_thread(*app, "expansion worker", [app, worker_events] { expansion_worker(app, std::move(*worker_events)); });
        !started) {
        // Without a worker nobody reads the keys: listening stays off.
        state.listening.reset();
        log_line("expansion", std::string(kCannotListenLog) + started.error());
    }
}

}  // namespace qf
