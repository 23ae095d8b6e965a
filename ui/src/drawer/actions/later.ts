// SPDX-License-Identifier: MIT
// The clip panels (peek, editor, transform, compare and the quick actions
// that open a panel or a menu) are read the first time one opens, from a
// chunk of their own in the app: most openings of the drawer show none, and
// the page that holds them lives as long as the app.
export type ClipPanels = typeof import("./panels");

/** The panels module; after the first call it is already read and the promise settles at once. */
export function clipPanels(): Promise<ClipPanels> {
  return import("./panels");
}
