// SPDX-License-Identifier: MIT
// The notes window's entry: the page's one module script. Its start-up
// (notes list, reader, editor) is drawn by the notes feature as it is added.
export {};
