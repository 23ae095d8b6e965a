// SPDX-License-Identifier: MIT
// The shell's process entry.
#include <cstdio>

int main() {
    // The app's start-up is not built yet; say so rather than pretend.
    std::fputs("quillfern " QF_APP_VERSION ": the app cannot start yet in this build\n", stderr);
    return 101;
}
