// SPDX-License-Identifier: MIT
// The diagram editor in headless Chromium, against the preview server and
// the real host: a shape is added, typed into and dragged with one move
// edit, and the diagram is exported as a PNG; a picture that does not decode
// saves nothing; an older answer never replaces a newer drawing; diagrams
// are started from the panel, and a text that cannot be read says so.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page, Route } from "playwright-core";

import { type Harness, hostCall, hostSettled, openPage, screenshot, startHarness, toastSaid, waitFor } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
const kWaitMs = 8000;

interface View {
  picture: string | null;
  box: { x: number; y: number; w: number; h: number };
  nodes: { id: string; x: number; y: number; w: number; h: number; text: string }[];
  edges: { from: string; to: string }[];
}

async function call<T = unknown>(method: string, params: unknown = {}): Promise<T> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result as T;
}

async function drawing(id: string): Promise<View> {
  const note = await call<{ diagram: View }>("noteGet", { id, colors: {} });
  return note.diagram;
}

/** Opens the notes window on diagram `id`. */
async function openDiagram(id: string): Promise<Page> {
  const opened = await openPage(harness, "/notes.html");
  page = opened.page;
  await page.setViewportSize({ width: 1200, height: 760 });
  await hostSettled(page);
  await page.locator(`.nb-card[data-id="${id}"]`).click();
  await page.locator(".dg").waitFor({ timeout: kWaitMs });
  await hostSettled(page);
  return page;
}

/** Every diagramOp and saveExport the page sends, as its params. */
function recordEdits(p: Page): { method: string; params: { op?: Record<string, unknown> } }[] {
  const sent: { method: string; params: { op?: Record<string, unknown> } }[] = [];
  p.on("request", (request) => {
    if (!request.url().endsWith("/rpc")) return;
    const body = request.postDataJSON() as { method: string; params: { op?: Record<string, unknown> } };
    if (body.method === "diagramOp" || body.method === "saveExport") sent.push(body);
  });
  return sent;
}

async function tool(p: Page, title: string, item?: string): Promise<void> {
  await p.locator(`.dg-tool[title="${title}"]`).click();
  if (item) await p.locator(".menu-item", { hasText: item }).first().click();
}

before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
});

describe("Diagram editor", () => {
  test("add a shape, type into it, drag it with one move and export a PNG", async () => {
    const { id } = await call<{ id: string }>("diagramNew", { starter: "blank" });
    await call("noteSave", { id, title: "Ideas", content: "", force: true });
    const p = await openDiagram(id);
    const sent = recordEdits(p);
    await p.locator(".dg-empty", { hasText: "This diagram has no shapes yet." }).waitFor({ timeout: kWaitMs });

    // A new shape takes the typing at once.
    await tool(p, "Add a shape", "Rounded box");
    const field = p.locator(".dg-text");
    await field.waitFor({ timeout: kWaitMs });
    await field.pressSequentially("Hello");
    await field.press("Enter");
    await waitFor(async () => (await drawing(id)).nodes[0]?.text === "Hello", "the typed text in the host");
    // Tab adds an idea under the selected shape, typed into at once too.
    await p.locator(".dg-area").press("Tab");
    await field.waitFor({ timeout: kWaitMs });
    await field.pressSequentially("World");
    await field.press("Enter");
    await waitFor(async () => (await drawing(id)).nodes.length === 2 && (await drawing(id)).nodes[1].text === "World", "the idea");
    await hostSettled(p);
    const before = await drawing(id);
    assert.deepEqual(before.edges.map((e) => [e.from, e.to]), [[before.nodes[0].id, before.nodes[1].id]]);

    // A press that moves 2 px is a click; a drag of 100 px is one move of 100 px in diagram units.
    const box = p.locator(`.dg-node[data-id="${before.nodes[0].id}"]`);
    const at = await box.boundingBox();
    assert.ok(at);
    const scale = at.width / before.nodes[0].w;
    const edits = sent.length;
    await p.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
    await p.mouse.down();
    await p.mouse.move(at.x + at.width / 2 + 2, at.y + at.height / 2);
    await p.mouse.up();
    await hostSettled(p);
    assert.equal(sent.length, edits);
    await p.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
    await p.mouse.down();
    for (let step = 1; step <= 5; step++) await p.mouse.move(at.x + at.width / 2 + 20 * step, at.y + at.height / 2 + 8 * step);
    await p.mouse.up();
    await hostSettled(p);
    const moves = sent.slice(edits);
    assert.equal(moves.length, 1);
    assert.deepEqual(moves[0].params.op, { kind: "move", ids: [before.nodes[0].id], dx: Math.round(100 / scale), dy: Math.round(40 / scale) });
    const after = await drawing(id);
    assert.equal(after.nodes[0].x - before.nodes[0].x, Math.round(100 / scale));
    await screenshot(p, "diagram-editor");

    // Export as PNG: a file twice the drawing's size, named after the diagram.
    await tool(p, "Export", "Export as PNG");
    const path = (await toastSaid(p, "Saved to ", kWaitMs)).replace(/^.*Saved to /, "").trim();
    assert.match(path, /\/exports\/Ideas\.png$/);
    const png = readFileSync(path);
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.equal(png.readUInt32BE(16), Math.round(after.box.w * 2));
    assert.equal(png.readUInt32BE(20), Math.round(after.box.h * 2));
  });

  test("a picture that does not decode saves nothing and says so", async () => {
    const { id } = await call<{ id: string }>("diagramNew", { outline: "One\n  Two" });
    const p = await openDiagram(id);
    const sent = recordEdits(p);
    await p.evaluate(() => {
      HTMLImageElement.prototype.decode = () => Promise.reject(new Error("no decoder"));
    });
    await tool(p, "Export", "Export as PNG");
    await toastSaid(p, "The diagram could not be exported", kWaitMs);
    await hostSettled(p);
    assert.deepEqual(sent.filter((s) => s.method === "saveExport"), []);
  });

  test("an older edit's answer arriving last never replaces the newer drawing", async () => {
    const { id } = await call<{ id: string }>("diagramNew", { outline: "Root\n  Leaf" });
    const p = await openDiagram(id);
    const answers: View[] = [];
    let releaseFirst: () => void = () => {};
    const firstHeld = new Promise<void>((resolve) => (releaseFirst = resolve));
    let ops = 0;
    await p.route("**/rpc", async (route: Route) => {
      const body = route.request().postDataJSON() as { method: string };
      if (body.method !== "diagramOp") return route.continue();
      const n = ++ops;
      // The host answers both in order; the page gets the first answer last.
      const response = await route.fetch();
      const json = (await response.json()) as { result: { diagram: View } };
      answers[n - 1] = json.result.diagram;
      if (n === 1) await firstHeld;
      await route.fulfill({ response, json });
      if (n === 2) setTimeout(releaseFirst, 200);
    });
    const leaf = (await drawing(id)).nodes[1].id;
    await p.locator(`.dg-node[data-id="${leaf}"]`).click();
    await p.locator(".dg-area").press("ArrowDown");
    await p.locator(".dg-area").press("Shift+ArrowDown");
    await waitFor(async () => answers.length === 2 && ops === 2, "both answers");
    await hostSettled(p);
    assert.notEqual(answers[0].picture, answers[1].picture);
    assert.equal(await p.locator(".dg-picture").getAttribute("src"), answers[1].picture);
    assert.equal((await drawing(id)).nodes[1].y, answers[1].nodes[1].y);
  });

  test("start diagrams from the panel; a text that cannot be read is refused", async () => {
    await call("diagramNew", { starter: "blank" });
    const opened = await openPage(harness, "/notes.html");
    const p = (page = opened.page);
    await p.setViewportSize({ width: 1200, height: 760 });
    await hostSettled(p);
    await p.locator(".nb-side-row", { hasText: "Diagrams" }).click();
    await p.locator(".nb-new", { hasText: "New diagram" }).waitFor({ timeout: kWaitMs });

    await p.locator(".nb-new").click();
    const panel = p.locator(".panel", { hasText: "Start a diagram" });
    await panel.waitFor({ timeout: kWaitMs });
    await panel.locator(".dg-source").fill("this is no flowchart");
    await panel.getByRole("button", { name: "From Mermaid" }).click();
    await toastSaid(p, "The diagram could not be made", kWaitMs);
    assert.equal(await panel.count(), 0);

    await p.locator(".nb-new").click();
    await panel.waitFor({ timeout: kWaitMs });
    await panel.locator(".dg-source").fill("Trip\n  Train\n  Hotel\n    Breakfast");
    await panel.getByRole("button", { name: "From outline" }).click();
    await p.locator(".nb-card.selected", { hasText: "Trip" }).waitFor({ timeout: kWaitMs });
    await waitFor(async () => (await p.locator(".dg-node").count()) === 4, "four shapes");

    // The keys light the tiles: right, then down a row, wrapping round.
    await p.locator(".nb-new").click();
    await panel.waitFor({ timeout: kWaitMs });
    const starters = await call<{ id: string; title: string }[]>("diagramStarters");
    await p.keyboard.press("ArrowRight");
    await p.keyboard.press("ArrowDown");
    const lit = (1 + 3) % starters.length;
    assert.equal(await panel.locator(".dg-starter.lit .dg-starter-title").textContent(), starters[lit].title);
    await p.keyboard.press("Enter");
    await p.locator(".nb-card.selected", { hasText: starters[lit].title }).waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    const list = await call<{ counts: Record<string, number> }>("notesList", { query: "", filter: "diagrams" });
    assert.ok(list.counts.diagrams >= 3);
  });
});
