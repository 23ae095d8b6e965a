// SPDX-License-Identifier: MIT
// The note editor's text operations, each on a text with its selection
// written in: "|" marks the caret, or "«" and "»" the selection's ends
// (input and expected output alike).
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  indentLine,
  insertBefore,
  insertBlock,
  linkQuery,
  outdentLine,
  pickLink,
  prefixLines,
  smartNewline,
  withNewChoice,
  wrapSelection,
  type Edit,
} from "../src/notes/editor/textops.ts";

function parse(marked: string): Edit {
  const caret = marked.indexOf("|");
  if (caret >= 0) return { text: marked.replace("|", ""), start: caret, end: caret };
  const start = marked.indexOf("«");
  const end = marked.indexOf("»") - 1;
  return { text: marked.replace("«", "").replace("»", ""), start, end };
}

function show(edit: Edit | null): string | null {
  if (!edit) return null;
  const { text, start, end } = edit;
  if (start === end) return text.slice(0, start) + "|" + text.slice(start);
  return text.slice(0, start) + "«" + text.slice(start, end) + "»" + text.slice(end);
}

describe("note text operations", () => {
  test("wrapping the selection, or the fallback when there is none", () => {
    const cases: [string, string, string, string, string][] = [
      ["say «hi» now", "**", "**", "bold", "say **«hi»** now"],
      ["say | now", "**", "**", "bold", "say **«bold»** now"],
      ["see «site»", "[", "](https://)", "link text", "see [«site»](https://)"],
      ["a | b", "[[", "]]", "", "a [[|]] b"],
    ];
    for (const [input, left, right, fallback, expected] of cases) {
      assert.equal(show(wrapSelection(parse(input), left, right, fallback)), expected, input);
    }
  });

  test("prefixing lines replaces one marker each and selects the changed lines", () => {
    const heading2 = (_: number) => "## ";
    const numbered = (i: number) => `${i + 1}. `;
    const cases: [string, (i: number) => string, string][] = [
      // A task line becomes a heading: dash and box go, the words stay.
      ["- [x] bu|y milk", heading2, "«## buy milk»"],
      ["intro\n«- one\n* [ ] two\n3) thr»ee\nafter", numbered, "intro\n«1. one\n2. two\n3. three»\nafter"],
      ["> quoted|", (_) => "- ", "«- quoted»"],
      ["### old| head", (_) => "# ", "«# old head»"],
      // Only one marker is taken off.
      ["- - tw|ice", (_) => "> ", "«> - twice»"],
      // Seven hashes are no heading mark.
      ["####### x|", (_) => "- ", "«- ####### x»"],
    ];
    for (const [input, prefix, expected] of cases) assert.equal(show(prefixLines(parse(input), prefix)), expected, input);
  });

  test("inserting a block on a blank line start or on a new line after the caret", () => {
    const code = "```\n\n```\n";
    const cases: [string, string, number, string][] = [
      // Mid-line: the block starts a new line and the rest of the line follows it.
      ["abc|def", code, 4, "abc\n```\n|\n```\ndef"],
      ["one\n  |", "---\n", 4, "one\n---\n|"],
      ["one\n|\ntwo", "[TOC]\n", 6, "one\n[TOC]\n|\ntwo"],
      // Blank before the caret but more text after it on the line: a new line.
      ["|x", "---\n", 4, "\n---\n|x"],
      ["|", "| Column | Column |\n| --- | --- |\n|  |  |\n", 2, "| |Column | Column |\n| --- | --- |\n|  |  |\n"],
    ];
    for (const [input, block, caret, expected] of cases) assert.equal(show(insertBlock(parse(input), block, caret)), expected, input);
    assert.equal(show(insertBlock(parse("a|"), "X")), "a\nX|");
  });

  test("today's date goes in front of the selection, which stays selected", () => {
    assert.equal(show(insertBefore(parse("on «this» day"), "1 May 2026 ")), "on 1 May 2026 «this» day");
  });

  test("Return carries lists on and ends them on an empty item", () => {
    const cases: [string, string | null][] = [
      ["  3) third|", "  3) third\n  4) |"],
      ["- [x] done|", "- [x] done\n- [ ] |"],
      ["* [ ] open|", "* [ ] open\n* [ ] |"],
      ["+ plain|", "+ plain\n+ |"],
      ["> said|", "> said\n> |"],
      ["9. nine| rest", "9. nine\n10. | rest"],
      // An item holding only its marker ends the list.
      ["a\n- [ ] |", "a\n|"],
      ["a\n  - |", "a\n|"],
      // Not a list line, or a selection: not this operation.
      ["plain|", null],
      ["-no space|", null],
      ["- [a]|", "- [a]\n- |"],
    ];
    for (const [input, expected] of cases) assert.equal(show(smartNewline(parse(input))), expected, input);
    assert.equal(smartNewline(parse("- «it»em")), null);
  });

  test("Tab and Shift Tab on the caret's line", () => {
    assert.equal(show(indentLine(parse("a\nb|c"))), "a\n  b|c");
    const cases: [string, string][] = [
      ["a\n    b|c", "a\n  b|c"],
      ["\tb|c", "b|c"],
      // One leading space is not enough: nothing changes.
      [" b|c", " b|c"],
      // The caret never goes before the line start.
      ["x\n | b", "x\n|b"],
    ];
    for (const [input, expected] of cases) assert.equal(show(outdentLine(parse(input))), expected, input);
  });

  test("the link typeahead's query and the picked link", () => {
    assert.deepEqual(linkQuery("see [[Pro"), { start: 4, query: "Pro" });
    assert.deepEqual(linkQuery("[["), { start: 0, query: "" });
    for (const closed of ["see [[a]] b", "[[a\nb", "[[" + "x".repeat(61), "[[a[b"]) assert.equal(linkQuery(closed), null, closed);
    assert.deepEqual(linkQuery("[[" + "x".repeat(60))?.query.length, 60);
    // A "]]" right after the caret is not doubled.
    assert.equal(show(pickLink(parse("see [[Pro|]] now"), 4, "Project")), "see [[Project]]| now");
    assert.equal(show(pickLink(parse("see [[Pro| now"), 4, "Project")), "see [[Project]]| now");
  });

  test("a new-note choice only for a title no note has, in any case, and last", () => {
    const notes = [{ id: "1", title: "Project Plan" }];
    assert.deepEqual(withNewChoice(notes, "project plan"), notes);
    assert.deepEqual(withNewChoice(notes, " Ideas "), [...notes, { id: "", title: "Ideas" }]);
    assert.deepEqual(withNewChoice([], "  "), []);
  });
});
