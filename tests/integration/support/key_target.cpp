// SPDX-License-Identifier: MIT
#include "integration/support/key_target.h"

#include <poll.h>
#include <unistd.h>

#include <optional>

// Xlib last: its macros (None, Status, Bool) clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace qf::test {
namespace {

// How long the window waits for the focus before it asks again.
constexpr int kRemapMs = 300;

}  // namespace

// The thread starts last, since loop() uses the window and the pipe. If the display or the pipe
// cannot be opened no thread runs, focused() stays false and the lists stay empty. Once started,
// the thread is the only user of the X connection until it is joined.
KeyTarget::KeyTarget(const std::string& display, bool once) : m_clipboard(display), m_once(once) {
    m_display = XOpenDisplay(display.c_str());
    if (!m_display) return;
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 10, 10, 200, 100, 0, 0, 0);
    XStoreName(m_display, m_window, "key target");
    XSelectInput(m_display, m_window, KeyPressMask | FocusChangeMask | StructureNotifyMask);
    XMapWindow(m_display, m_window);
    XFlush(m_display);
    if (pipe(m_wake) != 0) return;
    m_thread = std::thread([this] { loop(); });
}

// The byte in the pipe wakes the thread out of poll(). It must be joined before the pipe and the
// display are closed, as it uses both.
KeyTarget::~KeyTarget() {
    if (m_thread.joinable()) {
        (void)!write(m_wake[1], "q", 1);
        m_thread.join();
    }
    for (int fd : m_wake)
        if (fd >= 0) close(fd);
    if (m_display) XCloseDisplay(m_display);
}

bool KeyTarget::focused() const {
    std::lock_guard lock(m_mutex);
    return m_focused;
}

std::vector<std::string> KeyTarget::keys() const {
    std::lock_guard lock(m_mutex);
    return m_keys;
}

std::vector<std::string> KeyTarget::pastes() const {
    std::lock_guard lock(m_mutex);
    return m_pastes;
}

void KeyTarget::loop() {
    while (true) {
        // Empties Xlib's own queue before polling: events already read from the socket would not
        // make it readable again, and would sit unnoticed.
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MapNotify) {
                // Asked for only once the window is mapped, because X refuses the focus to a
                // window that is not viewable.
                XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
            } else if (event.type == FocusIn || event.type == FocusOut) {
                std::lock_guard lock(m_mutex);
                m_focused = event.type == FocusIn;
                m_had_focus = m_had_focus || m_focused;
            } else if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == KeyPress) {
                char text[16];
                KeySym sym = NoSymbol;
                XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
                if (IsModifierKey(sym)) continue;
                const char* name = XKeysymToString(sym);
                const bool control = event.xkey.state & ControlMask;
                const std::string key = control ? "<Ctrl+" + std::string(name ? name : "?") + ">" : (name ? name : "?");
                std::optional<std::string> pasted;
                if (control && (sym == XK_v || sym == XK_V)) {
                    // Read before the lock is taken, so a slow clipboard owner does not hold up
                    // focused(), keys() or pastes().
                    auto read = m_clipboard.read_text();
                    pasted = read ? read.value() : "<no text: " + read.error() + ">";
                }
                std::lock_guard lock(m_mutex);
                m_keys.push_back(key);
                if (pasted) m_pastes.push_back(*pasted);
            }
        }
        pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = poll(fds, 2, kRemapMs);
        if (fds[1].revents) return;
        // Only a full kRemapMs without events leads here. Mapping the window afresh brings a new
        // MapNotify, which asks for the focus again. With m_once this stops for good after the
        // first focus. m_had_focus needs no lock here, as only this thread touches it.
        if (ready == 0 && !focused() && !(m_once && m_had_focus)) {
            XUnmapWindow(m_display, m_window);
            XMapWindow(m_display, m_window);
            XFlush(m_display);
        }
    }
}

}  // namespace qf::test
