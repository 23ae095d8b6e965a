// SPDX-License-Identifier: MIT
// Editing a long note through a part of it: where the part is cut, and the
// undo log over the whole text, checked by replaying its moves on a model.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { cutEnd, cutStart, partAround, UndoLog, type UndoMove, type UndoStep } from "../src/notes/editor/textwindow.ts";

const kLine = "x".repeat(99);
/** 1,000 lines of 100 units with their breaks. */
const kLines = Array.from({ length: 1000 }, () => kLine).join("\n");

describe("the part of a long text", () => {
  test("cuts fall on line starts and line ends, or inside a line too long to reach its end, never inside a surrogate pair", () => {
    const pairs = "😀".repeat(20_000); // one line of 40,000 units, pairs from offset 0
    const cases: [string, string, number, number][] = [
      ["start inside a line goes back to its start", kLines, 250, 200],
      ["start on a line start stays", kLines, 300, 300],
      ["start before the text is its start", kLines, -40, 0],
      ["start past the end goes to the last line's start", kLines, 200_000, 99_900],
      ["start in a line too long to reach its start stays, on a pair's start", pairs, 30_001, 30_000],
      ["start near a long line's start reaches it", pairs, 9_001, 0],
    ];
    for (const [what, text, at, want] of cases) assert.equal(cutStart(text, at), want, what);
    const ends: [string, string, number, number][] = [
      ["end inside a line goes on to its end, before the break", kLines, 250, 299],
      ["end on a line's break stays", kLines, 299, 299],
      ["end past the text is its end", kLines, 200_000, kLines.length],
      ["end in a line too long to reach its end stays, after the pair", pairs, 1_001, 1_002],
      ["end near a long line's end reaches it", pairs, 30_000, 40_000],
    ];
    for (const [what, text, at, want] of ends) assert.equal(cutEnd(text, at), want, what);
  });

  test("a part holds the asked stretch with about half the size each side, cut at whole lines", () => {
    const { start, end } = partAround(kLines, 50_050, 50_060, 10_000);
    assert.ok(start <= 45_050 && start > 44_900, `start ${start}`);
    assert.ok(end >= 55_060 && end < 55_200, `end ${end}`);
    assert.equal(kLines[start - 1], "\n");
    assert.equal(kLines[end], "\n");
    assert.deepEqual(partAround(kLines, 10, 10, 10_000), { start: 0, end: 5099 });
    assert.deepEqual(partAround(kLines, kLines.length, kLines.length, 10_000).end, kLines.length);
  });
});

/** Applies an edit to the model text the way the editor does, and notes it. */
function edit(log: UndoLog, text: string, at: number, remove: number, added: string, kind: string, time: number): string {
  const step: UndoStep = {
    at,
    removed: text.slice(at, at + remove),
    added,
    selectionBefore: [at, at + remove],
    selectionAfter: [at + added.length, at + added.length],
  };
  log.record(step, kind, time);
  return text.slice(0, at) + added + text.slice(at + remove);
}

function run(text: string, move: UndoMove | null): string {
  assert.ok(move);
  return text.slice(0, move.at) + move.text + text.slice(move.at + move.remove);
}

describe("the undo log of a long text", () => {
  test("letters typed in a row undo together, a pause or a jump starts a new step, and every step undoes back to the first text", () => {
    const log = new UndoLog();
    const texts = [kLines];
    let text = kLines;
    for (const [i, letter] of [..."word"].entries()) text = edit(log, text, 500 + i, 0, letter, "insertText", i * 100);
    texts.push(text);
    // Far away and later: its own step.
    text = edit(log, text, 90_000, 0, "far", "insertText", 500);
    texts.push(text);
    // Two seconds on, right after: its own step again.
    text = edit(log, text, 90_003, 0, "!", "insertText", 2500);
    texts.push(text);
    // Backspaces in a row join; a cut of a long stretch is one step.
    text = edit(log, text, 90_003, 1, "", "deleteContentBackward", 2600);
    text = edit(log, text, 90_002, 1, "", "deleteContentBackward", 2700);
    texts.push(text);
    text = edit(log, text, 100, 60_000, "", "deleteByCut", 2800);
    texts.push(text);
    for (let i = texts.length - 1; i > 0; i--) {
      assert.equal(text, texts[i]);
      text = run(text, log.undo());
    }
    assert.equal(text, kLines);
    assert.equal(log.undo(), null);
    // And redone, in order, back to the last.
    for (let i = 1; i < texts.length; i++) {
      text = run(text, log.redo());
      assert.equal(text, texts[i]);
    }
    assert.equal(log.redo(), null);
  });

  test("undo selects what the step had selected, redo puts the caret after it, and a new change ends the redo", () => {
    const log = new UndoLog();
    let text = edit(log, "one two three", 4, 3, "2", "insertFromPaste", 0);
    assert.equal(text, "one 2 three");
    const back = log.undo();
    assert.deepEqual(back?.select, [4, 7]);
    text = run(text, back);
    assert.equal(text, "one two three");
    assert.deepEqual(log.redo()?.select, [5, 5]);
    log.undo();
    edit(log, text, 0, 0, ">", "insertText", 10);
    assert.equal(log.redo(), null);
  });
});
