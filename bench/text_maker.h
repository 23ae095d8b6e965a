// SPDX-License-Identifier: MIT
// Generated clip texts for the host benchmarks: words made of syllables,
// drawn with a Zipf-like skew, so that common words match thousands of clips
// as real prose does.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qf::bench {

class TextMaker {
public:
    static constexpr int kVocabularySize = 5000;

    // Texts of `min_words` to `max_words` words.
    TextMaker(uint32_t seed, int min_words, int max_words)
        : m_random(seed), m_length(min_words, max_words) {
        const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "de", "pa", "re", "qu",
                                   "zo", "fi", "gu", "ha", "je", "wi", "ox", "yl"};
        std::uniform_int_distribution<int> count(2, 4), pick(0, 19);
        std::vector<double> weights;
        for (int i = 0; i < kVocabularySize; ++i) {
            std::string word;
            int n = count(m_random);
            for (int j = 0; j < n; ++j) word += syllables[pick(m_random)];
            m_words.push_back(word);
            weights.push_back(1.0 / (i + 1));
        }
        m_pick = std::discrete_distribution<int>(weights.begin(), weights.end());
    }
    std::string text() {
        std::string out;
        int n = m_length(m_random);
        for (int i = 0; i < n; ++i) {
            if (i) out += ' ';
            out += m_words[static_cast<size_t>(m_pick(m_random))];
        }
        return out;
    }
    // A text of about `bytes` bytes, in lines of about 80 characters.
    std::string text_of(size_t bytes) {
        std::string out;
        out.reserve(bytes + 100);
        size_t line = 0;
        while (out.size() < bytes) {
            const std::string& word = m_words[static_cast<size_t>(m_pick(m_random))];
            out += word;
            line += word.size() + 1;
            out += line > 80 ? '\n' : ' ';
            if (line > 80) line = 0;
        }
        out.resize(bytes);
        return out;
    }
    const std::string& word(size_t rank) const { return m_words[rank]; }

private:
    std::mt19937 m_random;
    std::uniform_int_distribution<int> m_length;
    std::vector<std::string> m_words;
    std::discrete_distribution<int> m_pick;
};

}  // namespace qf::bench
