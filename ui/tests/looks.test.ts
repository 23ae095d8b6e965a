// SPDX-License-Identifier: MIT
// The hover looks' generated rules, the Customize panel's arithmetic, and the
// words of the Appearance and Shortcuts pages.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { columnEnabled, placeCustomize, resetChanges, CUSTOMIZATION_DEFAULTS } from "../src/drawer/customize.ts";
import { glassShown } from "../src/drawer/settings/look.ts";
import { problemWords, refusalWords, slotKeyOf, slotKeyWords, slotLine } from "../src/drawer/settings/shortcuts.ts";
import { HOVER_DEFAULTS, hoverCSS, hoverDefaults, lookFor, readHover, spotlightTargets, type HoverChoices } from "../src/kit/hover.ts";

const grains: number[] = [];
const grain = (a: number) => {
  grains.push(a);
  return `var(--grain-at-${a})`;
};
const css = (changes: Partial<HoverChoices>, dark: boolean) => {
  grains.length = 0;
  return hoverCSS({ ...HOVER_DEFAULTS, ...changes }, dark, grain);
};
/** The declarations of the first rule whose selector is exactly `selector`. */
function rule(text: string, selector: string): string | null {
  for (const line of text.split("\n")) if (line.startsWith(`${selector} {`)) return line.slice(selector.length + 2);
  return null;
}

describe("hover rules", () => {
  test("the app defaults light cards and controls with the grain tile, menu rows on focus", () => {
    const text = css({}, true);
    assert.ok(text.startsWith("@keyframes qf-hover-shine"), "the keyframes lead");
    assert.match(rule(text, ":is(.card, .session-head)::after") ?? "", /var\(--grain-at-0\.67\)/);
    assert.ok(rule(text, ":is(.chip:not(:disabled), .icon-button:not(:disabled), .sheet-button:not(:disabled), .fchip, .segment, .pill, .tip-pill, .tab)::after"));
    assert.match(rule(text, ":is(.menu-item):focus::after") ?? "", /opacity: 1;/);
    assert.ok(rule(text, ":is(.palette-row):hover::after"), "palette rows light under the pointer");
    assert.match(rule(text, ":where(.card, .session-head)") ?? "", /position: relative; isolation: isolate;/);
    assert.match(text, /@media \(prefers-reduced-motion: reduce\)/);
    assert.match(text, /@media \(forced-colors: active\)/);
    assert.ok(grains.includes(0.67));
  });

  test("an area switched off, and plain, write no rules of their own; the tiles stay lit", () => {
    const menuOff = css({ hoverAreaMenu: false }, true);
    assert.doesNotMatch(menuOff, /\.menu-item/);
    const plain = css({ hoverEffectStyle: "plain" }, true);
    assert.doesNotMatch(plain, /\.card/);
    assert.doesNotMatch(plain, /\.menu-item/);
    assert.equal(rule(plain, '.hover-tile[data-look="plain"]'), null);
    for (const look of ["grain", "dots", "frost", "glossy", "glow", "spotlight", "wash", "lift", "inset", "marker", "outline"]) {
      assert.match(rule(plain, `:is(.hover-tile[data-look="${look}"]):hover::after`) ?? "", /opacity: 1/, look);
    }
  });

  test("recipe values by look, appearance, strength, tone and speed", () => {
    const cases: { name: string; changes: Partial<HoverChoices>; dark: boolean; selector: string; holds: string[]; lacks?: RegExp }[] = [
      { name: "glow, dark, balanced", changes: { hoverEffectStyle: "glow" }, dark: true, selector: ":is(.card, .session-head)::after", holds: ["rgba(var(--accent-rgb), 0.07)", "inset 0 0 7px rgba(var(--accent-rgb), 0.75)", "inset 0 0 0 1px rgba(var(--accent-rgb), 0.3)"] },
      { name: "glow, dark, strong", changes: { hoverEffectStyle: "glow", hoverEffectIntensity: "strong" }, dark: true, selector: ":is(.card, .session-head)::after", holds: ["rgba(var(--accent-rgb), 0.105)", "inset 0 0 7px rgba(var(--accent-rgb), 1)"] },
      { name: "wash, neutral, light", changes: { hoverEffectStyle: "wash", hoverEffectTone: "neutral" }, dark: false, selector: ":is(.card, .session-head)::after", holds: ["rgba(0, 0, 0, 0.09) 0%", "rgba(0, 0, 0, 0.032) 45%"], lacks: /accent-rgb/ },
      { name: "lift, dark", changes: { hoverEffectStyle: "lift" }, dark: true, selector: ":is(.card, .session-head):hover", holds: ["box-shadow: 0 2px 7px rgba(0, 0, 0, 0.42)"] },
      { name: "glossy, gentle", changes: { hoverEffectStyle: "glossy", hoverEffectSpeed: "gentle" }, dark: true, selector: ":is(.card, .session-head):hover::after", holds: ["animation: qf-hover-shine 840ms ease-out 1"] },
      { name: "glossy, quick", changes: { hoverEffectStyle: "glossy" }, dark: true, selector: ":is(.card, .session-head):hover::after", holds: ["qf-hover-shine 600ms"] },
      { name: "marker on icon buttons", changes: { hoverEffectStyle: "marker" }, dark: true, selector: ":is(.icon-button:not(:disabled))::after", holds: ["40% 2.5px", "50% calc(100% - 2px)"] },
      { name: "marker on rows", changes: { hoverEffectStyle: "marker" }, dark: true, selector: ":is(.card, .session-head)::after", holds: ["3px 55%", "4px 50%", "rgba(var(--accent-rgb), 0.85)", "rgba(var(--accent-rgb), 0.035)"] },
      { name: "outline, subtle", changes: { hoverEffectStyle: "outline", hoverEffectIntensity: "subtle" }, dark: false, selector: ":is(.card, .session-head)::after", holds: ["inset 0 0 0 1.25px rgba(var(--accent-rgb), 0.33)"] },
      { name: "instant fade; unknown strength counts as balanced", changes: { hoverEffectStyle: "inset", hoverEffectSpeed: "instant", hoverEffectIntensity: "odd" }, dark: true, selector: ":is(.card, .session-head)::after", holds: ["transition: opacity 0s", "rgba(0, 0, 0, 0.16)", "inset 0 1.5px 4px rgba(0, 0, 0, 0.55)"] },
      { name: "unknown speed fades as quick", changes: { hoverEffectStyle: "dots", hoverEffectSpeed: "odd" }, dark: false, selector: ":is(.card, .session-head)::after", holds: ["transition: opacity 0.14s", "rgba(0, 0, 0, 0.13) 0.65px"] },
    ];
    for (const c of cases) {
      const text = css(c.changes, c.dark);
      const found = rule(text, c.selector);
      assert.ok(found, `${c.name}: ${c.selector}`);
      for (const piece of c.holds) assert.ok(found.includes(piece), `${c.name}: ${piece} in ${found}`);
      if (c.lacks) assert.doesNotMatch(text.slice(0, text.indexOf(".hover-tile")), c.lacks, c.name);
    }
  });

  test("spotlight follows the lit areas' selectors and always its tile", () => {
    const targets = spotlightTargets({ ...HOVER_DEFAULTS, hoverEffectStyle: "spotlight", hoverAreaControl: false });
    assert.deepEqual(targets, [".card", ".session-head", ".menu-item", ".palette-row", '.hover-tile[data-look="spotlight"]']);
    assert.deepEqual(spotlightTargets(HOVER_DEFAULTS), ['.hover-tile[data-look="spotlight"]']);
  });

  test("choices: areas off only when exactly false; a record laid over the defaults; the two default sets", () => {
    const choices = readHover({ hoverEffectStyle: "lift", hoverAreaSurface: false, hoverAreaMenu: null, hoverEffectTone: 3 });
    assert.equal(choices.hoverEffectTone, "accent");
    assert.equal(lookFor(choices, "hoverAreaSurface"), "plain");
    assert.equal(lookFor(choices, "hoverAreaMenu"), "lift");
    assert.equal(lookFor(choices, "hoverAreaControl"), "lift");
    assert.deepEqual(
      [hoverDefaults(true).hoverEffectStyle, hoverDefaults(true).hoverEffectIntensity, hoverDefaults(true).hoverEffectTone, hoverDefaults(true).hoverEffectSpeed],
      ["plain", "subtle", "neutral", "quick"],
    );
    assert.equal(hoverDefaults(false).hoverEffectStyle, "grain");
  });
});

describe("Customize panel", () => {
  test("columns: only Auto in rows; in cards the numbers that fit", () => {
    const cases: [string, string | number, number, boolean][] = [
      ["rows", "auto", 3, true],
      ["rows", 1, 6, false],
      ["rows", 6, 6, false],
      ["cards", 3, 3, true],
      ["cards", 4, 3, false],
      ["cards", "auto", 1, true],
    ];
    for (const [layout, value, fitting, enabled] of cases) assert.equal(columnEnabled(layout, value, fitting), enabled, `${layout} ${value} of ${fitting}`);
  });

  test("Reset sends one change per key off its default, none when all are", () => {
    assert.deepEqual(resetChanges({ ...CUSTOMIZATION_DEFAULTS }), []);
    assert.deepEqual(resetChanges({ ...CUSTOMIZATION_DEFAULTS, density: "compact", showToolbar: false }), [
      ["density", "relaxed"],
      ["showToolbar", true],
    ]);
  });

  test("placed under the anchor, right edges flush, kept 8 px inside the drawer, never shorter than 120 px", () => {
    assert.deepEqual(placeCustomize({ width: 800, height: 500 }, { right: 780, bottom: 60 }, 420), { left: 360, top: 66, width: 420, maxHeight: 426 });
    // A narrow drawer: the panel shrinks to its width less 16 px and starts 8 px in.
    assert.deepEqual(placeCustomize({ width: 300, height: 150 }, { right: 290, bottom: 60 }, 420), { left: 8, top: 66, width: 284, maxHeight: 120 });
    // An anchor near the right edge: still 8 px inside.
    assert.equal(placeCustomize({ width: 800, height: 500 }, { right: 799, bottom: 10 }, 420).left, 372);
  });
});

describe("Appearance page", () => {
  test("Glass: off and disabled on Linux; elsewhere the stored choice, or the shell's glass while none was made", () => {
    assert.deepEqual(glassShown(true, true, "linux"), { on: false, disabled: true });
    assert.deepEqual(glassShown(null, true, "windows"), { on: true, disabled: false });
    assert.deepEqual(glassShown(undefined, false, "windows"), { on: false, disabled: false });
    assert.deepEqual(glassShown(false, true, "windows"), { on: false, disabled: false });
    assert.deepEqual(glassShown(true, false, "windows"), { on: true, disabled: false });
  });
});

describe("Shortcuts page words", () => {
  test("reported problems, refusals and the slot line", () => {
    assert.equal(problemWords("taken"), "Off: another app already holds these keys. Choose other keys.");
    assert.match(problemWords("altgr") ?? "", /^Off: on this keyboard AltGr/);
    assert.equal(problemWords("invalid"), null);
    assert.equal(problemWords(null), null);
    assert.equal(refusalWords("taken:Open Emoji"), "Open Emoji already uses these keys.");
    assert.equal(refusalWords("Use Ctrl, Alt or the Windows key with a letter, a digit, an F key or Space"), "Use Ctrl, Alt or the Windows key with a letter, a digit, an F key or Space.");
    assert.equal(slotLine("off", true), "Off: on this keyboard Ctrl Alt with a digit types a character (AltGr).");
    assert.equal(slotLine("off", false), "Off. Slots still paste from the Slots tab.");
    assert.match(slotLine("ctrlAlt", true), /^Paste a slot/);
    assert.match(slotLine(null, false), /^Paste a slot/);
  });

  test("a slot key of the scheme in force is named, for pasting or saving; other keys are not", () => {
    const cases: [string, string | null, string | null][] = [
      ["ctrl+alt+1", "ctrlAlt", "These keys paste Slot 1. Choose other keys."],
      ["ctrl+alt+shift+9", "ctrlAlt", "These keys save the clipboard to Slot 9. Choose other keys."],
      ["ctrl+shift+4", "ctrlAlt", null],
      ["ctrl+shift+4", "ctrlShift", "These keys paste Slot 4. Choose other keys."],
      ["ctrl+alt+shift+4", "ctrlShift", "These keys save the clipboard to Slot 4. Choose other keys."],
      ["ctrl+alt+4", "ctrlShift", null],
      ["ctrl+alt+1", "off", null],
      ["ctrl+alt+1", null, null],
      ["ctrl+alt+0", "ctrlAlt", null],
      ["ctrl+alt+super+1", "ctrlAlt", null],
      ["alt+1", "ctrlAlt", null],
    ];
    for (const [combo, scheme, words] of cases) {
      const key = slotKeyOf(combo, scheme);
      assert.equal(key === null ? null : slotKeyWords(key), words, `${combo} ${scheme}`);
    }
  });
});
