// SPDX-License-Identifier: MIT
// The shell's process entry.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/linux_app.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const int code = qf::linux_main(std::move(args));
    // The app's threads are never joined and may still be using what the
    // process owns: end here, without running destructors under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
