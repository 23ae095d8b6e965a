// SPDX-License-Identifier: MIT
// FakeSpelling: dictionaries the test fills. `languages` maps a language tag
// to its misspellings, each with the replacement the checker proposes (an
// empty text stands for "misspelled, no guess"); any other word is spelled
// right. A checker is made only for a listed language; every language asked
// for is recorded, and so is every word checked. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/spelling.h"

namespace qf {

class FakeSpelling final : public Spelling {
public:
    using Dictionary = std::map<std::string, std::string>;
    std::map<std::string, Dictionary> languages;

    std::unique_ptr<SpellChecker> checker_for(const std::string& language) override {
        std::lock_guard lock(m_mutex);
        m_asked.push_back(language);
        auto it = languages.find(language);
        if (it == languages.end()) return nullptr;
        return std::make_unique<Checker>(*this, it->second);
    }

    std::vector<std::string> asked() const {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    std::vector<std::string> checked() const {
        std::lock_guard lock(m_mutex);
        return m_checked;
    }

private:
    class Checker final : public SpellChecker {
    public:
        Checker(FakeSpelling& owner, Dictionary dictionary) : m_owner(owner), m_dictionary(std::move(dictionary)) {}
        std::optional<std::string> replacement(const std::string& word) override {
            {
                std::lock_guard lock(m_owner.m_mutex);
                m_owner.m_checked.push_back(word);
            }
            auto it = m_dictionary.find(word);
            if (it == m_dictionary.end()) return std::nullopt;
            return it->second;
        }

    private:
        FakeSpelling& m_owner;
        Dictionary m_dictionary;
    };

    mutable std::mutex m_mutex;
    std::vector<std::string> m_asked;
    std::vector<std::string> m_checked;
};

}  // namespace qf
