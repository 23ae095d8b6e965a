// SPDX-License-Identifier: MIT
// The picture actions and the Slots tiles in headless Chromium, against the
// preview server and the real host, with the stand-in shell answering the
// picture commands from fixtures the test sets (a scan may be held back to
// show the panel open while the picture is read): Copy Text, Smart actions,
// Scan QR / barcode, Redact and Save to Pictures; then a slot filled and
// emptied from its tile's buttons.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { type Harness, hostCall, hostSettled, kShellStandIn, screenshot, startHarness, toastSaid, waitForCommand } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
let pictureId = "";
const kWaitMs = 8000;
const kPng = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");

interface Call {
  command: string;
  args: Record<string, unknown>;
}

// The shell's picture commands answered from `window.fixtures`: a value, a
// refusal, or a hold until `window.release()`. The clipboard the slot save
// reads is `window.clipboardText`, handed to the host as the shell does.
const kFixtures = `(() => {
  const base = window.__QUILLFERN__.invoke;
  const held = [];
  window.fixtures = {};
  window.release = () => held.splice(0).forEach((go) => go());
  window.__QUILLFERN__.invoke = async (command, args) => {
    if (command === "save_slot") {
      await base(command, args);
      return base("rpc", { method: "slotSave", params: { slot: args.slot, text: window.clipboardText } });
    }
    if (!(command in window.fixtures)) return base(command, args);
    await base(command, args);
    const fixture = window.fixtures[command];
    if (fixture.hold) await new Promise((go) => held.push(go));
    if ("refuse" in fixture) throw new Error(fixture.refuse);
    return fixture.value;
  };
})();`;

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result;
}

async function commands(p: Page, name: string): Promise<Call[]> {
  return (await p.evaluate(() => (window as unknown as { shellCalls: Call[] }).shellCalls)).filter((c) => c.command === name);
}

async function toast(p: Page, words: string): Promise<void> {
  await toastSaid(p, words, kWaitMs);
}

async function fixtures(p: Page, answers: Record<string, unknown>): Promise<void> {
  await p.evaluate((a) => Object.assign((window as unknown as { fixtures: object }).fixtures, a), answers);
}

async function openInApp(): Promise<Page> {
  page = await harness.context.newPage();
  await page.addInitScript({ content: kShellStandIn });
  await page.addInitScript({ content: kFixtures });
  await page.goto(`${harness.server.url}/index.html`, { waitUntil: "load" });
  await page.waitForFunction(() => document.querySelector("#grid .card.selected")?.textContent?.includes("Image"), null, { timeout: kWaitMs });
  return page;
}

/** Runs the selected picture's action `title` from the action bar. */
async function runAction(p: Page, title: string): Promise<void> {
  await p.keyboard.press("Control+k");
  await p.locator(".action-bar .bar-chip", { hasText: title }).first().click();
}

function word(text: string, x: number) {
  return { text, x, y: 10, w: 40, h: 12 };
}
function line(...words: { text: string }[]) {
  return { text: words.map((w) => w.text).join(" "), words };
}
const kInvoiceScan = {
  lines: [line(word("Invoice", 0), word("42", 50)), line(word("Call", 0), word("030-1234-5678", 50), word("by", 100), word("2026-03-15", 150))],
  faces: [],
  width: 400,
  height: 100,
};

before(async () => {
  harness = await startHarness();
  await call("setSetting", { key: "onboardingShown", value: true });
  const incoming = join(harness.server.dataDir, "incoming");
  mkdirSync(incoming, { recursive: true });
  writeFileSync(join(incoming, "1-0.png"), kPng);
  pictureId = ((await call("copiedPicture", { path: join(incoming, "1-0.png"), width: 1, height: 1 })) as { id: string }).id;
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
});

describe("picture actions", () => {
  test("Copy Text opens before the scan answers, then copies all the text", async () => {
    const p = await openInApp();
    await fixtures(p, { scan_picture: { hold: true, value: kInvoiceScan } });
    await runAction(p, "Copy Text");
    await p.locator(".panel .panel-status", { hasText: "Reading the picture" }).waitFor({ timeout: kWaitMs });
    await p.evaluate(() => (window as unknown as { release(): void }).release());
    const area = p.locator(".picture-text-panel textarea");
    await area.waitFor({ timeout: kWaitMs });
    assert.equal(await area.inputValue(), "Invoice 42\nCall 030-1234-5678 by 2026-03-15");
    assert.ok(await area.evaluate((a) => document.activeElement === a && (a as HTMLTextAreaElement).readOnly));
    await screenshot(p, "picture-copy-text");
    await p.keyboard.press("Control+Enter");
    assert.equal((await waitForCommand(p, "copy")).args.text, "Invoice 42\nCall 030-1234-5678 by 2026-03-15");
    await toast(p, "Text copied");
    assert.equal(await p.locator(".panel").count(), 0);
  });

  test("Copy Text words a failed or empty scan in its panel, and a panel closed while reading stays quiet", async () => {
    const p = await openInApp();
    const cases: [unknown, string][] = [
      [{ failure: "missing" }, "This needs Tesseract, the open source text recognizer. Install the tesseract-ocr package, then try again."],
      [{ failure: "unreadable" }, "Couldn't read that image"],
      [{ lines: [], faces: [], width: 1, height: 1 }, "No text found in this picture"],
    ];
    for (const [scan, words] of cases) {
      await fixtures(p, { scan_picture: { value: scan } });
      await runAction(p, "Copy Text");
      await p.locator(".picture-text-panel .panel-status", { hasText: words }).waitFor({ timeout: kWaitMs });
      assert.equal(await p.locator(".picture-text-panel textarea").count(), 0);
      await p.keyboard.press("Escape");
    }
    await fixtures(p, { scan_picture: { hold: true, value: kInvoiceScan } });
    await runAction(p, "Copy Text");
    await p.locator(".panel-status").waitFor({ timeout: kWaitMs });
    await p.keyboard.press("Escape");
    await p.evaluate(() => (window as unknown as { release(): void }).release());
    await hostSettled(p);
    assert.equal(await p.locator(".panel").count(), 0, "the late scan opens nothing");
  });

  test("Smart actions scan when the host has no text yet, and not once it has", async () => {
    const p = await openInApp();
    await fixtures(p, { scan_picture: { value: kInvoiceScan } });
    await runAction(p, "Smart actions");
    const rows = p.locator(".picture-smart-panel .smart-item");
    await rows.first().waitFor({ timeout: kWaitMs });
    const shown = await rows.evaluateAll((items) => items.map((i) => [i.querySelector(".smart-value")!.textContent, [...i.querySelectorAll("button")].map((b) => b.textContent)]));
    assert.deepEqual(shown, [
      ["030-1234-5678", ["Copy", "Call"]],
      [new Intl.DateTimeFormat("en", { dateStyle: "medium" }).format(new Date(2026, 2, 15)), ["Copy"]],
    ]);
    assert.ok(await p.evaluate(() => document.activeElement?.textContent === "Copy"), "the first button has the focus");
    await screenshot(p, "picture-smart-actions");
    await rows.first().locator("button", { hasText: "Call" }).click();
    assert.equal((await waitForCommand(p, "open_url")).args.url, "tel:03012345678");
    assert.equal((await commands(p, "scan_picture")).length, 1);

    await call("pictureText", { id: pictureId, text: "nothing to act on" });
    await runAction(p, "Smart actions");
    await p.locator(".picture-smart-panel .panel-head", { hasText: "No actions found in this image" }).waitFor({ timeout: kWaitMs });
    assert.equal((await commands(p, "scan_picture")).length, 1, "the host's text spares a scan");
  });

  test("Scan QR / barcode titles the count, offers Open Link for a web address, and copies all", async () => {
    const p = await openInApp();
    await fixtures(p, { scan_codes: { value: [] } });
    await runAction(p, "Scan QR / barcode");
    await toast(p, "No QR or barcode found in this image");
    await fixtures(p, { scan_codes: { value: ["https://example.com/x", "SECOND-CODE"] } });
    await runAction(p, "Scan QR / barcode");
    const panel = p.locator(".decoded-panel");
    await panel.waitFor({ timeout: kWaitMs });
    assert.equal(await panel.locator(".panel-head").textContent(), "Decoded (2 codes)");
    assert.deepEqual(await panel.locator("button").allTextContents(), ["Open Link", "Copy"]);
    await panel.locator("button", { hasText: "Copy" }).click();
    assert.equal((await waitForCommand(p, "copy")).args.text, "https://example.com/x\nSECOND-CODE");
    await panel.waitFor({ state: "detached", timeout: kWaitMs });
    await fixtures(p, { scan_codes: { value: ["not a link"] } });
    await runAction(p, "Scan QR / barcode");
    await p.locator(".decoded-panel .panel-head", { hasText: "Decoded" }).waitFor({ timeout: kWaitMs });
    assert.deepEqual(await p.locator(".decoded-panel button").allTextContents(), ["Copy"]);
  });

  test("Scan QR / barcode's answer opens nothing once the user has searched on", async () => {
    const p = await openInApp();
    await fixtures(p, { scan_codes: { hold: true, value: ["not a link"] } });
    await runAction(p, "Scan QR / barcode");
    await waitForCommand(p, "scan_codes");
    await p.click("#search");
    await p.keyboard.type("later");
    await p.evaluate(() => (window as unknown as { release(): void }).release());
    await hostSettled(p);
    await p.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.equal(await p.$(".decoded-panel"), null, "the codes opened over the later search");
    assert.equal(await p.$eval("#search", (el) => (el as HTMLInputElement).value), "later");
  });

  test("Redact covers what the host finds, and says when there is nothing to cover", async () => {
    const p = await openInApp();
    const card = line(word("Card", 0), word("4111", 50), word("1111", 100), word("1111", 150), word("1111", 200));
    await fixtures(p, { scan_picture: { value: { lines: [card], faces: [{ x: 5, y: 6, w: 7, h: 8 }], width: 400, height: 100 } }, redact_picture: { value: null } });
    await runAction(p, "Redact");
    const redacted = await waitForCommand(p, "redact_picture");
    // The card's cover reaches past its words' boxes (0.35 and 0.15 of their 12 px height).
    const areas = (redacted.args.areas as Record<string, number>[]).map((a) => Object.fromEntries(Object.entries(a).map(([k, v]) => [k, Math.round(v * 1000) / 1000])));
    assert.equal(redacted.args.id, pictureId);
    assert.deepEqual(areas, [{ x: 45.8, y: 8.2, w: 198.4, h: 15.6 }, { x: 5, y: 6, w: 7, h: 8 }]);
    await toast(p, "Redacted what could be read. Check the image before you share it");

    await fixtures(p, { scan_picture: { value: { lines: [line(word("Hello", 0))], faces: [], width: 9, height: 9 } } });
    await runAction(p, "Redact");
    await toast(p, "Nothing sensitive found to redact");
    // A blank picture: the scan worked and read nothing.
    await fixtures(p, { scan_picture: { value: { lines: [], faces: [], width: 9, height: 9 } } });
    await runAction(p, "Redact");
    await toast(p, "No text found in that image. Check it yourself before sharing");
    await fixtures(p, { scan_picture: { value: { failure: "failed" } } });
    await runAction(p, "Redact");
    await toast(p, "Couldn't scan that image. Check it yourself before sharing");
    assert.equal((await commands(p, "redact_picture")).length, 1);
  });

  test("Save to Pictures notes the save with Show in folder, or the refusal", async () => {
    const p = await openInApp();
    await fixtures(p, { save_picture: { value: "/home/ada/Pictures/Clip-1.png" } });
    await runAction(p, "Save to Pictures");
    await toast(p, "Saved to Pictures");
    await p.click(".toast .toast-action");
    assert.deepEqual((await waitForCommand(p, "show_saved_picture")).args, { path: "/home/ada/Pictures/Clip-1.png" });
    await fixtures(p, { save_picture: { refuse: "disk full" } });
    await runAction(p, "Save to Pictures");
    await toast(p, "Couldn't save the picture");
  });
});

describe("the Slots tiles", () => {
  test("a tile's button saves the clipboard into its slot and its bin empties it", async () => {
    const p = await openInApp();
    await p.evaluate(() => ((window as unknown as { clipboardText: string }).clipboardText = "saved from the tile"));
    await p.locator('#chips .chip[data-key="slots"]').click();
    const second = p.locator(".slot-tile").nth(1);
    await second.waitFor({ timeout: kWaitMs });
    assert.equal(await second.locator(".slot-bin").count(), 0);
    await second.locator("button", { hasText: "Save clipboard" }).click();
    await p.locator(".slot-tile.slot-filled .slot-text", { hasText: "saved from the tile" }).waitFor({ timeout: kWaitMs });
    const slots = (await call("slots")) as { slots: { preview: string | null }[] };
    assert.equal(slots.slots[1].preview, "saved from the tile");
    await screenshot(p, "slots-tiles");
    await p.locator(".slot-tile").nth(1).locator(".slot-bin").click();
    await p.locator(".slot-tile").nth(1).locator(".slot-text", { hasText: "Empty" }).waitFor({ timeout: kWaitMs });
    assert.equal(((await call("slots")) as { slots: { preview: string | null }[] }).slots[1].preview, null);
  });
});
