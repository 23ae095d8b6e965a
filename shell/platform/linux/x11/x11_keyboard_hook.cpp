// SPDX-License-Identifier: MIT
#include "platform/linux/x11/x11_keyboard_hook.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "common/log.h"

// X headers last: their macros clash with names above.
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
// WORKAROUND: xcb/xkb.h names a struct field `explicit`, which C++ reads as
// the keyword ("declaration does not declare anything").
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace qf {

namespace {

constexpr std::string_view kThreadName = "qf-keys";
// How the server names the synthetic keyboard of each master keyboard
// ("Virtual core XTEST keyboard").
constexpr std::string_view kXTestKeyboardSuffix = "XTEST keyboard";
constexpr uint16_t kXInputMajor = 2;
constexpr uint16_t kXInputMinor = 2;
// Key events a hold keeps to send on: far more than anyone types in it.
constexpr size_t kMaxHeldKeyEvents = 512;
// How long a caller waits for the hook's thread to act on its request.
constexpr std::chrono::milliseconds kRequestWait{2000};
// How long the end of a hold waits for a kept key that is still down.
constexpr std::chrono::milliseconds kKeyUpWait{300};

constexpr xkb_keysym_t kFirstDeadKey = XKB_KEY_dead_grave;
constexpr xkb_keysym_t kLastDeadKey = XKB_KEY_dead_longsolidusoverlay;
// ISO_Lock .. ISO_Last_Group_Lock: level and group keys of the layout.
constexpr xkb_keysym_t kFirstIsoModifier = XKB_KEY_ISO_Lock;
constexpr xkb_keysym_t kLastIsoModifier = XKB_KEY_ISO_Last_Group_Lock;

HookKey hook_key_of(xkb_keysym_t sym) {
    switch (sym) {
        case XKB_KEY_Shift_L: case XKB_KEY_Shift_R: case XKB_KEY_Shift_Lock: return HookKey::Shift;
        case XKB_KEY_Control_L: case XKB_KEY_Control_R: return HookKey::Control;
        case XKB_KEY_Alt_L: case XKB_KEY_Alt_R: case XKB_KEY_Meta_L: case XKB_KEY_Meta_R: return HookKey::Alt;
        case XKB_KEY_Super_L: case XKB_KEY_Super_R: case XKB_KEY_Hyper_L: case XKB_KEY_Hyper_R: return HookKey::Meta;
        case XKB_KEY_Mode_switch: return HookKey::AltGr;
        case XKB_KEY_Caps_Lock: return HookKey::CapsLock;
        case XKB_KEY_Tab: case XKB_KEY_ISO_Left_Tab: case XKB_KEY_KP_Tab: return HookKey::Tab;
        case XKB_KEY_Return: case XKB_KEY_KP_Enter: case XKB_KEY_ISO_Enter: return HookKey::Return;
        case XKB_KEY_BackSpace: return HookKey::Backspace;
        case XKB_KEY_Delete: case XKB_KEY_KP_Delete: return HookKey::Delete;
        case XKB_KEY_Left: case XKB_KEY_KP_Left: return HookKey::Left;
        case XKB_KEY_Right: case XKB_KEY_KP_Right: return HookKey::Right;
        case XKB_KEY_Up: case XKB_KEY_KP_Up: return HookKey::Up;
        case XKB_KEY_Down: case XKB_KEY_KP_Down: return HookKey::Down;
        case XKB_KEY_Escape: return HookKey::Escape;
        case XKB_KEY_Home: case XKB_KEY_KP_Home: return HookKey::Home;
        case XKB_KEY_End: case XKB_KEY_KP_End: return HookKey::End;
        case XKB_KEY_Prior: case XKB_KEY_KP_Prior: return HookKey::PageUp;
        case XKB_KEY_Next: case XKB_KEY_KP_Next: return HookKey::PageDown;
        default: break;
    }
    // AltGr (ISO_Level3_Shift), Level 5 and the group switches only choose
    // another level or group of the layout, as AltGr does.
    if (sym >= kFirstIsoModifier && sym <= kLastIsoModifier) return HookKey::AltGr;
    return HookKey::Other;
}

bool mod_active(xkb_state* state, const char* name) {
    return xkb_state_mod_name_is_active(state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
}

// Keys of the XTest keyboards, whose presses programs synthesized.
std::set<uint16_t> xtest_keyboards(xcb_connection_t* conn) {
    std::set<uint16_t> found;
    auto* reply = xcb_input_xi_query_device_reply(conn, xcb_input_xi_query_device(conn, XCB_INPUT_DEVICE_ALL), nullptr);
    if (!reply) return found;
    for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem; xcb_input_xi_device_info_next(&it)) {
        const std::string_view name(xcb_input_xi_device_info_name(it.data), it.data->name_len);
        if (it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD && name.ends_with(kXTestKeyboardSuffix))
            found.insert(it.data->deviceid);
    }
    free(reply);
    return found;
}

// The XKB events as the server sends them: all share the first fields.
union XkbEvent {
    struct {
        uint8_t response_type;
        uint8_t xkbType;
        uint16_t sequence;
        xcb_timestamp_t time;
        uint8_t deviceID;
    } any;
    xcb_xkb_new_keyboard_notify_event_t new_keyboard_notify;
    xcb_xkb_map_notify_event_t map_notify;
    xcb_xkb_state_notify_event_t state_notify;
};

Result<void> checked(xcb_connection_t* conn, xcb_void_cookie_t cookie, const char* what) {
    if (xcb_generic_error_t* error = xcb_request_check(conn, cookie)) {
        const int code = error->error_code;
        free(error);
        return Error{std::string("the X server refused ") + what + " (error " + std::to_string(code) + ")"};
    }
    return {};
}

class X11Listening final : public KeyboardListening {
public:
    X11Listening() = default;
    ~X11Listening() override {
        if (m_thread.joinable()) {
            {
                std::lock_guard lock(m_request_mutex);
                m_stop = true;
            }
            wake();
            m_thread.join();
        }
        for (int fd : m_wake_pipe)
            if (fd >= 0) close(fd);
        if (m_state) xkb_state_unref(m_state);
        if (m_keymap) xkb_keymap_unref(m_keymap);
        if (m_context) xkb_context_unref(m_context);
        if (m_conn) xcb_disconnect(m_conn);
    }

    Result<void> open(const X11KeyboardHook::Options& options) {
        m_accept_synthetic = options.accept_synthetic_keys;
        int screen_number = 0;
        m_conn = xcb_connect(options.display.empty() ? nullptr : options.display.c_str(), &screen_number);
        if (xcb_connection_has_error(m_conn)) return Error{"cannot connect to the X display"};

        const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(m_conn, &xcb_input_id);
        if (!xinput || !xinput->present) return Error{"the X server has no XInput extension"};
        m_xinput_opcode = xinput->major_opcode;
        auto* version = xcb_input_xi_query_version_reply(
            m_conn, xcb_input_xi_query_version(m_conn, kXInputMajor, kXInputMinor), nullptr);
        const bool xi2 = version && version->major_version >= 2;
        free(version);
        if (!xi2) return Error{"the X server has no XInput 2"};

        if (!xkb_x11_setup_xkb_extension(m_conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &m_xkb_event,
                                         nullptr))
            return Error{"the X server has no keyboard extension"};
        m_device = xkb_x11_get_core_keyboard_device_id(m_conn);
        m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (m_device < 0 || !m_context || !reload_keymap()) return Error{"cannot read the X keyboard's keymap"};
        if (auto selected = select_xkb_events(); !selected) return selected;

        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
        for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
        m_root = screens.data->root;
        const xcb_window_t root = m_root;
        if (pipe2(m_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return Error{"cannot make the listener's wake-up pipe"};

        // Raw presses come through the master keyboards, each naming the
        // slave it came from; the hierarchy is watched for new XTest devices.
        struct Mask {
            xcb_input_event_mask_t head;
            uint32_t bits;
        };
        const Mask masks[2] = {
            // Releases only for a hold's keys, which go on as they were typed.
            {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
             XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE},
            {{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY},
        };
        static_assert(sizeof(Mask) == sizeof(xcb_input_event_mask_t) + sizeof(uint32_t));
        if (auto selected = checked(m_conn, xcb_input_xi_select_events_checked(m_conn, root, 2, &masks[0].head),
                                    "raw key events");
            !selected)
            return selected;
        m_xtest = xtest_keyboards(m_conn);
        return {};
    }

    Result<void> start(KeyboardHook::OnKeyDown on_key_down) {
        try {
            m_thread = std::thread([this, handler = std::move(on_key_down)]() mutable { run(std::move(handler)); });
            // Named here rather than by the thread, so it carries its name
            // from the moment listen() answers.
            (void)::pthread_setname_np(m_thread.native_handle(), std::string(kThreadName).c_str());
        } catch (const std::system_error& e) {
            return Error{std::string("cannot start the keyboard listener's thread: ") + e.what()};
        }
        return {};
    }

private:
    bool reload_keymap() {
        xkb_keymap* keymap = xkb_x11_keymap_new_from_device(m_context, m_conn, m_device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap) return false;
        xkb_state* state = xkb_x11_state_new_from_device(keymap, m_conn, m_device);
        if (!state) {
            xkb_keymap_unref(keymap);
            return false;
        }
        if (m_state) xkb_state_unref(m_state);
        if (m_keymap) xkb_keymap_unref(m_keymap);
        m_keymap = keymap;
        m_state = state;
        return true;
    }

    Result<void> select_xkb_events() {
        constexpr uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
        constexpr uint16_t kMapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                       XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                       XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                       XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
        constexpr uint16_t kStateParts = XCB_XKB_STATE_PART_MODIFIER_BASE | XCB_XKB_STATE_PART_MODIFIER_LATCH |
                                         XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_GROUP_BASE |
                                         XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
        xcb_xkb_select_events_details_t details{};
        details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.affectState = kStateParts;
        details.stateDetails = kStateParts;
        return checked(m_conn,
                       xcb_xkb_select_events_aux_checked(m_conn, static_cast<xcb_xkb_device_spec_t>(m_device), kEvents,
                                                         0, 0, kMapParts, kMapParts, &details),
                       "keyboard state events");
    }

    void on_xkb_event(const XkbEvent& event) {
        if (event.any.deviceID != m_device) return;
        switch (event.any.xkbType) {
            case XCB_XKB_NEW_KEYBOARD_NOTIFY:
                if (event.new_keyboard_notify.changed & XCB_XKB_NKN_DETAIL_KEYCODES) (void)reload_keymap();
                break;
            case XCB_XKB_MAP_NOTIFY: (void)reload_keymap(); break;
            case XCB_XKB_STATE_NOTIFY: {
                const auto& s = event.state_notify;
                xkb_state_update_mask(m_state, s.baseMods, s.latchedMods, s.lockedMods,
                                      static_cast<xkb_layout_index_t>(s.baseGroup),
                                      static_cast<xkb_layout_index_t>(s.latchedGroup), s.lockedGroup);
                break;
            }
            default: break;
        }
    }

    void wake() {
        const char byte = 1;
        (void)!write(m_wake_pipe[1], &byte, 1);
    }

    // Hands `request` to the hook's thread and waits (bounded) for its answer.
    Result<void> ask(std::function<Result<void>()> request) {
        std::unique_lock lock(m_request_mutex);
        if (!m_running) return Error{"the keyboard listener has stopped"};
        const uint64_t mine = ++m_requests_made;
        m_requests.emplace_back(mine, std::move(request));
        lock.unlock();
        wake();
        lock.lock();
        if (!m_request_done.wait_for(lock, kRequestWait, [&] { return m_requests_done >= mine || !m_running; }))
            return Error{"the keyboard listener did not answer in time"};
        auto it = m_answers.find(mine);
        if (it == m_answers.end()) return Error{"the keyboard listener has stopped"};
        Result<void> answer = std::move(it->second);
        m_answers.erase(it);
        return answer;
    }

public:
    void end_hold(bool resend_slipped) override {
        (void)ask([this, resend_slipped]() -> Result<void> {
            end_hold_now(resend_slipped);
            return {};
        });
    }

    Result<void> paste_in_hold(uint64_t backspaces) override {
        return ask([this, backspaces] { return paste_now(backspaces); });
    }

private:
    // What a hold makes of the key events that follow, from the event
    // stamped with sequence `from` on.
    struct Boundary {
        uint64_t from;
        KeyHold hold;
    };
    struct HeldKey {
        uint8_t keycode;
        bool press;
        bool slipped;
    };

    KeyHold hold_of(uint64_t sequence) const {
        KeyHold hold = KeyHold::NotHeld;
        for (const Boundary& b : m_boundaries)
            if (sequence >= b.from) hold = b.hold;
        return hold;
    }

    // Takes the keyboard at once. Events stamped before the grab reached the
    // application (slipped); from it on the grab has them (caught). Events and
    // replies come on this one connection in the server's order, so the
    // stamp tells them apart exactly.
    void begin_hold() {
        const xcb_grab_keyboard_cookie_t cookie = xcb_grab_keyboard(
            m_conn, 0, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_flush(m_conn);
        xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(m_conn, cookie, nullptr);
        const bool taken = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        free(reply);
        if (!taken) return;  // another client holds it: the keys go on as ever
        m_holding = true;
        m_hold_ends = std::chrono::steady_clock::now() + kMaxKeyHold;
        m_boundaries = {{0, KeyHold::Slipped}, {cookie.sequence, KeyHold::Caught}};
        m_held.clear();
    }

    // The keycode whose first level gives `sym` in the layout in use.
    std::optional<uint8_t> keycode_of(xkb_keysym_t sym) const {
        const xkb_keycode_t first = xkb_keymap_min_keycode(m_keymap);
        const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(m_keymap), 255);
        for (xkb_keycode_t code = first; code <= last; ++code) {
            const xkb_layout_index_t layout = xkb_state_key_get_layout(m_state, code);
            if (layout == XKB_LAYOUT_INVALID) continue;
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(m_keymap, code, layout, 0, &syms) == 1 && syms[0] == sym)
                return static_cast<uint8_t>(code);
        }
        return std::nullopt;
    }

    void fake(uint8_t keycode, bool press) {
        xcb_test_fake_input(m_conn, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
    }

    // Waits until the server has handled every request sent so far; the
    // events it sent before are in XCB's queue by then.
    void round_trip() { free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr)); }

    Result<void> paste_now(uint64_t backspaces) {
        if (!m_holding) return Error{"no keys are held"};
        const auto backspace = keycode_of(XKB_KEY_BackSpace);
        const auto control = keycode_of(XKB_KEY_Control_L);
        const auto v = keycode_of(XKB_KEY_v);
        if (!backspace || !control || !v) return Error{"the keyboard layout has no key for Backspace, Ctrl or V"};
        // One batch under a server grab: the server then runs no other
        // client's request, so no program's synthesized key falls between the
        // ungrab and the new grab (a time slice ending mid-batch on a busy
        // machine let one in); a real keyboard's key could only in the
        // moment the batch takes.
        xcb_grab_server(m_conn);
        const uint64_t gap = xcb_ungrab_keyboard(m_conn, XCB_CURRENT_TIME).sequence;
        for (uint64_t i = 0; i < backspaces; ++i) {
            fake(*backspace, true);
            fake(*backspace, false);
        }
        fake(*control, true);
        fake(*v, true);
        fake(*v, false);
        fake(*control, false);
        const xcb_grab_keyboard_cookie_t cookie = xcb_grab_keyboard(
            m_conn, 0, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_ungrab_server(m_conn);
        xcb_flush(m_conn);
        xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(m_conn, cookie, nullptr);
        const bool taken = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        free(reply);
        // Keys in the gap (our own, or the user's in a moment too short to
        // matter) went to the application and are not kept.
        m_boundaries.push_back({gap, KeyHold::NotHeld});
        if (taken) m_boundaries.push_back({cookie.sequence, KeyHold::Caught});
        return {};
    }

    // Gives the keyboard back and sends the kept keys on, in order.
    // True while a key kept by the hold is down (its release not seen yet).
    bool kept_key_down() const {
        std::set<uint8_t> down;
        for (const HeldKey& key : m_held) {
            if (key.press) down.insert(key.keycode);
            else down.erase(key.keycode);
        }
        return !down.empty();
    }

    void end_hold_now(bool resend_slipped) {
        if (!m_holding) return;
        // A key still down when it is sent on would be pressed twice on the
        // same device, and the second press is lost: its release comes first,
        // for a moment at most.
        const auto limit = std::min(m_hold_ends, std::chrono::steady_clock::now() + kKeyUpWait);
        // The ungrab and the kept keys go in one batch under a server grab,
        // so no other program's key comes between them. What the grab caught
        // is read under that server grab too: a program's key pressed in the
        // moment before it (xdotool's, on the same device as ours) would
        // otherwise come after the ungrab still down, and be lost when sent on.
        for (;;) {
            wait_for_kept_keys_up(limit);
            xcb_grab_server(m_conn);
            round_trip();
            drain_queued();
            if (!kept_key_down() || std::chrono::steady_clock::now() >= limit ||
                xcb_connection_has_error(m_conn))
                break;
            xcb_ungrab_server(m_conn);
            xcb_flush(m_conn);
        }
        std::set<uint8_t> down;
        m_boundaries.push_back({xcb_ungrab_keyboard(m_conn, XCB_CURRENT_TIME).sequence, KeyHold::NotHeld});
        size_t sent = send_on(0, resend_slipped, down);
        xcb_ungrab_server(m_conn);
        // A real keyboard's key caught in the moment before the ungrab is
        // still on its way: it goes on too.
        round_trip();
        drain_queued();
        send_on(sent, resend_slipped, down);
        for (uint8_t code : down) fake(code, false);
        m_holding = false;
        m_boundaries.clear();
        m_held.clear();
        round_trip();
    }

    void wait_for_kept_keys_up(std::chrono::steady_clock::time_point limit) {
        const int fd = xcb_get_file_descriptor(m_conn);
        while (kept_key_down() && !xcb_connection_has_error(m_conn)) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(m_conn)) {
                on_event(event);
                free(event);
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd pfd{fd, POLLIN, 0};
            (void)poll(&pfd, 1, static_cast<int>(left.count()) + 1);
        }
    }

    void drain_queued() {
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(m_conn)) {
            on_event(event);
            free(event);
        }
    }

    // Sends on the kept keys from m_held[from] on; answers how many there
    // are. A release goes on only for a press sent on, and every key sent
    // down goes up again (`down`): a key pressed before the hold stays the
    // user's.
    size_t send_on(size_t from, bool resend_slipped, std::set<uint8_t>& down) {
        for (size_t i = from; i < m_held.size(); ++i) {
            const HeldKey& key = m_held[i];
            if (key.slipped && !resend_slipped) continue;
            if (!key.press && !down.contains(key.keycode)) continue;
            if (key.press) down.insert(key.keycode);
            else down.erase(key.keycode);
            fake(key.keycode, key.press);
        }
        return m_held.size();
    }

    // One key event: `hold` where it stands with a hold (KeyHold::NotHeld
    // when none runs); a press is reported.
    void on_key(uint8_t keycode, bool press, bool synthetic, KeyHold hold) {
        if (hold != KeyHold::NotHeld && m_held.size() < kMaxHeldKeyEvents)
            m_held.push_back({keycode, press, hold == KeyHold::Slipped});
        if (!press) return;
        KeyDown key = X11KeyboardHook::describe_key(m_state, keycode);
        key.synthetic = synthetic;
        key.hold = hold;
        if (m_handler(key) == KeyAction::Hold && !m_holding) begin_hold();
    }

    void on_event(xcb_generic_event_t* event) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_GE_GENERIC) {
            const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            const bool press = ge->event_type == XCB_INPUT_RAW_KEY_PRESS;
            if (ge->extension == m_xinput_opcode && (press || ge->event_type == XCB_INPUT_RAW_KEY_RELEASE)) {
                // The server sends no raw events to the client whose grab has
                // the keyboard: these reached the application.
                const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
                const KeyHold hold = m_holding && hold_of(raw->full_sequence) == KeyHold::Slipped ? KeyHold::Slipped
                                                                                                   : KeyHold::NotHeld;
                on_key(static_cast<uint8_t>(raw->detail), press,
                       !m_accept_synthetic && m_xtest.contains(raw->sourceid), hold);
            } else if (ge->extension == m_xinput_opcode && ge->event_type == XCB_INPUT_HIERARCHY) {
                m_xtest = xtest_keyboards(m_conn);
            }
        } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            // The grab's own events: the keys it caught. They do not name the
            // device, so a program's synthesized key counts as typed here.
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            if (m_holding && hold_of(event->full_sequence) == KeyHold::Caught)
                on_key(key->detail, type == XCB_KEY_PRESS, false, KeyHold::Caught);
        } else if (type == m_xkb_event) {
            on_xkb_event(*reinterpret_cast<const XkbEvent*>(event));
        }
    }

    // Runs the requests waiting; answers whether the thread is to stop.
    bool serve_requests() {
        std::vector<std::pair<uint64_t, std::function<Result<void>()>>> todo;
        {
            std::lock_guard lock(m_request_mutex);
            if (m_stop) return true;
            todo.swap(m_requests);
        }
        for (auto& [id, request] : todo) {
            Result<void> answer = request();
            std::lock_guard lock(m_request_mutex);
            m_answers.emplace(id, std::move(answer));
            m_requests_done = id;
        }
        if (!todo.empty()) m_request_done.notify_all();
        return false;
    }

    void run(KeyboardHook::OnKeyDown handler) {
        m_handler = std::move(handler);
        bool stopped = false;
        const int fd = xcb_get_file_descriptor(m_conn);
        while (!stopped) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn)) {
                on_event(event);
                free(event);
            }
            if (xcb_connection_has_error(m_conn)) break;
            stopped = serve_requests();
            if (stopped) break;
            int timeout = -1;
            if (m_holding) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    m_hold_ends - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    // No hold outlasts its bound, whatever became of its expansion.
                    end_hold_now(false);
                    continue;
                }
                timeout = static_cast<int>(left.count()) + 1;
            }
            // XCB may have queued events while answering a request.
            if (xcb_generic_event_t* event = xcb_poll_for_queued_event(m_conn)) {
                on_event(event);
                free(event);
                continue;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake_pipe[0], POLLIN, 0}};
            if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
            if (fds[1].revents) {
                char buf[64];
                while (read(m_wake_pipe[0], buf, sizeof buf) > 0) {
                }
            }
        }
        if (stopped) end_hold_now(false);
        else log_line("expansion", "the keyboard listener lost its X connection");
        {
            std::lock_guard lock(m_request_mutex);
            m_running = false;
        }
        m_request_done.notify_all();
        // The handler goes with the thread, closing whatever it holds.
        m_handler = nullptr;
    }

    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
    int m_wake_pipe[2] = {-1, -1};
    KeyboardHook::OnKeyDown m_handler;
    // The hold, on the hook's thread only.
    bool m_holding = false;
    std::chrono::steady_clock::time_point m_hold_ends;
    std::vector<Boundary> m_boundaries;
    std::vector<HeldKey> m_held;
    // Requests to the hook's thread.
    std::mutex m_request_mutex;
    std::condition_variable m_request_done;
    std::vector<std::pair<uint64_t, std::function<Result<void>()>>> m_requests;
    std::map<uint64_t, Result<void>> m_answers;
    uint64_t m_requests_made = 0;
    uint64_t m_requests_done = 0;
    bool m_running = true;
    bool m_stop = false;
    uint8_t m_xinput_opcode = 0;
    uint8_t m_xkb_event = 0;
    int32_t m_device = -1;
    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr;
    xkb_state* m_state = nullptr;
    std::set<uint16_t> m_xtest;
    bool m_accept_synthetic = false;
    std::thread m_thread;
};

}  // namespace

X11KeyboardHook::X11KeyboardHook(Options options) : m_options(std::move(options)) {}

Result<std::unique_ptr<KeyboardListening>> X11KeyboardHook::listen(OnKeyDown on_key_down) {
    auto listening = std::make_unique<X11Listening>();
    if (auto opened = listening->open(m_options); !opened) return Error{opened.error()};
    if (auto started = listening->start(std::move(on_key_down)); !started) return Error{started.error()};
    return std::unique_ptr<KeyboardListening>(std::move(listening));
}

KeyDown X11KeyboardHook::describe_key(xkb_state* state, uint32_t keycode) {
    KeyDown key;
    xkb_keymap* keymap = xkb_state_get_keymap(state);
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_state_key_get_syms(state, keycode, &syms);
    // With Caps Lock's capitalisation applied; none unless exactly one keysym.
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, keycode);
    xkb_keysym_t identity = sym;
    if (identity == XKB_KEY_NoSymbol) {
        const xkb_layout_index_t layout = xkb_state_key_get_layout(state, keycode);
        const xkb_keysym_t* base = nullptr;
        if (layout != XKB_LAYOUT_INVALID && xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, 0, &base) > 0)
            identity = base[0];
    }
    key.key = hook_key_of(identity);

    key.ctrl = mod_active(state, XKB_MOD_NAME_CTRL);
    key.alt = mod_active(state, XKB_MOD_NAME_ALT);
    key.meta = mod_active(state, XKB_MOD_NAME_LOGO);
    // AltGr is the third level's modifier; keymaps without the virtual name
    // put it on Mod5.
    const char* level3 = xkb_keymap_mod_get_index(keymap, "LevelThree") != XKB_MOD_INVALID ? "LevelThree" : "Mod5";
    key.altgr = mod_active(state, level3);

    if (count != 1 || sym == XKB_KEY_NoSymbol) return key;
    if (sym >= kFirstDeadKey && sym <= kLastDeadKey) {
        key.typed = {KeyTranslation::Kind::DeadKey, 0};
        return key;
    }
    if (const uint32_t c = xkb_keysym_to_utf32(sym); c != 0)
        key.typed = {KeyTranslation::Kind::Character, static_cast<char32_t>(c)};
    return key;
}

}  // namespace qf

