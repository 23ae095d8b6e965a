// SPDX-License-Identifier: MIT
// The Quick Palette page's entry: the page's one module script. Its rows
// and their actions are drawn by the palette feature as it is added.
export {};
