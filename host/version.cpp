// SPDX-License-Identifier: MIT
// Placeholder translation unit so the library has a source until the store lands.
namespace qf::host {
int library_anchor() { return 0; }
}  // namespace qf::host
