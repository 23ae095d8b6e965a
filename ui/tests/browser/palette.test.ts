// SPDX-License-Identifier: MIT
// The Quick Palette's rows in headless Chromium, against the preview server
// and the real host, with the stand-in shell recording what the page copies:
// the empty message; the Pinned and Frequent sections with their counts; a
// click that asks `paletteUse`, copies the text, marks the row and says so
// in the title line, and keeps the row in its place while the pointer is on
// the rows although the use reorders them; the user's words untranslated.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { hostCall, hostSettled, kShellStandIn, startHarness, type Harness } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
const kWaitMs = 8000;
/** The check mark icon's drawing. */
const kCheckmark = "M3.5 8.4l3.1 3.1 5.9-6.7";
const de = JSON.parse(readFileSync(new URL("../../l10n/de.json", import.meta.url), "utf8")) as Record<string, string>;

type ShellWindow = { shellCalls: { command: string; args: Record<string, unknown> }[]; emitShell(name: string, payload: unknown): void };

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result;
}

async function copy(text: string, times = 1): Promise<string> {
  let id = "";
  for (let i = 0; i < times; i++) id = ((await call("copied", { text })) as { id: string }).id;
  return id;
}

async function openPalette(): Promise<Page> {
  page = await harness.context.newPage();
  await page.addInitScript({ content: kShellStandIn });
  await page.goto(`${harness.server.url}/palette.html`, { waitUntil: "load" });
  return page;
}

/** The rows as they read: the section headings and each row's preview with its count. */
function rows(p: Page): Promise<string[]> {
  return p.$$eval(".palette-rows > *", (all) =>
    all.map((el) =>
      el.classList.contains("palette-row")
        ? [el.querySelector(".palette-preview")?.textContent, el.querySelector(".palette-count")?.textContent].filter(Boolean).join(" ")
        : `# ${el.textContent}`,
    ),
  );
}

before(async () => {
  harness = await startHarness();
  await call("setSetting", { key: "onboardingShown", value: true });
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
  await call("setSetting", { key: "appLanguage", value: "" });
});

describe("the Quick Palette's rows", () => {
  test("with nothing pinned or copied twice it says how rows get there", async () => {
    const p = await openPalette();
    await p.waitForSelector(".palette-empty", { timeout: kWaitMs });
    assert.equal(await p.textContent(".palette-empty"), "Pin a clip or copy something a few times, and it shows up here.");
  });

  test("a click copies its clip, marks its row and keeps it in place until the pointer leaves", async () => {
    await call("setSetting", { key: "appLanguage", value: "de" });
    await call("pin", { id: await copy("Copy"), on: true });
    await copy("Paste\nsecond line of the pasted words");
    await copy("beta words", 3);
    await copy("alpha words", 3);
    const p = await openPalette();
    await p.waitForFunction(() => document.documentElement.lang === "de" && document.querySelectorAll(".palette-row").length === 3, null, { timeout: kWaitMs });
    assert.deepEqual(await rows(p), [`# ${de["Pinned"]}`, "Copy", `# ${de["Frequent"]}`, "alpha words ×3", "beta words ×3"]);
    // The user's words stay as written, the tooltips too.
    assert.deepEqual(await p.$$eval(".palette-row", (all) => all.map((el) => el.getAttribute("translate"))), ["no", "no", "no"]);

    const beta = p.locator(".palette-row", { hasText: "beta words" });
    await beta.click();
    await p.waitForFunction(() => (window as unknown as ShellWindow).shellCalls.some((c) => c.command === "copy"), null, { timeout: kWaitMs });
    const copied = await p.evaluate(() => (window as unknown as ShellWindow).shellCalls.filter((c) => c.command === "copy").map((c) => c.args.text));
    assert.deepEqual(copied, ["beta words"]);
    assert.equal(await p.textContent(".palette-title"), de["Copied. Press Ctrl V to paste"]);
    // The shell captures its own write as a copy, which counts: the host announces clipsChanged.
    // The rows stay as they are under the pointer, with the mark.
    await copy("beta words");
    await p.evaluate(() => (window as unknown as ShellWindow).emitShell("host-event", { event: "clipsChanged" }));
    await hostSettled(p);
    assert.deepEqual(await rows(p), [`# ${de["Pinned"]}`, "Copy", `# ${de["Frequent"]}`, "alpha words ×3", "beta words ×3"]);
    assert.ok((await beta.locator(".palette-chip").innerHTML()).includes(kCheckmark), "the clicked row shows no check mark");
    // Once the pointer leaves, the rows follow the count.
    await p.mouse.move(1, 1);
    await p.waitForFunction(() => [...document.querySelectorAll(".palette-preview")].map((e) => e.textContent).join("|") === "Copy|beta words|alpha words", null, { timeout: kWaitMs });
    assert.deepEqual(await rows(p), [`# ${de["Pinned"]}`, "Copy", `# ${de["Frequent"]}`, "beta words ×4", "alpha words ×3"]);
  });
});
