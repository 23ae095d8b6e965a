// SPDX-License-Identifier: MIT
// Making snippets in headless Chromium against the preview server and the
// real host: the editor saves a snippet with its keyword and refuses a taken
// one in its error line; the template library searches, enters and leaves
// a category and adds a template with its keyword; the files menu imports a
// file chosen in the picker and exports; the Emoji view searches the
// catalogue.
import assert from "node:assert/strict";
import { dirname, join, resolve } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { build } from "esbuild";
import type { Page } from "playwright-core";

import { drawerCall, hostCall, kShellStandIn, openKitPage, screenshot, startHarness, type Harness } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
const kWaitMs = 8000;
const here = dirname(fileURLToPath(import.meta.url));

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result;
}

/** Every snippet's name and keyword, as the host lists them. */
async function snippets(): Promise<{ name: string; keyword: string }[]> {
  const sections = (await call("snippets", { query: "" })) as { rows: { name: string; keyword: string }[] }[];
  return sections.flatMap((s) => s.rows.map((r) => ({ name: r.name, keyword: r.keyword })));
}

async function openDrawer(): Promise<Page> {
  page = await harness.context.newPage();
  await page.addInitScript({ content: kShellStandIn });
  await page.goto(`${harness.server.url}/index.html`, { waitUntil: "load" });
  await page.waitForFunction(() => /\d/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
  return page;
}

let panelsBundle: string | undefined;

/** A test page with the template library and the files menu loaded; their messages land in `window.messages`. */
async function openPanelsPage(): Promise<Page> {
  if (panelsBundle === undefined) {
    const result = await build({
      entryPoints: [join(here, "snippet-panels-entry.ts")],
      bundle: true,
      format: "iife",
      write: false,
      target: "es2022",
      logLevel: "silent",
    });
    panelsBundle = result.outputFiles[0].text;
  }
  const opened = await openKitPage(harness, '<div class="drawer" style="width:900px;height:600px"><button id="import">Import</button></div>');
  page = opened.page;
  await page.addScriptTag({ content: panelsBundle });
  await page.evaluate(() => ((window as unknown as { messages: string[] }).messages = []));
  return page;
}

const messages = (p: Page) => p.evaluate(() => (window as unknown as { messages: string[] }).messages);

async function waitForMessage(p: Page): Promise<string> {
  await p.waitForFunction(() => (window as unknown as { messages: string[] }).messages.length > 0, null, { timeout: kWaitMs });
  return (await messages(p))[0];
}

before(async () => {
  harness = await startHarness();
  await call("setSetting", { key: "onboardingShown", value: true });
  await call("copied", { text: "a clip so the drawer has rows" });
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
});

describe("the snippet editor", () => {
  test("Ctrl+N makes a snippet with a keyword; the same keyword again is refused and the editor stays", async () => {
    const p = await openDrawer();
    await drawerCall(p, "switchView", "snippets");
    await p.keyboard.press("Control+n");
    await p.waitForSelector('.panel[aria-label="New snippet"]', { timeout: kWaitMs });
    assert.equal(await p.evaluate(() => document.activeElement?.classList.contains("snippet-name-field")), true);
    assert.equal(await p.isVisible(".snippet-error"), false);
    await p.keyboard.type("Postal address");
    await p.fill(".snippet-keyword-field", ";home");
    await p.fill(".snippet-group-field", "Personal");
    await p.fill(".snippet-text-field", "12 Main Street\n{City=Springfield}");
    await screenshot(p, "snippet-editor");
    await p.keyboard.press("Control+Enter");
    await p.waitForSelector(".panel", { state: "detached", timeout: kWaitMs });
    assert.deepEqual(await snippets(), [{ name: "Postal address", keyword: ";home" }]);
    await p.waitForFunction(() => (document.querySelector("#grid")?.textContent ?? "").includes("Postal address"), null, {
      timeout: kWaitMs,
    });

    await p.keyboard.press("Control+n");
    await p.waitForSelector('.panel[aria-label="New snippet"]', { timeout: kWaitMs });
    await p.fill(".snippet-name-field", "Work address");
    await p.fill(".snippet-keyword-field", ";home");
    await p.fill(".snippet-text-field", "1 Office Park");
    await p.click(".panel .sheet-button.primary");
    await p.waitForFunction(() => !(document.querySelector(".snippet-error") as HTMLElement | null)?.hidden, null, { timeout: kWaitMs });
    assert.equal(await p.textContent(".snippet-error"), "Another snippet already has that keyword.");
    assert.equal(await p.inputValue(".snippet-name-field"), "Work address");
    // An empty text is its own problem.
    await p.fill(".snippet-text-field", "  ");
    await p.fill(".snippet-keyword-field", ";work");
    await p.keyboard.press("Control+Enter");
    await p.waitForFunction(() => document.querySelector(".snippet-error")?.textContent === "Give the snippet a name and some text.", null, {
      timeout: kWaitMs,
    });
    // A keyword with a space is refused with the reason.
    await p.fill(".snippet-text-field", "1 Office Park");
    await p.fill(".snippet-keyword-field", ";my work");
    await p.keyboard.press("Control+Enter");
    await p.waitForFunction(() => document.querySelector(".snippet-error")?.textContent === "A keyword is one word: no spaces, at most 48 characters.", null, {
      timeout: kWaitMs,
    });
    assert.deepEqual(await snippets(), [{ name: "Postal address", keyword: ";home" }]);
  });
});

describe("the template library", () => {
  test("categories, the way back, search, keys and adding with the keyword", async () => {
    const p = await openPanelsPage();
    await p.evaluate(() => {
      const w = window as unknown as { qfSnippetPanels: { openTemplates(done: (m: string) => void): void }; messages: string[] };
      w.qfSnippetPanels.openTemplates((m) => w.messages.push(m));
    });
    await p.waitForSelector(".templates-row.category", { timeout: kWaitMs });
    assert.equal(await p.evaluate(() => document.activeElement?.classList.contains("templates-search")), true);
    const box = await p.evaluate(() => document.querySelector(".panel")!.getBoundingClientRect().width);
    assert.ok(box <= 820 && box > 700, `width ${box}`);

    // Return on the lit (first) category enters it, with the way back on top.
    await p.keyboard.press("Enter");
    await p.waitForSelector(".templates-row.back", { timeout: kWaitMs });
    assert.match((await p.textContent(".templates-row.back"))!, /All templates/);
    // Down lights the first template; its text shows beside the list.
    await p.keyboard.press("ArrowDown");
    assert.equal(await p.evaluate(() => document.querySelector(".templates-row.lit")?.classList.contains("template")), true);
    assert.ok(((await p.textContent(".templates-detail")) ?? "").length > 0);
    await screenshot(p, "template-library");
    // Backspace in the empty search leaves the category.
    await p.keyboard.press("Backspace");
    await p.waitForSelector(".templates-row.back", { state: "detached", timeout: kWaitMs });

    await p.keyboard.type("zzz no such");
    await p.waitForSelector(".templates-none", { timeout: kWaitMs });
    assert.equal(await p.textContent(".templates-none"), "No templates match");
    await p.fill(".templates-search", "out of office");
    await p.waitForFunction(() => document.querySelector(".templates-row.lit .templates-title")?.textContent === "Out of office", null, {
      timeout: kWaitMs,
    });
    await p.keyboard.press("Enter");
    assert.equal(await waitForMessage(p), "Snippet “Out of office” added with the keyword ;ooo");
    assert.equal(await p.evaluate(() => document.querySelector(".panel") === null), true);
    assert.ok((await snippets()).some((s) => s.name === "Out of office" && s.keyword === ";ooo"));
  });
});

describe("the snippet files menu", () => {
  test("an import reads the chosen file into the host; an unreadable one says so", async () => {
    const p = await openPanelsPage();
    const open = () =>
      p.evaluate(() => {
        const w = window as unknown as {
          qfSnippetPanels: { snippetFilesMenu(anchor: DOMRect, done: (m: string) => void): void };
          messages: string[];
        };
        w.qfSnippetPanels.snippetFilesMenu(document.getElementById("import")!.getBoundingClientRect(), (m) => w.messages.push(m));
      });
    await open();
    await p.waitForSelector(".menu", { timeout: kWaitMs });
    const entries = await p.$$eval(".menu button", (buttons) => buttons.map((b) => b.textContent?.trim()));
    assert.deepEqual(entries, ["From a Quillfern file", "From TextExpander", "From aText", "From Raycast", "Export snippets"]);
    // Bytes beyond ASCII and a length that needs padding: the host must get them exactly.
    const file = JSON.stringify([{ name: "Café ☕", text: "Grüße aus der Küche", keyword: "!cafe" }, { name: "Plain", text: "x", keyword: "" }]);
    const [chooser] = await Promise.all([p.waitForEvent("filechooser", { timeout: kWaitMs }), p.click("text=From Raycast")]);
    assert.equal(await chooser.element().getAttribute("accept"), ".json");
    await chooser.setFiles({ name: "raycast.json", mimeType: "application/json", buffer: Buffer.from(file + " ") });
    assert.equal(await waitForMessage(p), "Imported 2 snippets");
    const sections = (await call("snippets", { query: "Café" })) as { rows: { id: string }[] }[];
    assert.deepEqual(await call("snippet", { id: sections[0].rows[0].id }), {
      name: "Café ☕",
      keyword: "!cafe",
      group: "",
      body: "Grüße aus der Küche",
      waitsForDelimiter: true,
    });

    // The same file again adds nothing and says so.
    await p.evaluate(() => ((window as unknown as { messages: string[] }).messages = []));
    await open();
    const [again] = await Promise.all([p.waitForEvent("filechooser", { timeout: kWaitMs }), p.click("text=From Raycast")]);
    await again.setFiles({ name: "raycast.json", mimeType: "application/json", buffer: Buffer.from(file + " ") });
    assert.equal(await waitForMessage(p), "Imported 0 snippets · 2 already here, skipped");
    assert.equal(((await call("snippets", { query: "Café" })) as { rows: unknown[] }[])[0].rows.length, 1);

    await p.evaluate(() => ((window as unknown as { messages: string[] }).messages = []));
    await open();
    const [broken] = await Promise.all([p.waitForEvent("filechooser", { timeout: kWaitMs }), p.click("text=From a Quillfern file")]);
    await broken.setFiles({ name: "other.json", mimeType: "application/json", buffer: Buffer.from("{not json") });
    assert.equal(await waitForMessage(p), "That file isn't one this app exported");
  });
});

describe("an import from the Snippets view", () => {
  test("its message shows once the list holds what it brought", async () => {
    const p = await openDrawer();
    await drawerCall(p, "switchView", "snippets");
    await p.waitForFunction(() => /snippet/.test(document.getElementById("count")?.textContent ?? ""), null, { timeout: kWaitMs });
    // The list's answer comes late, as it does for a big collection in the app.
    await p.route("**/rpc", async (route) => {
      if ((route.request().postData() ?? "").includes('"method":"snippets"')) await new Promise((done) => setTimeout(done, 600));
      await route.continue();
    });
    // What the list holds at the moment the toast appears.
    await p.evaluate(() => {
      const w = window as unknown as { listedAtToast: string | null };
      w.listedAtToast = null;
      new MutationObserver((_, watch) => {
        if (!document.querySelector(".toast")) return;
        w.listedAtToast = document.querySelector("#grid")?.textContent ?? "";
        watch.disconnect();
      }).observe(document.body, { childList: true, subtree: true });
    });
    const [chooser] = await Promise.all([
      p.waitForEvent("filechooser", { timeout: kWaitMs }),
      p.click(".chip:has-text('Import')").then(() => p.click("text=From Raycast")),
    ]);
    const file = JSON.stringify([{ name: "Brought in just now", text: "imported text", keyword: "!now" }]);
    await chooser.setFiles({ name: "raycast.json", mimeType: "application/json", buffer: Buffer.from(file) });
    await p.waitForFunction(() => (window as unknown as { listedAtToast: string | null }).listedAtToast !== null, null, { timeout: kWaitMs });
    assert.equal(await p.textContent(".toast"), "Imported 1 snippet");
    assert.match((await p.evaluate(() => (window as unknown as { listedAtToast: string }).listedAtToast)) ?? "", /Brought in just now/);
  });
});

describe("the Emoji view", () => {
  test("lists the catalogue and searches it by name", async () => {
    const p = await openDrawer();
    await drawerCall(p, "switchView", "emoji");
    await p.waitForFunction(() => /emoji/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
    const total = Number((await p.textContent("#count"))!.replace(/\D/g, ""));
    assert.ok(total > 1400, `${total} emoji`);
    await p.fill("#search", "thumbs up");
    await p.waitForFunction(() => /^\d emoji$/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
    const names = await p.$$eval("#grid .card", (cards) => cards.map((c) => c.getAttribute("title") ?? c.textContent ?? ""));
    assert.ok(names.length >= 1 && names.every((n) => /thumbs up/.test(n)), JSON.stringify(names));
    await screenshot(p, "emoji-view");
  });
});
