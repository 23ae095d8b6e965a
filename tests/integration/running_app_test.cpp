// SPDX-License-Identifier: MIT
// The real-app harness's reading of the app's standard error: which lines
// fail a test when the app stops.
#include <gtest/gtest.h>

#include "integration/support/running_app.h"

namespace qf::test {
namespace {

// Runs is_fault_line over a table of sample standard-error lines, each paired with the verdict it
// must get. Harmless lines sit beside near twins that must count as faults, so loosening or
// tightening a rule shows up as a failing row. An empty line is no fault.
TEST(RunningAppLog, FaultLinesAreTheTaggedOnesButTheStartTimelineASlowNoticeAndTheLibrariesAlarms) {
    // The web process's alarm at its own exit (running_app.cpp) is the one alarm of a library let pass.
    const struct {
        // The whole text matters, not just the tag. "[hud] the shell has stopped" passes but the
        // same words followed by "answering" fail, so a prefix match would be wrong. The
        // check_unclosed alarm passes only from WebKitWebProcess: from quillfern, or with another
        // assertion, it is a fault.
        const char* line;
        bool fault;
    } rows[] = {
        {"[clipboard] the copy could not be read: busy", true},
        {"[picture text] The host did not answer pictureText", true},
        {"[host] copied failed: disk I/O error", true},
        {"[start] 1234.567 host ready", false},
        {"[hud] the shell has stopped", false},
        {"[hud] the shell has stopped answering", true},
        {"[hud] the notice's page did not load in time", false},
        {"Failed to setup app: cannot make the data folder", true},
        {"error while running Quillfern: cannot open the display", true},
        {"terminate called after throwing an instance of 'std::bad_function_call'", true},
        {"==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010", true},
        {"shell/core/host.cpp:96:9: runtime error: signed integer overflow", true},
        {"(quillfern:4242): Gtk-CRITICAL **: 10:00:00.000: gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed",
         true},
        {"(quillfern:4242): GLib-GObject-WARNING **: 10:00:00.000: invalid cast", true},
        {"** (quillfern:4242): WARNING **: 10:00:00.000: no such thing", true},
        {"(quillfern:4242): Gtk-Message: 10:00:00.000: Failed to load module \"canberra-gtk-module\"", false},
        {"(WebKitWebProcess:23487): GLib-GIO-CRITICAL **: 18:21:06.002: check_unclosed: assertion 'flags & "
         "FLAG_INITIALIZED' failed",
         false},
        {"(quillfern:4242): GLib-GIO-CRITICAL **: 18:21:06.002: check_unclosed: assertion 'flags & FLAG_INITIALIZED' "
         "failed",
         true},
        {"(WebKitWebProcess:23487): GLib-GIO-CRITICAL **: 18:21:06.002: g_dbus_connection_call: assertion failed",
         true},
        {"", false},
    };
    // EXPECT rather than ASSERT, so one wrong verdict does not hide the rows after it; the
    // streamed line tells which row failed.
    for (const auto& row : rows) EXPECT_EQ(is_fault_line(row.line), row.fault) << row.line;
}

}  // namespace
}  // namespace qf::test
