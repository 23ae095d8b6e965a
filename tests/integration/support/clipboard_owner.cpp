// SPDX-License-Identifier: MIT
#include "integration/support/clipboard_owner.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qf::test {

// Owns the X clipboard on a thread of its own and answers paste requests from a map of target name
// to bytes, counting the requests per target. own() leaves new data under the mutex, wakes the
// thread through a pipe and blocks until the thread has claimed the selection. Once the thread
// runs, it alone uses the display connection until the destructor has joined it.
TestClipboardOwner::TestClipboardOwner(const std::string& display) {
    m_display = XOpenDisplay(display.c_str());
    if (!m_display) return;
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
    m_targets = XInternAtom(m_display, "TARGETS", False);
    if (pipe2(m_wake, O_CLOEXEC) != 0) return;
    m_thread = std::thread([this] { loop(); });
}

TestClipboardOwner::~TestClipboardOwner() {
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        (void)!write(m_wake[1], "q", 1);
        // The display and the pipe may be closed only after this, since loop() uses both until it
        // sees m_quit.
        m_thread.join();
    }
    if (m_display) XCloseDisplay(m_display);
    for (int fd : m_wake)
        if (fd >= 0) close(fd);
}

// Counts since the last own(), including requests left unanswered while silent; a target nobody
// asked for gives 0.
int TestClipboardOwner::requests_for(const std::string& target) {
    std::lock_guard lock(m_mutex);
    return m_requests[target];
}

void TestClipboardOwner::own(std::map<std::string, std::string> data, bool silent) {
    std::unique_lock lock(m_mutex);
    m_next = std::move(data);
    m_next_silent = silent;
    m_request = true;
    (void)!write(m_wake[1], "o", 1);
    // Waiting releases the mutex, which loop() needs to pick up the request.
    m_done.wait(lock, [&] { return !m_request; });
}

// Applies from the next request on, keeping the data, the counts and the ownership.
void TestClipboardOwner::set_silent(bool silent) {
    std::lock_guard lock(m_mutex);
    m_silent = silent;
}

void TestClipboardOwner::loop() {
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_quit) return;
            if (m_request) {
                m_data = std::move(m_next);
                m_silent = m_next_silent;
                m_requests.clear();
                XSetSelectionOwner(m_display, m_clipboard, m_window, CurrentTime);
                // Waits for the server to process the claim, so other clients see the new owner by
                // the time own() returns.
                XSync(m_display, False);
                m_request = false;
                m_done.notify_all();
            }
        }
        // Emptied before polling: events Xlib has already read into its queue, during XSync for
        // instance, would not make the socket readable again.
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == SelectionRequest) answer(event);
        }
        pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        poll(fds, 2, -1);
        if (fds[1].revents) {
            // The bytes carry no meaning, the flags do, so several wake-ups may be read as one.
            char buf[16];
            (void)!read(m_wake[0], buf, sizeof buf);
        }
    }
}

void TestClipboardOwner::answer(const XEvent& event) {
    const XSelectionRequestEvent& request = event.xselectionrequest;
    std::lock_guard lock(m_mutex);
    if (char* name = XGetAtomName(m_display, request.target)) {
        ++m_requests[name];
        XFree(name);
    }
    if (m_silent) return;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Older clients may name no property; the ICCCM convention is then to use the target's own
    // atom.
    reply.property = request.property ? request.property : request.target;
    if (request.target == m_targets) {
        std::vector<Atom> atoms{m_targets};
        for (const auto& [name, bytes] : m_data) atoms.push_back(XInternAtom(m_display, name.c_str(), False));
        // Format 32 means an array of C longs to Xlib, which is what Atom is, even where a long
        // has 64 bits.
        XChangeProperty(m_display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    } else {
        char* name = XGetAtomName(m_display, request.target);
        auto it = m_data.find(name ? name : "");
        if (name) XFree(name);
        if (it == m_data.end()) {
            // No property in the reply tells the requestor that this target is refused.
            reply.property = 0;
        } else {
            XChangeProperty(m_display, request.requestor, reply.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->second.data()),
                            static_cast<int>(it->second.size()));
        }
    }
    // Sent after the property is written, because the requestor reads it on this event.
    XSendEvent(m_display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(m_display);
}

}  // namespace qf::test
