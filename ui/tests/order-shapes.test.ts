// SPDX-License-Identifier: MIT
// The quick actions' order and the shape tests on a clip's preview.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { applyOrder, dropSlot, globalOrder, ORDERABLE, reorder } from "../src/drawer/actions/order.ts";
import { looksLikeMarkdown, mightChart, mightTable, parseCSV, TABLE_ROWS } from "../src/drawer/actions/shapes.ts";

const items = (...tokens: (string | undefined)[]) => tokens.map((token, i) => ({ token, i }));
const tokens = (list: { token?: string }[]) => list.map((x) => x.token);

describe("order", () => {
  test("nothing saved leaves items alone and the global order built in", () => {
    const list = items("qrCode", "smart", "burn");
    assert.deepEqual(applyOrder(list, []), list);
    assert.deepEqual(globalOrder([]), ORDERABLE);
    assert.equal(ORDERABLE.length, 19);
  });

  test("saved tokens come first; unknown and repeated ones are dropped from the global order", () => {
    assert.deepEqual(applyOrder(items("smart", "fixSpelling", "qrCode", "transform"), ["qrCode", "smart"]).map((x) => x.token), [
      "qrCode",
      "smart",
      "fixSpelling",
      "transform",
    ]);
    assert.deepEqual(tokens(applyOrder(items(undefined, "smart", "qrCode"), ["qrCode", "smart"])), ["qrCode", "smart", undefined]);
    assert.deepEqual(globalOrder(["burn", "nope", "burn"]).slice(0, 2), ["burn", "openFile"]);
    assert.equal(globalOrder(["burn", "nope", "burn"]).length, 19);
  });

  test("a drag among a text clip's buttons leaves a picture's buttons in place, and the other way round", () => {
    const text = ["smart", "fixSpelling", "qrCode", "transform"];
    const first = reorder([], text, 2, 0);
    assert.deepEqual(first.slice(0, 7), ["openFile", "revealInFinder", "qrCode", "smart", "fixSpelling", "transform", "editClip"]);
    const pictureBefore = first.filter((t) => ["extractText", "scanImage", "decodeQR", "redact", "saveImageAs"].includes(t));
    assert.deepEqual(pictureBefore, ["extractText", "scanImage", "decodeQR", "redact", "saveImageAs"]);
    const picture = ["extractText", "scanImage", "decodeQR", "redact", "saveImageAs"];
    const second = reorder(first, picture, 4, 0);
    assert.deepEqual(
      second.filter((t) => picture.includes(t)),
      ["saveImageAs", "extractText", "scanImage", "decodeQR", "redact"],
    );
    assert.deepEqual(second.filter((t) => text.includes(t)), ["qrCode", "smart", "fixSpelling", "transform"]);
  });

  test("there and back restores; unknown section tokens go last; a missing index keeps the order", () => {
    const section = ["smart", "qrCode", "transform"];
    const there = reorder([], section, 0, 2);
    const back = reorder(there, ["qrCode", "transform", "smart"], 2, 0);
    assert.deepEqual(back, globalOrder([]));
    const withStranger = reorder([], ["smart", "mystery", "qrCode"], 0, 5);
    assert.equal(withStranger.at(-1), "mystery");
    assert.equal(withStranger.length, 20);
    assert.deepEqual(reorder(["burn"], section, 7, 0), globalOrder(["burn"]));
  });

  test("dropSlot counts a row before a column", () => {
    const slots = [
      { x: 50, y: 10 },
      { x: 150, y: 10 },
      { x: 50, y: 40 },
    ];
    assert.equal(dropSlot(slots, { x: 140, y: 12 }), 1);
    assert.equal(dropSlot(slots, { x: 150, y: 38 }), 2);
    assert.equal(dropSlot([], { x: 1, y: 1 }), 0);
    assert.equal(dropSlot([{ x: 0, y: 0 }, { x: 0, y: 0 }], { x: 0, y: 0 }), 0);
  });
});

describe("shapes", () => {
  const markdown: [string, boolean][] = [
    ["# Release notes\nEverything new in this one", true],
    ["Some text first\n```\ncode\n```", true],
    ["Shopping\n- milk\n- eggs", true],
    ["Use **bold** and `code` here.", true],
    ["| a | b |\n> quoted line", true],
    ["Only **bold** text in this sentence.", false],
    ["Meet at 5*3 = 15 pm tomorrow", false],
    ["See my_file_name.txt for details", false],
    ["Thanks for the quick review!", false],
    ["#hashtag party tonight", false],
    ["short", false],
    ["# Hi there", false],
  ];
  for (const [text, expected] of markdown) {
    test(`looksLikeMarkdown(${JSON.stringify(text)}) is ${expected}`, () => assert.equal(looksLikeMarkdown(text), expected));
  }

  test("mightTable counts commas, tabs and semicolons in any mix", () => {
    assert.equal(mightTable("name,city,orders,total"), true);
    assert.equal(mightTable("a\tb\tc\td"), true);
    assert.equal(mightTable("one; two; three; four"), true);
    assert.equal(mightTable("a, b\tc;d"), true);
    assert.equal(mightTable("Hello, world, again"), false);
  });

  const charts: [string, boolean][] = [
    ["Q1 sales 1200 Q2 sales 1500 Q3 sales 1720", true],
    ["Revenue $1.2M, costs €800k, margin 33%", true],
    ["Growth of 12 % and 1,240.50 spent", true],
    ["Q1 planning with H4 team", false],
    ["Order 48213 ships tomorrow", false],
    ["no numbers here", false],
    ["1.5x faster than 2x", false],
    ["Total 1,240.50", false],
    ["٣ and ٤ only", false],
    ["-5 and +7", true],
  ];
  for (const [text, expected] of charts) {
    test(`mightChart(${JSON.stringify(text)}) is ${expected}`, () => assert.equal(mightChart(text), expected));
  }

  test("parseCSV reads quotes, doubled quotes and kept spaces", () => {
    assert.deepEqual(parseCSV('item,price,who\nlamp,"1,240.50","Smith, Jo"\nsay,"he said ""hi""",x'), [
      ["item", "price", "who"],
      ["lamp", "1,240.50", "Smith, Jo"],
      ["say", 'he said "hi"', "x"],
    ]);
    assert.deepEqual(parseCSV("a\tb\r\n1\t2\r\n"), [
      ["a", "b"],
      ["1", "2"],
    ]);
    assert.deepEqual(parseCSV('x; y\n1 ;" 2 "'), [
      ["x", "y"],
      ["1", " 2 "],
    ]);
  });

  test("parseCSV refuses what is no table", () => {
    assert.equal(parseCSV("just one line, with, commas"), null);
    assert.equal(parseCSV("no delimiter\nanywhere here"), null);
    assert.equal(parseCSV("a,b,c\n1\n1\n1,2,3\n1"), null);
    assert.equal(parseCSV("a\n1,2\n3,4"), null);
  });

  test("parseCSV reads at most TABLE_ROWS lines", () => {
    const text = ["h1,h2", ...Array.from({ length: 900 }, (_, i) => `${i},${i * 2}`)].join("\n");
    const rows = parseCSV(text);
    assert.equal(rows?.length, TABLE_ROWS);
    assert.deepEqual(rows?.at(-1), ["498", "996"]);
  });
});
