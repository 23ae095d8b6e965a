// SPDX-License-Identifier: MIT
// The drawer's key map: each key press, in what the drawer shows, does one
// thing; the first matching line wins and the conditions hold.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { keyAction, type KeyContext, type Press } from "../src/drawer/base/keymap.ts";

type Mods = Partial<Pick<Press, "ctrlKey" | "altKey" | "shiftKey" | "metaKey">>;

function press(key: string, mods: Mods = {}, code = ""): Press {
  return { key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods };
}

const base: KeyContext = {
  settingsOpen: false,
  view: "all",
  synthetic: false,
  searchEmpty: true,
  searchFocused: true,
  selected: true,
  selectedIsSnippet: false,
  marks: 0,
  deletePending: false,
};

const ctrl = { ctrlKey: true };
const stack: Partial<KeyContext> = { view: "stack", synthetic: true };
const slots: Partial<KeyContext> = { view: "slots", synthetic: true };
const emoji: Partial<KeyContext> = { view: "emoji", synthetic: true };

interface Case {
  name: string;
  press: Press;
  context?: Partial<KeyContext>;
  does: ReturnType<typeof keyAction>;
}

function check(cases: Case[]): void {
  for (const c of cases) {
    assert.deepEqual(keyAction(c.press, { ...base, ...c.context }), c.does, c.name);
  }
}

describe("the drawer's key map", () => {
  test("Settings open: Esc closes it, every other key is left to it", () => {
    check([
      { name: "Esc", press: press("Escape"), context: { settingsOpen: true, marks: 2 }, does: { do: "closeSettings" } },
      { name: "Return", press: press("Enter"), context: { settingsOpen: true }, does: { do: "leaveToSettings" } },
      { name: "Ctrl+M", press: press("m", ctrl), context: { settingsOpen: true }, does: { do: "leaveToSettings" } },
    ]);
  });

  test("Return: paste, copy, merge, and the Slots view's own copy and save", () => {
    check([
      { name: "Return", press: press("Enter"), does: { do: "paste" } },
      { name: "Shift+Return pastes too", press: press("Enter", { shiftKey: true }), does: { do: "paste" } },
      { name: "Alt+Return outside Slots pastes", press: press("Enter", { altKey: true }), does: { do: "paste" } },
      { name: "Return with marks pastes (the marks)", press: press("Enter"), context: { marks: 3 }, does: { do: "paste" } },
      { name: "Ctrl+Return copies", press: press("Enter", ctrl), does: { do: "copyOnly" } },
      { name: "Meta+Return is Ctrl", press: press("Enter", { metaKey: true }), does: { do: "copyOnly" } },
      { name: "Ctrl+Return with marks merges", press: press("Enter", ctrl), context: { marks: 2 }, does: { do: "mergeMarked" } },
      { name: "Ctrl+Return in Slots copies the slot", press: press("Enter", ctrl), context: { ...slots, marks: 2 }, does: { do: "copySlot" } },
      { name: "Alt+Return in Slots saves", press: press("Enter", { altKey: true }), context: slots, does: { do: "saveToSlot" } },
      { name: "Return in Stack pastes", press: press("Enter"), context: stack, does: { do: "paste" } },
    ]);
  });

  test("moving: the arrows and pages move the selection, Alt moves a stack item, Backspace drops one", () => {
    check([
      ...["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp", "PageDown", "Home", "End"].map((key) => ({
        name: key,
        press: press(key),
        does: { do: "navigate" as const, key: key as never },
      })),
      { name: "arrows move even in the search field", press: press("ArrowDown"), context: { searchFocused: true }, does: { do: "navigate", key: "ArrowDown" } },
      { name: "Ctrl+Down is not navigation", press: press("ArrowDown", ctrl), does: null },
      { name: "Alt+Up in Stack", press: press("ArrowUp", { altKey: true }), context: stack, does: { do: "moveStackRow", by: -1 } },
      { name: "Alt+Down in Stack", press: press("ArrowDown", { altKey: true }), context: stack, does: { do: "moveStackRow", by: 1 } },
      { name: "Alt+Down elsewhere", press: press("ArrowDown", { altKey: true }), does: null },
      { name: "Backspace in Stack", press: press("Backspace"), context: stack, does: { do: "stackRemove" } },
      { name: "Backspace in Stack with a search types", press: press("Backspace"), context: { ...stack, searchEmpty: false, searchFocused: false }, does: { do: "focusSearch" } },
      { name: "Backspace in an empty Stack", press: press("Backspace"), context: { ...stack, selected: false, searchFocused: true }, does: null },
    ]);
  });

  test("Esc, Ctrl+1 to 9 and the Ctrl letters", () => {
    check([
      { name: "Esc", press: press("Escape"), context: { marks: 1 }, does: { do: "escape" } },
      { name: "Ctrl+1", press: press("1", ctrl), does: { do: "pasteRow", index: 0 } },
      { name: "Ctrl+9", press: press("9", ctrl), does: { do: "pasteRow", index: 8 } },
      { name: "Ctrl+Shift+3 read by place", press: press("#", { ctrlKey: true, shiftKey: true }, "Digit3"), does: { do: "pasteRow", index: 2 } },
      { name: "Ctrl+3 in Slots", press: press("3", ctrl), context: slots, does: { do: "pasteRow", index: 2 } },
      { name: "Ctrl+0 is nothing", press: press("0", ctrl), does: null },
      { name: "Ctrl+K", press: press("k", ctrl), does: { do: "actions" } },
      { name: "Ctrl+K in a synthetic view", press: press("k", ctrl), context: stack, does: null },
      { name: "Ctrl+K without a row", press: press("k", ctrl), context: { selected: false }, does: null },
      { name: "Ctrl+/", press: press("/", ctrl), does: { do: "showShortcuts" } },
      { name: "Ctrl+Y", press: press("y", ctrl), does: { do: "peek" } },
      { name: "Ctrl+Y in Emoji", press: press("y", ctrl), context: emoji, does: { do: "peek" } },
      { name: "Ctrl+Y in Slots", press: press("y", ctrl), context: slots, does: null },
      { name: "Ctrl+N", press: press("n", ctrl), context: stack, does: { do: "newSnippet" } },
      { name: "Ctrl+E on a snippet", press: press("e", ctrl), context: { view: "snippets", selectedIsSnippet: true }, does: { do: "editSnippet" } },
      { name: "Ctrl+E on a clip", press: press("E", ctrl), does: { do: "editBeforePaste" } },
      { name: "Ctrl+E in Stack", press: press("e", ctrl), context: stack, does: null },
      { name: "Ctrl+M", press: press("M", ctrl), does: { do: "toggleMark" } },
      { name: "Ctrl+Backspace on a snippet", press: press("Backspace", ctrl), context: { view: "snippets" }, does: { do: "deleteSnippet" } },
      { name: "Ctrl+Backspace", press: press("Backspace", ctrl), does: { do: "remove" } },
      { name: "Ctrl+Backspace in Slots clears", press: press("Backspace", ctrl), context: slots, does: { do: "remove" } },
    ]);
  });

  test("undo, compare, views and Settings keep their conditions", () => {
    check([
      { name: "Ctrl+Z with a delete pending", press: press("z", ctrl), context: { deletePending: true }, does: { do: "undoDelete" } },
      { name: "Ctrl+Z with none", press: press("z", ctrl), does: null },
      { name: "Ctrl+Shift+Z", press: press("Z", { ctrlKey: true, shiftKey: true }), context: { deletePending: true }, does: null },
      { name: "Ctrl+Alt+Z is the shell's", press: press("z", { ctrlKey: true, altKey: true }), context: { deletePending: true }, does: null },
      { name: "Ctrl+Shift+X with marks", press: press("X", { ctrlKey: true, shiftKey: true }), context: { marks: 1 }, does: { do: "compareMarked" } },
      { name: "Ctrl+Shift+X without marks", press: press("X", { ctrlKey: true, shiftKey: true }), does: null },
      { name: "Ctrl+X is the field's cut", press: press("x", ctrl), context: { marks: 2 }, does: null },
      { name: "Ctrl+[", press: press("[", ctrl), does: { do: "stepView", by: -1 } },
      { name: "Ctrl+]", press: press("]", ctrl), does: { do: "stepView", by: 1 } },
      { name: "Ctrl+,", press: press(",", ctrl), does: { do: "openSettings" } },
      { name: "a letter by place does not take another letter's line", press: press("a", ctrl, "KeyM"), does: null },
    ]);
  });

  // Each press as the layout delivers it: the character typed, and the key's place on an English keyboard.
  test("a shortcut's character is read as the layout types it; a number key's place only when it typed no shortcut", () => {
    const shift = { ctrlKey: true, shiftKey: true };
    check([
      { name: "de: Ctrl+Shift+7 types /", press: press("/", shift, "Digit7"), does: { do: "showShortcuts" } },
      { name: "de: Ctrl+7", press: press("7", ctrl, "Digit7"), does: { do: "pasteRow", index: 6 } },
      { name: "de: Ctrl+AltGr+8 types [", press: press("[", ctrl, "Digit8"), does: { do: "stepView", by: -1 } },
      { name: "de: Ctrl+AltGr+9 types ]", press: press("]", ctrl, "Digit9"), does: { do: "stepView", by: 1 } },
      { name: "de: Ctrl+- where English has /", press: press("-", ctrl, "Slash"), does: null },
      { name: "de: Ctrl+Shift+- types _", press: press("_", shift, "Slash"), does: null },
      { name: "de: Ctrl+Shift+, types ;", press: press(";", shift, "Comma"), does: null },
      { name: "de: Ctrl++ where English has ]", press: press("+", ctrl, "BracketRight"), does: null },
      { name: "de: Ctrl+ü where English has [", press: press("ü", ctrl, "BracketLeft"), does: null },
      { name: "de: Ctrl+,", press: press(",", ctrl, "Comma"), does: { do: "openSettings" } },
      { name: "de: Ctrl+Z sits where English has Y", press: press("z", ctrl, "KeyY"), context: { deletePending: true }, does: { do: "undoDelete" } },
      { name: "de: Ctrl+Y sits where English has Z", press: press("y", ctrl, "KeyZ"), context: { deletePending: true }, does: { do: "peek" } },
      { name: "fr: Ctrl+& is Ctrl+1", press: press("&", ctrl, "Digit1"), does: { do: "pasteRow", index: 0 } },
      { name: "fr: Ctrl+Shift+: types /", press: press("/", shift, "Period"), does: { do: "showShortcuts" } },
      { name: "ru: Ctrl+л is Ctrl+K", press: press("л", ctrl, "KeyK"), does: { do: "actions" } },
      { name: "ru: Ctrl+х is Ctrl+[", press: press("х", ctrl, "BracketLeft"), does: { do: "stepView", by: -1 } },
      { name: "ru: Ctrl+б is Ctrl+,", press: press("б", ctrl, "Comma"), does: { do: "openSettings" } },
      { name: "ru: Ctrl+. where English has /", press: press(".", ctrl, "Slash"), does: null },
    ]);
  });

  test("a character or Backspace outside the field goes to the field; inside it, it is the field's", () => {
    check([
      { name: "a letter in the grid", press: press("q"), context: { searchFocused: false }, does: { do: "focusSearch" } },
      { name: "a capital", press: press("Q", { shiftKey: true }), context: { searchFocused: false }, does: { do: "focusSearch" } },
      { name: "an accented letter", press: press("é"), context: { searchFocused: false }, does: { do: "focusSearch" } },
      { name: "Backspace in the grid", press: press("Backspace"), context: { searchFocused: false }, does: { do: "focusSearch" } },
      { name: "a letter in the field", press: press("q"), does: null },
      { name: "Alt+letter", press: press("q", { altKey: true }), context: { searchFocused: false }, does: null },
      { name: "Tab", press: press("Tab"), context: { searchFocused: false }, does: null },
    ]);
  });
});
