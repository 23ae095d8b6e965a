// SPDX-License-Identifier: MIT
#include "platform/linux/x11/x11_global_shortcuts.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// X headers last: their macros clash with names above.
#include <xcb/xcb.h>
// WORKAROUND: xcb/xkb.h names a struct field `explicit`, which C++ reads as
// the keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace qf {

namespace {

constexpr uint8_t kBadAccess = 10;
constexpr uint32_t kKeysymNumLock = 0xff7f;
constexpr uint32_t kKeysymSpace = 0x20;
constexpr uint32_t kKeysymF1 = 0xffbe;
// Only these count when matching a press: lock keys and AltGr are left out.
constexpr uint16_t kComboMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

uint16_t x_modifiers(uint8_t modifiers) {
    uint16_t mask = 0;
    if (modifiers & mods::kShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & mods::kCtrl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & mods::kAlt) mask |= XCB_MOD_MASK_1;
    if (modifiers & mods::kSuper) mask |= XCB_MOD_MASK_4;
    return mask;
}

// The keycodes carrying `keysym`, those with it unshifted first.
std::vector<xcb_keycode_t> keycodes_for(xcb_connection_t* conn, uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    uint8_t first = setup->min_keycode;
    uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto* reply = xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, first, count), nullptr);
    std::vector<xcb_keycode_t> found;
    if (!reply) return found;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    int per = reply->keysyms_per_keycode;
    for (int column = 0; column < per && found.empty(); ++column)
        for (int i = 0; i < count; ++i)
            if (syms[i * per + column] == keysym) found.push_back(static_cast<xcb_keycode_t>(first + i));
    free(reply);
    return found;
}

// The modifier bit Num Lock sets on this server's map; 0 when it has none.
uint16_t num_lock_mask(xcb_connection_t* conn) {
    std::vector<xcb_keycode_t> num_lock = keycodes_for(conn, kKeysymNumLock);
    if (num_lock.empty()) return 0;
    auto* reply = xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr);
    if (!reply) return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    int per = reply->keycodes_per_modifier;
    uint16_t mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int j = 0; j < per; ++j)
            if (codes[modifier * per + j] == num_lock[0]) mask = static_cast<uint16_t>(1u << modifier);
    free(reply);
    return mask;
}

// Asks the server to leave out the releases of a key's auto-repeat, so that a
// release always means the key went up. Answers whether it agreed.
bool make_auto_repeat_detectable(xcb_connection_t* conn) {
    auto* version = xcb_xkb_use_extension_reply(conn, xcb_xkb_use_extension(conn, 1, 0), nullptr);
    const bool usable = version && version->supported;
    free(version);
    if (!usable) return false;
    constexpr uint32_t kFlag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    auto* reply = xcb_xkb_per_client_flags_reply(
        conn, xcb_xkb_per_client_flags(conn, XCB_XKB_ID_USE_CORE_KBD, kFlag, kFlag, 0, 0, 0), nullptr);
    const bool on = reply && (reply->supported & kFlag) && (reply->value & kFlag);
    free(reply);
    return on;
}

}  // namespace

uint32_t combo_keysym(const KeyCombo& combo) {
    switch (combo.key) {
    case KeyCombo::Key::Letter: return static_cast<uint32_t>(combo.value - 'A' + 'a');
    case KeyCombo::Key::Digit: return combo.value;
    case KeyCombo::Key::Function: return kKeysymF1 + combo.value - 1u;
    case KeyCombo::Key::Space: return kKeysymSpace;
    }
    return 0;
}

struct X11GlobalShortcuts::Impl {
    struct Grab {
        xcb_keycode_t keycode;
        uint16_t modifiers;
        std::vector<uint16_t> variants;  // lock-key states grabbed alongside
    };

    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    xcb_window_t wake = 0;  // our own window; a message to it ends the thread
    std::thread thread;

    // The server sends no release for a key's auto-repeat: a release is the
    // key going up, whenever this thread gets to it. Otherwise a release is
    // told from a repeat's by the keyboard's state, which under load may
    // already show the key's next press.
    bool detectable_repeat = false;

    std::mutex mutex;  // guards grabs, pressed and last_release
    std::map<KeyCombo, Grab> grabs;
    std::optional<KeyCombo> pressed;
    // The keycode and time of the release that ended the last press.
    std::optional<std::pair<xcb_keycode_t, xcb_timestamp_t>> last_release;

    // Whether the server holds `keycode` down now.
    bool key_down(xcb_keycode_t keycode) {
        auto* reply = xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr);
        if (!reply) return false;
        const bool down = (reply->keys[keycode / 8] >> (keycode % 8)) & 1;
        free(reply);
        return down;
    }
};

X11GlobalShortcuts::X11GlobalShortcuts(Post post_press) : GlobalShortcuts(std::move(post_press)), m(new Impl) {}

Result<std::unique_ptr<X11GlobalShortcuts>> X11GlobalShortcuts::open(const std::string& display, Post post_press) {
    std::unique_ptr<X11GlobalShortcuts> self(new X11GlobalShortcuts(std::move(post_press)));
    Impl& m = *self->m;
    int screen_number = 0;
    m.conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    if (xcb_connection_has_error(m.conn)) {
        xcb_disconnect(m.conn);
        m.conn = nullptr;
        return Error{"cannot connect to the X display for global shortcuts"};
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m.conn));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    m.root = screens.data->root;
    m.wake = xcb_generate_id(m.conn);
    xcb_create_window(m.conn, XCB_COPY_FROM_PARENT, m.wake, m.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    m.detectable_repeat = make_auto_repeat_detectable(m.conn);
    xcb_flush(m.conn);
    X11GlobalShortcuts* raw = self.get();
    m.thread = std::thread([raw] { raw->run_events(); });
    return self;
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
    if (!m->conn) return;
    xcb_client_message_event_t stop{};
    stop.response_type = XCB_CLIENT_MESSAGE;
    stop.format = 32;
    stop.window = m->wake;
    xcb_send_event(m->conn, 0, m->wake, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&stop));
    xcb_flush(m->conn);
    if (m->thread.joinable()) m->thread.join();
    xcb_disconnect(m->conn);
}

Result<void> X11GlobalShortcuts::grab(const KeyCombo& combo) {
    std::vector<xcb_keycode_t> keycodes = keycodes_for(m->conn, combo_keysym(combo));
    if (keycodes.empty()) return Error{"this keyboard has no key for " + to_string(combo)};
    Impl::Grab g{keycodes[0], x_modifiers(combo.modifiers), {}};
    uint16_t num = num_lock_mask(m->conn);
    g.variants = {0, XCB_MOD_MASK_LOCK};
    if (num) {
        g.variants.push_back(num);
        g.variants.push_back(static_cast<uint16_t>(num | XCB_MOD_MASK_LOCK));
    }
    for (size_t i = 0; i < g.variants.size(); ++i) {
        auto cookie = xcb_grab_key_checked(m->conn, 1, m->root, static_cast<uint16_t>(g.modifiers | g.variants[i]),
                                           g.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(m->conn, cookie)) {
            uint8_t code = error->error_code;
            free(error);
            // Never keep half a shortcut: release the variants already taken.
            for (size_t j = 0; j < i; ++j)
                xcb_ungrab_key(m->conn, g.keycode, m->root, static_cast<uint16_t>(g.modifiers | g.variants[j]));
            xcb_flush(m->conn);
            if (code == kBadAccess) return Error{"another program holds " + to_string(combo)};
            return Error{"the X server refused " + to_string(combo) + " (error " + std::to_string(code) + ")"};
        }
    }
    std::lock_guard lock(m->mutex);
    m->grabs[combo] = std::move(g);
    return {};
}

Result<void> X11GlobalShortcuts::ungrab(const KeyCombo& combo) {
    Impl::Grab g;
    {
        std::lock_guard lock(m->mutex);
        auto it = m->grabs.find(combo);
        if (it == m->grabs.end()) return Error{to_string(combo) + " is not grabbed"};
        g = std::move(it->second);
        m->grabs.erase(it);
        if (m->pressed == combo) m->pressed.reset();
    }
    std::optional<uint8_t> failed;
    for (uint16_t variant : g.variants) {
        auto cookie = xcb_ungrab_key_checked(m->conn, g.keycode, m->root, static_cast<uint16_t>(g.modifiers | variant));
        if (xcb_generic_error_t* error = xcb_request_check(m->conn, cookie)) {
            failed = error->error_code;
            free(error);
        }
    }
    if (failed) return Error{"the X server refused to release " + to_string(combo) + " (error " +
                             std::to_string(*failed) + ")"};
    return {};
}

void X11GlobalShortcuts::run_events() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(m->conn)) {
        uint8_t type = event->response_type & 0x7f;
        std::optional<KeyCombo> combo;
        ShortcutState state = ShortcutState::Pressed;
        bool stop = false;
        if (type == XCB_KEY_PRESS) {
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
            uint16_t held = key->state & kComboMask;
            std::lock_guard lock(m->mutex);
            for (const auto& [c, g] : m->grabs)
                if (g.keycode == key->detail && g.modifiers == held) combo = c;
            // A key held down repeats: the server sends a press for each
            // repeat, after a release with the same time unless it leaves
            // those out. Only the first press counts.
            const bool repeat = (combo && m->pressed == combo) ||
                                (!m->detectable_repeat && m->last_release && m->last_release->first == key->detail &&
                                 m->last_release->second == key->time);
            if (combo) m->pressed = combo;
            if (repeat) combo.reset();
        } else if (type == XCB_KEY_RELEASE) {
            auto* key = reinterpret_cast<xcb_key_release_event_t*>(event);
            const bool still_down = !m->detectable_repeat && m->key_down(key->detail);
            std::lock_guard lock(m->mutex);
            if (m->pressed && !still_down) {
                auto it = m->grabs.find(*m->pressed);
                if (it != m->grabs.end() && it->second.keycode == key->detail) {
                    combo = m->pressed;
                    state = ShortcutState::Released;
                    m->pressed.reset();
                    m->last_release = {key->detail, key->time};
                }
            }
        } else if (type == XCB_CLIENT_MESSAGE) {
            stop = reinterpret_cast<xcb_client_message_event_t*>(event)->window == m->wake;
        }
        free(event);
        if (stop) return;
        if (combo) deliver(*combo, state);
    }
}

}  // namespace qf
