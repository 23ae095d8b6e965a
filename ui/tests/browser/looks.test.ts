// SPDX-License-Identifier: MIT
// The Appearance, Hover effects and Shortcuts pages and the Customize panel
// in headless Chromium against the preview server and the real host:
// picking a theme and a backdrop, a hover look and its reset, recording a
// shortcut with its refusals, and the panel's layout choices. Screenshots go
// to build/ui-screens/.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { type Harness, hostCall, hostSettled, openPage, pollFor, screenshot, startHarness, waitFor } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
const kWaitMs = 8000;

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), JSON.stringify(answer));
  return answer.result;
}

async function settings(): Promise<Record<string, unknown>> {
  return (await call("settings")) as Record<string, unknown>;
}

async function openDrawer(): Promise<{ p: Page; errors: string[] }> {
  const opened = await openPage(harness, "/index.html");
  page = opened.page;
  await page.waitForFunction(() => /\d/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
  await hostSettled(page);
  // Every look announcement the pages make, in order.
  await page.evaluate(() => {
    (window as unknown as { heard: unknown[] }).heard = [];
    addEventListener("look-changed", (e) => (window as unknown as { heard: unknown[] }).heard.push((e as CustomEvent).detail));
  });
  return { p: page, errors: opened.problems.errors };
}

async function openSettingsOn(p: Page, tab: string, title: string): Promise<void> {
  await p.keyboard.press("Control+Comma");
  await p.waitForSelector("#sheet:not([hidden]) .set-page-title", { timeout: kWaitMs });
  await p.click(`.set-entry[data-tab="${tab}"]`);
  await p.waitForFunction((t) => document.querySelector(".set-page-title")?.textContent?.startsWith(t), title, { timeout: kWaitMs });
}

/** Waits until the host's settings satisfy `holds` (the panel writes without waiting). */
async function settingsWhere(holds: (record: Record<string, unknown>) => boolean): Promise<Record<string, unknown>> {
  return pollFor(settings, holds, kWaitMs);
}

function heard(p: Page): Promise<unknown[]> {
  return p.evaluate(() => (window as unknown as { heard: unknown[] }).heard);
}

describe("the look and shortcut pages", () => {
  before(async () => {
    harness = await startHarness();
    await call("setSetting", { key: "onboardingShown", value: true });
  });
  after(async () => {
    await harness?.close();
  });
  afterEach(async () => {
    await page?.close();
    page = undefined;
  });

  test("Appearance: a theme clears the tint, a backdrop is written, and the drawer repaints at once", async () => {
    await call("setSetting", { key: "drawerBackgroundTint", value: "violet" });
    await call("setSetting", { key: "appearance", value: "dark" });
    const { p, errors } = await openDrawer();
    await openSettingsOn(p, "look", "Appearance");

    // Glass cannot be had on Linux, and the switch says why.
    const glass = '[role="switch"][aria-label="Glass"]';
    assert.equal(await p.isDisabled(glass), true);
    assert.equal(await p.getAttribute(glass, "aria-checked"), "false");
    await p.click('.info-button[aria-label="About Glass"]');
    assert.match((await p.textContent(".info-popover")) ?? "", /Linux desktops give apps no standard frosted background, so Glass is off here\./);
    await p.keyboard.press("Escape");
    // The gallery: six groups of 52 tiles, Super Black marked.
    assert.equal(await p.locator(".theme-tile").count(), 52);
    assert.deepEqual(await p.$$eval(".theme-tile.on", (tiles) => tiles.map((t) => (t as HTMLElement).dataset.theme)), ["superBlack"]);

    await p.click('.theme-tile[data-theme="ocean"]');
    await p.waitForSelector('.theme-tile.on[data-theme="ocean"]', { timeout: kWaitMs });
    await hostSettled(p);
    const after = await settings();
    assert.equal(after.appTheme, "ocean");
    assert.equal(after.drawerBackgroundTint, "theme");
    assert.deepEqual(await heard(p), [{ appTheme: "ocean", drawerBackgroundTint: "theme" }]);
    await p.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue("--accent").trim().toUpperCase() === "#337AFF", null, { timeout: kWaitMs });
    assert.equal(await p.getAttribute('.segment[aria-checked="true"]:text-is("Match theme")', "role"), "radio");

    await p.click('.set-row:has(.set-label:text-is("Background")) .segment:text-is("Aurora")');
    await p.waitForFunction(() => (window as unknown as { heard: unknown[] }).heard.length === 2, null, { timeout: kWaitMs });
    assert.equal((await settings()).drawerBackgroundEffect, "aurora");
    assert.deepEqual((await heard(p))[1], { drawerBackgroundEffect: "aurora" });
    await screenshot(p, "settings-appearance");
    assert.deepEqual(errors, []);
    for (const key of ["drawerBackgroundEffect", "appTheme", "appearance"]) await call("setSetting", { key, value: key === "appTheme" ? "superBlack" : key === "appearance" ? "system" : "plain" });
  });

  test("Hover effects: a look is written and painted; Reset goes back to the defaults", async () => {
    await call("setSetting", { key: "appearance", value: "dark" });
    const { p, errors } = await openDrawer();
    await openSettingsOn(p, "hover", "Hover effects");
    assert.equal(await p.locator(".hover-tile").count(), 12);
    assert.equal(await p.getAttribute('.hover-tile[data-look="grain"]', "aria-checked"), "true");

    await p.click('.hover-tile[data-look="glow"]');
    await p.waitForSelector('.hover-tile[data-look="glow"][aria-checked="true"]', { timeout: kWaitMs });
    await hostSettled(p);
    assert.equal((await settings()).hoverEffectStyle, "glow");
    // The drawer painted the chosen look into its rules.
    await p.waitForFunction(() => document.getElementById("hover-looks")?.textContent?.includes(":is(.card, .session-head)::after { content: \"\"; position: absolute; inset: 0; border-radius: inherit; pointer-events: none; z-index: -1; opacity: 0; transition: opacity 0.14s ease-out; background-image: linear-gradient(rgba(var(--accent-rgb), 0.07)"), null, { timeout: kWaitMs });

    await p.click('[role="switch"][aria-label="Menus and lists"]');
    await p.waitForSelector('[role="switch"][aria-label="Menus and lists"][aria-checked="false"]', { timeout: kWaitMs });
    await hostSettled(p);
    assert.equal((await settings()).hoverAreaMenu, false);
    assert.doesNotMatch((await p.textContent("#hover-looks")) ?? "", /\.menu-item/);
    await screenshot(p, "settings-hover");

    await p.click('.set-row:has(.set-label:text-is("Reset")) .sheet-button');
    await p.waitForSelector('.hover-tile[data-look="grain"][aria-checked="true"]', { timeout: kWaitMs });
    await hostSettled(p);
    const reset = await settings();
    assert.equal(reset.hoverEffectStyle, "grain");
    assert.equal(reset.hoverAreaMenu, null);
    assert.deepEqual((await heard(p)).at(-1), {
      hoverEffectStyle: "grain",
      hoverEffectIntensity: "balanced",
      hoverEffectTone: "accent",
      hoverEffectSpeed: "quick",
      hoverAreaSurface: null,
      hoverAreaControl: null,
      hoverAreaMenu: null,
    });
    assert.match((await p.textContent("#hover-looks")) ?? "", /\.menu-item/);
    assert.deepEqual(errors, []);
    await call("setSetting", { key: "appearance", value: "system" });
  });

  test("Shortcuts: a recorded combination is stored; a modifier alone waits, a held or bare key is refused with its words", async () => {
    const { p, errors } = await openDrawer();
    await openSettingsOn(p, "shortcuts", "Shortcuts");
    const row = '.shortcut-row[data-action="open"]';
    assert.deepEqual(await p.$$eval(`${row} .keycap`, (caps) => caps.map((c) => c.textContent)), ["Ctrl", "Alt", "V"]);
    assert.equal(await p.isDisabled(`${row} .sheet-button:text-is("Reset")`), true);

    await p.click(`${row} .sheet-button:text-is("Change")`);
    await p.waitForSelector(`${row} .shortcut-keys:text-is("Press the keys")`, { timeout: kWaitMs });
    // A modifier alone is no combination: the recording goes on.
    await p.keyboard.down("Control");
    await p.keyboard.up("Control");
    assert.equal(await p.locator(`${row} .shortcut-keys:text-is("Press the keys")`).count(), 1);
    await p.keyboard.press("Control+Alt+KeyK");
    await p.waitForFunction((sel) => [...document.querySelectorAll(`${sel} .keycap`)].map((c) => c.textContent).join(" ") === "Ctrl Alt K", row, { timeout: kWaitMs });
    const open = ((await call("hotkeys")) as { action: string; chosen: string | null }[]).find((s) => s.action === "open");
    assert.equal(open?.chosen, "ctrl+alt+k");
    assert.equal(await p.isDisabled(`${row} .sheet-button:text-is("Reset")`), false);
    // The drawer's own keys did not see the press: the sheet is still open.
    assert.equal(await p.evaluate(() => document.getElementById("sheet")!.hidden), false);

    // Keys another shortcut holds are refused with its name, on this row only.
    await p.click(`${row} .sheet-button:text-is("Change")`);
    await p.keyboard.press("Control+Alt+KeyM");
    await p.waitForSelector(`${row} .set-warning:text-is("Open Emoji already uses these keys.")`, { timeout: kWaitMs });
    assert.equal(await p.locator(".set-warning").count(), 1);
    // A key without a modifier is refused with the words on how to choose.
    await p.click(`${row} .sheet-button:text-is("Change")`);
    // A new recording forgets the refusal.
    await p.waitForFunction(() => document.querySelectorAll(".set-warning").length === 0, null, { timeout: kWaitMs });
    await p.keyboard.press("KeyK");
    await p.waitForSelector(`${row} .set-warning:text-is("Use Ctrl, Alt or the Windows key with a letter, a digit, an F key or Space.")`, { timeout: kWaitMs });
    await screenshot(p, "settings-shortcuts");

    // Esc ends a recording and sends nothing; so does the window losing the focus.
    await p.click(`${row} .sheet-button:text-is("Change")`);
    await p.keyboard.press("Escape");
    await p.waitForSelector(`${row} .sheet-button:text-is("Change")`, { timeout: kWaitMs });
    assert.equal(await p.evaluate(() => document.getElementById("sheet")!.hidden), false, "Esc ends the recording, not the sheet");
    await p.click(`${row} .sheet-button:text-is("Change")`);
    await p.waitForSelector(`${row} .shortcut-keys:text-is("Press the keys")`, { timeout: kWaitMs });
    await p.evaluate(() => window.dispatchEvent(new Event("blur")));
    await p.waitForSelector(`${row} .sheet-button:text-is("Change")`, { timeout: kWaitMs });
    await p.keyboard.press("Control+Alt+KeyJ");
    assert.equal(((await call("hotkeys")) as { action: string; chosen: string | null }[]).find((s) => s.action === "open")?.chosen, "ctrl+alt+k");

    // Off, then Reset.
    await p.click(`${row} .sheet-button:text-is("Off")`);
    await p.waitForSelector(`${row} .shortcut-keys:text-is("Off")`, { timeout: kWaitMs });
    assert.equal(await p.isDisabled(`${row} .sheet-button:text-is("Off")`), true);
    await p.click(`${row} .sheet-button:text-is("Reset")`);
    await p.waitForFunction((sel) => [...document.querySelectorAll(`${sel} .keycap`)].map((c) => c.textContent).join(" ") === "Ctrl Alt V", row, { timeout: kWaitMs });
    assert.equal(((await call("hotkeys")) as { action: string; chosen: string | null }[]).find((s) => s.action === "open")?.chosen, null);

    // The slot keys' choice.
    await p.click('.set-row:has(.set-label:text-is("Slot keys")) .segment:text-is("Off")');
    await p.waitForSelector('.set-row:has(.set-label:text-is("Slot keys")) .segment[aria-checked="true"]:text-is("Off")', { timeout: kWaitMs });
    // "Off" may be marked before the click (the platform's own default), so the store is read until it has the choice.
    await waitFor(async () => (await settings()).slotKeys === "off", "the slot keys stored as off");
    assert.deepEqual(errors, []);
  });

  test("Customize: rows grey the column counts, Reset restores, Esc closes back to its button", async () => {
    const { p, errors } = await openDrawer();
    await p.click("#customize");
    await p.waitForSelector('.customize[role="dialog"]', { timeout: kWaitMs });
    assert.equal(await p.evaluate(() => (document.activeElement as HTMLElement).dataset.key), "layoutMode:cards");
    await p.click('[data-key="layoutMode:rows"]');
    await p.waitForSelector('[data-key="layoutMode:rows"].on', { timeout: kWaitMs });
    for (const n of [1, 2, 3, 4, 5, 6]) assert.equal(await p.isDisabled(`[data-key="drawerColumns:${n}"]`), true, String(n));
    assert.equal(await p.isDisabled('[data-key="drawerColumns:auto"]'), false);
    await p.click('[data-key="numberBadges"]');
    await p.waitForSelector('[data-key="numberBadges"].on', { timeout: kWaitMs });
    await screenshot(p, "drawer-customize");
    let stored = await settingsWhere((r) => r.layoutMode === "rows" && r.numberBadges === true);
    assert.equal(stored.layoutMode, "rows");
    assert.equal(stored.numberBadges, true);

    await p.click('.customize-foot .sheet-button:text-is("Reset")');
    await p.waitForSelector('[data-key="layoutMode:cards"].on', { timeout: kWaitMs });
    stored = await settingsWhere((r) => r.layoutMode === "cards" && r.numberBadges === false);
    assert.equal(stored.layoutMode, "cards");
    assert.equal(stored.numberBadges, false);

    await p.keyboard.press("Escape");
    assert.equal(await p.locator(".customize").count(), 0);
    assert.equal(await p.evaluate(() => document.activeElement?.id), "customize");
    assert.deepEqual(errors, []);
  });
});
