// SPDX-License-Identifier: MIT
#include "platform/linux/x11/x11_keyboard_layout.h"

#include <mutex>

// X headers last: their macros clash with names above.
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace qf {

namespace {

// Dead keysyms from this one up to kLastDeadKey, both ends included, are reported as DeadKey
// without a character.
constexpr xkb_keysym_t kFirstDeadKey = XKB_KEY_dead_grave;
constexpr xkb_keysym_t kLastDeadKey = XKB_KEY_dead_longsolidusoverlay;

// Letters map to the lower-case keysym because find_key compares with the unshifted level: 'C' is
// 'A' + 2, so it gives XKB_KEY_a + 2, which is XKB_KEY_c. Codes outside A-Z and 0-9 give NoSymbol,
// which ends the translation early.
xkb_keysym_t keysym_of(uint32_t virtual_key) {
    if (virtual_key >= 'A' && virtual_key <= 'Z') return XKB_KEY_a + (virtual_key - 'A');
    if (virtual_key >= '0' && virtual_key <= '9') return XKB_KEY_0 + (virtual_key - '0');
    return XKB_KEY_NoSymbol;
}

struct KeyLookup {
    xkb_keysym_t wanted;
    uint32_t group;
    xkb_keycode_t found = XKB_KEYCODE_INVALID;
};

// Callback for xkb_keymap_key_for_each, which cannot be stopped midway; once a key is found, the
// remaining calls return at once, so the first match stays.
void find_key(xkb_keymap* keymap, xkb_keycode_t key, void* data) {
    auto* lookup = static_cast<KeyLookup*>(data);
    if (lookup->found != XKB_KEYCODE_INVALID) return;
    xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
    if (layouts == 0) return;
    const xkb_keysym_t* syms = nullptr;
    // A key may have fewer groups than the keyboard, so the group wraps: group 2 on a key with 2
    // layouts reads layout 0. Level 0 is the unshifted one, so a digit that needs Shift on this
    // layout is not found.
    int n = xkb_keymap_key_get_syms_by_level(keymap, key, lookup->group % layouts, 0, &syms);
    for (int i = 0; i < n; ++i)
        if (syms[i] == lookup->wanted) lookup->found = key;
}

}  // namespace

struct X11KeyboardLayout::Impl {
    std::mutex mutex;
    xcb_connection_t* conn = nullptr;
    xkb_context* context = nullptr;
    int32_t device = -1;
};

X11KeyboardLayout::X11KeyboardLayout() : m(new Impl) {}

X11KeyboardLayout::~X11KeyboardLayout() {
    if (m->context) xkb_context_unref(m->context);
    if (m->conn) xcb_disconnect(m->conn);
}

Result<std::unique_ptr<X11KeyboardLayout>> X11KeyboardLayout::open(const std::string& display) {
    std::unique_ptr<X11KeyboardLayout> self(new X11KeyboardLayout());
    Impl& m = *self->m;
    m.conn = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    // xcb_connect reports failure through the connection's error state, not a null pointer. On
    // each early return here, `self` releases whatever was already opened.
    if (xcb_connection_has_error(m.conn)) return Error{"cannot connect to the X display for the keyboard layout"};
    if (!xkb_x11_setup_xkb_extension(m.conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return Error{"the X server has no keyboard extension"};
    m.device = xkb_x11_get_core_keyboard_device_id(m.conn);
    m.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (m.device < 0 || !m.context) return Error{"cannot read the X keyboard"};
    return self;
}

KeyTranslation X11KeyboardLayout::translate_ctrl_alt(uint32_t virtual_key, bool shift) {
    // Held for the whole call, so the keymap and the state read after it are not interleaved with
    // another call's use of the connection.
    std::lock_guard lock(m->mutex);
    xkb_keymap* keymap =
        xkb_x11_keymap_new_from_device(m->context, m->conn, m->device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return {};
    KeyTranslation answer;
    if (xkb_state* state = xkb_x11_state_new_from_device(keymap, m->conn, m->device)) {
        uint32_t group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
        // The group is already copied out as a number, and translate_in_keymap builds a state of
        // its own.
        xkb_state_unref(state);
        answer = translate_in_keymap(keymap, group, virtual_key, shift);
    }
    xkb_keymap_unref(keymap);
    return answer;
}

KeyTranslation X11KeyboardLayout::translate_in_keymap(xkb_keymap* keymap, uint32_t group, uint32_t virtual_key,
                                                      bool shift) {
    KeyLookup lookup{keysym_of(virtual_key), group};
    if (lookup.wanted == XKB_KEY_NoSymbol) return {};
    xkb_keymap_key_for_each(keymap, find_key, &lookup);
    if (lookup.found == XKB_KEYCODE_INVALID) return {};
    xkb_keycode_t key = lookup.found;
    // The modulo cannot divide by zero: find_key passes over keys without layouts.
    xkb_layout_index_t layout = group % xkb_keymap_num_layouts_for_key(keymap, key);

    auto bit = [keymap](const char* name) -> xkb_mod_mask_t {
        xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
        // A modifier the keymap lacks adds no bit; index 2 gives the mask 4.
        return index == XKB_MOD_INVALID ? 0 : (1u << index);
    };
    xkb_mod_mask_t plain = shift ? bit(XKB_MOD_NAME_SHIFT) : 0;
    xkb_mod_mask_t ctrl_alt = plain | bit(XKB_MOD_NAME_CTRL) | bit(XKB_MOD_NAME_ALT);

    xkb_state* state = xkb_state_new(keymap);
    if (!state) return {};
    // Each update replaces the whole modifier mask, so one state serves both readings. Shift is in
    // both, leaving Ctrl and Alt as the only difference: with Shift, level 1 against level 3 goes
    // on, level 1 twice ends below.
    xkb_state_update_mask(state, plain, 0, 0, 0, 0, layout);
    xkb_level_index_t plain_level = xkb_state_key_get_level(state, key, layout);
    xkb_state_update_mask(state, ctrl_alt, 0, 0, 0, 0, layout);
    xkb_level_index_t level = xkb_state_key_get_level(state, key, layout);
    xkb_state_unref(state);
    if (level == plain_level) return {};  // Ctrl and Alt do not change what this key types

    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms) < 1) return {};
    // Tested before the conversion, since a dead keysym has no code point and would otherwise come
    // out as an empty answer.
    if (syms[0] >= kFirstDeadKey && syms[0] <= kLastDeadKey) return {KeyTranslation::Kind::DeadKey, 0};
    uint32_t character = xkb_keysym_to_utf32(syms[0]);
    if (character == 0) return {};
    return {KeyTranslation::Kind::Character, static_cast<char32_t>(character)};
}

}  // namespace qf
