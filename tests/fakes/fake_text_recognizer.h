// SPDX-License-Identifier: MIT
// FakeTextRecognizer: a recogniser whose engines answer from a script. Each
// recognition takes the next scripted outcome (lines, or a failure text); an
// empty script finds no text. Without languages (set_missing) no engine can
// be made. Keeps every picture an engine was handed, and counts the engines
// made. Touches no system; thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/text_recognizer.h"

namespace qf {

class FakeTextRecognizer final : public TextRecognizer {
public:
    void set_missing(bool missing) {
        std::lock_guard lock(m_mutex);
        m_missing = missing;
    }
    void set_limit(std::optional<uint32_t> limit) {
        std::lock_guard lock(m_mutex);
        m_limit = limit;
    }
    void answer(std::vector<EngineLine> lines) { push(std::move(lines)); }
    void fail(std::string text) { push(Error{std::move(text)}); }

    std::vector<RgbaPicture> pictures() const {
        std::lock_guard lock(m_mutex);
        return m_pictures;
    }
    int engines_made() const {
        std::lock_guard lock(m_mutex);
        return m_engines;
    }

    Result<std::unique_ptr<TextEngine>> open_engine() override {
        std::lock_guard lock(m_mutex);
        if (m_missing) return Error{"no language"};
        ++m_engines;
        return std::unique_ptr<TextEngine>(std::make_unique<Engine>(*this));
    }
    std::optional<uint32_t> max_image_dimension() override {
        std::lock_guard lock(m_mutex);
        return m_limit;
    }

private:
    class Engine final : public TextEngine {
    public:
        explicit Engine(FakeTextRecognizer& owner) : m_owner(owner) {}
        Result<std::vector<EngineLine>> recognize(RgbaPicture picture) override {
            std::lock_guard lock(m_owner.m_mutex);
            m_owner.m_pictures.push_back(std::move(picture));
            if (m_owner.m_outcomes.empty()) return std::vector<EngineLine>{};
            auto outcome = std::move(m_owner.m_outcomes.front());
            m_owner.m_outcomes.pop_front();
            return outcome;
        }

    private:
        FakeTextRecognizer& m_owner;
    };

    void push(Result<std::vector<EngineLine>> outcome) {
        std::lock_guard lock(m_mutex);
        m_outcomes.push_back(std::move(outcome));
    }

    mutable std::mutex m_mutex;
    bool m_missing = false;
    std::optional<uint32_t> m_limit;
    int m_engines = 0;
    std::deque<Result<std::vector<EngineLine>>> m_outcomes;
    std::vector<RgbaPicture> m_pictures;
};

}  // namespace qf
