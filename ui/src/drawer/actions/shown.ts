// SPDX-License-Identifier: MIT
// How much of a clip's text a panel draws. A clip may hold up to 8,000,000
// characters; laid out whole in a block it held the page's one thread for
// tens of seconds, keys included. A panel draws the beginning and says how
// much it leaves out; what it pastes or copies is still the whole text.
import { Lf } from "../../kit/l10n";

/** A panel draws at most this many characters of a clip: a few screens of text, laid out at once. */
export const kShownChars = 20_000;

export interface ShownPart {
  /** The beginning of the text, never ending in half a surrogate pair. */
  text: string;
  /** How many characters (UTF-16 units) of the text are left out. */
  left: number;
}

/** The part of `text` a panel draws: all of it up to `limit` units, else its first `limit` (one less to keep a pair whole). */
export function shownPart(text: string, limit = kShownChars): ShownPart {
  if (text.length <= limit) return { text, left: 0 };
  let cut = limit;
  const last = text.charCodeAt(cut - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut--;
  return { text: text.slice(0, cut), left: text.length - cut };
}

/** The line under a part that says what is left out, as "… 1,234 more characters". */
export function leftOutNote(left: number): HTMLElement {
  const line = document.createElement("div");
  line.className = "left-out";
  line.textContent = Lf("… %@ more characters", left.toLocaleString("en-US"));
  return line;
}
