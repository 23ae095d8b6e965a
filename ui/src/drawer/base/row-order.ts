// SPDX-License-Identifier: MIT
// The labels row's order: the keys the user placed by dragging, then the
// rest as they come (new labels after the saved ones).

/** `keys` arranged by the saved order: the saved ones present first, each once, then the rest as given. */
export function inRowOrder(keys: readonly string[], saved: readonly string[]): string[] {
  const placed = saved.filter((key, i, all) => keys.includes(key) && all.indexOf(key) === i);
  return [...placed, ...keys.filter((key) => !placed.includes(key))];
}
