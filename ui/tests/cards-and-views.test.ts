// SPDX-License-Identifier: MIT
// The drawer's cards and views without a page: a copy's age in words, an
// application's initial, which search words are marked, how many columns
// fit, the settings copy as the drawer reads the host's record, and the
// order of the views Ctrl+[ and Ctrl+] step through.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";

import { ago, appInitial, columnsFor, columnsUsed, highlightParts } from "../src/drawer/grid/cards.ts";
import { drawer, readSettings, settings } from "../src/drawer/base/state.ts";
import { inRowOrder } from "../src/drawer/base/row-order.ts";
import { views } from "../src/drawer/views.ts";

describe("cards' words", () => {
  test("the age of a copy", () => {
    const now = Date.parse("2026-03-01T12:00:00.000Z");
    const at = (seconds: number) => new Date(now - seconds * 1000).toISOString();
    const cases: [string, string][] = [
      ["", "just now"],
      ["not a time", "just now"],
      [at(59), "just now"],
      [at(-120), "just now"], // a time ahead of the clock is never negative
      [at(60), "1m ago"],
      [at(59 * 60 + 59), "59m ago"],
      [at(3600), "1h ago"],
      [at(23 * 3600 + 59 * 60), "23h ago"],
      [at(90_000), "1d ago"],
    ];
    for (const [iso, words] of cases) assert.equal(ago(iso, now), words, iso);
  });

  test("an application's initial", () => {
    const cases: [string, string][] = [
      ["Code.exe", "C"],
      ["CODE.EXE", "C"],
      ["org.gnome.Terminal", "T"],
      ["firefox", "F"],
      ["Google Chrome", "G"],
      ["élan", "É"],
      ["", ""],
      [".exe", ""],
    ];
    for (const [source, initial] of cases) assert.equal(appInitial(source), initial, source);
  });

  test("search words are marked literally, without case; filters, negations and single letters are not", () => {
    const marked = (text: string, query: string) =>
      highlightParts(text, query)
        .filter((p) => p.marked)
        .map((p) => p.text);
    assert.deepEqual(marked("Tab and ABC", "ab"), ["ab", "AB"]);
    assert.deepEqual(marked("Tab and ABC", "a type:url -tab"), []);
    assert.deepEqual(marked("cost (a+b) * 2", "(a+b)"), ["(a+b)"]);
    assert.deepEqual(marked('say "hi" there', '"hi"'), ['"hi"']);
    assert.deepEqual(highlightParts("plain", "  "), [{ text: "plain", marked: false }]);
    // Nothing is lost or doubled.
    const parts = highlightParts("one two one", "one two");
    assert.equal(parts.map((p) => p.text).join(""), "one two one");
  });
});

describe("columns", () => {
  test("how many fit a grid, by density", () => {
    assert.equal(columnsFor(1000, "relaxed"), 3); // (972 + 14) / 254
    assert.equal(columnsFor(1000, "comfortable"), 4); // (980 + 10) / 230
    assert.equal(columnsFor(1000, "compact"), 4); // (990 + 5) / 205
    assert.equal(columnsFor(1000, "unknown"), 3);
    assert.equal(columnsFor(100, "relaxed"), 1);
    assert.equal(columnsFor(5000, "compact"), 6);
  });

  test("how many are used", () => {
    assert.equal(columnsUsed("cards", 6, 3), 3);
    assert.equal(columnsUsed("cards", 2, 3), 2);
    assert.equal(columnsUsed("cards", "2", 3), 2);
    assert.equal(columnsUsed("cards", "auto", 4), 4);
    assert.equal(columnsUsed("cards", 0, 4), 4);
    assert.equal(columnsUsed("cards", 2.5, 4), 4);
    assert.equal(columnsUsed("rows", 3, 4), 1);
  });
});

describe("the settings copy", () => {
  test("each key is read as the drawer reads it; absent and null keep what the copy holds", () => {
    readSettings({
      appTheme: "paper",
      appearance: null,
      showToolbar: null,
      numberBadges: "yes",
      searchAutoSuggest: 0,
      hiddenTabs: "frequent",
      chipOrder: ["stack", "label:4"],
      collectionIcons: [],
      imageFit: "FILL",
      pausedUntil: 5,
      hoverEffectStyle: "glow",
    });
    assert.equal(settings.appTheme, "paper");
    assert.equal(settings.appearance, "system");
    assert.equal(settings.showToolbar, true, "on unless false");
    assert.equal(settings.numberBadges, false, "on only when true");
    assert.equal(settings.searchAutoSuggest, true);
    assert.deepEqual(settings.hiddenTabs, []);
    assert.deepEqual(settings.chipOrder, ["stack", "label:4"]);
    assert.deepEqual(settings.collectionIcons, {});
    assert.equal(settings.imageFit, "fit");
    assert.equal(settings.pausedUntil, null);
    assert.equal(settings.hover.hoverEffectStyle, "glow");
    readSettings({ showToolbar: false, numberBadges: true, imageFit: "fill" });
    assert.equal(settings.showToolbar, false);
    assert.equal(settings.numberBadges, true);
    assert.equal(settings.imageFit, "fill");
  });
});

describe("the views in order", () => {
  beforeEach(() => {
    settings.chipOrder = [];
    settings.hiddenTabs = [];
    drawer.view = "all";
    drawer.labels = [
      { id: "4", name: "Work", count: 2 },
      { id: "9", name: "Home", count: 0 },
    ];
  });

  test("All, the feature views, then the labels, in the row's saved order", () => {
    assert.deepEqual(views(), ["all", "frequent", "stack", "slots", "emoji", "vault", "label:4", "label:9"]);
    settings.chipOrder = ["label:9", "gone", "emoji", "label:9"];
    assert.deepEqual(views(), ["all", "label:9", "emoji", "frequent", "stack", "slots", "vault", "label:4"]);
  });

  test("hidden views leave the cycle unless current", () => {
    settings.hiddenTabs = ["stack", "vault", "label:4"];
    assert.deepEqual(views(), ["all", "frequent", "slots", "emoji", "label:9"]);
    drawer.view = "vault";
    assert.deepEqual(views(), ["all", "frequent", "slots", "emoji", "vault", "label:9"]);
  });

  test("a saved order naming a deleted label keeps the rest in order; new keys follow", () => {
    assert.deepEqual(inRowOrder(["frequent", "stack", "label:2"], []), ["frequent", "stack", "label:2"]);
    assert.deepEqual(inRowOrder(["frequent", "stack", "label:2"], ["label:7", "stack", "frequent"]), ["stack", "frequent", "label:2"]);
  });
});
