// SPDX-License-Identifier: MIT
// X11GlobalShortcuts: the global shortcut registrar on X11. Each combination
// is a passive key grab on the root window (GrabKey), taken four times so it
// still fires with Caps Lock and/or Num Lock on. A grab another client already
// holds is refused by the server (BadAccess) and reported as "another
// program holds ...".
//
// It keeps its own XCB connection and one event thread, independent of the
// GTK main loop: a checked request reports its error to the caller alone,
// where Xlib's error handler is process-wide and shared with GDK. Grabs are
// made on the caller's thread; presses are handed to the post function
// given at creation (the shell's main thread), releases come from the event
// thread. A combination held down is one press and one release, however
// long its key repeats meanwhile. A posted press refers to the registrar, so
// it must outlive the loop that runs them. Keys are looked up in the keymap when grabbed; a
// later keymap change does not move the grabs.
#pragma once

#include <memory>
#include <string>

#include "platform/global_shortcuts.h"

namespace qf {

// The keysym of a combination's main key (a, 1, F5, space).
uint32_t combo_keysym(const KeyCombo& combo);

class X11GlobalShortcuts final : public GlobalShortcuts {
public:
    // Connects to `display` (empty: $DISPLAY) and starts the event thread.
    static Result<std::unique_ptr<X11GlobalShortcuts>> open(const std::string& display, Post post_press);
    // Stops the event thread and disconnects, which drops every grab.
    ~X11GlobalShortcuts() override;

protected:
    Result<void> grab(const KeyCombo& combo) override;
    Result<void> ungrab(const KeyCombo& combo) override;

private:
    struct Impl;
    explicit X11GlobalShortcuts(Post post_press);
    void run_events();
    std::unique_ptr<Impl> m;
};

}  // namespace qf
