// SPDX-License-Identifier: MIT
#include "platform/linux/x11/xtest_input.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "common/utf8.h"
#include "platform/linux/x11/x11_errors.h"
#include "platform/linux/x11/x11_global_shortcuts.h"

// Xlib last: its macros (None, Status, Bool) clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qf {
namespace {

constexpr KeySym kUnicodeKeysymBase = 0x01000000;

std::vector<KeySym> keysyms_of(Input::Key key) {
    switch (key) {
        case Input::Key::Control: return {XK_Control_L, XK_Control_R};
        case Input::Key::Alt: return {XK_Alt_L, XK_Alt_R};
        case Input::Key::Shift: return {XK_Shift_L, XK_Shift_R};
        case Input::Key::LeftMeta: return {XK_Super_L};
        case Input::Key::RightMeta: return {XK_Super_R};
        case Input::Key::Escape: return {XK_Escape};
        case Input::Key::Tab: return {XK_Tab};
        case Input::Key::Return: return {XK_Return};
        case Input::Key::Backspace: return {XK_BackSpace};
    }
    return {};
}

// The keysym that types `c`: Latin-1 keysyms are their code points, the rest
// of Unicode has its own range. Control characters have none.
std::optional<KeySym> keysym_of(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF) return std::nullopt;
    if (c < 0x100) return static_cast<KeySym>(c);
    return kUnicodeKeysymBase | c;
}

// Code points of UTF-8 text; malformed bytes are skipped.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        const char32_t cp = next_code_point(s, i, Utf8Errors::kAsSpelled);
        // A byte read alone above ASCII began no sequence.
        if (cp < 0x80 || i - start > 1) out.push_back(cp);
    }
    return out;
}

struct Stroke {
    KeyCode code = 0;
    bool shift = false;
};

}  // namespace

struct XTestInput::Impl {
    std::string display_name;
    std::mutex mutex;
    Display* display = nullptr;
    bool usable = false;
    // Spare keycodes given to characters, and the next one to hand out.
    std::vector<KeyCode> spares;
    size_t next_spare = 0;
    std::map<KeySym, KeyCode> lent;
    bool lending_over = false;

    ~Impl() {
        if (!display) return;
        give_back();
        x11_unwatch_errors(display);
        XCloseDisplay(display);
    }

    // Empties the lent keycodes again; call with the mutex held.
    void give_back() {
        lending_over = true;
        if (!display || lent.empty()) return;
        for (const auto& [sym, code] : lent) {
            KeySym empty[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display, code, 2, empty, 1);
        }
        lent.clear();
        XSync(display, False);
    }

    // Opens the connection; call with the mutex held.
    Result<void> ready() {
        if (usable) return {};
        if (!display) {
            display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
            if (!display) return Error{"cannot connect to the X display"};
            x11_watch_errors(display);
        }
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
            return Error{"the X server does not offer XTest"};
        usable = true;
        return {};
    }

    Result<void> send(KeyCode code, bool down) {
        if (code == 0) return Error{"no key for it on this layout"};
        XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
        return {};
    }

    Result<void> key(Input::Key key, bool down) {
        if (auto ok = ready(); !ok) return ok;
        auto ok = send(XKeysymToKeycode(display, keysyms_of(key).front()), down);
        XFlush(display);
        return ok;
    }

    // Where `sym` sits on the layout now: first level, or second with Shift.
    std::optional<Stroke> find(KeySym sym) {
        int min_code = 0, max_code = 0, per = 0;
        XDisplayKeycodes(display, &min_code, &max_code);
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
        if (!map) return std::nullopt;
        std::optional<Stroke> found;
        std::vector<KeyCode> empty;
        for (int code = min_code; code <= max_code && !found; ++code) {
            const KeySym* row = map + (code - min_code) * per;
            bool blank = true;
            for (int level = 0; level < per; ++level) blank = blank && row[level] == NoSymbol;
            if (blank) empty.push_back(static_cast<KeyCode>(code));
            const KeySym first = per > 0 ? row[0] : NoSymbol;
            KeySym second = per > 1 ? row[1] : NoSymbol;
            if (second == NoSymbol && first != NoSymbol) {
                // A letter listed once: its upper case is at the second level.
                KeySym lower = 0, upper = 0;
                XConvertCase(first, &lower, &upper);
                second = upper != lower ? upper : first;
            }
            if (first == sym) found = Stroke{static_cast<KeyCode>(code), false};
            else if (second == sym) found = Stroke{static_cast<KeyCode>(code), true};
        }
        XFree(map);
        if (spares.empty()) spares = std::move(empty);
        return found;
    }

    // A key for `sym`, lending it a spare keycode when the layout has none.
    std::optional<Stroke> stroke_for(KeySym sym) {
        if (auto it = lent.find(sym); it != lent.end()) return Stroke{it->second, false};
        if (auto found = find(sym)) return found;
        if (spares.empty() || lending_over) return std::nullopt;
        const KeyCode code = spares[next_spare++ % spares.size()];
        for (auto it = lent.begin(); it != lent.end(); ++it) {
            if (it->second == code) {
                lent.erase(it);
                break;
            }
        }
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(display, code, 2, both, 1);
        XSync(display, False);
        lent[sym] = code;
        return Stroke{code, false};
    }

    // True when a key carrying one of `syms` is down now; call with the mutex held.
    bool any_down(const std::vector<KeySym>& syms) {
        if (!ready()) return false;
        char keys[32] = {};
        XQueryKeymap(display, keys);
        for (KeySym sym : syms) {
            const KeyCode code = XKeysymToKeycode(display, sym);
            if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
        }
        return false;
    }

    Result<void> type(char32_t c) {
        auto sym = keysym_of(c);
        if (!sym) return Error{"no key types this character"};
        auto stroke = stroke_for(*sym);
        if (!stroke) return Error{"no key types this character"};
        const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
        if (stroke->shift) (void)send(shift, true);
        (void)send(stroke->code, true);
        (void)send(stroke->code, false);
        if (stroke->shift) (void)send(shift, false);
        return {};
    }
};

XTestInput::XTestInput(std::string display) : m(std::make_unique<Impl>()) { m->display_name = std::move(display); }

XTestInput::~XTestInput() = default;

Result<void> XTestInput::press(Key key) {
    std::lock_guard lock(m->mutex);
    return m->key(key, true);
}

Result<void> XTestInput::release(Key key) {
    std::lock_guard lock(m->mutex);
    return m->key(key, false);
}

Result<void> XTestInput::click(Key key) {
    std::lock_guard lock(m->mutex);
    if (auto ok = m->key(key, true); !ok) return ok;
    return m->key(key, false);
}

Result<void> XTestInput::click_character(char32_t character) {
    std::lock_guard lock(m->mutex);
    if (auto ok = m->ready(); !ok) return ok;
    auto typed = m->type(character);
    XFlush(m->display);
    return typed;
}

Result<void> XTestInput::type_text(std::string_view text) {
    std::lock_guard lock(m->mutex);
    if (auto ok = m->ready(); !ok) return ok;
    for (char32_t c : code_points(text)) (void)m->type(c);
    XFlush(m->display);
    return {};
}

void XTestInput::give_back_keys() {
    std::lock_guard lock(m->mutex);
    m->give_back();
}

bool XTestInput::is_down(Key key) {
    std::lock_guard lock(m->mutex);
    return m->any_down(keysyms_of(key));
}

bool XTestInput::is_down(const KeyCombo& combo) {
    std::lock_guard lock(m->mutex);
    return m->any_down({static_cast<KeySym>(combo_keysym(combo))});
}

Result<bool> XTestInput::paste_unless_held(const std::optional<KeyCombo>& held) {
    std::lock_guard lock(m->mutex);
    if (auto ok = m->ready(); !ok) return Error{ok.error()};
    std::vector<KeySym> watched;
    for (Key key : {Key::Control, Key::Alt, Key::Shift, Key::LeftMeta, Key::RightMeta})
        for (KeySym sym : keysyms_of(key)) watched.push_back(sym);
    if (held) watched.push_back(static_cast<KeySym>(combo_keysym(*held)));
    // While the server is ours, another client's fake keys (and the requests
    // of every other client) wait, so the state looked at is the state the
    // Ctrl+V meets.
    XGrabServer(m->display);
    const bool down = m->any_down(watched);
    Result<void> sent;
    if (!down) {
        const KeyCode control = XKeysymToKeycode(m->display, XK_Control_L);
        (void)m->send(control, true);
        sent = m->type(U'v');
        (void)m->send(control, false);
    }
    XUngrabServer(m->display);
    XSync(m->display, False);
    if (!sent) return Error{sent.error()};
    return !down;
}

}  // namespace qf
