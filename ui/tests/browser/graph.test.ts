// SPDX-License-Identifier: MIT
// The note graph in headless Chromium, against the preview server and the
// real host: notes that link and share a tag and snippets in one group show
// as dots and lines; Tab walks them by title, a filter hides snippets, a
// dragged dot stays where it was dropped until "Rearrange and unpin all",
// Return opens a note and Esc closes.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { hostCall, hostSettled, openPage, screenshot, startHarness, type Harness } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
const kWaitMs = 8000;

async function call<T = unknown>(method: string, params: unknown = {}): Promise<T> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result as T;
}

async function waitFor(check: () => Promise<boolean>, what: string): Promise<void> {
  const end = Date.now() + kWaitMs;
  while (!(await check())) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** The title of the lit dot, or "" when none is lit. */
async function lit(p: Page): Promise<string> {
  const on = p.locator(".nb-graph-node.on");
  return (await on.count()) === 0 ? "" : ((await on.locator("title").textContent()) ?? "");
}

/**
 * The strongest paint of the line layer around the middle of two dots (0 to
 * 255), or -1 when a dot is not drawn. Read in one go after a frame, so
 * the dots and the lines are of the same frame.
 */
async function lineBetween(p: Page, a: string, b: string): Promise<number> {
  return p.evaluate(
    async ([a, b]) => {
      // Lines change with the light at the next frame.
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const dot = (title: string) =>
        [...document.querySelectorAll(".nb-graph-node")].find((g) => g.querySelector("title")?.textContent === title)?.querySelector("circle")?.getBoundingClientRect();
      const one = dot(a);
      const two = dot(b);
      const layer = document.querySelector(".nb-graph-lines") as HTMLCanvasElement | null;
      if (!one || !two || !layer || one.width === 0 || two.width === 0) return -1;
      const box = layer.getBoundingClientRect();
      const ratio = layer.width / box.width;
      const x = Math.round(((one.x + one.width / 2 + two.x + two.width / 2) / 2 - box.x) * ratio);
      const y = Math.round(((one.y + one.height / 2 + two.y + two.height / 2) / 2 - box.y) * ratio);
      // A window wider than a dash and its gap, so a dashed line is met.
      const pixels = layer.getContext("2d")!.getImageData(x - 4, y - 4, 9, 9).data;
      let most = 0;
      for (let i = 3; i < pixels.length; i += 4) most = Math.max(most, pixels[i]);
      return most;
    },
    [a, b],
  );
}

function node(p: Page, title: string) {
  return p.locator(".nb-graph-node", { has: p.locator(`title:text-is("${title}")`) });
}

async function centre(p: Page, title: string): Promise<{ x: number; y: number }> {
  const box = await node(p, title).locator("circle").boundingBox();
  assert.ok(box, `${title} is drawn`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

before(async () => {
  harness = await startHarness();
  for (const [title, content, tags] of [
    ["Hub", "see [[Leaf one]] and [[leaf two]]", []],
    ["Leaf one", "first", ["garden"]],
    ["Leaf two", "second", ["garden"]],
    ["Alone", "nothing joins me", []],
  ] as const) {
    await call("noteSave", { id: null, title, content, tags, force: true });
  }
  await call("saveSnippet", { name: "Signature", body: "Regards", group: "Mail" });
  await call("saveSnippet", { name: "Reply", body: "Thanks", group: "Mail" });
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
});

describe("Note graph", () => {
  test("shows the notes and snippets, walks them by title, filters, pins a dragged dot and opens a note", async () => {
    const opened = await openPage(harness, "/notes.html");
    const p = (page = opened.page);
    await p.setViewportSize({ width: 1200, height: 760 });
    await hostSettled(p);
    await p.locator(".nb-open-graph").click();
    await p.locator(".nb-graph[role=dialog]").waitFor({ timeout: kWaitMs });
    await hostSettled(p);

    assert.equal(await p.locator(".nb-graph-node.note").count(), 4);
    assert.equal(await p.locator(".nb-graph-node.snippet").count(), 2);
    // The lines are painted: links in the accent at 55 %, the others fainter.
    assert.ok((await lineBetween(p, "Hub", "Leaf one")) > 100);
    assert.ok((await lineBetween(p, "Hub", "Leaf two")) > 100);
    assert.ok((await lineBetween(p, "Leaf one", "Leaf two")) > 25);
    assert.ok((await lineBetween(p, "Signature", "Reply")) > 25);
    assert.equal(await p.locator(".nb-graph-counts").textContent(), "4 notes · 2 snippets · Connections: 4");
    assert.equal(await p.evaluate(() => document.activeElement?.classList.contains("nb-graph-canvas")), true);

    // Tab by title, wrapping; Shift Tab back.
    await p.keyboard.press("Tab");
    assert.equal(await lit(p), "Alone");
    await p.keyboard.press("Shift+Tab");
    assert.equal(await lit(p), "Signature");
    await p.keyboard.press("Shift+Tab");
    assert.equal(await lit(p), "Reply");
    await p.keyboard.press("Tab");
    await p.keyboard.press("Tab");
    assert.equal(await lit(p), "Alone");
    // The lit dot's neighbours stay bright; the others dim.
    await p.keyboard.press("Tab");
    assert.equal(await lit(p), "Hub");
    assert.equal(await p.locator(".nb-graph-node.dim").count(), 3);
    // Its two links stay bright; the tag and the collection lines dim to a fifth.
    assert.ok((await lineBetween(p, "Hub", "Leaf one")) > 100);
    const dimmed = await lineBetween(p, "Signature", "Reply");
    assert.ok(dimmed > 0 && dimmed < 20, `dimmed line at ${dimmed}`);

    // Snippets off: their dots and line go, the foot counts only what shows, and Tab skips them.
    await p.locator(".nb-graph-filter", { hasText: "Snippets" }).locator("input").uncheck();
    assert.equal(await p.locator(".nb-graph-node.snippet:not(.hidden)").count(), 0);
    assert.equal(await p.locator(".nb-graph-counts").textContent(), "4 notes · 0 snippets · Connections: 3");
    await p.locator(".nb-graph-canvas").focus();
    // From "Hub" back past "Alone", wrapping to the last note rather than to a snippet.
    await p.keyboard.press("Shift+Tab");
    await p.keyboard.press("Shift+Tab");
    assert.equal(await lit(p), "Leaf two");

    await screenshot(p, "note-graph");

    // Drag "Alone" somewhere: it is pinned and stays under the drop point while the others move on.
    const from = await centre(p, "Alone");
    const to = { x: from.x + 90, y: from.y - 70 };
    await p.mouse.move(from.x, from.y);
    await p.mouse.down();
    await p.mouse.move(to.x, to.y, { steps: 6 });
    await p.mouse.up();
    await node(p, "Alone").and(p.locator(".pinned")).waitFor({ timeout: kWaitMs });
    assert.equal(await lit(p), "Alone");
    // Let the simulation run on: the pinned dot does not move.
    for (let i = 0; i < 5; i++) {
      await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const at = await centre(p, "Alone");
      assert.ok(Math.abs(at.x - to.x) < 1.5 && Math.abs(at.y - to.y) < 1.5, `pinned dot at ${JSON.stringify(at)}, dropped at ${JSON.stringify(to)}`);
    }
    await p.locator(".nb-graph-rearrange").click();
    assert.equal(await p.locator(".nb-graph-node.pinned").count(), 0);

    // Return on the lit "Hub" closes the graph and opens the note.
    await p.locator(".nb-graph-canvas").focus();
    while ((await lit(p)) !== "Hub") await p.keyboard.press("Tab");
    await p.keyboard.press("Enter");
    await p.locator(".nb-graph").waitFor({ state: "detached", timeout: kWaitMs });
    await waitFor(async () => (await p.locator(".nb-title").inputValue().catch(() => "")) === "Hub", "the Hub note open");

    // From the More menu again; Esc closes it and the page's keys stay the page's.
    await p.locator(".nb-more").click();
    await p.locator(".menu-item", { hasText: "Open Graph" }).click();
    await p.locator(".nb-graph").waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    await p.keyboard.press("Escape");
    await p.locator(".nb-graph").waitFor({ state: "detached", timeout: kWaitMs });
    assert.deepEqual(opened.problems.errors, []);
  });

  test("with both kinds hidden nothing is mapped and Fit leaves the view alone", async () => {
    const opened = await openPage(harness, "/notes.html");
    const p = (page = opened.page);
    await hostSettled(p);
    await p.locator(".nb-open-graph").click();
    await p.locator(".nb-graph").waitFor({ timeout: kWaitMs });
    await p.locator(".nb-graph-filter", { hasText: "Notes" }).locator("input").uncheck();
    await p.locator(".nb-graph-filter", { hasText: "Snippets" }).locator("input").uncheck();
    assert.equal(await p.locator(".nb-graph-counts").textContent(), "Nothing to map yet");
    const before = await p.locator(".nb-graph-world").getAttribute("transform");
    await p.locator(".nb-graph-fit").click();
    assert.equal(await p.locator(".nb-graph-world").getAttribute("transform"), before);
    await p.locator(".nb-graph-close").click();
    await p.locator(".nb-graph").waitFor({ state: "detached", timeout: kWaitMs });
  });
});
