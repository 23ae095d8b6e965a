// SPDX-License-Identifier: MIT
// The rules of the drawer's frame that need no page: which header tip an
// opening shows, the update line and the version the header announces, the
// words of the capture pause, the labels row's order, a stack item's words
// on the banner, and the walkthrough's pages.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { remainingText, pauseStatus, pauseTitle } from "../src/drawer/pause.ts";
import { inRowOrder } from "../src/drawer/base/row-order.ts";
import { eligibleTips, nextTip, type TipFacts } from "../src/drawer/tips.ts";
import { stackChipText } from "../src/drawer/toolbar.ts";
import { headerUpdate, updateLine, type UpdateStatus } from "../src/drawer/base/updates.ts";
import { welcomePages } from "../src/drawer/welcome.ts";

const fresh: TipFacts = { quickPalette: false, rules: 0, themeChosen: false, launchAtLogin: false };
const ids = (facts: TipFacts, dismissed: string[] = [], enabled = true) => eligibleTips(facts, dismissed, enabled).map((t) => t.id);

describe("header tips", () => {
  test("which tips apply", () => {
    const cases: [string, TipFacts, string[], boolean, string[]][] = [
      ["a fresh install", fresh, [], true, ["quickPalette", "rules", "theme", "launchAtLogin"]],
      ["every feature on", { quickPalette: true, rules: 2, themeChosen: true, launchAtLogin: true }, [], true, []],
      ["launch at login unreadable", { ...fresh, launchAtLogin: null }, [], true, ["quickPalette", "rules", "theme"]],
      ["rules and theme dismissed", fresh, ["rules", "theme"], true, ["quickPalette", "launchAtLogin"]],
      ["tips switched off", fresh, [], false, []],
    ];
    for (const [name, facts, dismissed, enabled, expected] of cases) {
      assert.deepEqual(ids(facts, dismissed, enabled), expected, name);
    }
  });

  test("the rotation goes on from the tip shown last, by its id", () => {
    const all = eligibleTips(fresh, []);
    const two = eligibleTips(fresh, ["rules", "theme"]);
    const cases: [string, ReturnType<typeof eligibleTips>, string | null, string | null][] = [
      ["none shown yet", all, null, "quickPalette"],
      ["after the first", all, "quickPalette", "rules"],
      ["after the last: wraps", all, "launchAtLogin", "quickPalette"],
      ["last shown no longer eligible", two, "rules", "quickPalette"],
      ["a shrunk list keeps going by id", two, "quickPalette", "launchAtLogin"],
      ["nothing eligible", [], "rules", null],
    ];
    for (const [name, eligible, last, expected] of cases) {
      assert.equal(nextTip(eligible, last)?.id ?? null, expected, name);
    }
  });
});

describe("updates", () => {
  const base: UpdateStatus = { on: true, current: "1.0.0", latest: null, checkedAt: null, failed: false, dismissed: null };
  const newer = { version: "1.0.1", url: "https://example.test/download" };

  test("the update line", () => {
    const cases: [string, UpdateStatus, string][] = [
      ["never checked", base, "Not checked yet"],
      ["checked, nothing newer", { ...base, checkedAt: 1 }, "Quillfern 1.0.0 is up to date"],
      ["checked, failed", { ...base, checkedAt: 1, failed: true }, "Couldn't check for updates"],
      ["a newer one known after a failed check", { ...base, checkedAt: 2, failed: true, latest: newer }, "Version 1.0.1 is available"],
      ["no current version", { ...base, current: null, checkedAt: 1 }, "Quillfern  is up to date"],
    ];
    for (const [name, status, expected] of cases) assert.equal(updateLine(status), expected, name);
  });

  test("the header hides only the version dismissed", () => {
    assert.equal(headerUpdate(null), null);
    assert.equal(headerUpdate(base), null);
    assert.deepEqual(headerUpdate({ ...base, latest: newer }), newer);
    assert.equal(headerUpdate({ ...base, latest: newer, dismissed: "1.0.1" }), null);
    const later = { version: "1.0.2", url: newer.url };
    assert.deepEqual(headerUpdate({ ...base, latest: later, dismissed: "1.0.1" }), later);
  });
});

describe("pause words", () => {
  const now = new Date("2026-05-01T10:00:00.000Z");
  const after = (seconds: number) => new Date(now.getTime() + seconds * 1000).toISOString();

  test("the time left", () => {
    const cases: [number, string][] = [
      [14 * 60 + 10, "in 15m"],
      [5, "in 1m"],
      [-30, "in 1m"],
      [0, "in 1m"],
      [59 * 60 + 59, "in 60m"],
      [3600, "in 1h"],
      [2 * 3600 + 30 * 60 + 20, "in 2h 30m"],
      [8 * 3600, "in 8h"],
    ];
    for (const [seconds, expected] of cases) assert.equal(remainingText(after(seconds), now), expected, `${seconds} s`);
    assert.equal(remainingText("not a time", now), "in 1m");
  });

  test("the menu line and the tooltip", () => {
    assert.equal(pauseStatus(null, now), "Capture paused");
    assert.equal(pauseStatus(after(30 * 60), now), "Paused · resumes in 30m");
    assert.equal(pauseTitle(false, null, now), "Pause capturing new copies");
    assert.equal(pauseTitle(true, null, now), "Capture paused. Click to resume");
    assert.equal(pauseTitle(true, after(30 * 60), now), "Capture paused · resumes in 30m · click to resume");
  });
});

describe("labels row order", () => {
  test("saved keys first, each once, then the rest as given", () => {
    const keys = ["frequent", "stack", "slots", "label:2", "label:5"];
    const cases: [string, string[], string[]][] = [
      ["nothing saved", [], keys],
      ["a full order", ["label:5", "slots", "stack", "frequent", "label:2"], ["label:5", "slots", "stack", "frequent", "label:2"]],
      ["a deleted label in the order", ["label:9", "label:2", "frequent"], ["label:2", "frequent", "stack", "slots", "label:5"]],
      ["a key saved twice", ["slots", "stack", "slots"], ["slots", "stack", "frequent", "label:2", "label:5"]],
    ];
    for (const [name, saved, expected] of cases) assert.deepEqual(inRowOrder(keys, saved), expected, name);
  });
});

describe("stack banner", () => {
  test("an item's words on its chip", () => {
    const cases: [string, string][] = [
      ["plain", "plain"],
      ["  two\nlines\r\nthree  ", "two lines three"],
      ["#1 (from mail): the address", "the address"],
      ["#12: order number", "order number"],
      ["#1 no colon stays", "#1 no colon stays"],
      ["a sentence longer than twenty-two characters", "a sentence longer than"],
      ["😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", "😀".repeat(22)],
      ["", ""],
    ];
    for (const [text, expected] of cases) assert.equal(stackChipText(text), expected, JSON.stringify(text));
  });
});

describe("walkthrough", () => {
  test("its pages follow the shortcut, direct paste and the session", () => {
    const [first, second] = welcomePages("ctrl+alt+v", true, false);
    assert.match(first.text, /Press Ctrl Alt V in any app/);
    assert.equal(first.cta, "Next");
    assert.equal(second.title, "Paste in one key");
    assert.deepEqual(second.keys, ["Ctrl", "Alt", "V"]);
    assert.equal(second.cta, "Get started");

    const [none, off] = welcomePages(null, false, true);
    assert.match(none.text, /Press the shortcut in Settings in any app/);
    assert.equal(off.title, "Paste in two keys");
    assert.deepEqual(off.keys, []);
    assert.ok(off.text.endsWith(" On Wayland, Quillfern sees copies made in apps that run on X11 (XWayland)."));
    assert.ok(!welcomePages(null, false, false)[1].text.includes("Wayland"));
  });
});
