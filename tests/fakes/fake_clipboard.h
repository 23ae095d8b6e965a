// SPDX-License-Identifier: MIT
// FakeClipboard: a clipboard held in memory. A test sets what the clipboard
// offers (set_* or the public fields), moves the sequence number, and fires
// change reports with notify() or ends them with stop_reports(). Every read is
// logged by name; each read kind can be made to fail (`fail_*`: a text, e.g.
// kHeldByAnotherParty; or fail_next() for the next few reads of a kind, also
// while another thread reads) and watch() can be made to fail. Thread-safe
// (set the `fail_*` fields before other threads read). It does not decide anything the shell's code decides (privacy, order, coalescing):
// reads answer exactly what was set. Writes are logged (with what they
// wrote: last_write()) and, like a real clipboard, replace the offer and move
// the sequence number; `fail_write` makes them fail and change nothing.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clipboard.h"

namespace qf {

class FakeClipboard final : public Clipboard {
public:
    // What the clipboard offers. `data` holds the raw formats (privacy
    // markers and the like); text, files and picture are answered by their
    // own reads and are absent when unset.
    struct Offer {
        std::map<std::string, std::string, std::less<>> data;
        std::optional<std::string> text;
        std::optional<std::vector<std::string>> files;
        std::optional<EncodedPicture> picture;
    };

    // Replaces the offer and, like a real copy, moves the sequence number.
    void set_offer(Offer offer) {
        std::lock_guard lock(m_mutex);
        m_offer = std::move(offer);
        ++m_sequence;
    }
    void set_sequence(uint32_t n) {
        std::lock_guard lock(m_mutex);
        m_sequence = n;
    }
    // One change report, as the system would send it, with the sequence
    // number as it is now.
    void notify() {
        std::function<void(uint32_t)> fn;
        uint32_t sequence = 0;
        {
            std::lock_guard lock(m_mutex);
            fn = m_on_change;
            sequence = m_sequence;
        }
        if (fn) fn(sequence);
    }
    void stop_reports() {
        std::function<void()> fn;
        {
            std::lock_guard lock(m_mutex);
            fn = m_on_stopped;
        }
        if (fn) fn();
    }

    // Injected failures.
    std::optional<WatchFailure> fail_watch;
    std::optional<std::string> fail_formats, fail_data, fail_text, fail_files, fail_picture, fail_write;
    // The next `times` reads named `read` ("formats", "data", "text", "files",
    // "picture") fail with `text`.
    void fail_next(const std::string& read, std::string text, int times) {
        std::lock_guard lock(m_mutex);
        m_fail_next[read] = {std::move(text), times};
    }

    // The last write that succeeded.
    struct Write {
        std::string kind;  // "write_text", "write_picture", "write_files", "clear"
        std::string text;
        Exclusions exclusions;
        std::string png, bitmap;
        std::vector<std::string> files;
    };
    std::optional<Write> last_write() const {
        std::lock_guard lock(m_mutex);
        return m_last_write;
    }
    // The offer now (after writes).
    Offer offer() const {
        std::lock_guard lock(m_mutex);
        return m_offer;
    }

    // Names of the reads made, in order ("formats", "data:<name>", "text", "files", "picture").
    std::vector<std::string> reads() const {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }
    int sequence_reads() const {
        std::lock_guard lock(m_mutex);
        return m_sequence_reads;
    }

    std::optional<WatchFailure> watch(std::function<void(uint32_t)> on_change,
                                      std::function<void()> on_stopped) override {
        std::lock_guard lock(m_mutex);
        if (fail_watch) return fail_watch;
        m_on_change = std::move(on_change);
        m_on_stopped = std::move(on_stopped);
        return std::nullopt;
    }
    uint32_t sequence_number() override {
        std::lock_guard lock(m_mutex);
        ++m_sequence_reads;
        return m_sequence;
    }
    Result<std::vector<std::string>> formats() override {
        std::lock_guard lock(m_mutex);
        m_reads.push_back("formats");
        if (auto f = injected("formats")) return Error{*f};
        if (fail_formats) return Error{*fail_formats};
        std::vector<std::string> names;
        for (const auto& [name, bytes] : m_offer.data) names.push_back(name);
        return names;
    }
    Result<std::string> read_data(std::string_view format) override {
        std::lock_guard lock(m_mutex);
        m_reads.push_back("data:" + std::string(format));
        if (auto f = injected("data")) return Error{*f};
        if (fail_data) return Error{*fail_data};
        auto it = m_offer.data.find(format);
        if (it == m_offer.data.end()) return Error{"not offered"};
        return it->second;
    }
    // Runs as a text read begins, before the offer is looked at (another
    // copy may come while a read waits for its owner).
    std::function<void()> before_text_read;

    Result<std::string> read_text() override {
        if (before_text_read) before_text_read();
        std::lock_guard lock(m_mutex);
        m_reads.push_back("text");
        if (auto f = injected("text")) return Error{*f};
        if (fail_text) return Error{*fail_text};
        if (!m_offer.text) return Error{"no text"};
        return *m_offer.text;
    }
    Result<std::vector<std::string>> read_files() override {
        std::lock_guard lock(m_mutex);
        m_reads.push_back("files");
        if (auto f = injected("files")) return Error{*f};
        if (fail_files) return Error{*fail_files};
        if (!m_offer.files) return Error{"no files"};
        return *m_offer.files;
    }
    Result<EncodedPicture> read_picture() override {
        std::lock_guard lock(m_mutex);
        m_reads.push_back("picture");
        if (auto f = injected("picture")) return Error{*f};
        if (fail_picture) return Error{*fail_picture};
        if (!m_offer.picture) return Error{"no picture"};
        return *m_offer.picture;
    }
    Result<void> write_text(std::string_view text, Exclusions exclusions) override {
        Write w{"write_text", std::string(text), exclusions, {}, {}, {}};
        Offer offer;
        offer.text = std::string(text);
        const std::string zero(4, '\0');
        if (exclusions.monitors) offer.data["ExcludeClipboardContentFromMonitorProcessing"] = zero;
        if (exclusions.cloud) offer.data["CanUploadToCloudClipboard"] = zero;
        if (exclusions.history) offer.data["CanIncludeInClipboardHistory"] = zero;
        return log_write(std::move(w), std::move(offer));
    }
    Result<void> write_picture(std::string png, std::string bitmap) override {
        Offer offer;
        offer.picture = EncodedPicture{EncodedPicture::Encoding::Png, png};
        return log_write({"write_picture", {}, {}, std::move(png), std::move(bitmap), {}}, std::move(offer));
    }
    Result<void> write_files(const std::vector<std::string>& paths) override {
        Offer offer;
        // Emplaced, not assigned: GCC 12 at -Os calls the empty optional's
        // vector "maybe uninitialized" (-Wmaybe-uninitialized), falsely.
        offer.files.emplace(paths);
        return log_write({"write_files", {}, {}, {}, {}, paths}, std::move(offer));
    }
    Result<void> clear() override { return log_write({"clear", {}, {}, {}, {}, {}}, Offer{}); }

    // An application in front reading what is on offer, as a paste does.
    void serve_read() { ++m_reads_served; }
    uint64_t reads_served() override { return m_reads_served.load(); }

private:
    // A failure queued by fail_next() for `read`; call with the mutex held.
    std::optional<std::string> injected(const std::string& read) {
        auto it = m_fail_next.find(read);
        if (it == m_fail_next.end() || it->second.second <= 0) return std::nullopt;
        --it->second.second;
        return it->second.first;
    }

    Result<void> log_write(Write w, Offer offer) {
        std::lock_guard lock(m_mutex);
        m_reads.push_back(w.kind);
        if (fail_write) return Error{*fail_write};
        m_offer = std::move(offer);
        ++m_sequence;
        m_last_write = std::move(w);
        return {};
    }

    mutable std::mutex m_mutex;
    std::atomic<uint64_t> m_reads_served{0};
    Offer m_offer;
    std::optional<Write> m_last_write;
    uint32_t m_sequence = 1;
    int m_sequence_reads = 0;
    std::vector<std::string> m_reads;
    std::map<std::string, std::pair<std::string, int>> m_fail_next;
    std::function<void(uint32_t)> m_on_change;
    std::function<void()> m_on_stopped;
};

}  // namespace qf
