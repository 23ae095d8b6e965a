// SPDX-License-Identifier: MIT
// Key combinations: lower-case tokens joined by "+", the held modifiers first
// in the order ctrl, alt, shift, super, then one key (a letter, a digit, a
// function key or `space`), as "ctrl+alt+v"; `off` for a shortcut turned off.
// `keycaps` turns one into keycap words, `comboOf` reads one from a key press.
// The Shortcuts page of Settings builds on these; the drawer's keys panel,
// the labels' own shortcuts, the toolbar and the walkthrough use them too.
import { platform } from "./bridge";

/** The keycap words of a combination, in order ("ctrl+alt+v" gives Ctrl, Alt, V). */
export function keycaps(combo: string): string[] {
  return combo
    .split("+")
    .filter((token) => token !== "")
    .map((token) => {
      switch (token) {
        case "ctrl": return "Ctrl";
        case "alt": return "Alt";
        case "shift": return "Shift";
        case "super": return platform() === "linux" ? "Super" : "Win";
        case "space": return "Space";
        default: return token.toUpperCase();
      }
    });
}

/** The parts of a key press that `comboOf` reads. */
export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  key?: string;
  getModifierState?(key: string): boolean;
}

// WebKitGTK on Linux leaves `metaKey` false while Super is held, and may not
// name it among the modifier states either; its own key press does come
// through, so the page follows the Super key itself.
const kSuperKeys = new Set(["Meta", "Super", "OS"]);
const kSuperCodes = new Set(["MetaLeft", "MetaRight", "OSLeft", "OSRight"]);
let superDown = false;

function isSuperKey(press: KeyPress): boolean {
  return kSuperKeys.has(press.key ?? "") || kSuperCodes.has(press.code);
}

globalThis.addEventListener?.("keydown", (e: KeyboardEvent) => {
  if (isSuperKey(e)) superDown = true;
}, true);
globalThis.addEventListener?.("keyup", (e: KeyboardEvent) => {
  if (isSuperKey(e)) superDown = false;
}, true);
// A release while the window had not the focus never comes.
globalThis.addEventListener?.("blur", () => {
  superDown = false;
});

/** Whether Super (the Windows key) is held with this press. */
function superHeld(press: KeyPress): boolean {
  if (press.metaKey || superDown) return true;
  return ["Meta", "OS", "Super"].some((name) => press.getModifierState?.(name) === true);
}

/**
 * The combination a key press makes, read from the key's place on the
 * keyboard (its physical code, so a French layout's A key, where an English
 * keyboard has Q, gives `q`), or null for a modifier alone or any key that
 * is not a letter, a top-row digit, F1 to F99 or the space bar.
 */
export function comboOf(press: KeyPress): string | null {
  let key: string | null = null;
  const code = press.code;
  if (/^Key[A-Z]$/.test(code)) key = code.slice(3).toLowerCase();
  else if (/^Digit[0-9]$/.test(code)) key = code.slice(5);
  else if (/^F[1-9][0-9]?$/.test(code)) key = code.toLowerCase();
  else if (code === "Space") key = "space";
  if (key === null) return null;
  const tokens: string[] = [];
  if (press.ctrlKey) tokens.push("ctrl");
  if (press.altKey) tokens.push("alt");
  if (press.shiftKey) tokens.push("shift");
  if (superHeld(press)) tokens.push("super");
  tokens.push(key);
  return tokens.join("+");
}
