// SPDX-License-Identifier: MIT
// The road a copy takes in the app: the clipboard listener queues what it
// reads and a thread of its own stores it (store_captures), as set-up starts
// them. Put between the app and its host, the store also tells when every
// copy queued so far has reached the host (settle): it queues a marker
// behind them, and the queue keeps their order and has one store.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "clipboard/capture_queue.h"
#include "core/app.h"

namespace qf {

class CaptureStore final : public HostCaller {
public:
    // `app` has its host; this store stands in front of it until it goes.
    explicit CaptureStore(AppHandle app) : m_app(std::move(app)), m_host(m_app->host), m_queue(*m_app->platform.clock) {
        m_app->host = this;
        m_thread = std::thread([this] { store_captures(m_app, m_queue); });
    }
    ~CaptureStore() {
        m_queue.close();
        m_thread.join();
        m_app->host = m_host;
    }
    CaptureStore(const CaptureStore&) = delete;
    CaptureStore& operator=(const CaptureStore&) = delete;

    // What the listener is given.
    CaptureQueue& queue() { return m_queue; }

    // Waits until every copy queued before the call has been handed to the
    // host. Not when the GNOME extension stands in for the capture.
    void settle() {
        const uint64_t marker = ++m_markers_sent;
        m_queue.push({CapturedContent{CapturedContent::Text{marker_text(marker)}}, std::nullopt});
        std::unique_lock lock(m_mutex);
        if (!m_stored.wait_for(lock, std::chrono::seconds(60), [&] { return m_markers_stored >= marker; }))
            ADD_FAILURE() << "the store did not take the copies queued";
    }

    Result<Json> call(std::string_view method, Json params) override {
        if (method == "copied") {
            const std::string text = params.value("text", "");
            if (text.starts_with(kMarker)) {
                std::lock_guard lock(m_mutex);
                m_markers_stored = std::stoull(text.substr(kMarker.size()));
                m_stored.notify_all();
                return Json::object();
            }
        }
        if (!m_host) return Error{std::string(kHostNotRunningText) + "no host in this test"};
        return m_host->call(method, std::move(params));
    }

private:
    static constexpr std::string_view kMarker = "\x01queued so far: ";
    static std::string marker_text(uint64_t n) { return std::string(kMarker) + std::to_string(n); }

    AppHandle m_app;
    HostCaller* m_host;
    CaptureQueue m_queue;
    std::thread m_thread;
    uint64_t m_markers_sent = 0;  // the test's thread only
    std::mutex m_mutex;
    std::condition_variable m_stored;
    uint64_t m_markers_stored = 0;
};

}  // namespace qf
