// SPDX-License-Identifier: MIT
#include "config/package_identity.h"

namespace qf {

bool has_package_identity(const Environment& env) {
    const auto set = [&](std::string_view name) {
        auto value = env.get(name);
        return value && !value->empty();
    };
    return set("FLATPAK_ID") || set("SNAP");
}

}  // namespace qf
