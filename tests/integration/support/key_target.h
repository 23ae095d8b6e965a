// SPDX-License-Identifier: MIT
// The application in front, for tests whose keys go to a focused window (a
// paste's Ctrl+V, a typing): a window of the tests' own X client that takes
// the keyboard focus and writes down what reaches it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11/x11_clipboard.h"

// Xlib's own names, without its macros in every file that includes this.
typedef struct _XDisplay Display;

namespace qf::test {

// Maps its window on `display` and asks for the focus, again while it does
// not have it: a map request made while the window manager was still
// starting can go unanswered, and a notice card may pass over. Each key
// pressed in it is written down as the keysym's name, "<Ctrl+v>" when Control
// is held (modifier keys themselves are not); at each Ctrl+V it reads the
// clipboard's text as an application pasting would. With `once`, it asks
// only until it first has the focus, so a window shown over it (the
// drawer) keeps the focus it takes.
class KeyTarget {
public:
    explicit KeyTarget(const std::string& display, bool once = false);
    ~KeyTarget();
    KeyTarget(const KeyTarget&) = delete;
    KeyTarget& operator=(const KeyTarget&) = delete;

    bool focused() const;
    // The keys pressed in the window so far, in order.
    std::vector<std::string> keys() const;
    // The clipboard's text at each Ctrl+V, in order ("<no text: ...>" when it
    // could not be read).
    std::vector<std::string> pastes() const;

private:
    void loop();

    X11Clipboard m_clipboard;
    Display* m_display = nullptr;
    unsigned long m_window = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    bool m_focused = false;
    const bool m_once;
    bool m_had_focus = false;
    std::vector<std::string> m_keys;
    std::vector<std::string> m_pastes;
};

}  // namespace qf::test
