// SPDX-License-Identifier: MIT
// FakeBarcodeReader: answers each read from a queue of scripted outcomes
// (texts or a failure), and "no code found" once the queue is empty; keeps
// every grey picture it was handed. Touches no system; thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/barcode_reader.h"

namespace qf {

class FakeBarcodeReader final : public BarcodeReader {
public:
    void answer(std::vector<std::string> texts) { push(std::move(texts)); }
    void fail(std::string text) { push(Error{std::move(text)}); }

    std::vector<GreyPicture> pictures() const {
        std::lock_guard lock(m_mutex);
        return m_pictures;
    }

    Result<std::vector<std::string>> read_codes(const GreyPicture& picture) override {
        std::lock_guard lock(m_mutex);
        m_pictures.push_back(picture);
        if (m_outcomes.empty()) return Error{"no code found"};
        auto outcome = std::move(m_outcomes.front());
        m_outcomes.pop_front();
        return outcome;
    }

private:
    void push(Result<std::vector<std::string>> outcome) {
        std::lock_guard lock(m_mutex);
        m_outcomes.push_back(std::move(outcome));
    }

    mutable std::mutex m_mutex;
    std::deque<Result<std::vector<std::string>>> m_outcomes;
    std::vector<GreyPicture> m_pictures;
};

}  // namespace qf
