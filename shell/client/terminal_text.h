// SPDX-License-Identifier: MIT
// Text from the app made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace qf {

// `text` as it may be written to a terminal: every character that a terminal
// would act on instead of showing is written as a visible escape, so a copied
// text cannot set the terminal's clipboard, retitle or clear it, or ring it.
// Escaped: the C0 controls U+0000..U+001F except tab and line feed (and a
// carriage return right before a line feed, a Windows line end), and DEL
// U+007F, each as "\x" and two lower-case hex digits ("\x1b" for ESC); the
// C1 controls U+0080..U+009F (CSI among them) as "\u" and four ("\u009b");
// a byte that begins no UTF-8 character as "\x" and its two digits. All
// else, backslashes and bidirectional marks included, is kept as it is.
std::string terminal_text(std::string_view text);

}  // namespace qf
