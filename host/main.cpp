// SPDX-License-Identifier: MIT
// quillfern-host's entry.
#include <cstdio>

int main() {
    std::fputs("quillfern-host: not built yet\n", stderr);
    return 2;
}
