// SPDX-License-Identifier: MIT
// The drawer's filter panel and filter suggestions in headless Chromium,
// against the preview server and the real host: chips writing the search,
// the exclusive dates, the sort, saved and recent searches, the panel's keys,
// and the suggestion list with its Tab cycle.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { hostCall, hostSettled, openPage, screenshot, startHarness, type Harness } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
/** How long the page may take to show what the host answered. */
const kWaitMs = 8000;

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result;
}

async function openDrawer(): Promise<Page> {
  const opened = await openPage(harness, "/index.html");
  page = opened.page;
  await page.waitForFunction(() => /\d/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
  return page;
}

const field = (p: Page) => p.inputValue("#search");
const focusedText = (p: Page) => p.evaluate(() => document.activeElement?.textContent ?? "");
const chip = (p: Page, title: string) => p.locator(".filters button", { hasText: title }).first();

/** The type pills of the cards shown, once they are exactly `types`. */
async function waitForTypes(p: Page, types: string[]): Promise<void> {
  const read = () =>
    p.evaluate(() => [...document.querySelectorAll("#grid .card .type")].map((el) => el.textContent ?? ""));
  try {
    await p.waitForFunction(
      (want) => JSON.stringify([...document.querySelectorAll("#grid .card .type")].map((el) => el.textContent)) === want,
      JSON.stringify(types),
      { timeout: kWaitMs },
    );
  } catch {
    assert.deepEqual(await read(), types);
  }
}

async function waitForValue(p: Page, value: string): Promise<void> {
  try {
    await p.waitForFunction((want) => (document.getElementById("search") as HTMLInputElement).value === want, value, {
      timeout: kWaitMs,
    });
  } catch {
    assert.equal(await field(p), value);
  }
}

before(async () => {
  harness = await startHarness();
  await call("setSetting", { key: "onboardingShown", value: true });
  await call("copied", { text: "https://example.com/invoice", source: "Google Chrome" });
  await call("copied", { text: "Lunch with the team on Friday", source: "Slack" });
  await call("copied", { text: '{"invoice": 42}', source: "Google Chrome" });
  await call("copied", { text: "mail ana@example.org about the invoice", source: "Slack" });
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
});

describe("the filter panel", () => {
  test("chips write the search, dates are exclusive, the panel stays open and keeps the focus", async () => {
    const p = await openDrawer();
    await p.click("#filters");
    await p.waitForSelector(".filters[role=dialog][aria-label='Search filters']", { timeout: kWaitMs });
    const headings = await p.locator(".filters .fhead").allTextContents();
    assert.deepEqual(headings, ["Type", "App", "Date", "Contains", "Sort"]);
    assert.deepEqual(await p.locator(".filters .fsection:nth-child(2) .fchip").allTextContents(), ["Google Chrome", "Slack"]);
    assert.equal(await focusedText(p), "Links", "the first chip has the focus");

    await chip(p, "Links").click();
    await waitForValue(p, "type:url");
    await waitForTypes(p, ["Link"]);
    assert.equal(await chip(p, "Links").getAttribute("aria-pressed"), "true");
    assert.equal(await focusedText(p), "Links", "the clicked chip keeps the focus");
    await chip(p, "Links").click();
    await waitForValue(p, "");

    await p.fill("#search", "invoice");
    await chip(p, "Today").click();
    await waitForValue(p, "invoice after:today");
    await chip(p, "Yesterday").click();
    await waitForValue(p, "invoice after:yesterday before:today");
    assert.equal(await chip(p, "Today").getAttribute("aria-pressed"), "false");
    await chip(p, "Yesterday").click();
    await waitForValue(p, "invoice");

    await chip(p, "Google Chrome").click();
    await chip(p, "Email").click();
    await waitForValue(p, 'invoice app:"Google Chrome" has:email');
    await waitForTypes(p, []);
    await chip(p, "Email").click();
    await waitForTypes(p, ["JSON", "Link"]);
    assert.ok(await p.locator(".filters").isVisible());
    await screenshot(p, "search-filter-panel");
  });

  test("sort, saved and recent searches", async () => {
    await call("rememberSearch", { query: "lunch" });
    const p = await openDrawer();
    await p.fill("#search", "  invoice  ");
    await p.click("#filters");
    await p.waitForSelector(".filters", { timeout: kWaitMs });

    await chip(p, "Oldest").click();
    await p.waitForFunction(() => document.querySelector(".filters [aria-checked=true]")?.textContent === "Oldest", null, {
      timeout: kWaitMs,
    });
    assert.equal(((await call("searches")) as { sort: string }).sort, "oldest");
    assert.equal(await focusedText(p), "Oldest");
    await waitForTypes(p, ["Link", "JSON", "Text"]);
    await chip(p, "Newest").click();
    await waitForTypes(p, ["Text", "JSON", "Link"]);

    await p.click(".fchip-save");
    await p.waitForSelector(".fsaved", { timeout: kWaitMs });
    assert.deepEqual(((await call("searches")) as { saved: string[] }).saved, ["invoice"]);
    assert.equal(await p.locator(".fchip-save").count(), 0, "a saved search offers no Save this search");
    assert.equal(await p.getAttribute(".fforget", "aria-label"), "Forget saved search invoice");
    await p.click(".fforget");
    await p.waitForSelector(".fchip-save", { timeout: kWaitMs });
    assert.deepEqual(((await call("searches")) as { saved: string[] }).saved, []);

    await chip(p, "lunch").click();
    await waitForValue(p, "lunch");
    assert.equal(await p.locator(".filters").count(), 0, "choosing a recent search closes the panel");
    assert.equal(await p.evaluate(() => document.activeElement?.id), "search");
    await waitForTypes(p, ["Text"]);
  });

  test("keys move through the buttons, Esc and a press outside close it, the funnel toggles it", async () => {
    const p = await openDrawer();
    await p.click("#filters");
    await p.waitForSelector(".filters", { timeout: kWaitMs });
    await p.keyboard.press("ArrowRight");
    assert.equal(await focusedText(p), "Images");
    await p.keyboard.press("ArrowLeft");
    await p.keyboard.press("ArrowLeft");
    assert.equal(await focusedText(p), "Recently used", "moving back from the first wraps to the last");
    await p.keyboard.press("ArrowDown");
    await p.keyboard.press("Enter");
    await waitForValue(p, "type:url");
    await p.keyboard.press("Escape");
    assert.equal(await p.locator(".filters").count(), 0);
    assert.equal(await p.evaluate(() => document.activeElement?.id), "search");

    await p.click("#filters");
    await p.waitForSelector(".filters", { timeout: kWaitMs });
    await p.click("#filters");
    assert.equal(await p.locator(".filters").count(), 0, "the funnel closes it again");
    await p.click("#filters");
    await p.waitForSelector(".filters", { timeout: kWaitMs });
    await p.mouse.click(20, 600);
    assert.equal(await p.locator(".filters").count(), 0, "a press outside closes it");
  });
});

describe("filter suggestions", () => {
  const rows = (p: Page) => p.locator(".suggest[role=listbox] .suggest-op").allTextContents();

  test("the list follows the last word; Tab applies and cycles, Shift+Tab goes back", async () => {
    const p = await openDrawer();
    await p.click("#search");
    await p.keyboard.type("li");
    await p.waitForSelector(".suggest[aria-label='Filter suggestions']", { timeout: kWaitMs });
    assert.deepEqual(await rows(p), ["type:url", "has:link"]);
    assert.equal(await p.locator(".suggest-row[aria-selected=true] kbd").textContent(), "Tab");
    assert.equal(await p.locator(".suggest-row").first().locator(".suggest-label").innerHTML(), "Li<b>nks</b>");
    await screenshot(p, "search-suggestions");

    await p.keyboard.press("Tab");
    await waitForValue(p, "type:url ");
    assert.equal(await p.locator(".suggest").count(), 0, "a text ending in a space closes the list");
    await p.keyboard.press("Tab");
    await waitForValue(p, "has:link ");
    await p.keyboard.press("Shift+Tab");
    await waitForValue(p, "type:url ");
    await waitForTypes(p, ["Link"]);

    // Down moves the highlight; a click applies a row.
    await p.keyboard.type("app:");
    await p.waitForSelector(".suggest", { timeout: kWaitMs });
    assert.deepEqual(await rows(p), ['app:"Google Chrome"', "app:Slack"]);
    await p.keyboard.press("ArrowDown");
    assert.equal(await p.locator(".suggest-row[aria-selected=true] .suggest-op").textContent(), "app:Slack");
    await p.locator(".suggest-row").first().click();
    await waitForValue(p, 'type:url app:"Google Chrome" ');
    assert.equal(await p.evaluate(() => document.activeElement?.id), "search", "a row press keeps the field's focus");
    await waitForTypes(p, ["Link"]);

    await p.keyboard.type("e");
    await p.waitForSelector(".suggest", { timeout: kWaitMs });
    await p.keyboard.press("Escape");
    assert.equal(await p.locator(".suggest").count(), 0);
  });

  test("Tab completes with the list switched off, and leaves a caret inside the word alone", async () => {
    await call("setSetting", { key: "searchAutoSuggest", value: false });
    try {
      const p = await openDrawer();
      await p.click("#search");
      await p.keyboard.type("has:ph");
      await hostSettled(p);
      assert.equal(await p.locator(".suggest").count(), 0);
      await p.keyboard.press("Tab");
      await waitForValue(p, "has:phone ");

      await p.fill("#search", "to");
      // The drawer's own keys take Left; the caret is put inside the word directly.
      await p.evaluate(() => (document.getElementById("search") as HTMLInputElement).setSelectionRange(1, 1));
      await p.keyboard.press("Tab");
      assert.equal(await field(p), "to");
      assert.notEqual(await p.evaluate(() => document.activeElement?.id), "search", "Tab moved the focus as usual");
    } finally {
      await call("setSetting", { key: "searchAutoSuggest", value: true });
    }
  });
});
