// SPDX-License-Identifier: MIT
// The drawer's key actions that decide on words and order alone: the view
// cycle of Ctrl+[ and Ctrl+], the words a restore shows, the shortcuts
// popover's rows and a slot save's refusals.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { slotRefusal } from "../src/drawer/grid/actions.ts";
import { restoredWords } from "../src/drawer/grid/actions.ts";
import { shortcutRows, steppedView } from "../src/drawer/keys.ts";

describe("the drawer's key actions", () => {
  test("Ctrl+[ and Ctrl+] wrap at the ends; from a view outside the cycle, the one after All or the last", () => {
    const order = ["all", "frequent", "stack", "label:7"];
    const cases: [string, -1 | 1, string][] = [
      ["all", 1, "frequent"],
      ["label:7", 1, "all"],
      ["all", -1, "label:7"],
      ["stack", -1, "frequent"],
      ["snippets", 1, "frequent"],
      ["snippets", -1, "label:7"],
    ];
    for (const [from, by, to] of cases) assert.equal(steppedView(order, from, by), to, `${from} ${by}`);
    assert.equal(steppedView(["all"], "snippets", 1), "all");
  });

  test("a restored text is shown on one line, white space runs as one space, its first 24 characters", () => {
    assert.equal(restoredWords("  \n\n  Dear   team,\n\nthe\tnumbers for May are in"), "Dear team, the numbers f");
    assert.equal(restoredWords("short"), "short");
    // Characters, not UTF-16 units: an emoji counts once and is never cut in half.
    assert.equal(restoredWords("😀".repeat(30)), "😀".repeat(24));
  });

  test("the popover lists the drawer's keys, each global shortcut that has keys, the slot keys in force, then Esc", () => {
    const hotkeys = [
      { action: "open", title: "Open Clipboard", combo: "ctrl+alt+v" },
      { action: "emoji", title: "Open Emoji", combo: null },
      { action: "stackNext", title: "Paste Next from Stack", combo: "off" },
      { action: "notes", title: "Open Notes", combo: "ctrl+shift+f5" },
    ];
    const rows = shortcutRows(hotkeys, { keys: "ctrlShift" });
    assert.deepEqual(rows.slice(0, 2), [
      { keys: "Return", what: "Paste" },
      { keys: "Ctrl Return", what: "Copy, keep the drawer open" },
    ]);
    assert.deepEqual(rows.slice(12), [
      { keys: "Ctrl Alt V", what: "Open Clipboard" },
      { keys: "Ctrl Shift F5", what: "Open Notes" },
      { keys: "Ctrl Shift 1–9", what: "Paste a saved slot" },
      { keys: "Ctrl Alt Shift 1–9", what: "Save clipboard to a slot" },
      { keys: "Esc", what: "Clear, then close" },
    ]);
    // Slot keys off, and answers that failed: no slot rows, no shortcuts.
    assert.deepEqual(shortcutRows(null, { keys: "off" }).map((r) => r.keys).slice(12), ["Esc"]);
  });

  test("a slot save's refusals have their own words; any other message is shown as it is", () => {
    assert.equal(slotRefusal("empty_clipboard", 4), "Copy some text first, then save it to Slot 4");
    assert.equal(slotRefusal("private_copy", 4), "That copy is marked private, so it is not saved to a slot");
    assert.equal(slotRefusal("too_long", 4), "That copy is too long for a slot");
    assert.equal(slotRefusal("The host process stopped", 4), "The host process stopped");
  });
});
