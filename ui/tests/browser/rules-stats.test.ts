// SPDX-License-Identifier: MIT
// The Rules, Stats and Sessions pages in headless Chromium against the
// preview server and the real host: a rule made in the editor, tested and
// run on a copy; Stats and Sessions on a seeded history, a sitting unfolded,
// saved and copied as one text. Screenshots go to build/ui-screens/.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { type Harness, hostCall, hostSettled, kShellStandIn, openPage, screenshot, startHarness, toastSaid } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
const kWaitMs = 8000;

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result;
}

/** The drawer with the Settings sheet on `tab`; `inApp`: behind the shell's stand-in, which records its commands. */
async function openOn(tab: string, inApp = false): Promise<{ p: Page; errors: string[] }> {
  let opened: Awaited<ReturnType<typeof openPage>>;
  if (inApp) {
    const fresh = await harness.context.newPage();
    await fresh.addInitScript({ content: kShellStandIn });
    const errors: string[] = [];
    fresh.on("pageerror", (error) => errors.push(`page: ${error.message}`));
    await fresh.goto(`${harness.server.url}/index.html`, { waitUntil: "load" });
    opened = { page: fresh, problems: { errors } };
  } else {
    opened = await openPage(harness, "/index.html");
  }
  page = opened.page;
  await page.waitForFunction(() => /\d/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
  await hostSettled(page);
  await page.keyboard.press("Control+Comma");
  await page.waitForSelector("#sheet:not([hidden]) .set-page-title", { timeout: kWaitMs });
  await page.click(`.set-entry[data-tab="${tab}"]`);
  await hostSettled(page);
  return { p: page, errors: opened.problems.errors };
}

function texts(p: Page, selector: string): Promise<string[]> {
  return p.evaluate((sel) => [...document.querySelectorAll(sel)].map((el) => el.textContent ?? ""), selector);
}

describe("the Rules, Stats and Sessions pages", () => {
  before(async () => {
    harness = await startHarness();
    await hostCall(harness.server, "setSetting", { key: "onboardingShown", value: true });
    // A sitting of three copies from two programs.
    for (const [text, source] of [["Invoice 2041 for ACME", "Mail"], ["https://example.com/?utm_source=x&id=4", "Browser"], ["see you at 10", "Mail"]]) {
      await call("copied", { text, source, origin: `/usr/bin/${source.toLowerCase()}` });
    }
  });
  after(async () => {
    await harness?.close();
  });
  afterEach(async () => {
    await page?.close();
    page = undefined;
  });

  test("a rule is made in the editor, tested, and acts on the next copy", async () => {
    const { p, errors } = await openOn("rules");
    assert.deepEqual(await texts(p, ".set-page .set-note"), ["No rules yet. Add one above, or start from a ready-made rule below."]);
    assert.ok((await texts(p, ".rule-starter-name")).length > 0);
    await p.click('.sheet-button:text("Add rule")');
    await p.waitForSelector(".rule-editor", { timeout: kWaitMs });
    assert.deepEqual(await texts(p, ".set-group-title"), ["New rule"]);
    await p.fill('.rule-field:has-text("Text contains") input', "invoice | receipt -draft");
    await p.fill('.rule-field:has-text("Add labels") input', "Work, Clients");
    await p.click('.rule-box:has-text("Pin it") input');
    // The summary follows each keystroke; nothing is stored before Save.
    assert.deepEqual(await texts(p, ".rule-summary .rule-chip"), ["invoice or receipt, not draft", "Work", "Clients", "Pin"]);
    assert.equal(((await call("captureRules")) as { rules: unknown[] }).rules.length, 0);
    await screenshot(p, "settings-rule-editor");
    await p.click('.sheet-button.primary:text("Save")');
    await p.waitForSelector(".rule-row", { timeout: kWaitMs });
    // Saved under the trimmed text condition? No: the app condition is empty, so "Rule".
    assert.deepEqual(await texts(p, ".rule-title"), ["Rule"]);

    await p.fill(".rule-tester", "Receipt 7 attached");
    await p.waitForFunction(() => document.querySelector(".rule-result")?.textContent?.startsWith("Matches"), null, { timeout: kWaitMs });
    assert.equal(await p.textContent(".rule-result"), "Matches “Rule”: label “Work”, “Clients”, pin.");
    await p.fill(".rule-tester", "a draft receipt");
    await p.waitForFunction(() => document.querySelector(".rule-result")?.textContent === "No rule matches this.", null, { timeout: kWaitMs });

    const stored = (await call("copied", { text: "Invoice 99 paid" })) as { id: string };
    const rows = (await call("page", { limit: 50 })) as { id: string; pinned: boolean; labels: string[] }[];
    const row = rows.find((r) => r.id === stored.id)!;
    assert.equal(row.pinned, true);
    assert.deepEqual(row.labels, ["Work", "Clients"]);
    await p.click('.set-entry[data-tab="general"]');
    await p.click('.set-entry[data-tab="rules"]');
    await hostSettled(p);
    assert.match((await texts(p, ".rule-title"))[0], /^Rule {3}· {3}1 match$/);
    await screenshot(p, "settings-rules");
    assert.deepEqual(errors, []);
  });

  test("a rule the host cut off on a copy says so under its row", async () => {
    // Its pattern runs away on the copy and is stopped: the rule did nothing there.
    await call("saveRule", { rule: { name: "Runaway", pattern: "^(a+)+$", addToLabel: "Slow" } });
    await call("copied", { text: `${"a".repeat(40)}b` });
    const { p, errors } = await openOn("rules");
    await p.waitForSelector(".rule-row", { timeout: kWaitMs });
    const said = await p.evaluate(() =>
      [...document.querySelectorAll(".rule-row")].map((row) => [row.querySelector(".rule-title")?.textContent ?? "", row.querySelector(".rule-cut")?.textContent ?? null]),
    );
    assert.deepEqual(said, [
      ["Rule   ·   1 match", null],
      ["Runaway", "Skipped on 1 copy: checking it took too long"],
    ]);
    await screenshot(p, "settings-rules-cut");
    assert.deepEqual(errors, []);
  });

  test("the editor opens at its top, heading and Name field in view, from a list scrolled down", async () => {
    for (let i = 1; i <= 24; i++) await call("saveRule", { rule: { name: `Label ${i}`, textContains: `word${i}`, addToLabel: `L${i}` } });
    const { p, errors } = await openOn("rules");
    await p.waitForSelector('[aria-label="Edit Label 24"]', { timeout: kWaitMs });
    await p.locator(".set-page").hover();
    await p.mouse.wheel(0, 4000);
    await p.waitForFunction(() => document.querySelector(".set-page")!.scrollTop > 600, null, { timeout: kWaitMs });
    await p.click('[aria-label="Edit Label 24"]');
    await p.waitForSelector(".rule-editor", { timeout: kWaitMs });
    const seen = await p.evaluate(() => {
      const page = document.querySelector(".set-page")!;
      const bounds = page.getBoundingClientRect();
      const inView = (element: Element | undefined | null): boolean => {
        if (!element) return false;
        const box = element.getBoundingClientRect();
        return box.top >= bounds.top && box.bottom <= bounds.bottom;
      };
      const heading = [...page.querySelectorAll(".set-group-title")].find((title) => title.textContent === "Edit rule");
      const name = [...page.querySelectorAll(".rule-field")].find((field) => field.textContent?.startsWith("Name"))?.querySelector("input");
      return { heading: inView(heading), name: inView(name), value: name?.value, top: page.scrollTop };
    });
    assert.deepEqual(seen, { heading: true, name: true, value: "Label 24", top: 0 });
    await screenshot(p, "settings-rule-editor-from-scrolled-list");
    assert.deepEqual(errors, []);
  });

  test("Stats and Sessions draw the seeded history; a sitting unfolds and is saved", async () => {
    const { p, errors } = await openOn("stats");
    await p.waitForSelector(".stat-tiles", { timeout: kWaitMs });
    const values = await texts(p, ".stat-value");
    assert.equal(values.length, 4);
    assert.ok(Number(values[0]) >= 3, values.join());
    assert.equal(await p.locator(".day-bar").count(), 30);
    assert.equal(await p.locator(".day-bar.today").count(), 1);
    assert.equal(await p.locator(".heat-cell").count(), 7 * 24);
    assert.ok((await texts(p, ".stat-bar-label")).includes("Mail"));
    await screenshot(p, "settings-stats");

    await p.click('.set-entry[data-tab="sessions"]');
    await hostSettled(p);
    await p.waitForSelector(".session-head", { timeout: kWaitMs });
    assert.match((await texts(p, ".sitting-title"))[0], /^Today \d\d:\d\d to \d\d:\d\d$/);
    await p.click(".session-head");
    await p.waitForSelector(".sitting-clips", { timeout: kWaitMs });
    assert.ok((await texts(p, ".sitting-clip")).includes("Invoice 2041 for ACME"));
    await p.click('[aria-label="Save this session"]');
    await p.waitForSelector('[aria-label="Remove from saved sessions"]', { timeout: kWaitMs });
    assert.ok((await texts(p, ".set-group-title")).includes("Saved sessions"));
    assert.equal(((await call("savedSessions")) as unknown[]).length, 1);
    await screenshot(p, "settings-sessions");
    assert.deepEqual(errors, []);
  });

  test("Copy all as one puts a sitting's clips on the clipboard as one text, joined by the separator", async () => {
    await call("setSetting", { key: "mergeSeparator", value: "custom" });
    await call("setSetting", { key: "mergeCustomSeparator", value: " | " });
    try {
      const { p, errors } = await openOn("sessions", true);
      await p.waitForSelector(".session-head", { timeout: kWaitMs });
      await p.locator(".session-head").first().click();
      await p.waitForSelector(".sitting-clips", { timeout: kWaitMs });
      const shown = await texts(p, ".sitting-clips .sitting-clip");
      assert.ok(shown.includes("Invoice 2041 for ACME") && shown.includes("see you at 10"), shown.join(" / "));
      await p.locator(".sitting-clips + .sheet-button", { hasText: "Copy all as one" }).click();
      type Call = { command: string; args?: { text?: string } };
      await p.waitForFunction(() => (window as unknown as { shellCalls: Call[] }).shellCalls.some((c) => c.command === "copy"), null, { timeout: kWaitMs });
      const copies = (await p.evaluate(() => (window as unknown as { shellCalls: Call[] }).shellCalls)).filter((c) => c.command === "copy");
      assert.equal(copies.length, 1);
      // The clips as the sitting lists them, each whole, in one text.
      assert.equal(copies[0].args?.text, shown.join(" | "));
      await toastSaid(p, new RegExp(`^Copied ${shown.length} clips as one$`), kWaitMs);
      assert.deepEqual(errors, []);
    } finally {
      await call("setSetting", { key: "mergeSeparator", value: null });
      await call("setSetting", { key: "mergeCustomSeparator", value: null });
    }
  });
});
