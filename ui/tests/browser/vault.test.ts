// SPDX-License-Identifier: MIT
// The Vault tab in headless Chromium, against the preview server and the real
// host, with the stand-in shell recording the secret copies: a first password
// is set, a card is added (refused on its field first), a detected secret
// lands in the Vault, a copy asks for the password (a wrong one is refused),
// the Vault is locked again and a secret is deleted; the lit row follows the
// keys and clicks that Return acts on; a secret copied while the tab is open
// shows at once; a second Return while a password is checked sends nothing;
// a pause after wrong passwords is named in the unlock and change dialogs.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Locator, Page } from "playwright-core";

import { type Harness, hostCall, hostSettled, kShellStandIn, pollFor, screenshot, startHarness, toastSaid } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
// Setting up, unlocking and changing the password run scrypt on purpose slowly:
// on a loaded machine each may take several seconds.
const kWaitMs = 30_000;
const kPassword = "long enough password";
const kToken = "ghp_Zx8Kq2mB7vR4tY9pL3nW6sD1fH5jA0cE";
const kOtherToken = "ghp_Qm4Tn8Wc2Lx6Rb0Yk3Hd7Fs1Vg5Jp9ZaUe";

interface Call {
  command: string;
  args: Record<string, unknown>;
}

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result;
}

async function toast(p: Page, words: string): Promise<void> {
  await toastSaid(p, words, kWaitMs);
}

/** Clicks into a field as a pointer does (refused when something covers it) and types over what it holds. */
async function typeInto(p: Page, field: Locator, text: string): Promise<void> {
  await field.click();
  await p.keyboard.press("Control+A");
  await p.keyboard.type(text);
}

async function banner(p: Page): Promise<string> {
  return (await p.locator(".vault-banner-title").textContent()) ?? "";
}

async function openVault(): Promise<Page> {
  page = await harness.context.newPage();
  await page.addInitScript({ content: kShellStandIn });
  await page.goto(`${harness.server.url}/index.html`, { waitUntil: "load" });
  await page.locator('#chips .chip[data-key="vault"]').click();
  await page.locator(".vault-banner").waitFor({ timeout: kWaitMs });
  return page;
}

async function showVaultAgain(p: Page): Promise<void> {
  await p.locator('#chips .chip[data-key="frequent"]').click();
  await p.locator('#chips .chip[data-key="vault"]').click();
  await p.locator(".vault-banner").waitFor({ timeout: kWaitMs });
}

/** As the shell does, the host's events reach the page from now on. */
async function forwardHostEvents(p: Page): Promise<void> {
  await p.evaluate(
    () =>
      new Promise<void>((opened) => {
        const stream = new EventSource("/events");
        const shell = window as unknown as { emitShell(name: string, payload: unknown): void };
        stream.onmessage = (message) => shell.emitShell("host-event", JSON.parse(String(message.data)));
        stream.onopen = () => opened();
      }),
  );
}

before(async () => {
  harness = await startHarness();
  await call("setSetting", { key: "onboardingShown", value: true });
  await call("setSetting", { key: "vaultDetection", value: true });
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
});

describe("Vault tab", () => {
  test("set a password, add a card and a secret, unlock, copy, lock and delete", async () => {
    const p = await openVault();
    assert.equal(await banner(p), "Keep cards and secrets encrypted");
    assert.equal(await p.locator(".vault-row").count(), 0);

    // The first password: too short, then two different entries, then right.
    await p.locator(".vault-banner-actions button", { hasText: "Set Password" }).click();
    const fields = p.locator(".vault-panel input");
    await fields.nth(0).fill("\u{1F600}\u{1F600}\u{1F600}\u{1F600}");
    await fields.nth(1).fill("\u{1F600}\u{1F600}\u{1F600}\u{1F600}");
    await fields.nth(1).press("Enter");
    assert.equal(await p.locator(".vault-problem").textContent(), "Use at least 8 characters.");
    await fields.nth(0).fill(kPassword);
    await fields.nth(1).fill(kPassword + "x");
    await fields.nth(1).press("Enter");
    assert.equal(await p.locator(".vault-problem").textContent(), "The two passwords are not the same.");
    await fields.nth(1).fill(kPassword);
    await fields.nth(1).press("Enter");
    await toast(p, "Vault ready. Copied secrets go here now.");
    await p.locator(".vault-banner-title", { hasText: "Locked" }).waitFor({ timeout: kWaitMs });
    await screenshot(p, "vault-locked-empty");

    // A detected token goes to the Vault, not to the history.
    await call("copied", { text: kToken, source: "Terminal" });
    assert.equal(((await call("page", {})) as unknown[]).length, 0);

    // A card: formatted as typed, refused on its field, then added.
    await p.locator(".vault-banner-actions button", { hasText: "Add Card" }).click();
    const form = p.locator(".vault-panel");
    const input = (placeholder: string) => form.locator(`input[placeholder="${placeholder}"]`);
    await input("Personal, Work").fill("Work");
    await input("1234 5678 9012 3456").fill("4111111111111111");
    await p.waitForFunction(() => document.querySelector<HTMLInputElement>('.vault-panel input[placeholder="1234 5678 9012 3456"]')?.value === "4111 1111 1111 1111", null, { timeout: kWaitMs });
    assert.equal(await form.locator(".vault-brand").textContent(), "Visa");
    await input("MM/YY").fill("12/29");
    await input("Optional").first().fill("12");
    await screenshot(p, "vault-card-form");
    await form.locator("button", { hasText: "Add Card" }).click();
    await p.locator(".vault-problem", { hasText: "The CVV has 3 digits." }).waitFor({ timeout: kWaitMs });
    assert.equal(await p.evaluate(() => document.activeElement?.getAttribute("placeholder")), "Optional");
    await input("Optional").first().fill("123");
    await form.locator("button", { hasText: "Add Card" }).click();
    await toast(p, "Card added to the Vault");

    await showVaultAgain(p);
    const rows = p.locator(".vault-row");
    await p.waitForFunction(() => document.querySelectorAll(".vault-row").length === 2, null, { timeout: kWaitMs });
    assert.equal(await rows.nth(0).locator(".vault-line").textContent(), "Visa \u00b7\u00b7 1111");
    assert.equal(await rows.nth(1).locator(".vault-title").textContent(), "API key");
    assert.match((await rows.nth(1).locator(".vault-line").textContent()) ?? "", /^from Terminal · just now$/);
    assert.equal(await p.locator("#count").textContent(), "1 card · 1 secrets");
    await screenshot(p, "vault-locked");

    // Copying the card's number asks for the password; a wrong one is refused.
    await rows.nth(0).hover();
    await rows.nth(0).locator('button[title="Copy number"]').click();
    const password = p.locator(".vault-panel input");
    await password.fill("not the password");
    await password.press("Enter");
    await p.locator(".vault-problem", { hasText: "That is not the Vault password." }).waitFor({ timeout: kWaitMs });
    await password.fill(kPassword);
    await password.press("Enter");
    await toast(p, "Number copied, clears in 60 s");
    const copies = (await p.evaluate(() => (window as unknown as { shellCalls: Call[] }).shellCalls)).filter((c) => c.command === "copy_secret");
    assert.deepEqual(copies.map((c) => [c.args.text, c.args.seconds, c.args.paste]), [["4111 1111 1111 1111", 60, false]]);
    await p.locator(".vault-banner-title", { hasText: "Unlocked" }).waitFor({ timeout: kWaitMs });
    await screenshot(p, "vault-unlocked");

    // Lock, then delete the secret.
    await p.locator(".vault-banner-actions button", { hasText: "Lock" }).click();
    await p.locator(".vault-banner-title", { hasText: "Locked" }).waitFor({ timeout: kWaitMs });
    assert.equal(((await call("vaultStatus")) as { unlocked: boolean }).unlocked, false);
    await rows.nth(1).hover();
    await rows.nth(1).locator('button[title="Delete"]').click();
    await p.locator(".panel-head", { hasText: "Delete this vaulted secret?" }).waitFor({ timeout: kWaitMs });
    await p.locator(".vault-panel button", { hasText: "Delete" }).click();
    await toast(p, "Deleted");
    assert.deepEqual(((await call("vaultItems")) as { kind: string }[]).map((e) => e.kind), ["card"]);
  });

  test("a card's menu and panel: its CVV copied, edited; the password changed from Settings", async () => {
    const p = await openVault();
    const card = p.locator(".vault-row").first();
    await card.waitFor({ timeout: kWaitMs });
    await card.click({ button: "right" });
    assert.deepEqual(await p.locator(".menu .menu-label").allTextContents(), ["Paste number", "Copy number", "Copy CVV", "Show card", "Delete"]);
    await p.locator(".menu .menu-item", { hasText: "Show card" }).click();
    // Locked: the panel asks first.
    const password = p.locator(".vault-panel input");
    await password.fill(kPassword);
    await password.press("Enter");
    const panel = p.locator(".vault-panel", { has: p.locator(".vault-card-row") });
    await panel.waitFor({ timeout: kWaitMs });
    assert.equal(await panel.locator(".panel-head").textContent(), "Work");
    assert.deepEqual(await panel.locator(".vault-card-row .vault-label").allTextContents(), ["Number", "Expiry", "CVV"]);
    assert.deepEqual(await panel.locator(".vault-card-row .vault-value").allTextContents(), ["4111 1111 1111 1111", "12/29", "123"]);
    await panel.locator('button[title="Copy CVV"]').click();
    await toast(p, "CVV copied, clears in 60 s");
    const copies = (await p.evaluate(() => (window as unknown as { shellCalls: Call[] }).shellCalls)).filter((c) => c.command === "copy_secret");
    assert.deepEqual(copies.map((c) => [c.args.text, c.args.paste]), [["123", false]]);

    await panel.locator("button", { hasText: "Edit" }).click();
    const form = p.locator(".vault-panel", { has: p.locator(".panel-head", { hasText: "Edit card" }) });
    await form.waitFor({ timeout: kWaitMs });
    assert.equal(await form.locator('input[placeholder="1234 5678 9012 3456"]').inputValue(), "4111 1111 1111 1111");
    await form.locator('input[placeholder="Personal, Work"]').fill("Travel");
    await form.locator("button", { hasText: "Save Card" }).click();
    await toast(p, "Card updated");
    assert.deepEqual(((await call("vaultItems")) as { cardLabel?: string }[]).map((e) => e.cardLabel), ["Travel"]);

    // Changing the password: a wrong current one is refused; the new one then opens the Vault.
    await p.keyboard.press("Control+Comma");
    await p.click('.set-entry[data-tab="privacy"]');
    await p.locator(".set-row", { has: p.locator('.set-label:text-is("Vault password")') }).locator("button", { hasText: "Change" }).click();
    // The panel sits over the sheet: each field is clicked into, as a pointer would.
    const fields = p.locator(".vault-panel input");
    await typeInto(p, fields.nth(0), "not the password");
    await typeInto(p, fields.nth(1), "a new long password");
    await typeInto(p, fields.nth(2), "a new long password");
    await p.keyboard.press("Enter");
    await p.locator(".vault-problem", { hasText: "The current password is not right." }).waitFor({ timeout: kWaitMs });
    await typeInto(p, fields.nth(0), kPassword);
    await p.locator(".vault-panel button", { hasText: "Change Password" }).click();
    await p.locator(".vault-panel").waitFor({ state: "detached", timeout: kWaitMs });
    await call("vaultLock");
    assert.deepEqual(await call("vaultUnlock", { password: "a new long password" }), { result: "ok" });
    assert.deepEqual(await call("vaultChangePassword", { current: "a new long password", next: kPassword }), { result: "ok" });
    await call("vaultLock");
  });

  test("locked with detection off, the banner's Settings opens the privacy page on the Vault's state", async () => {
    await call("setSetting", { key: "vaultDetection", value: false });
    try {
      const p = await openVault();
      await p.locator(".vault-banner-line", { hasText: "Copied secrets are not being vaulted. Turn on Detect and vault secrets in Settings." }).waitFor({ timeout: kWaitMs });
      assert.equal(await banner(p), "Locked");
      await p.locator(".vault-banner-actions button", { hasText: "Settings" }).click();
      await p.locator(".set-page-title", { hasText: "Capture & privacy" }).waitFor({ timeout: kWaitMs });
      const items = ((await call("vaultStatus")) as { count: number }).count;
      await p.locator(".set-detail", { hasText: `Set. ${items} ${items === 1 ? "item" : "items"} in the Vault.` }).waitFor({ timeout: kWaitMs });
      assert.equal(await p.getAttribute('[role="switch"][aria-label="Detect and vault secrets"]', "aria-checked"), "false");
    } finally {
      await call("setSetting", { key: "vaultDetection", value: true });
    }
  });

  test("a secret copied while the tab is open shows at once; Down and clicks light the row that Return and Ctrl Return use", async () => {
    const p = await openVault();
    const rows = p.locator(".vault-row");
    await p.waitForFunction(() => document.querySelectorAll(".vault-row").length === 1, null, { timeout: kWaitMs });
    await forwardHostEvents(p);
    await call("copied", { text: kOtherToken, source: "Terminal" });
    await p.waitForFunction(() => document.querySelectorAll(".vault-row").length === 2, null, { timeout: kWaitMs });

    const lit = () => p.evaluate(() => [...document.querySelectorAll(".vault-row.selected")].map((row) => row.getAttribute("data-index")));
    assert.deepEqual(await lit(), ["0"]);
    await p.keyboard.press("ArrowDown");
    assert.deepEqual(await lit(), ["1"]);
    // Return pastes the lit secret; locked, it asks for the password first.
    await p.keyboard.press("Enter");
    await typeInto(p, p.locator(".vault-panel input"), kPassword);
    await p.keyboard.press("Enter");
    await p.waitForFunction(() => (window as unknown as { shellCalls: Call[] }).shellCalls.some((c) => c.command === "copy_secret"), null, { timeout: kWaitMs });
    // A click lights the card; Ctrl Return copies its number.
    await rows.nth(0).locator(".vault-tile").click();
    assert.deepEqual(await lit(), ["0"]);
    await p.keyboard.press("Control+Enter");
    await toast(p, "Number copied, clears in 60 s");
    const copies = (await p.evaluate(() => (window as unknown as { shellCalls: Call[] }).shellCalls)).filter((c) => c.command === "copy_secret");
    assert.deepEqual(copies.map((c) => [c.args.text, c.args.paste]), [
      [kOtherToken, true],
      ["4111 1111 1111 1111", false],
    ]);
    await call("vaultLock");
  });

  test("a click, then the arrows: one row looks lit, the clicked one gives the focus up", async () => {
    const p = await openVault();
    await p.waitForFunction(() => document.querySelectorAll(".vault-row").length >= 2, null, { timeout: kWaitMs });
    // Lit is the selection's mark, or the focus, which shows a ring and the row's buttons.
    const looksLit = () =>
      p.evaluate(() => [...document.querySelectorAll(".vault-row")].filter((row) => row.matches(".selected, :focus-within")).map((row) => row.getAttribute("data-index")));
    await p.locator(".vault-row").nth(0).locator(".vault-tile").click();
    assert.deepEqual(await looksLit(), ["0"]);
    await p.keyboard.press("ArrowDown");
    assert.deepEqual(await looksLit(), ["1"]);
  });

  test("a Return pressed again while the password is checked sends no second try", async () => {
    await call("vaultLock");
    const p = await openVault();
    const unlocks: string[] = [];
    p.on("request", (request) => {
      if (request.url().endsWith("/rpc") && (request.postData() ?? "").includes('"vaultUnlock"')) unlocks.push(request.postData() ?? "");
    });
    const secret = p.locator(".vault-row").nth(1);
    await secret.hover();
    await secret.locator('button[title="Copy"]').click();
    const password = p.locator(".vault-panel input");
    // Twice a wrong password with a double Return: two tries, not four (the third would start a pause).
    for (const round of [1, 2]) {
      await typeInto(p, password, "not the password");
      await p.keyboard.press("Enter");
      await p.keyboard.press("Enter");
      await p.locator(".vault-problem", { hasText: "That is not the Vault password." }).waitFor({ timeout: kWaitMs });
      await hostSettled(p);
      assert.equal(unlocks.length, round);
    }
    await typeInto(p, password, kPassword);
    await p.keyboard.press("Enter");
    await toast(p, "Copied, clears in 60 s");
    await call("vaultLock");
  });

  test("during a pause after wrong passwords, the unlock and change dialogs say so with the time left", async () => {
    await call("vaultLock");
    for (let i = 0; i < 3; i++) await call("vaultUnlock", { password: "not the password" });
    const pauseLeft = async () => ((await call("vaultStatus")) as { pauseLeft: number }).pauseLeft;
    let pausedFor = await pauseLeft();
    assert.ok(pausedFor > 0, "three wrong passwords start a pause");
    // The first pause is 5 s; on a loaded machine it can run out while the
    // dialogs open. A wrong password once it is over starts the next, longer one.
    const keepPaused = async () => {
      if ((await pauseLeft()) >= 4) return;
      await pollFor(pauseLeft, (left) => left === 0, pausedFor * 1000 + kWaitMs, 100);
      await call("vaultUnlock", { password: "not the password" });
      pausedFor = await pauseLeft();
      assert.ok(pausedFor > 0, "a wrong password after a pause starts another");
    };
    const p = await openVault();
    const pause = /^Too many wrong passwords\. Try again in \d+ seconds\.$/;
    const secret = p.locator(".vault-row").nth(1);
    await secret.hover();
    await secret.locator('button[title="Copy"]').click();
    await typeInto(p, p.locator(".vault-panel input"), kPassword);
    await keepPaused();
    await p.keyboard.press("Enter");
    await p.locator(".vault-problem", { hasText: "Too many" }).waitFor({ timeout: kWaitMs });
    assert.match((await p.locator(".vault-problem").textContent()) ?? "", pause);
    await p.keyboard.press("Escape");

    await p.keyboard.press("Control+Comma");
    await p.click('.set-entry[data-tab="privacy"]');
    await p.locator(".set-row", { has: p.locator('.set-label:text-is("Vault password")') }).locator("button", { hasText: "Change" }).click();
    const fields = p.locator(".vault-panel input");
    await typeInto(p, fields.nth(0), kPassword);
    await typeInto(p, fields.nth(1), "a new long password");
    await typeInto(p, fields.nth(2), "a new long password");
    await keepPaused();
    await p.locator(".vault-panel button", { hasText: "Change Password" }).click();
    await p.locator(".vault-problem", { hasText: "Too many" }).waitFor({ timeout: kWaitMs });
    assert.match((await p.locator(".vault-problem").textContent()) ?? "", pause);

    // Once the pause is over, the right password opens the Vault again and ends the count.
    const unlock = async () => (await call("vaultUnlock", { password: kPassword })) as { result: string };
    const answer = await pollFor(unlock, (tried) => tried.result !== "paused", pausedFor * 1000 + kWaitMs, 250);
    assert.deepEqual(answer, { result: "ok" });
    await call("vaultLock");
  });

  test("Erase Vault in Settings empties the Vault tab behind it", async () => {
    const p = await openVault();
    await p.waitForFunction(() => document.querySelectorAll(".vault-row").length > 0, null, { timeout: kWaitMs });
    await forwardHostEvents(p);
    await p.keyboard.press("Control+Comma");
    await p.click('.set-entry[data-tab="privacy"]');
    const erase = p.locator(".set-row", { has: p.locator('.set-label:text-is("Erase Vault")') }).locator("button.danger");
    await erase.click();
    await erase.filter({ hasText: /^Erase \d+ items?$/ }).click();
    await p.keyboard.press("Escape");
    await p.waitForFunction(() => document.querySelectorAll(".vault-row").length === 0, null, { timeout: kWaitMs });
    assert.equal(await banner(p), "Keep cards and secrets encrypted");
  });
});
