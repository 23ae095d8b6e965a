// SPDX-License-Identifier: MIT
// Finds where something shows on the screen the way a screen reader does:
// through the desktop's accessibility service (AT-SPI, over D-Bus), so a
// test can click a page's field or button with xdotool where a person would.
// The app must run with its accessibility bridge on (no NO_AT_BRIDGE).
#pragma once

#include <atspi/atspi-constants.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "integration/support/x_session.h"

namespace qf::test {

struct ScreenBox {
    int x = 0, y = 0, width = 0, height = 0;
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

// The screen box of the first object whose AT-SPI role
// (ATSPI_ROLE_PASSWORD_TEXT, ATSPI_ROLE_PUSH_BUTTON, ...) and accessible name
// are these (the name may go on after a blank), in any application of
// `session` or web page it shows; nothing when none shows within
// `limit`. Asked again until then: a page's tree fills in as it draws.
std::optional<ScreenBox> find_on_screen(const XSession& session, AtspiRole role, const std::string& name,
                                        std::chrono::milliseconds limit);

// The screen box of the first object in `session` whose accessible name or
// own text (its AT-SPI Text, as a screen reader reads it; only its first few
// hundred characters are asked for) holds `part`; nothing when none shows within
// `limit`. Asked again until then.
std::optional<ScreenBox> find_text_on_screen(const XSession& session, const std::string& part,
                                             std::chrono::milliseconds limit);

// The environment of `session` with the accessibility bridge on, for an app
// that find_on_screen is to look into.
std::vector<std::string> accessible_environment(const XSession& session);

}  // namespace qf::test
