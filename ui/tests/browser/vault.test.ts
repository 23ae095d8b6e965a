// SPDX-License-Identifier: MIT
// The Vault tab in headless Chromium, against the preview server and the real
// host, with the stand-in shell recording the secret copies: a first password
// is set, a card is added (refused on its field first), a detected secret
// lands in the Vault, a copy asks for the password (a wrong one is refused),
// the Vault is locked again and a secret is deleted.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { hostCall, kShellStandIn, screenshot, startHarness, type Harness } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
// Setting up, unlocking and changing the password run scrypt on purpose slowly:
// on a loaded machine each may take several seconds.
const kWaitMs = 30_000;
const kPassword = "long enough password";
const kToken = "ghp_Zx8Kq2mB7vR4tY9pL3nW6sD1fH5jA0cE";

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
  await p.locator(".toast", { hasText: words }).waitFor({ timeout: kWaitMs });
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
    const fields = p.locator(".vault-panel input");
    await fields.nth(0).fill("not the password");
    await fields.nth(1).fill("a new long password");
    await fields.nth(2).fill("a new long password");
    await fields.nth(2).press("Enter");
    await p.locator(".vault-problem", { hasText: "The current password is not right." }).waitFor({ timeout: kWaitMs });
    await fields.nth(0).fill(kPassword);
    await fields.nth(2).press("Enter");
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
});
