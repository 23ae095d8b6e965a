// SPDX-License-Identifier: MIT
// The user's order of quick actions: one list of tokens for every kind of
// clip, so a drag among a text clip's buttons keeps a picture's buttons where
// they were. No page elements here.

/** The quick actions in their built-in order. */
export const ORDERABLE: readonly string[] = [
  "openFile",
  "revealInFinder",
  "smart",
  "fixSpelling",
  "qrCode",
  "transform",
  "editClip",
  "markdownPreview",
  "regexTest",
  "csvTable",
  "chart",
  "typeOut",
  "openLink",
  "extractText",
  "scanImage",
  "decodeQR",
  "redact",
  "saveImageAs",
  "burn",
];

const known = new Set(ORDERABLE);

/** The saved tokens that are known, each once, then every other known token in the built-in order. */
export function globalOrder(saved: readonly string[]): string[] {
  const out: string[] = [];
  for (const token of saved) if (known.has(token) && !out.includes(token)) out.push(token);
  for (const token of ORDERABLE) if (!out.includes(token)) out.push(token);
  return out;
}

/** The items in the saved order; items it does not name follow in their own order. */
export function applyOrder<T extends { token?: string }>(items: readonly T[], saved: readonly string[]): T[] {
  if (saved.length === 0) return [...items];
  const keyed = items.map((item, position) => {
    const at = item.token === undefined ? -1 : saved.indexOf(item.token);
    return { item, key: at >= 0 ? at : saved.length + position };
  });
  keyed.sort((a, b) => a.key - b.key);
  return keyed.map((k) => k.item);
}

/**
 * The whole order after moving the section's token at `from` to `to`: only
 * the places the section's known tokens hold change hands.
 */
export function reorder(saved: readonly string[], section: readonly string[], from: number, to: number): string[] {
  const tokens = [...section];
  if (from < 0 || from >= tokens.length) return globalOrder(saved);
  const [moved] = tokens.splice(from, 1);
  tokens.splice(Math.max(0, Math.min(to, tokens.length)), 0, moved);
  const whole = globalOrder(saved);
  const mine = tokens.filter((t) => known.has(t));
  const places = new Set(mine);
  let next = 0;
  const out = whole.map((token) => (places.has(token) ? mine[next++] : token));
  for (const token of tokens) if (!known.has(token) && !out.includes(token)) out.push(token);
  return out;
}

export interface Point {
  x: number;
  y: number;
}

/** The slot nearest `point`, a row apart counting far more than a column; 0 for no slots. */
export function dropSlot(slots: readonly Point[], point: Point): number {
  let best = 0;
  let bestScore = Infinity;
  slots.forEach((slot, index) => {
    const score = Math.abs(slot.y - point.y) * 1000 + Math.abs(slot.x - point.x);
    if (score < bestScore) {
      bestScore = score;
      best = index;
    }
  });
  return best;
}
