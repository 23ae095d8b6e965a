// SPDX-License-Identifier: MIT
// A clipboard owner of the tests' own, for what xclip cannot offer: several
// targets, a copy taken again and again at once, or no answer at all. Also
// used by the capture benchmark.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// Xlib's own names, without its macros in every file that includes this.
typedef struct _XDisplay Display;
union _XEvent;

namespace qf::test {

// Owns CLIPBOARD from a connection and thread of its own, answering TARGETS
// and the targets it was given (small data only, no INCR); a silent owner
// never answers. Counts the requests it gets, by target.
class TestClipboardOwner {
public:
    // Connects to `display` (empty: $DISPLAY) and starts serving.
    explicit TestClipboardOwner(const std::string& display);
    ~TestClipboardOwner();
    TestClipboardOwner(const TestClipboardOwner&) = delete;
    TestClipboardOwner& operator=(const TestClipboardOwner&) = delete;
    bool ok() const { return m_thread.joinable(); }

    // How many requests for `target` came since the last own().
    int requests_for(const std::string& target);

    // Takes the clipboard with `data` (target name -> bytes); returns once owned.
    void own(std::map<std::string, std::string> data, bool silent = false);
    // Stops or starts answering, keeping the copy (an owner slow to answer).
    void set_silent(bool silent);

private:
    void loop();
    void answer(const union _XEvent& request);  // a SelectionRequest

    Display* m_display = nullptr;
    unsigned long m_window = 0;                     // Window
    unsigned long m_clipboard = 0, m_targets = 0;  // Atoms
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_quit = false, m_request = false, m_next_silent = false, m_silent = false;
    std::map<std::string, std::string> m_next, m_data;
    std::map<std::string, int> m_requests;
};

}  // namespace qf::test
