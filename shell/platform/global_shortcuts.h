// SPDX-License-Identifier: MIT
// The global shortcut registrar: system-wide key combinations, each held by
// one owner of this program (a named shortcut or a clipboard slot key) with
// one handler.
//
// The table of who holds what lives here, in neutral code, so both kinds share
// one set of combinations without stepping on each other: unregistering asks
// for the owner, and a combination the other kind holds is left alone. A
// combination this program already holds is refused like one that another
// program holds, so the second caller hears "taken" instead of silently
// replacing the first. The backend (platform/linux/, or a fake) only grabs
// and releases combinations at the system and reports presses through
// deliver().
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

namespace qf {

// Modifier bits of a KeyCombo.
namespace mods {
inline constexpr uint8_t kAlt = 1;
inline constexpr uint8_t kCtrl = 2;
inline constexpr uint8_t kShift = 4;
inline constexpr uint8_t kSuper = 8;  // the Windows key
}  // namespace mods

// A set of modifiers and one key: a letter A to Z, a main-row digit 0 to 9, a
// function key F1 to F24 or the space bar. No modifier at all is allowed.
struct KeyCombo {
    enum class Key : uint8_t { Letter, Digit, Function, Space };
    uint8_t modifiers = 0;  // mods:: bits
    Key key = Key::Letter;
    uint8_t value = 0;  // 'A'..'Z', '0'..'9', 1..24; 0 for Space

    friend auto operator<=>(const KeyCombo&, const KeyCombo&) = default;
};

// Readable form for log lines and error texts, e.g. "ctrl+alt+v".
std::string to_string(const KeyCombo& combo);

enum class ShortcutState { Pressed, Released };
enum class ShortcutOwner { NamedShortcut, SlotKey };

using ShortcutHandler = std::function<void(const KeyCombo&, ShortcutState)>;

class GlobalShortcuts {
public:
    // Presses are handed to `post_press` (the shell posts them to the main
    // thread); without one they are delivered on the backend's own thread.
    // Releases always come from the backend's thread.
    using Post = std::function<void(std::function<void()>)>;
    explicit GlobalShortcuts(Post post_press = {}) : m_post(std::move(post_press)) {}
    virtual ~GlobalShortcuts() = default;
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Grabs `combo` for `owner` with `handler`. Fails with a text when this
    // program already holds it (for either owner) or the system refuses it
    // (another program holds it, no key for it on this keyboard). Any thread.
    Result<void> register_combo(const KeyCombo& combo, ShortcutOwner owner, ShortcutHandler handler);

    // Releases `combo` and drops its handler when `owner` holds it; fails, and
    // changes nothing, when it is free or the other owner holds it.
    Result<void> unregister(const KeyCombo& combo, ShortcutOwner owner);

    // Who in this program holds `combo`, if anyone.
    std::optional<ShortcutOwner> holder(const KeyCombo& combo) const;
    bool is_registered(const KeyCombo& combo, ShortcutOwner owner) const { return holder(combo) == owner; }

protected:
    // Backend hooks, called with the table's lock held (so at most one runs
    // at a time). grab() fails with the system's reason; it leaves nothing
    // grabbed when it fails.
    virtual Result<void> grab(const KeyCombo& combo) = 0;
    virtual Result<void> ungrab(const KeyCombo& combo) = 0;

    // For the backend: a grabbed combination was pressed or released. A
    // combination that is no longer held by the time the handler would run is
    // dropped.
    void deliver(const KeyCombo& combo, ShortcutState state);

private:
    struct Entry {
        ShortcutOwner owner;
        std::shared_ptr<ShortcutHandler> handler;
    };
    void invoke(const KeyCombo& combo, ShortcutState state);

    mutable std::mutex m_mutex;
    std::map<KeyCombo, Entry> m_table;
    Post m_post;
};

}  // namespace qf
