// SPDX-License-Identifier: MIT
// The app handle: what module functions take as their first argument. It
// carries the platform, the door to the host and the shell's managed state;
// each feature keeps its own record in it (App::feature), defined in the
// feature's folder, so the handle knows none of them.
// Modules call each other directly, a higher layer calling a lower one
// (scripts/check_layers.py); the host's events reach the app's reactions
// through the one handler set-up gives the host link's reader. Threads that
// outlive their caller hold their own copy of the shared pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>

#include "core/host_caller.h"
#include "core/tray_records.h"
#include "platform/platform.h"

namespace qf {

struct AppState;  // core/host.h

// The features' records, one of each type, made on first use and kept as long
// as the App. Any thread: the lookup is under a lock, and each record guards
// its own values.
class FeatureRecords {
public:
    template <class Record>
    Record& get() const {
        std::lock_guard lock(m_mutex);
        std::shared_ptr<void>& held = m_records[std::type_index(typeid(Record))];
        if (!held) held = std::make_shared<Record>();
        return *static_cast<Record*>(held.get());
    }

private:
    // Made on first use, also through a const App.
    mutable std::mutex m_mutex;
    mutable std::map<std::type_index, std::shared_ptr<void>> m_records;
};

struct App {
    Platform platform;
    // The host link once set-up has started the host; null before.
    HostCaller* host = nullptr;
    // The tray records build_tray registers; empty until then.
    TrayRecords tray_records;
    // The host link (core/host.h); `host` points at it once set-up has made it.
    std::shared_ptr<AppState> state;
    // Set while the shell types text out or pastes over a typed keyword, so
    // the keyboard hook ignores those keys. One flag without a count: the
    // first of two overlapping users to finish clears it.
    std::atomic<bool> synthetic_input{false};
    // This process's id, which names the hand-off files; set by set-up.
    uint32_t process_id = 0;
    // The process's exit code once the event loop has ended (quit_app).
    std::atomic<int> exit_code{0};
    // Each feature's record (the drawer's height, the keyword table and its
    // keyboard hook, ...), reached through feature<Record>(). Last, so the
    // records, the running keyboard hook among them, go before the rest.
    FeatureRecords features;

    // The feature's record of type Record, made on first use. Any thread.
    template <class Record>
    Record& feature() {
        return features.get<Record>();
    }
    template <class Record>
    const Record& feature() const {
        return features.get<Record>();
    }
};

using AppHandle = std::shared_ptr<App>;

// Starts `work` on a thread of its own through the platform's task runner;
// fails, without running it, when no thread can be made or the platform has
// no task runner. Any thread.
inline Result<void> start_thread(const App& app, std::string_view what, std::function<void()> work) {
    if (!app.platform.threads) return Error{"cannot start a thread: the platform has no task runner"};
    return app.platform.threads->start(what, std::move(work));
}

// Ends the event loop; the process then exits with `code`. Any thread.
inline void quit_app(App& app, int code) {
    app.exit_code.store(code);
    if (MainThread* main_thread = app.platform.main_thread) main_thread->quit();
}

}  // namespace qf
