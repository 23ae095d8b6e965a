// SPDX-License-Identifier: MIT
// Key combination texts: keycap words, and combinations read from key presses.
import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import { comboOf, keycaps } from "../src/kit/shortcuts.ts";

function setAgent(agent: string): void {
  Object.defineProperty(globalThis, "navigator", { value: { userAgent: agent }, configurable: true, writable: true });
}
const saved = Object.getOwnPropertyDescriptor(globalThis, "navigator");

describe("keycaps", () => {
  afterEach(() => {
    if (saved) Object.defineProperty(globalThis, "navigator", saved);
  });

  test("modifier words, Space, and every other token in upper case; super by platform", () => {
    setAgent("Mozilla/5.0 (X11; Linux x86_64)");
    assert.deepEqual(keycaps("ctrl+alt+v"), ["Ctrl", "Alt", "V"]);
    assert.deepEqual(keycaps("ctrl+shift+space"), ["Ctrl", "Shift", "Space"]);
    assert.deepEqual(keycaps("shift+f5"), ["Shift", "F5"]);
    assert.deepEqual(keycaps("super+1"), ["Super", "1"]);
    setAgent("Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
    assert.deepEqual(keycaps("super+1"), ["Win", "1"]);
  });
});

describe("comboOf", () => {
  const press = (code: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) => ({
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
  });

  test("reads the key's place, modifiers first in a fixed order", () => {
    const cases: { press: ReturnType<typeof press>; combo: string | null }[] = [
      { press: press("KeyV", { ctrlKey: true, altKey: true }), combo: "ctrl+alt+v" },
      // The A key of a French layout sits where Q is: the place counts, not the letter typed.
      { press: press("KeyQ", { ctrlKey: true }), combo: "ctrl+q" },
      { press: press("F5", { shiftKey: true }), combo: "shift+f5" },
      { press: press("F12"), combo: "f12" },
      { press: press("F99", { altKey: true }), combo: "alt+f99" },
      { press: press("F100", { altKey: true }), combo: null },
      // A key without a modifier still makes a combination: the host refuses it.
      { press: press("KeyK"), combo: "k" },
      { press: press("MetaLeft", { metaKey: true }), combo: null },
      { press: press("Digit7", { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), combo: "ctrl+alt+shift+super+7" },
      { press: press("Space", { ctrlKey: true, shiftKey: true }), combo: "ctrl+shift+space" },
      { press: press("ControlLeft", { ctrlKey: true }), combo: null },
      { press: press("ShiftLeft", { shiftKey: true }), combo: null },
      { press: press("Numpad1", { ctrlKey: true }), combo: null },
      { press: press("ArrowUp", { ctrlKey: true }), combo: null },
      { press: press("Enter"), combo: null },
    ];
    for (const c of cases) assert.equal(comboOf(c.press), c.combo, JSON.stringify(c.press));
  });
});
