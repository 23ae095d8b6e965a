// SPDX-License-Identifier: MIT
// X errors on the shell's own X connections (clipboard, program in front).
// Xlib's default error handler ends the process, and a window can vanish
// between two requests (the active window closing while we read its pid), so
// errors on these connections are recorded instead; errors on any other
// connection (GTK's) go to the handler that was in place before.
#pragma once

struct _XDisplay;

namespace qf {

// Installs the recording handler once (call after GTK has set its own) and
// puts `display` under it. Also keeps a lost server from ending the process:
// the connection just stops working.
void x11_watch_errors(_XDisplay* display);

// Forgets `display` (before closing it).
void x11_unwatch_errors(_XDisplay* display);

// The last error code recorded on `display` since the previous call; 0 when
// none. Call after XSync to see the errors of the requests made before it.
int x11_take_error(_XDisplay* display);

}  // namespace qf
