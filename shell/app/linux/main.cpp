// SPDX-License-Identifier: MIT
// The shell's process entry. The client path runs here alone; the app is
// loaded from the program's folder only when the process becomes the app.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/log.h"
#include "app/linux/linux_entry.h"

int main(int argc, char** argv) {
    qf::start_mark("entry");
    std::vector<std::string> args(argv + 1, argv + argc);
    const int code = qf::linux_entry(std::move(args), qf::run_app_library);
    // The app's threads are never joined and may still be using what the
    // process owns: end here, without running destructors under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
