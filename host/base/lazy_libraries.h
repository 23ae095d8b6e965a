// SPDX-License-Identifier: MIT
// OpenSSL's libcrypto, libzip and Graphviz serve the Vault, backups, share
// links, the hash transforms and diagrams: things most days never ask for,
// while the host runs all day. The host is not linked to them; the functions
// it calls are defined in lazy_libraries.cpp under their own names and load
// their library (dlopen, local symbols) the first time one of them is called.
// Loaded at the start, the four libraries and theirs held about 2 MiB of the
// idle host's resident pages (docs/benchmarks.md).
#pragma once

struct Agdesc_s;

namespace qf::host {

// Graphviz's Agdirected, read from the library: a variable, which a call
// cannot stand in for.
const Agdesc_s& graphviz_directed();

}  // namespace qf::host
