// SPDX-License-Identifier: MIT
// The Slots tab's key line: the keys of each choice and the hint it shows
// for the keys in force, an AltGr clash and slots another app holds.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { SLOT_KEY_CHOICES, slotHint, slotKeys } from "../src/drawer/slots/slots.ts";

describe("the slot keys", () => {
  test("each choice's paste and save keys; any other choice has none", () => {
    assert.deepEqual(SLOT_KEY_CHOICES.map((c) => c.id), ["ctrlAlt", "ctrlShift", "off"]);
    assert.deepEqual(SLOT_KEY_CHOICES.map((c) => c.words), ["Ctrl Alt 1–9", "Ctrl Shift 1–9", "Off"]);
    assert.deepEqual(slotKeys("ctrlAlt"), { paste: "Ctrl Alt", save: "Ctrl Alt Shift" });
    assert.deepEqual(slotKeys("ctrlShift"), { paste: "Ctrl Shift", save: "Ctrl Alt Shift" });
    for (const other of ["off", "ctrlalt", "", null, undefined, 3]) assert.equal(slotKeys(other), null, String(other));
  });

  test("the key line's hint for each state of the keys", () => {
    const cases: [string, boolean, unknown, string][] = [
      ["off", true, [], "Slot keys are off: on this keyboard Ctrl Alt with a digit types a character (AltGr). Choose Ctrl Shift to paste slots from any app."],
      // Off wins over anything taken: with no keys nothing can be held.
      ["off", false, [2], "Slot keys are off. Click a filled slot to copy it, or press Return to paste it."],
      ["bogus", false, [], "Slot keys are off. Click a filled slot to copy it, or press Return to paste it."],
      ["ctrlAlt", false, [1, 3], "Another app holds Ctrl Alt 1, Ctrl Alt 3"],
      ["ctrlShift", true, [9], "Another app holds Ctrl Shift 9"],
      ["ctrlAlt", false, [], "Click a filled slot to copy it"],
      // A malformed taken list counts as none taken.
      ["ctrlAlt", false, "1,3", "Click a filled slot to copy it"],
    ];
    for (const [keys, altGrClash, taken, hint] of cases) {
      assert.equal(slotHint({ keys, altGrClash, taken: taken as number[] }), hint, `${keys} ${altGrClash} ${String(taken)}`);
    }
  });
});
