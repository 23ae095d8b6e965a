// SPDX-License-Identifier: MIT
// The words and arithmetic of the Rules, Stats and Sessions pages.
import assert from "node:assert/strict";
import { describe as group, test } from "node:test";

import { BLANK, describe, expiryTitle, lengthValue, moves, orList, ruleChips, ruleGlyph, savedName, type Rule, type TestAnswer } from "../src/drawer/settings/rules.ts";
import { barFill, barHeights, busiest, bytes, heatLevel, shares, shortDay, toggleUnfolded, trend, when } from "../src/drawer/settings/stats.ts";

const rule = (fields: Partial<Rule>): Rule => ({ ...BLANK, ...fields });
const texts = (chips: { text: string }[]): string[] => chips.map((c) => c.text);

group("rules", () => {
  test("expiryTitle names whole days, else whole hours, else minutes", () => {
    const cases: [number, string][] = [
      [1, "1 minute"],
      [5, "5 minutes"],
      [60, "1 hour"],
      [90, "90 minutes"],
      [120, "2 hours"],
      [1440, "1 day"],
      [10080, "7 days"],
    ];
    for (const [minutes, words] of cases) assert.equal(expiryTitle(minutes), words, String(minutes));
  });

  test("a condition reads as its wanted words, then what must not occur", () => {
    assert.equal(orList("Slack | Mail -draft"), "Slack or Mail, not draft");
    assert.equal(orList('"Visual Studio Code" -test -"old notes"'), "Visual Studio Code, not test, old notes");
    assert.equal(orList("a - b"), "a or - or b");
  });

  test("ruleChips say what a rule looks at and what it does", () => {
    const cases: [string, Partial<Rule>, string | undefined, string[], string[]][] = [
      ["nothing at all", {}, undefined, ["Every copy"], ["No action yet"]],
      ["skip hides the other actions", { skip: true, pin: true }, undefined, ["Every copy"], ["Don't save"]],
      ["labels are split and trimmed", { addToLabel: " Work , , Clients " }, undefined, ["Every copy"], ["Work", "Clients"]],
      ["only a minimum", { minLen: 5 }, undefined, ["at least 5 characters"], ["No action yet"]],
      ["both bounds", { minLen: 5, maxLen: 50 }, undefined, ["5 to 50 characters"], ["No action yet"]],
      ["only a maximum", { maxLen: 9 }, undefined, ["up to 9 characters"], ["No action yet"]],
      [
        "every condition in order",
        { sourceContains: "Slack", type: "url", textContains: "x -y", pattern: "^[A-Z]+-\\d+$ and then some more", stripTrackers: true, expireMinutes: 60, stopAfterMatch: true },
        undefined,
        ["Slack", "Link", "x, not y", "/^[A-Z]+-\\d+$ and then /"],
        ["Clean link", "Delete after 1 hour", "Stop here"],
      ],
      ["a known pattern by name", { pattern: "^\\d{6}$", type: "weird" }, "Six-digit code", ["weird", "Six-digit code"], ["No action yet"]],
      ["actions in order", { burn: true, pin: true, extract: "email", transform: "UPPERCASE" }, undefined, ["Every copy"], ["UPPERCASE", "Keep the email address", "Pin", "Burn after paste"]],
    ];
    for (const [name, fields, patternName, when, then] of cases) {
      const chips = ruleChips(rule(fields), patternName);
      assert.deepEqual(texts(chips.when), when, name);
      assert.deepEqual(texts(chips.then), then, name);
    }
    assert.equal(ruleChips(rule({ pattern: "😀".repeat(30) })).when[0].text, `/${"😀".repeat(22)}/`);
  });

  test("a rule's badge is the first of its acts or kinds that applies", () => {
    const cases: [Partial<Rule>, string][] = [
      [{ skip: true, burn: true }, "xmark-circle"],
      [{ expireMinutes: 5, pin: true }, "flame"],
      [{ extract: "number", stripTrackers: true }, "wand"],
      [{ stripTrackers: true, pin: true }, "link"],
      [{ pin: true, type: "json" }, "pin"],
      [{ type: "json" }, "curly"],
      [{ type: "text", pattern: "x" }, "number"],
      [{}, "tag"],
    ];
    for (const [fields, glyph] of cases) assert.equal(ruleGlyph(rule(fields)), glyph, JSON.stringify(fields));
  });

  test("describe puts the tester's answer in words", () => {
    const rules = [rule({ id: "1", name: "Work" }), rule({ id: "2", name: "" }), rule({ id: "3", name: "Codes" })];
    const none: TestAnswer = { skip: false, rewritten: null, transform: null, pin: false, burn: false, labels: [], expireMinutes: 0, matched: [] };
    const cases: [Partial<TestAnswer>, string][] = [
      [{}, "No rule matches this."],
      [{ matched: ["1", "2"] }, "Matches “Work”."],
      [{ matched: ["3"], skip: true, pin: true }, "Matches “Codes”: this copy would not be saved."],
      [
        { matched: ["1", "3"], rewritten: "x".repeat(70), transform: "UPPERCASE", labels: ["A", "B"], pin: true, burn: true, expireMinutes: 1440 },
        `Matches “Work”, “Codes”: saved as “${"x".repeat(60)}”, UPPERCASE, label “A”, “B”, pin, burn after paste, delete after 1 day.`,
      ],
    ];
    for (const [fields, words] of cases) assert.equal(describe({ ...none, ...fields }, rules), words);
  });

  test("length fields keep whole numbers from 0; names fall back to the app, then Rule", () => {
    assert.deepEqual(["", "12", "7.9", "-3", "abc", " 4 "].map(lengthValue), [0, 12, 7, 0, 0, 4]);
    assert.equal(savedName(rule({ name: "  ", sourceContains: " Slack " })), "Slack");
    assert.equal(savedName(rule({})), "Rule");
    assert.equal(savedName(rule({ name: " Mine ", sourceContains: "Slack" })), "Mine");
  });

  test("the first rule cannot move up, the last not down, a single one neither", () => {
    assert.deepEqual(moves(0, 3), { up: false, down: true });
    assert.deepEqual(moves(2, 3), { up: true, down: false });
    assert.deepEqual(moves(0, 1), { up: false, down: false });
  });
});

group("stats", () => {
  test("the trend against the week before", () => {
    assert.deepEqual(trend(12, 10), { text: "Up 20% on the week before", rising: true });
    assert.deepEqual(trend(5, 10), { text: "Down 50% on the week before", rising: false });
    assert.deepEqual(trend(7, 0), { text: "Same as the week before", rising: false });
    assert.deepEqual(trend(4, 4), { text: "Same as the week before", rising: false });
    assert.equal(trend(2, 3).text, "Down 33% on the week before");
  });

  test("bar heights: a share of the busiest day, with floors of 4 and 1 percent", () => {
    assert.deepEqual(barHeights([500, 1, 0, 250]), [100, 4, 1, 50]);
    assert.deepEqual(barHeights([0, 0]), [1, 1]);
    assert.deepEqual([barFill(1, 1000), barFill(50, 100), barFill(0, 0)], [2, 50, 2]);
  });

  test("the busiest entry is the first of the largest; none when all are zero", () => {
    assert.equal(busiest([3, 7, 7, 1]), 1);
    assert.equal(busiest([0, 0, 0]), -1);
  });

  test("heat levels, shares and sizes", () => {
    assert.deepEqual([heatLevel(0, 10), heatLevel(10, 10), heatLevel(5, 10)], [0, 1, 0.575]);
    assert.deepEqual(shares([1, 1, 1]), [33, 33, 33]);
    assert.deepEqual([1023, 1536, 20480, 1048576, 5 * 1024 ** 4].map(bytes), ["1,023 bytes", "1.5 KB", "20 KB", "1.0 MB", "5120 GB"]);
    assert.equal(shortDay("2026-12-03"), "Dec 3");
  });
});

group("sessions", () => {
  test("when: Today, Yesterday or the date, then the local times", () => {
    const now = new Date(2026, 11, 15, 18, 0);
    const at = (d: number, h: number, m: number): string => new Date(2026, 11, d, h, m).toISOString();
    assert.equal(when(at(15, 9, 0), at(15, 9, 25), now), "Today 09:00 to 09:25");
    assert.equal(when(at(14, 23, 50), at(15, 0, 10), now), "Yesterday 23:50 to 00:10");
    assert.equal(when(at(1, 7, 5), at(1, 8, 0), now), "Tue, Dec 1 07:05 to 08:00");
  });

  test("unfolding one sitting folds the other; the same again folds it", () => {
    assert.equal(toggleUnfolded("a", "saved-b"), "saved-b");
    assert.equal(toggleUnfolded("saved-b", "saved-b"), null);
    assert.equal(toggleUnfolded(null, "a"), "a");
  });
});
