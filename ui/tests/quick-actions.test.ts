// SPDX-License-Identifier: MIT
// Which quick actions a clip gets, by its kind, its preview's shape, the
// switches and what the session can do; and the footer's share of them.
import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import {
  footerActions,
  quickActions,
  setQuickActionOrder,
  setQuickActionSwitches,
  setSpellingWorks,
  setTypingWorks,
  subjectOf,
  type ActionHooks,
  type ActionRow,
} from "../src/drawer/actions/actionbar.ts";
import { ORDERABLE } from "../src/drawer/actions/order.ts";
import { openableLink } from "../src/drawer/actions/panels.ts";

const hooks: ActionHooks = {
  changed() {},
  addToLabel() {},
  remove() {},
  settings() {},
  go() {},
  restore() {},
  note() {},
};

function row(type: string, preview: string, extra: Partial<ActionRow> = {}): ActionRow {
  return { id: "1", ts: "", preview, pinned: false, type, size: 0, chars: preview.length, source: "", copyCount: 1, labels: [], ...extra };
}

const tokens = (r: ActionRow, compact = false) => quickActions(r, hooks, compact).map((a) => a.token);
const allOn = Object.fromEntries(
  ["qaRevealFinder", "qaSmart", "qaFixSpelling", "qaQRCode", "qaTransform", "qaEdit", "qaMarkdown", "qaRegexTester", "qaCSVViewer", "qaChart", "qaTypeOut", "qaOpenLink", "qaExtractText", "qaDecodeQR", "qaRedact", "qaSaveImage"].map((k) => [k, true]),
);

afterEach(() => {
  setQuickActionSwitches(allOn);
  setQuickActionOrder([]);
  setTypingWorks(true);
  setSpellingWorks(true);
});

describe("the candidates by clip kind", () => {
  const table: [string, ActionRow, string[]][] = [
    ["plain text", row("text", "Thanks for the quick review!"), ["fixSpelling", "qrCode", "transform", "editClip", "regexTest", "typeOut", "burn"]],
    ["a colour", row("text", "#ff5f5f"), ["smart", "fixSpelling", "qrCode", "transform", "editClip", "regexTest", "typeOut", "burn"]],
    [
      "a sum",
      row("text", "12 * 3", { smart: { kind: "calculate", result: "36" } }),
      ["smart", "fixSpelling", "qrCode", "transform", "editClip", "regexTest", "chart", "typeOut", "burn"],
    ],
    ["markdown", row("long", "# Release notes and more"), ["fixSpelling", "qrCode", "transform", "editClip", "markdownPreview", "regexTest", "typeOut", "burn"]],
    ["a table with numbers", row("text", "a,b\n1,2\n3,4"), ["fixSpelling", "qrCode", "transform", "editClip", "regexTest", "csvTable", "chart", "typeOut", "burn"]],
    ["a snippet with numbers is no chart", row("snippet", "Q1 1200 Q2 1500"), ["fixSpelling", "qrCode", "transform", "editClip", "regexTest", "typeOut", "burn"]],
    ["json", row("json", '{"a": 1, "b": 2, "c": 3, "d": 4}'), ["fixSpelling", "qrCode", "transform", "editClip", "regexTest", "csvTable", "chart", "typeOut", "burn"]],
    ["a link", row("url", "https://example.com"), ["transform", "editClip", "openLink", "burn"]],
    ["a file", row("file", "/home/me/a.txt", { files: ["/home/me/a.txt"] }), ["openFile", "revealInFinder", "burn"]],
    ["a picture", row("image", "[Image] 10x10"), ["extractText", "scanImage", "decodeQR", "redact", "saveImageAs", "burn"]],
  ];
  for (const [name, r, expected] of table) {
    test(name, () => {
      setQuickActionSwitches(allOn);
      assert.deepEqual(tokens(r), expected);
    });
  }

  test("the burn chip says what the mark does next", () => {
    const titles = (r: ActionRow) => quickActions(r, hooks, false).find((a) => a.token === "burn")?.title;
    assert.equal(titles(row("text", "x")), "Burn after paste");
    assert.equal(titles(row("text", "x", { burn: true })), "Keep after paste");
  });

  test("switches, typing and spelling gate their actions; unset and null switches are on", () => {
    setQuickActionSwitches({ qaQRCode: false, qaTransform: null, notQa: false, qaTypeOut: 0 });
    setTypingWorks(false);
    setSpellingWorks(false);
    assert.deepEqual(tokens(row("text", "hello there friend")), ["transform", "editClip", "regexTest", "burn"]);
    setQuickActionSwitches({ qaRevealFinder: false });
    assert.deepEqual(tokens(row("file", "/a")), ["openFile", "burn"]);
  });

  test("the compact set leaves out bar-only actions and keeps the saved order", () => {
    setQuickActionOrder(["qrCode", "smart"]);
    assert.deepEqual(tokens(row("text", "#fff"), true), ["qrCode", "smart", "fixSpelling"]);
    assert.ok(tokens(row("text", "#fff")).every((t) => ORDERABLE.includes(t)));
  });
});

describe("the footer", () => {
  test("a picture shows its first action and More; a file both actions; a masked clip none", () => {
    setQuickActionSwitches(allOn);
    const picture = footerActions(row("image", "[Image] 1x1"), hooks);
    assert.deepEqual(picture.shown.map((a) => a.token), ["extractText"]);
    assert.equal(picture.more, true);
    const file = footerActions(row("file", "/a", { files: ["/a"] }), hooks);
    assert.deepEqual(file.shown.map((a) => a.token), ["openFile", "revealInFinder"]);
    assert.equal(file.more, false);
    assert.deepEqual(footerActions(row("image", "[Image] 1x1", { masked: true }), hooks), { shown: [], more: false });
  });
});

describe("the bar's subject and links", () => {
  test("subject lines", () => {
    assert.equal(subjectOf(row("text", "  \n ")), "the selected clip");
    assert.equal(subjectOf(row("text", "secret", { masked: true })), "a sensitive clip");
    assert.equal(subjectOf(row("text", "a \n\t b")), "a b");
    const emoji = "😀".repeat(60);
    assert.equal(subjectOf(row("text", emoji)), "😀".repeat(48));
  });

  test("only lower-case http and https links open", () => {
    for (const yes of ["https://x.org", "http://x.org/a"]) assert.equal(openableLink(yes), true, yes);
    for (const no of ["HTTPS://x.org", "Http://x.org", "javascript:alert(1)", "file:///etc/passwd", "ftp://x"]) assert.equal(openableLink(no), false, no);
  });
});
