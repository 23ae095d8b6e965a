// SPDX-License-Identifier: MIT
// The Settings sheet in headless Chromium against the preview server and the
// real host: opening with Ctrl+, and closing, the sidebar's search and keys,
// a switch written to the host and still shown after a reload, the info
// popovers with Esc, the General page's separator field, and the privacy
// page's excluded apps, Vault and screenshot folders. Screenshots go
// to build/ui-screens/.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { PAGES } from "../../src/drawer/settings/sheet.ts";
import { type Harness, hostCall, hostSettled, openPage, pollFor, screenshot, startHarness, toastSaid } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
const kWaitMs = 8000;

async function settings(): Promise<Record<string, unknown>> {
  const answer = await hostCall(harness.server, "settings", {});
  assert.ok(!("error" in answer), JSON.stringify(answer));
  return answer.result as Record<string, unknown>;
}

async function openDrawer(): Promise<{ p: Page; errors: string[] }> {
  const opened = await openPage(harness, "/index.html");
  page = opened.page;
  await page.waitForFunction(() => /\d/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
  await hostSettled(page);
  return { p: page, errors: opened.problems.errors };
}

async function openSheet(p: Page, how: "keys" | "gear" = "keys"): Promise<void> {
  if (how === "keys") await p.keyboard.press("Control+Comma");
  else await p.evaluate(() => document.getElementById("settings")!.click());
  await p.waitForSelector("#sheet:not([hidden]) .set-page-title", { timeout: kWaitMs });
}

/** The sidebar as shown: group captions and entries in order. */
function sidebar(p: Page): Promise<string[]> {
  return p.evaluate(() => [...document.querySelectorAll(".set-nav > *")].map((el) => `${el.className.includes("group") ? "#" : ""}${el.textContent}`));
}

/** The placeholders of the shown custom entries that do not fit their field (room kept for a number's spin buttons). */
function cutPlaceholders(p: Page): Promise<string[]> {
  return p.evaluate(() => {
    const measure = document.createElement("canvas").getContext("2d")!;
    return [...document.querySelectorAll<HTMLInputElement>(".set-custom input")].flatMap((field) => {
      const style = getComputedStyle(field);
      measure.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 20;
      return measure.measureText(field.placeholder).width > room ? [field.placeholder] : [];
    });
  });
}

async function pageTitle(p: Page): Promise<string> {
  return (await p.textContent(".set-page-title")) ?? "";
}

describe("the Settings sheet", () => {
  before(async () => {
    harness = await startHarness();
    // The first-run walkthrough would take the focus from the sheet.
    await hostCall(harness.server, "setSetting", { key: "onboardingShown", value: true });
  });
  after(async () => {
    await harness?.close();
  });
  afterEach(async () => {
    await page?.close();
    page = undefined;
  });

  test("opens on General, searches its sidebar and moves with its keys", async () => {
    const { p, errors } = await openDrawer();
    await openSheet(p, "gear");
    assert.equal(await pageTitle(p), "General");
    assert.equal(await p.evaluate(() => document.activeElement?.getAttribute("data-tab")), "general");
    const all = await sidebar(p);
    // Every page of the sheet's table, in its order, under its group's heading.
    const listed = PAGES.flatMap((entry, i) => (i === 0 || PAGES[i - 1].group !== entry.group ? [`#${entry.group}`, entry.title] : [entry.title]));
    assert.deepEqual(all, listed);
    assert.deepEqual(
      all.filter((e) => e.startsWith("#")),
      ["#Library", "#Picker", "#Automation", "#Data & safety", "#Quillfern"],
    );

    await p.fill(".set-search", "glass");
    assert.deepEqual(await sidebar(p), ["#Picker", "Appearance"]);
    await p.fill(".set-search", "nothing like this");
    assert.deepEqual(await sidebar(p), ["No settings match"]);
    // Words of the subtitle count; Return opens the first listed page.
    await p.fill(".set-search", "VERSION");
    assert.deepEqual(await sidebar(p), ["#Quillfern", "About"]);
    await p.press(".set-search", "Enter");
    await p.waitForFunction(() => document.querySelector(".set-page-title")?.textContent === "About", null, { timeout: kWaitMs });

    // Down from the field to the first entry, Up from it back to the field.
    await p.fill(".set-search", "");
    await p.press(".set-search", "ArrowDown");
    assert.equal(await p.evaluate(() => document.activeElement?.getAttribute("data-tab")), "sessions");
    await p.keyboard.press("ArrowDown");
    assert.equal(await p.evaluate(() => document.activeElement?.getAttribute("data-tab")), "stats");
    await p.keyboard.press("ArrowUp");
    await p.keyboard.press("ArrowUp");
    assert.ok(await p.evaluate(() => document.activeElement?.classList.contains("set-search")));

    // Closing keeps the page; a plain opening comes back to it.
    await p.click("#sheet-close");
    assert.ok(await p.evaluate(() => document.getElementById("sheet")!.hidden));
    await openSheet(p);
    assert.equal(await pageTitle(p), "About");
    await screenshot(p, "settings-about");
    assert.deepEqual(errors, []);
  });

  test("what is being typed stays when the host's change redraws the page, and a press on the shown page keeps it", async () => {
    const { p, errors } = await openDrawer();
    await openSheet(p);
    assert.equal(await pageTitle(p), "General");
    const field = p.locator('[aria-label="Sharing server address"]');
    await field.click();
    await p.keyboard.type("https://dav.example.org/sha");
    // Marks the page drawn now, to tell it from one drawn again.
    const mark = (): Promise<void> => p.evaluate(() => void (document.querySelector<HTMLElement>(".set-page")!.dataset.seen = "1"));
    const redrawn = (): Promise<boolean> => p.evaluate(() => document.querySelector<HTMLElement>(".set-page")!.dataset.seen === undefined);
    await mark();
    await p.click('.set-entry[data-tab="general"]');
    await hostSettled(p);
    assert.equal(await redrawn(), false, "a press on the page shown leaves it as it is");

    await field.click();
    await p.keyboard.press("End");
    await p.keyboard.press("ArrowLeft");
    await p.keyboard.press("ArrowLeft");
    const changed = await hostCall(harness.server, "setHotkey", { action: "emoji", combo: "off" });
    assert.ok(!("error" in changed), JSON.stringify(changed));
    try {
      await pollFor(redrawn, (done) => done);
      assert.equal(await field.inputValue(), "https://dav.example.org/sha");
      assert.equal(await p.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Sharing server address");
      // The caret stays where it was: two to the left of the end.
      await p.keyboard.type("X");
      assert.equal(await field.inputValue(), "https://dav.example.org/sXha");
      assert.equal((await settings()).shareServer, "", "nothing is saved until Save");
    } finally {
      await hostCall(harness.server, "setHotkey", { action: "emoji", combo: null });
    }
    assert.deepEqual(errors, []);
  });

  test("another page opens at its title, not at the scroll of the page before", async () => {
    const { p, errors } = await openDrawer();
    await openSheet(p);
    await p.click('.set-entry[data-tab="general"]');
    await p.waitForFunction(() => document.querySelector(".set-page-title")?.textContent === "General", null, { timeout: kWaitMs });
    // Its rows come with the host's settings, after the title: scrolled once they are drawn.
    await p.waitForFunction(
      () => {
        const page = document.querySelector(".set-page");
        if (!page) return false;
        page.scrollTop = page.scrollHeight;
        return page.scrollTop > 0;
      },
      null,
      { timeout: kWaitMs },
    );
    await p.click('.set-entry[data-tab="actions"]');
    await p.waitForFunction(() => document.querySelector(".set-page-title")?.textContent === "Quick actions", null, { timeout: kWaitMs });
    assert.equal(await p.$eval(".set-page", (el) => el.scrollTop), 0);
    assert.deepEqual(errors, []);
  });

  test("a switch is written to the host, announced, and still on after a reload", async () => {
    const { p, errors } = await openDrawer();
    await openSheet(p);
    await p.click('.set-entry[data-tab="general"]');
    await p.evaluate(() => {
      (window as unknown as { heard: unknown[] }).heard = [];
      addEventListener("setting-changed", (e) => (window as unknown as { heard: unknown[] }).heard.push((e as CustomEvent).detail));
    });
    const pin = '[role="switch"][aria-label="Pin to top"]';
    assert.equal(await p.getAttribute(pin, "aria-checked"), "false");
    await p.click(pin);
    await p.waitForFunction((sel) => document.querySelector(sel)?.getAttribute("aria-checked") === "true", pin, { timeout: kWaitMs });
    assert.equal((await settings()).pinToTop, true);
    assert.deepEqual(await p.evaluate(() => (window as unknown as { heard: unknown[] }).heard), [{ key: "pinToTop", value: true }]);
    await screenshot(p, "settings-general");
    assert.deepEqual(errors, []);

    await p.reload();
    await p.waitForFunction(() => /\d/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
    await hostSettled(p);
    await openSheet(p);
    assert.equal(await p.getAttribute(pin, "aria-checked"), "true");
    await p.click(pin);
    await p.waitForFunction((sel) => document.querySelector(sel)?.getAttribute("aria-checked") === "false", pin, { timeout: kWaitMs });
    assert.equal((await settings()).pinToTop, false);
  });

  test("Esc closes an info popover first, then the sheet; a row's explanation sits behind its info button", async () => {
    const { p } = await openDrawer();
    await openSheet(p);
    await p.click('.set-entry[data-tab="general"]');
    const info = '.info-button[aria-label="About Pause capture"]';
    // The explanation is no longer a line of the row.
    assert.equal(await p.locator(".set-detail", { hasText: "New copies are not saved" }).count(), 0);
    await p.click(info);
    assert.match((await p.textContent('.info-popover[role="tooltip"]')) ?? "", /Pause capture\s*New copies are not saved until you turn this off\./);
    assert.equal(await p.getAttribute(info, "aria-expanded"), "true");
    await p.keyboard.press("Escape");
    assert.equal(await p.locator(".info-popover").count(), 0);
    assert.equal(await p.evaluate(() => document.getElementById("sheet")!.hidden), false);
    assert.equal(await p.evaluate(() => document.activeElement?.getAttribute("aria-label")), "About Pause capture");
    // A second click on the same button closes its popover.
    await p.click(info);
    await p.click(info);
    assert.equal(await p.locator(".info-popover").count(), 0);
    await p.keyboard.press("Escape");
    assert.equal(await p.evaluate(() => document.getElementById("sheet")!.hidden), true);
    assert.equal(await p.evaluate(() => document.activeElement?.id), "search");
  });

  test("the custom separator shows on Custom and is stored cut to 64 code units, never inside a pair", async () => {
    const { p } = await openDrawer();
    await openSheet(p);
    await p.click('.set-entry[data-tab="general"]');
    const field = '[aria-label^="Custom separator"]';
    await p.waitForSelector('[aria-label="Sharing server address"]', { timeout: kWaitMs });
    assert.equal(await p.locator(field).count(), 0);
    assert.equal(await p.getAttribute('[role="radio"][aria-checked="true"]', "aria-checked"), "true");
    assert.equal(await p.textContent('[role="radio"][aria-checked="true"]'), "New line");
    await p.click('[role="radio"]:has-text("Custom")');
    await p.waitForSelector(field, { timeout: kWaitMs });
    assert.equal(await p.inputValue(field), " • ");
    await p.fill(field, "x".repeat(63) + "😀" + "tail");
    await p.press(field, "Tab");
    await pollFor(settings, (record) => record.mergeCustomSeparator !== undefined, kWaitMs);
    assert.equal((await settings()).mergeCustomSeparator, "x".repeat(63));
    assert.equal((await settings()).mergeSeparator, "custom");
  });

  test("an application is excluded from capture and removed again on the privacy page", async () => {
    const { p, errors } = await openDrawer();
    await openSheet(p);
    await p.click('.set-entry[data-tab="privacy"]');
    await p.waitForSelector(".set-page-title >> text=Capture & privacy", { timeout: kWaitMs });
    assert.equal(await p.getAttribute('[role="switch"][aria-label="Hide while screen sharing"]', "disabled"), "");
    assert.equal(await p.getAttribute('[role="switch"][aria-label="Hide while screen sharing"]', "aria-checked"), "false");
    assert.equal(await p.locator(".set-note", { hasText: "No apps. Copies from every app are saved." }).count(), 1);
    await p.fill('[aria-label="App name to stop capturing from"]', "  Firefox ");
    await p.press('[aria-label="App name to stop capturing from"]', "Enter");
    await p.waitForSelector('.set-label:text-is("Firefox")', { timeout: kWaitMs });
    assert.deepEqual((await hostCall(harness.server, "excludedApps", {})).result, ["Firefox"]);
    await screenshot(p, "settings-privacy");
    await p.click('.set-row:has(.set-label:text-is("Firefox")) >> text=Remove');
    await p.waitForSelector(".set-note >> text=No apps. Copies from every app are saved.", { timeout: kWaitMs });
    assert.deepEqual((await hostCall(harness.server, "excludedApps", {})).result, []);
    assert.deepEqual(errors, []);
  });

  test("screenshot folders are added and removed on the privacy page, and a missing one is named", async () => {
    const folder = mkdtempSync(join(tmpdir(), "qf-shots-"));
    try {
      await hostCall(harness.server, "setScreenshotFolders", { folders: [] });
      const folders = async () => ((await hostCall(harness.server, "screenshotFolders", {})).result as { folders: string[] }).folders;
      const { p, errors } = await openDrawer();
      await openSheet(p);
      await p.click('.set-entry[data-tab="privacy"]');
      await p.waitForSelector(".set-page-title >> text=Capture & privacy", { timeout: kWaitMs });
      const field = '[aria-label="Another folder to watch"]';
      assert.equal(await p.locator(field).count(), 0);
      await p.click('[role="switch"][aria-label="Save screenshots to Clips"]');
      await p.waitForSelector(field, { timeout: kWaitMs });
      assert.equal((await settings()).screenshotCaptureEnabled, true);
      assert.equal(await p.locator(".set-note", { hasText: "No folders yet. Add the folder your screenshots are saved in." }).count(), 1);

      await p.fill(field, `  ${folder} `);
      await p.press(field, "Enter");
      await p.waitForSelector(`.set-label:text-is("Folder: ${folder}")`, { timeout: kWaitMs });
      assert.deepEqual(await folders(), [folder]);
      assert.equal(await p.getAttribute(`.set-label:text-is("Folder: ${folder}")`, "title"), folder);
      assert.equal(await p.locator(".toast").count(), 0);

      const missing = join(folder, "not-there");
      await p.fill(field, missing);
      await p.click('.set-indent button:has-text("Add folder")');
      await toastSaid(p, /^That folder was not found$/, kWaitMs);
      await p.waitForSelector(`.set-label:text-is("Folder: ${missing}")`, { timeout: kWaitMs });
      assert.deepEqual(await folders(), [folder, missing]);
      await screenshot(p, "settings-privacy-screenshots");

      await p.click(`.set-row:has(.set-label:text-is("Folder: ${folder}")) >> text=Remove`);
      await p.waitForFunction((gone) => ![...document.querySelectorAll(".set-label")].some((l) => l.textContent === gone), `Folder: ${folder}`, {
        timeout: kWaitMs,
      });
      assert.deepEqual(await folders(), [missing]);
      assert.deepEqual(errors, []);
    } finally {
      rmSync(folder, { recursive: true, force: true });
      await hostCall(harness.server, "setSetting", { key: "screenshotCaptureEnabled", value: null });
    }
  });

  test("the privacy page's Vault group: detection and its kinds, a first password, auto-delete, grace and erase", async () => {
    const vault = async () => (await hostCall(harness.server, "vaultStatus", {})).result as Record<string, unknown>;
    const { p, errors } = await openDrawer();
    await openSheet(p);
    await p.click('.set-entry[data-tab="privacy"]');
    await p.waitForSelector(".set-page-title >> text=Capture & privacy", { timeout: kWaitMs });
    const row = (label: string) => p.locator(".set-row", { has: p.locator(`.set-label:text-is("${label}")`) });
    const segments = (label: string) => p.locator(`[role="radiogroup"][aria-label="${label}"] .segment`);
    assert.equal(await p.getAttribute('[role="switch"][aria-label="Detect and vault secrets"]', "aria-checked"), "false");
    assert.equal(await p.locator(".set-indent [role=switch]").count(), 0);
    assert.equal(await row("Vault password").locator(".set-detail").textContent(), "Not set yet.");

    // Detection on, no password: its kinds show, and nothing of the Vault after the password row.
    await p.click('[role="switch"][aria-label="Detect and vault secrets"]');
    await p.waitForSelector('[role="switch"][aria-label="API keys and tokens"][aria-checked="true"]', { timeout: kWaitMs });
    assert.equal((await settings()).vaultDetection, true);
    assert.equal(await p.locator(".set-indent [role=switch]").count(), 5);
    await p.click('[role="switch"][aria-label="API keys and tokens"]');
    await p.waitForSelector('[role="switch"][aria-label="API keys and tokens"][aria-checked="false"]', { timeout: kWaitMs });
    assert.equal((await settings())["vaultRule.apiKey"], false);
    assert.equal(await row("Auto-delete captured secrets").count(), 0);
    assert.equal(await row("Erase Vault").count(), 0);

    // The password panel opens over the sheet, where a pointer reaches its fields; once saved the sheet shows the rest.
    await row("Vault password").locator("button", { hasText: "Set Password" }).click();
    const fields = p.locator(".vault-panel input");
    for (const field of [fields.nth(0), fields.nth(1)]) {
      await field.click();
      await p.keyboard.type("long enough password");
    }
    await p.locator(".vault-panel button", { hasText: "Set Password" }).click();
    // scrypt makes the key on purpose slowly: a loaded machine takes its time.
    await row("Vault password").locator("button", { hasText: "Change" }).waitFor({ timeout: 4 * kWaitMs });
    assert.equal(await p.locator(".vault-panel").count(), 0);
    assert.equal(await p.locator("#sheet:not([hidden])").count(), 1);
    assert.equal((await vault()).setUp, true);
    assert.equal(await row("Vault password").locator(".set-detail").textContent(), "Set. 0 items in the Vault.");
    assert.deepEqual(await segments("Auto-delete captured secrets").allTextContents(), ["Never", "1 h", "24 h", "7 d"]);
    assert.deepEqual(await segments("Stay unlocked after the password").allTextContents(), ["Ask always", "30 s", "1 min", "5 min", "15 min"]);

    await segments("Auto-delete captured secrets").filter({ hasText: /^7 d$/ }).click();
    await p.waitForSelector('[aria-label="Auto-delete captured secrets"] .segment.on >> text="7 d"', { timeout: kWaitMs });
    assert.equal((await vault()).expiryHours, 168);
    await segments("Stay unlocked after the password").filter({ hasText: /^5 min$/ }).click();
    await p.waitForSelector('[aria-label="Stay unlocked after the password"] .segment.on >> text="5 min"', { timeout: kWaitMs });
    assert.equal((await vault()).graceSeconds, 300);
    await screenshot(p, "settings-privacy-vault");

    // One item: the singular, and the erase button names it before it erases.
    const saved = await hostCall(harness.server, "vaultSaveCard", { label: "Work", number: "4111111111111111", expiry: "12/39" });
    assert.ok((saved.result as { id?: string }).id, JSON.stringify(saved));
    await segments("Auto-delete captured secrets").filter({ hasText: /^Never$/ }).click();
    await p.waitForSelector(".set-detail >> text=Set. 1 item in the Vault.", { timeout: kWaitMs });
    const erase = row("Erase Vault").locator(".sheet-button");
    await erase.click();
    assert.equal(await erase.textContent(), "Erase 1 item");
    assert.equal((await vault()).setUp, true, "the first click erases nothing");
    await erase.click();
    await p.waitForSelector(".set-detail >> text=Not set yet.", { timeout: kWaitMs });
    assert.deepEqual(await vault().then((v) => [v.setUp, v.count]), [false, 0]);
    assert.deepEqual(errors, []);
  });

  test("rows keep their badges in another language", async () => {
    const { p, errors } = await openDrawer();
    const tabs = ["general", "privacy", "history", "backups"];
    const badges = async (): Promise<Record<string, string[]>> => {
      await openSheet(p);
      const shown: Record<string, string[]> = {};
      for (const tab of tabs) {
        await p.click(`.set-entry[data-tab="${tab}"]`);
        await p.waitForSelector(`.set-entry.on[data-tab="${tab}"]`, { timeout: kWaitMs });
        await hostSettled(p);
        shown[tab] = await p.evaluate(() => [...document.querySelectorAll(".set-card .set-badge")].map((badge) => badge.innerHTML));
      }
      await p.keyboard.press("Escape");
      await p.waitForSelector("#sheet", { state: "hidden", timeout: kWaitMs });
      return shown;
    };
    const english = await badges();
    // Not a vacuous match: the General page's rows show several badges of the table, not only the page's own.
    assert.ok(new Set(english.general).size >= 5, `${new Set(english.general).size} kinds of badge`);
    await hostCall(harness.server, "setSetting", { key: "appLanguage", value: "de" });
    try {
      await p.waitForFunction(() => document.documentElement.lang === "de", null, { timeout: kWaitMs });
      await hostSettled(p);
      assert.deepEqual(await badges(), english);
    } finally {
      await hostCall(harness.server, "setSetting", { key: "appLanguage", value: "" });
    }
    assert.deepEqual(errors, []);
  });

  test("Storage asks before a limit deletes clips, and applies one that deletes nothing at once", async () => {
    for (let i = 0; i < 12; i++) await hostCall(harness.server, "copied", { text: `storage clip ${i}`, source: "Editor" });
    const total = (await hostCall(harness.server, "count", {})).result as number;
    const { p, errors } = await openDrawer();
    await openSheet(p);
    await p.click('.set-entry[data-tab="history"]');
    await p.waitForSelector(".storage-tile >> text=Clips stored", { timeout: kWaitMs });
    assert.match((await p.textContent(".storage-insight")) ?? "", /clips take up \d+% of the space\.|search index/);
    assert.ok((await p.locator(".storage-part").count()) > 0);
    await screenshot(p, "settings-storage");

    // Each custom entry's field shows its whole placeholder, range included.
    for (const key of ["retentionDays", "storageCapMB"]) await p.click(`[data-limit="${key}"] .segment >> text=Custom`);
    await p.click('[data-limit="maxItems"] .segment >> text=Custom');
    await p.waitForFunction(() => document.querySelectorAll(".set-custom input").length === 3, null, { timeout: kWaitMs });
    assert.match((await p.getAttribute('[aria-label="Clips to keep at most"]', "placeholder")) ?? "", /^Clips to keep at most \(10 to 1000000\)$/);
    assert.deepEqual(await cutPlaceholders(p), []);
    await screenshot(p, "settings-storage-custom");
    for (const key of ["retentionDays", "storageCapMB"]) await p.click(`[data-limit="${key}"] .segment >> text=Custom`);
    await p.waitForFunction(() => document.querySelectorAll(".set-custom input").length === 1, null, { timeout: kWaitMs });
    // A custom number below the range is refused where it is typed.
    await p.fill('[aria-label="Clips to keep at most"]', "2.5");
    await p.click(".set-custom >> text=Set");
    await p.waitForSelector(".set-problem >> text=Type a whole number from 10 to 1000000.", { timeout: kWaitMs });
    // A limit that deletes clips waits for the confirm box.
    await p.fill('[aria-label="Clips to keep at most"]', "10");
    await p.press('[aria-label="Clips to keep at most"]', "Enter");
    const deleting = total - 10;
    await p.waitForSelector(`.set-confirm >> text=10 deletes ${deleting} clip${deleting === 1 ? "" : "s"} now. This can't be undone.`, { timeout: kWaitMs });
    assert.equal(((await settings()).limits as Record<string, number>).maxItems, 0, "nothing is applied before the confirm");
    // A limit that deletes nothing is applied at once and leaves the question in place.
    await p.click('[data-limit="retentionDays"] .segment >> text=1 year');
    await p.waitForFunction(() => document.querySelector('[data-limit="retentionDays"] .segment.on')?.textContent === "1 year", null, { timeout: kWaitMs });
    assert.equal(((await settings()).limits as Record<string, number>).retentionDays, 365);
    assert.equal(await p.locator(".set-confirm").count(), 1);
    await p.click(`.set-confirm >> text=Delete ${deleting}`);
    await p.waitForFunction(() => !document.querySelector(".set-confirm"), null, { timeout: kWaitMs });
    assert.equal((await hostCall(harness.server, "count", {})).result, 10);
    assert.equal(await p.textContent('[data-limit="maxItems"] .segment.on'), "Custom: 10");
    await hostCall(harness.server, "setLimit", { key: "maxItems", value: 0 });
    await hostCall(harness.server, "setLimit", { key: "retentionDays", value: 0 });
    assert.deepEqual(errors, []);
  });

  test("Backup saves a sealed file, refuses a wrong passphrase, and restores with the right one", async () => {
    await hostCall(harness.server, "copied", { text: "kept in the backup", source: "Editor" });
    const { p, errors } = await openDrawer();
    await openSheet(p);
    await p.click('.set-entry[data-tab="backups"]');
    await p.fill('[aria-label="Passphrase (optional)"]', "sealing words");
    await p.click("text=Save backup");
    await p.waitForSelector(".backup-message >> text=Saved to", { timeout: kWaitMs });
    const path = ((await p.textContent(".backup-message")) ?? "").replace("Saved to ", "");
    assert.match(path, /\.quillfernbackup$/);
    await screenshot(p, "settings-backup");
    await hostCall(harness.server, "copied", { text: "made after the backup", source: "Editor" });
    const before = (await hostCall(harness.server, "count", {})).result as number;

    await p.fill('[aria-label="Passphrase, if sealed"]', "not the words");
    await p.setInputFiles(".backup-file", path);
    await p.waitForSelector(".backup-message >> text=That passphrase doesn't open this backup.", { timeout: kWaitMs });
    assert.equal(await p.locator(".set-confirm").count(), 0);
    await p.fill('[aria-label="Passphrase, if sealed"]', "sealing words");
    await p.click(".set-under >> text=Open");
    await p.waitForSelector(`.set-confirm >> text=Replace the ${before} clips on this computer with the backup's ${before - 1}? The backup's settings and shortcuts replace this computer's too. This can't be undone.`, { timeout: kWaitMs });
    await p.click(".set-confirm >> text=Restore");
    await p.waitForSelector(`.backup-message >> text=Restored ${before - 1} clip`, { timeout: kWaitMs });
    assert.equal((await hostCall(harness.server, "count", {})).result, before - 1);
    await p.click("text=Export to CSV");
    await p.waitForSelector(`.backup-message >> text=/Exported ${before - 1} clips? to .*\\.csv/`, { timeout: kWaitMs });
    assert.deepEqual(errors, []);
  });
});
