// SPDX-License-Identifier: MIT
// Keeps the fakes library non-empty while every fake is header-only.
namespace qf::fakes {
int anchor() { return 0; }
}  // namespace qf::fakes
