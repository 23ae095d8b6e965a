// SPDX-License-Identifier: MIT
// pkg-config: enchant-2
#include "platform/linux/gtk/enchant_spelling.h"

#include <enchant.h>

namespace qf {
namespace {

class EnchantChecker final : public SpellChecker {
public:
    // Takes ownership of both pointers, which must not be null; checker_for builds a checker only
    // once it has both.
    EnchantChecker(EnchantBroker* broker, EnchantDict* dict) : m_broker(broker), m_dict(dict) {}
    ~EnchantChecker() override {
        // The dictionary came from this broker, so it has to be given back before the broker goes.
        enchant_broker_free_dict(m_broker, m_dict);
        enchant_broker_free(m_broker);
    }
    EnchantChecker(const EnchantChecker&) = delete;
    EnchantChecker& operator=(const EnchantChecker&) = delete;

    // No value can mean a correct word, a failed check or a misspelling without suggestions; the
    // caller cannot tell them apart.
    std::optional<std::string> replacement(const std::string& word) override {
        const auto length = static_cast<ssize_t>(word.size());
        // 0: spelled right; above 0: misspelled; below 0: the check failed.
        if (enchant_dict_check(m_dict, word.c_str(), length) <= 0) return std::nullopt;
        size_t count = 0;
        char** guesses = enchant_dict_suggest(m_dict, word.c_str(), length, &count);
        std::optional<std::string> first;
        // Only the first guess is used, copied into a string before the list that holds it is
        // freed.
        if (guesses && count > 0 && guesses[0]) first = guesses[0];
        if (guesses) enchant_dict_free_string_list(m_dict, guesses);
        return first;
    }

private:
    EnchantBroker* m_broker;
    EnchantDict* m_dict;
};

}  // namespace

std::unique_ptr<SpellChecker> EnchantSpelling::checker_for(const std::string& language) {
    std::string tag = language;
    for (char& c : tag)
        if (c == '-') c = '_';
    EnchantBroker* broker = enchant_broker_init();
    if (!broker) return nullptr;
    // Asking whether the dictionary exists first means a load is tried only for a tag that enchant
    // can serve.
    EnchantDict* dict = enchant_broker_dict_exists(broker, tag.c_str()) ? enchant_broker_request_dict(broker, tag.c_str())
                                                                          : nullptr;
    // No checker owns the broker yet, so it is freed by hand here.
    if (!dict) {
        enchant_broker_free(broker);
        return nullptr;
    }
    return std::make_unique<EnchantChecker>(broker, dict);
}

}  // namespace qf
