// SPDX-License-Identifier: MIT
// FakeInput: records synthesized key events as readable strings, in order
// ("down:Control", "up:Control", "click:Return", "char:v", "type:abc"), and
// answers the key state from keys a test holds with hold()/let_go(). A key
// held with hold_for_ms() reads as down until the clock given has moved that
// far. `fail_*` makes the operations fail (the event is still logged, so a
// test can see it was tried). With a clock attached, times_ms() gives the
// clock's milliseconds at each event. It does not model a layout or modifiers: it
// never turns one event into others.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/input.h"

namespace qf {

class FakeInput final : public Input {
public:
    static std::string name(Key key) {
        switch (key) {
            case Key::Control: return "Control";
            case Key::Alt: return "Alt";
            case Key::Shift: return "Shift";
            case Key::LeftMeta: return "LeftMeta";
            case Key::RightMeta: return "RightMeta";
            case Key::Escape: return "Escape";
            case Key::Tab: return "Tab";
            case Key::Return: return "Return";
            case Key::Backspace: return "Backspace";
        }
        return "?";
    }

    void hold(Key key) {
        std::lock_guard lock(m_mutex);
        m_held[key] = std::nullopt;
        m_down_from.erase(key);
    }
    // Down until `clock` reaches now + ms.
    void hold_for_ms(Key key, const Clock& clock, int64_t ms) {
        std::lock_guard lock(m_mutex);
        m_clock = &clock;
        m_held[key] = clock.now() + std::chrono::milliseconds(ms);
        m_down_from.erase(key);
    }
    void let_go(Key key) {
        std::lock_guard lock(m_mutex);
        m_held.erase(key);
        m_down_from.erase(key);
    }

    // A shortcut's main key, held like the keys above.
    void hold(const KeyCombo& combo) {
        std::lock_guard lock(m_mutex);
        m_held_combos[combo] = std::nullopt;
        m_combos_down_from.erase(combo);
    }
    void hold_for_ms(const KeyCombo& combo, const Clock& clock, int64_t ms) {
        std::lock_guard lock(m_mutex);
        m_clock = &clock;
        m_held_combos[combo] = clock.now() + std::chrono::milliseconds(ms);
        m_combos_down_from.erase(combo);
    }
    void let_go(const KeyCombo& combo) {
        std::lock_guard lock(m_mutex);
        m_held_combos.erase(combo);
        m_combos_down_from.erase(combo);
    }

    // A press still to come: down from `clock`'s now + from_ms until now + to_ms.
    void press_later(Key key, const Clock& clock, int64_t from_ms, int64_t to_ms) {
        std::lock_guard lock(m_mutex);
        m_clock = &clock;
        m_held[key] = clock.now() + std::chrono::milliseconds(to_ms);
        m_down_from[key] = clock.now() + std::chrono::milliseconds(from_ms);
    }
    void press_later(const KeyCombo& combo, const Clock& clock, int64_t from_ms, int64_t to_ms) {
        std::lock_guard lock(m_mutex);
        m_clock = &clock;
        m_held_combos[combo] = clock.now() + std::chrono::milliseconds(to_ms);
        m_combos_down_from[combo] = clock.now() + std::chrono::milliseconds(from_ms);
    }

    void attach_clock(const Clock& clock) {
        std::lock_guard lock(m_mutex);
        m_clock = &clock;
    }
    std::vector<int64_t> times_ms() const {
        std::lock_guard lock(m_mutex);
        return m_times;
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // How many times is_down() was asked.
    int state_reads() const {
        std::lock_guard lock(m_mutex);
        return m_state_reads;
    }

    std::optional<std::string> fail_keys, fail_character, fail_type;

    Result<void> press(Key key) override { return log("down:" + name(key), fail_keys); }
    Result<void> release(Key key) override { return log("up:" + name(key), fail_keys); }
    Result<void> click(Key key) override { return log("click:" + name(key), fail_keys); }
    Result<void> click_character(char32_t c) override {
        // Only ASCII is spelt out; anything else logs its code point.
        const std::string shown = c < 0x80 ? std::string(1, static_cast<char>(c)) : "U+" + std::to_string(c);
        return log("char:" + shown, fail_character);
    }
    Result<void> type_text(std::string_view text) override { return log("type:" + std::string(text), fail_type); }
    bool is_down(Key key) override {
        std::lock_guard lock(m_mutex);
        ++m_state_reads;
        return held(m_held, key) && started(m_down_from, key);
    }
    bool is_down(const KeyCombo& combo) override {
        std::lock_guard lock(m_mutex);
        ++m_state_reads;
        return held(m_held_combos, combo) && started(m_combos_down_from, combo);
    }
    // Pastes refused as though a key went down between the look and the keys.
    std::atomic<int> refuse_pastes{0};

    Result<bool> paste_unless_held(const std::optional<KeyCombo>& combo) override {
        if (refuse_pastes > 0) {
            --refuse_pastes;
            return false;
        }
        for (Key key : {Key::Control, Key::Alt, Key::Shift, Key::LeftMeta, Key::RightMeta})
            if (is_down(key)) return false;
        if (combo && is_down(*combo)) return false;
        if (auto pressed = press(Key::Control); !pressed) return Error{pressed.error()};
        auto typed = click_character(U'v');
        (void)release(Key::Control);
        if (!typed) return Error{typed.error()};
        return true;
    }

private:
    template <typename Map, typename K>
    bool held(const Map& map, const K& key) const {
        auto it = map.find(key);
        if (it == map.end()) return false;
        if (!it->second) return true;
        return m_clock->now() < *it->second;
    }

    template <typename Map, typename K>
    bool started(const Map& map, const K& key) const {
        auto it = map.find(key);
        return it == map.end() || m_clock->now() >= it->second;
    }

    Result<void> log(std::string event, const std::optional<std::string>& failure) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
        if (m_clock)
            m_times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now() - Clock::Instant{}).count());
        if (failure) return Error{*failure};
        return {};
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<int64_t> m_times;
    std::map<Key, std::optional<Clock::Instant>> m_held;
    std::map<KeyCombo, std::optional<Clock::Instant>> m_held_combos;
    // Presses still to come: when each goes down.
    std::map<Key, Clock::Instant> m_down_from;
    std::map<KeyCombo, Clock::Instant> m_combos_down_from;
    const Clock* m_clock = nullptr;
    int m_state_reads = 0;
};

}  // namespace qf
