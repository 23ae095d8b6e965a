// SPDX-License-Identifier: MIT
// The drawer's frame in headless Chromium against the preview server and the
// real host: a label made, renamed, dragged into place, hidden and deleted
// from the labels row; capture paused from the toolbar's menu (a copy is
// then not stored) and resumed; the Paste Stack banner through collecting,
// stopping, its order, Paste Next and clearing; the header tip with its
// dismissal; and the walkthrough, which marks itself shown however it
// closes. Screenshots go to build/ui-screens/.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { type Harness, hostCall, hostSettled, openPage, pollFor, screenshot, startHarness, toastSaid } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
const kWaitMs = 8000;

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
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
  return { p: page, errors: opened.problems.errors };
}

/** The labels row's chips: their words, key and whether selected. */
function chips(p: Page): Promise<{ words: string; key: string | null; selected: boolean }[]> {
  return p.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>("#chips .chip")].map((chip) => ({
      words: chip.textContent ?? "",
      key: chip.dataset.key ?? null,
      selected: chip.classList.contains("selected"),
    })),
  );
}

async function waitForChips(p: Page, want: (words: string[]) => boolean, what: string): Promise<void> {
  const words = await pollFor(async () => (await chips(p)).map((c) => c.words), want, kWaitMs);
  if (!want(words)) assert.fail(`${what}: the row reads ${JSON.stringify(words)}`);
}

async function menuItem(p: Page, label: string): Promise<void> {
  await p.locator(".menu .menu-item", { hasText: label }).first().click();
}

async function answerPrompt(p: Page, text: string): Promise<void> {
  const field = p.locator(".ask-text-field");
  await field.waitFor({ timeout: kWaitMs });
  await field.fill(text);
  await field.press("Enter");
}

/** `text` once a toast says exactly that (an earlier toast may still show), else what the toasts say by then. */
async function toast(p: Page, text: string): Promise<string> {
  const exact = new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
  try {
    await toastSaid(p, exact, kWaitMs);
    return text;
  } catch {
    return (await p.locator(".toast").allTextContents()).join(" | ");
  }
}

before(async () => {
  harness = await startHarness();
  await call("setSetting", { key: "onboardingShown", value: true });
  for (let i = 0; i < 5; i++) await call("copied", { text: `Chrome clip ${i}` });
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
});

describe("labels row", () => {
  test("a label is made, renamed, dragged into place, hidden and deleted", async () => {
    const { p, errors } = await openDrawer();
    assert.deepEqual(
      (await chips(p)).map((c) => c.words),
      ["All", "Frequent", "Stack", "Slots", "Emoji", "Vault"],
    );

    await p.click("#new-label");
    await answerPrompt(p, "  Receipts  ");
    await waitForChips(p, (words) => words.includes("Receipts"), "the new label");
    const labels = (await call("labels")) as { id: string; name: string }[];
    const made = labels.find((label) => label.name === "Receipts");
    assert.ok(made, JSON.stringify(labels));
    const key = `label:${made.id}`;
    await p.waitForFunction((k) => document.querySelector(`#chips .chip.selected`)?.getAttribute("data-key") === k, key, { timeout: kWaitMs });

    // A blank name is no label.
    await p.click("#new-label");
    await answerPrompt(p, "   ");
    await hostSettled(p);
    assert.equal(((await call("labels")) as unknown[]).length, 1);

    await p.locator(`#chips .chip[data-key="${key}"]`).click({ button: "right" });
    await menuItem(p, "Rename");
    await answerPrompt(p, "Bills");
    await waitForChips(p, (words) => words.includes("Bills") && !words.includes("Receipts"), "the renamed label");

    // Back to All, then drag the label in front of Frequent.
    await p.locator("#chips .chip", { hasText: "All" }).click();
    await p.waitForFunction(() => document.querySelector("#chips .chip.selected")?.textContent === "All", null, { timeout: kWaitMs });
    const label = await p.locator(`#chips .chip[data-key="${key}"]`).boundingBox();
    const frequent = await p.locator(`#chips .chip[data-key="frequent"]`).boundingBox();
    assert.ok(label && frequent);
    await p.mouse.move(label.x + label.width / 2, label.y + label.height / 2);
    await p.mouse.down();
    for (let x = label.x + label.width / 2; x > frequent.x + 2; x -= 10) await p.mouse.move(x, label.y + label.height / 2);
    await p.mouse.move(frequent.x + 2, label.y + label.height / 2);
    await p.mouse.up();
    await waitForChips(p, (words) => words[1] === "Bills", "the dragged label");
    await hostSettled(p);
    assert.deepEqual((await settings()).chipOrder, [key, "frequent", "stack", "slots", "emoji", "vault"]);
    // The release after a drag is no pick: the view stays All.
    assert.equal((await chips(p)).find((c) => c.selected)?.words, "All");

    // A press that moves less than 5 px is a click.
    const bills = await p.locator(`#chips .chip[data-key="${key}"]`).boundingBox();
    assert.ok(bills);
    await p.mouse.move(bills.x + 10, bills.y + 8);
    await p.mouse.down();
    await p.mouse.move(bills.x + 13, bills.y + 8);
    await p.mouse.up();
    await p.waitForFunction((k) => document.querySelector(`#chips .chip.selected`)?.getAttribute("data-key") === k, key, { timeout: kWaitMs });

    // Hide Emoji through the row's menu.
    await p.click("#tab-menu");
    assert.equal(await p.locator(".menu .menu-title").textContent(), "Show in the Labels row");
    await menuItem(p, "Emoji");
    await waitForChips(p, (words) => !words.includes("Emoji"), "Emoji hidden");
    assert.deepEqual((await settings()).hiddenTabs, ["emoji"]);
    await screenshot(p, "drawer-labels-row");

    // Deleting the label on show falls back to All; its clips stay there.
    await call("addToLabel", { labelId: made.id, clipId: "1" });
    await p.locator(`#chips .chip[data-key="${key}"]`).click({ button: "right" });
    await menuItem(p, "Delete label");
    await waitForChips(p, (words) => !words.includes("Bills"), "the deleted label");
    await p.waitForFunction(() => document.querySelector("#chips .chip.selected")?.textContent === "All", null, { timeout: kWaitMs });
    assert.equal(((await call("page", {})) as unknown[]).length, 5);
    assert.deepEqual((await settings()).chipOrder, ["frequent", "stack", "slots", "emoji", "vault"]);
    assert.deepEqual(errors, []);
  });

  test("a shortcut another holds is refused with the holder's name", async () => {
    const { id } = (await call("createLabel", { name: "Keys" })) as { id: string };
    const { p } = await openDrawer();
    await p.locator(`#chips .chip[data-key="label:${id}"]`).click({ button: "right" });
    await menuItem(p, "Set hotkey");
    await p.locator(".ask-keys").waitFor({ timeout: kWaitMs });
    await p.keyboard.press("Control+Alt+KeyV");
    assert.equal(await toast(p, "Open Clipboard already uses these keys"), "Open Clipboard already uses these keys");
    await p.locator(`#chips .chip[data-key="label:${id}"]`).click({ button: "right" });
    await menuItem(p, "Set hotkey");
    await p.locator(".ask-keys").waitFor({ timeout: kWaitMs });
    await p.keyboard.press("Control+Alt+KeyK");
    assert.equal(await toast(p, "Keys opens with Ctrl Alt K"), "Keys opens with Ctrl Alt K");
    assert.deepEqual((await settings()).labelHotkeys, { [id]: "ctrl+alt+k" });
    await call("deleteLabel", { id });
  });
});

describe("pause", () => {
  test("pausing for a preset stops capture until Resume Capture", async () => {
    const { p, errors } = await openDrawer();
    assert.equal(await p.getAttribute("#pause", "title"), "Pause capturing new copies");
    await p.click("#pause");
    // The menu opens once the host has said whether capture is paused.
    await p.locator(".menu .menu-item").first().waitFor({ timeout: kWaitMs });
    const items = await p.locator(".menu .menu-item").allTextContents();
    assert.deepEqual(items, ["Pause", "Pause for 15m", "Pause for 30m", "Pause for 1h", "Pause for 3h", "Pause for 8h"]);
    await menuItem(p, "Pause for 30m");
    await p.waitForFunction(() => document.getElementById("pause")!.classList.contains("paused"), null, { timeout: kWaitMs });
    assert.equal(await p.getAttribute("#pause", "title"), "Capture paused · resumes in 30m · click to resume");
    const paused = await settings();
    assert.equal(paused.capturePaused, true);
    assert.equal(typeof paused.pausedUntil, "string");
    assert.equal(await call("copied", { text: "copied while paused" }), null);

    await p.click("#pause");
    assert.equal(await p.locator(".menu .menu-note").textContent(), "Paused · resumes in 30m");
    await menuItem(p, "Resume Capture");
    await p.waitForFunction(() => !document.getElementById("pause")!.classList.contains("paused"), null, { timeout: kWaitMs });
    assert.equal((await settings()).capturePaused, false);
    assert.notEqual(await call("copied", { text: "copied after resuming" }), null);

    // The open-ended pause.
    await p.click("#pause");
    await menuItem(p, "Pause");
    await p.waitForFunction(() => document.getElementById("pause")!.title === "Capture paused. Click to resume", null, { timeout: kWaitMs });
    await call("setSetting", { key: "capturePaused", value: false });
    await p.waitForFunction(() => !document.getElementById("pause")!.classList.contains("paused"), null, { timeout: kWaitMs });
    assert.deepEqual(errors, []);
  });
});

describe("Paste Stack banner", () => {
  const banner = (p: Page) =>
    p.evaluate(() => {
      const el = document.getElementById("stack-banner")!;
      return {
        hidden: el.hidden,
        dot: el.querySelector(".stack-dot")?.className ?? "",
        title: el.querySelector(".stack-title")?.textContent ?? "",
        items: [...el.querySelectorAll(".stack-item, .stack-empty")].map((item) => item.textContent),
        buttons: [...el.querySelectorAll(".stack-button")].map((b) => b.textContent),
      };
    });
  const waitForTitle = (p: Page, title: string) =>
    p.waitForFunction((want) => document.querySelector("#stack-banner .stack-title")?.textContent === want, title, { timeout: kWaitMs });

  test("collecting, stopping, the order, Paste Next and clearing", async () => {
    const { p, errors } = await openDrawer();
    assert.equal((await banner(p)).hidden, true);

    await p.click("#stack");
    await waitForTitle(p, "Collecting · 0");
    assert.deepEqual(await banner(p), {
      hidden: false,
      dot: "stack-dot collecting",
      title: "Collecting · 0",
      items: ["Copy something and it lines up here"],
      buttons: ["Newest first", "Stop"],
    });
    assert.equal(await p.getAttribute("#stack", "title"), "Paste Stack: stop collecting");

    const texts = ["#1 (from mail): the first item of six", "second", "third", "fourth", "fifth", "sixth"];
    for (const text of texts) await call("copied", { text });
    await waitForTitle(p, "Collecting · 6");
    await screenshot(p, "drawer-stack-banner");
    const six = await banner(p);
    assert.equal(six.items.length, 5);
    assert.equal(six.items[4], "+2");
    assert.deepEqual(six.buttons, ["Paste Next (Ctrl+Alt+S)", "Newest first", "Stop"]);
    // Newest first: the first chip is the newest copy; a leading "#1 (note): " is dropped.
    assert.equal(six.items[0], "Next: sixth");

    await p.locator("#stack-banner .stack-button", { hasText: "Stop" }).click();
    assert.equal(await toast(p, "Stopped collecting. 6 ready to paste."), "Stopped collecting. 6 ready to paste.");
    await waitForTitle(p, "Paste Stack · 6");
    assert.equal((await banner(p)).dot, "stack-dot");

    await p.locator("#stack-banner .stack-button", { hasText: "Newest first" }).click();
    await p.waitForFunction(() => document.querySelector("#stack-banner .stack-item.next")?.textContent === "Next: the first item of six", null, { timeout: kWaitMs });
    assert.equal((await settings()).pasteStackOrder, "fifo");

    await p.locator("#stack-banner .stack-button", { hasText: "Paste Next" }).click();
    await waitForTitle(p, "Paste Stack · 5");

    // A click elsewhere on the banner opens the Stack view.
    await p.click("#stack-banner .stack-title");
    await p.waitForFunction(() => document.querySelector("#chips .chip.selected")?.textContent === "Stack 5", null, { timeout: kWaitMs });

    await p.locator("#stack-banner .stack-button", { hasText: "Clear" }).click();
    assert.equal(await toast(p, "Paste Stack cleared"), "Paste Stack cleared");
    await p.waitForFunction(() => document.getElementById("stack-banner")!.hidden, null, { timeout: kWaitMs });
    await p.locator("#grid .empty-title", { hasText: "Paste several things, one after another" }).waitFor({ timeout: kWaitMs });
    await call("setSetting", { key: "pasteStackOrder", value: "lifo" });
    assert.deepEqual(errors, []);
  });
});

describe("header tip and walkthrough", () => {
  test("an opening shows the next tip; a right-click retires it", async () => {
    // Outside the app launch at login cannot be read, so its tip is left out.
    const rotation = ["Try the Quick Palette", "Automate capture with Rules", "Pick a theme you like"];
    const ids = ["quickPalette", "rules", "theme"];
    const before = ((await call("headerTips")) as { lastShown: string | null }).lastShown;
    const expected = before === null ? 0 : (ids.indexOf(before) + 1) % ids.length;
    const { p } = await openDrawer();
    await p.waitForFunction(() => !document.getElementById("header-tip")!.hidden, null, { timeout: kWaitMs });
    assert.equal(await p.textContent("#header-tip"), rotation[expected]);
    assert.equal(await p.getAttribute("#header-tip", "title"), "Right-click to dismiss this tip");
    await hostSettled(p);
    assert.equal(((await call("headerTips")) as { lastShown: string }).lastShown, ids[expected]);
    await screenshot(p, "drawer-header-tip");
    // Where the header has no room left of the close button, the tip steps aside.
    await p.setViewportSize({ width: 420, height: 620 });
    await p.waitForFunction(() => document.getElementById("header-tip")!.classList.contains("no-room"), null, { timeout: kWaitMs });
    await p.setViewportSize({ width: 900, height: 620 });
    await p.waitForFunction(() => !document.getElementById("header-tip")!.classList.contains("no-room"), null, { timeout: kWaitMs });
    await p.click("#header-tip", { button: "right" });
    await p.waitForFunction(() => document.getElementById("header-tip")!.hidden, null, { timeout: kWaitMs });
    await hostSettled(p);
    assert.deepEqual(((await call("headerTips")) as { dismissed: string[] }).dismissed, [ids[expected]]);

    // The tip shown last is no longer eligible: the next opening starts again from the first.
    const next = rotation[ids.indexOf(ids.filter((id) => id !== ids[expected])[0])];
    await p.reload();
    await p.waitForFunction((want) => document.getElementById("header-tip")!.textContent === want, next, { timeout: kWaitMs });
  });

  test("the walkthrough marks itself shown when closed by Esc, and the search field gets the focus", async () => {
    await call("setSetting", { key: "onboardingShown", value: false });
    const { p, errors } = await openDrawer();
    await p.locator(".welcome-panel").waitFor({ timeout: kWaitMs });
    assert.equal(await p.textContent(".welcome-title"), "Welcome to Quillfern");
    assert.match((await p.textContent(".welcome-text")) ?? "", /Press Ctrl Alt V in any app/);
    await screenshot(p, "drawer-welcome");
    await p.keyboard.press("ArrowRight");
    await p.waitForFunction(() => document.querySelector(".welcome-title")?.textContent === "Paste in one key", null, { timeout: kWaitMs });
    assert.deepEqual(await p.locator(".welcome-keys .keycap").allTextContents(), ["Ctrl", "Alt", "V"]);
    await p.keyboard.press("ArrowLeft");
    await p.waitForFunction(() => document.querySelector(".welcome-title")?.textContent === "Welcome to Quillfern", null, { timeout: kWaitMs });
    await p.keyboard.press("Escape");
    await p.waitForFunction(() => !document.querySelector(".welcome-panel") && document.activeElement?.id === "search", null, { timeout: kWaitMs });
    await hostSettled(p);
    assert.equal((await settings()).onboardingShown, true);
    assert.deepEqual(errors, []);
  });
});

describe("what the drawer shows is readable", () => {
  test("named controls, no tooltip over an open menu, marked states in the grey default theme, dark native controls", async () => {
    const { p, errors } = await openDrawer();
    assert.deepEqual(await p.$eval("#settings", (b) => [b.getAttribute("title"), b.getAttribute("aria-label")]), ["Settings", "Settings"]);

    // A button's tooltip does not cover the menu it opens, and comes back after.
    const title = await p.getAttribute("#pause", "title");
    await p.click("#pause");
    await p.locator(".menu .menu-item").first().waitFor({ timeout: kWaitMs });
    assert.equal(await p.getAttribute("#pause", "title"), null);
    await p.keyboard.press("Escape");
    assert.equal(await p.getAttribute("#pause", "title"), title);

    // The default theme's accent is grey: the primary button and the Stack button's on state are drawn in the text colour.
    assert.ok(await p.evaluate(() => document.documentElement.hasAttribute("data-neutral")), "the default theme is not the neutral one");
    const ink = await p.$eval("#grid", (el) => getComputedStyle(el).color);
    await p.click('#chips .chip[data-key="stack"]');
    const start = p.locator(".stack-guide .sheet-button.primary");
    await start.waitFor({ timeout: kWaitMs });
    assert.equal(await start.evaluate((b) => getComputedStyle(b).backgroundColor), ink);
    const gap = await p.evaluate(() => {
      const steps = document.querySelector(".stack-steps")!.getBoundingClientRect();
      return document.querySelector(".stack-guide .sheet-button")!.getBoundingClientRect().top - steps.bottom;
    });
    assert.ok(gap >= 8, `the guide's button is ${gap} px under step 3`);
    await start.click();
    await p.waitForFunction(() => document.getElementById("stack")!.classList.contains("on"), null, { timeout: kWaitMs });
    const on = await p.$eval("#stack", (b) => getComputedStyle(b).color);
    const off = await p.$eval("#restore", (b) => getComputedStyle(b).color);
    assert.notEqual(on, off, "the Stack button on looks like the others");
    await call("stackCollect", { on: false });
    assert.deepEqual(errors, []);

    // Native controls (a select's box and list) follow a dark appearance.
    await call("setSetting", { key: "appearance", value: "dark" });
    try {
      await p.reload();
      await p.waitForFunction(() => document.documentElement.dataset.appearance === "dark", null, { timeout: kWaitMs });
      assert.equal(await p.evaluate(() => getComputedStyle(document.documentElement).colorScheme), "dark");
    } finally {
      await call("setSetting", { key: "appearance", value: "system" });
    }
  });
});
