// SPDX-License-Identifier: MIT
// The drawer's key map as a table from a key press, and what the drawer is
// showing, to the one thing the press does. It only decides; the drawer's
// `keys` module acts. The first line that matches wins.

/** The parts of a key press the map reads. */
export interface Press {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/** What the drawer is showing when the key comes. */
export interface KeyContext {
  settingsOpen: boolean;
  view: string;
  /** The view's rows are not clips (Emoji, Slots, Stack, Vault). */
  synthetic: boolean;
  searchEmpty: boolean;
  searchFocused: boolean;
  /** A row is selected (the view has rows). */
  selected: boolean;
  selectedIsSnippet: boolean;
  marks: number;
  deletePending: boolean;
}

export type NavigationKey = "ArrowUp" | "ArrowDown" | "ArrowLeft" | "ArrowRight" | "PageUp" | "PageDown" | "Home" | "End";

export type KeyAction =
  | { do: "closeSettings" }
  | { do: "leaveToSettings" }
  | { do: "moveStackRow"; by: -1 | 1 }
  | { do: "stackRemove" }
  | { do: "navigate"; key: NavigationKey }
  | { do: "saveToSlot" }
  | { do: "copySlot" }
  | { do: "mergeMarked" }
  | { do: "copyOnly" }
  | { do: "paste" }
  | { do: "escape" }
  | { do: "pasteRow"; index: number }
  | { do: "actions" }
  | { do: "showShortcuts" }
  | { do: "peek" }
  | { do: "newSnippet" }
  | { do: "editSnippet" }
  | { do: "editBeforePaste" }
  | { do: "toggleMark" }
  | { do: "deleteSnippet" }
  | { do: "remove" }
  | { do: "undoDelete" }
  | { do: "compareMarked" }
  | { do: "stepView"; by: -1 | 1 }
  | { do: "openSettings" }
  | { do: "focusSearch" };

const kNavigation = new Set<string>(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp", "PageDown", "Home", "End"]);

/** The key's letter in lower case, or the key as it is. */
function keyOf(press: Press): string {
  return press.key.length === 1 ? press.key.toLowerCase() : press.key;
}

/** A letter of a script that is not Latin (Cyrillic, Greek, ...): the layout types no Latin letters at all. */
function otherScript(key: string): boolean {
  return [...key].length === 1 && /\p{L}/u.test(key) && !/\p{Script=Latin}/u.test(key);
}

/**
 * Whether the press types `key`. The character the layout types decides,
 * wherever its key sits ("/" is Shift+7 on a German keyboard). Only a layout
 * of another script, which cannot type the Latin letters, is read by the
 * key's place on an English keyboard.
 */
function is(press: Press, key: string, code: string): boolean {
  return keyOf(press) === key || (otherScript(press.key) && press.code === code);
}

/**
 * The number key's digit: the digit typed, else the key's place in the
 * number row (a French keyboard types "&" there without Shift).
 */
function digit(press: Press): number | null {
  if (/^[1-9]$/.test(press.key)) return Number(press.key);
  const found = /^Digit([1-9])$/.exec(press.code);
  return found ? Number(found[1]) : null;
}

/** What `press` does in `context`, or null when the drawer leaves it alone. */
export function keyAction(press: Press, context: KeyContext): KeyAction | null {
  const ctrl = press.ctrlKey || press.metaKey;
  const alt = press.altKey;
  const key = keyOf(press);

  if (context.settingsOpen) return key === "Escape" ? { do: "closeSettings" } : { do: "leaveToSettings" };
  if (alt && !ctrl && context.view === "stack" && (key === "ArrowUp" || key === "ArrowDown")) {
    return { do: "moveStackRow", by: key === "ArrowUp" ? -1 : 1 };
  }
  if (key === "Backspace" && !ctrl && !alt && context.view === "stack" && context.searchEmpty && context.selected) {
    return { do: "stackRemove" };
  }
  if (kNavigation.has(key) && !ctrl && !alt) return { do: "navigate", key: key as NavigationKey };
  if (key === "Enter") {
    if (alt && context.view === "slots") return { do: "saveToSlot" };
    if (ctrl) {
      if (context.view === "slots") return { do: "copySlot" };
      if (context.marks > 0) return { do: "mergeMarked" };
      return { do: "copyOnly" };
    }
    return { do: "paste" };
  }
  if (key === "Escape") return { do: "escape" };
  if (ctrl) {
    const clipRow = context.selected && !context.synthetic;
    if (is(press, "k", "KeyK") && clipRow) return { do: "actions" };
    if (is(press, "/", "Slash")) return { do: "showShortcuts" };
    if (is(press, "y", "KeyY") && context.selected && (!context.synthetic || context.view === "emoji")) return { do: "peek" };
    if (is(press, "n", "KeyN")) return { do: "newSnippet" };
    if (is(press, "e", "KeyE") && context.selectedIsSnippet) return { do: "editSnippet" };
    if (is(press, "e", "KeyE") && clipRow) return { do: "editBeforePaste" };
    if (is(press, "m", "KeyM")) return { do: "toggleMark" };
    if (key === "Backspace" && context.view === "snippets" && context.selected) return { do: "deleteSnippet" };
    if (key === "Backspace") return { do: "remove" };
    if (is(press, "z", "KeyZ") && !alt && !press.shiftKey && context.deletePending) return { do: "undoDelete" };
    if (is(press, "x", "KeyX") && press.shiftKey && context.marks > 0) return { do: "compareMarked" };
    if (is(press, "[", "BracketLeft")) return { do: "stepView", by: -1 };
    if (is(press, "]", "BracketRight")) return { do: "stepView", by: 1 };
    if (is(press, ",", "Comma")) return { do: "openSettings" };
    // Last: a number key read by its place must not take a character shortcut typed on it.
    const n = digit(press);
    return n === null ? null : { do: "pasteRow", index: n - 1 };
  }
  if (!alt && !context.searchFocused && ([...press.key].length === 1 || key === "Backspace")) return { do: "focusSearch" };
  return null;
}
