// SPDX-License-Identifier: MIT
#pragma once

#include "platform/spelling.h"

namespace qf {

// enchant-2 over the dictionaries it finds (hunspell's in /usr/share/hunspell
// on Debian, and the user's own). Each checker owns a broker of its own and
// one dictionary, loaded when it is made and freed with it, so nothing is
// shared between calls or threads. A tag's "-" is written "_" for enchant
// ("en-US" asks for en_US).
class EnchantSpelling final : public Spelling {
public:
    std::unique_ptr<SpellChecker> checker_for(const std::string& language) override;
};

}  // namespace qf
