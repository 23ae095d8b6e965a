// SPDX-License-Identifier: MIT
// The note graph in headless Chromium, against the preview server and the
// real host: notes that link and share a tag and snippets in one group show
// as dots and lines; Tab walks them by title, a filter hides snippets, a
// dragged dot stays where it was dropped until "Rearrange and unpin all",
// Return opens a note and Esc closes; when the workers that draw the lines
// fail, the page draws them.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { kLabelDrop } from "../../src/notes/graph/graph-layout.ts";
import { type Harness, hostCall, hostSettled, openPage, type PageProblems, screenshot, startHarness, waitFor } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
const kWaitMs = 8000;

async function call<T = unknown>(method: string, params: unknown = {}): Promise<T> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result as T;
}

/** The title of the lit dot, or "" when none is lit. */
async function lit(p: Page): Promise<string> {
  const on = p.locator(".nb-graph-nodes .nb-graph-node.on");
  return (await on.count()) === 0 ? "" : ((await on.locator("title").textContent()) ?? "");
}

/**
 * Wraps the page's 2D canvas so that what it paints can be read back: each
 * label drawn since the frame's lines were put on it, with the page point of the
 * dot it hangs under (kLabelDrop above it, in world units), the dot's fill and
 * the opacity it was painted at. Workers draw the lines of a frame apart from
 * the page, so the page's workers are counted too: a frame asked for is on the
 * canvas once none of their jobs is out.
 */
async function watchPainting(p: Page): Promise<void> {
  await p.evaluate((drop) => {
    type Painted = { text: string; x: number; y: number; fill: string; alpha: number };
    const g = globalThis as unknown as { __painted: Painted[]; __fills: { x: number; y: number; fill: string }[] };
    g.__painted = [];
    g.__fills = [];
    const jobs = { posted: 0, out: 0 };
    (globalThis as unknown as { __jobs: typeof jobs }).__jobs = jobs;
    const Made = globalThis.Worker;
    globalThis.Worker = class extends Made {
      constructor(...args: ConstructorParameters<typeof Worker>) {
        super(...args);
        // Before the page's own listener, which puts the frame on the canvas when the last band is back.
        this.addEventListener("message", () => jobs.out--);
      }
      postMessage(message: unknown, transfer?: Transferable[] | StructuredSerializeOptions): void {
        jobs.posted++;
        jobs.out++;
        return (super.postMessage as (...a: unknown[]) => void)(message, transfer);
      }
    };
    const proto = CanvasRenderingContext2D.prototype;
    const pagePoint = (pen: CanvasRenderingContext2D, x: number, y: number) => {
      const m = pen.getTransform();
      const box = pen.canvas.getBoundingClientRect();
      const ratio = pen.canvas.width / box.width;
      return { x: box.x + (m.a * x + m.c * y + m.e) / ratio, y: box.y + (m.b * x + m.d * y + m.f) / ratio };
    };
    // A frame starts with its lines put on the canvas whole.
    const put = proto.putImageData;
    proto.putImageData = function (this: CanvasRenderingContext2D, ...args: unknown[]) {
      g.__painted = [];
      g.__fills = [];
      return (put as (...a: unknown[]) => void).apply(this, args);
    };
    const arc = proto.arc;
    proto.arc = function (this: CanvasRenderingContext2D, ...args: Parameters<CanvasRenderingContext2D["arc"]>) {
      g.__fills.push({ x: args[0], y: args[1], fill: String(this.fillStyle) });
      return arc.apply(this, args);
    };
    const fillText = proto.fillText;
    proto.fillText = function (this: CanvasRenderingContext2D, text: string, x: number, y: number, most?: number) {
      const at = pagePoint(this, x, y - drop);
      const dot = g.__fills.find((d) => Math.abs(d.x - x) < 1e-6 && Math.abs(d.y - (y - drop)) < 1e-6);
      g.__painted.push({ text, ...at, fill: dot?.fill ?? "", alpha: this.globalAlpha });
      return most === undefined ? fillText.call(this, text, x, y) : fillText.call(this, text, x, y, most);
    };
    // After a frame: the dots painted in it and the lit one, by title. That is
    // a frame whose lines were asked of the workers after this call, or, when
    // two animation frames pass with none asked or out, the last one.
    (globalThis as unknown as { __dots: () => Promise<[string, Omit<Painted, "text">][]> }).__dots = async () => {
      const mark = jobs.posted;
      let quiet = 0;
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        if (jobs.out > 0) quiet = 0;
        else if (jobs.posted > mark) break;
        else if (++quiet >= 2) break;
      }
      const list = g.__painted.map((d) => [d.text, { x: d.x, y: d.y, fill: d.fill, alpha: d.alpha }] as [string, Omit<Painted, "text">]);
      const on = document.querySelector(".nb-graph-nodes .nb-graph-node.on");
      const circle = on?.querySelector("circle");
      if (on && circle) {
        const box = circle.getBoundingClientRect();
        list.push([on.querySelector("title")?.textContent ?? "", { x: box.x + box.width / 2, y: box.y + box.height / 2, fill: getComputedStyle(circle).fill, alpha: 1 }]);
      }
      return list;
    };
  }, kLabelDrop);
}

interface Dot {
  x: number;
  y: number;
  fill: string;
  alpha: number;
}

/** The dots of the last frame by title: those painted and the lit one, an element of its own. */
async function dots(p: Page): Promise<Map<string, Dot>> {
  return new Map(await p.evaluate(() => (globalThis as unknown as { __dots: () => Promise<[string, Dot][]> }).__dots()));
}

async function centre(p: Page, title: string): Promise<{ x: number; y: number }> {
  const dot = (await dots(p)).get(title);
  assert.ok(dot, `${title} is drawn`);
  return { x: dot.x, y: dot.y };
}

/**
 * How far the line layer around the middle of two dots strays from the
 * ground it is drawn on (the largest change of a colour channel, 0 to 255).
 * Read in one go after a frame, so the dots and the lines are of the same frame.
 */
async function lineBetween(p: Page, a: string, b: string): Promise<number> {
  const found = await p.evaluate(
    async ([a, b]) => {
      type Dot = { x: number; y: number };
      const drawn = new Map(await (globalThis as unknown as { __dots: () => Promise<[string, Dot][]> }).__dots());
      const one = drawn.get(a);
      const two = drawn.get(b);
      if (!one || !two) return -1;
      const layer = document.querySelector(".nb-graph-lines") as HTMLCanvasElement;
      const box = layer.getBoundingClientRect();
      const ratio = layer.width / box.width;
      const x = Math.round(((one.x + two.x) / 2 - box.x) * ratio);
      const y = Math.round(((one.y + two.y) / 2 - box.y) * ratio);
      const pen = layer.getContext("2d")!;
      // The corner has no line: the ground the lines are drawn over.
      const ground = pen.getImageData(0, 0, 1, 1).data;
      // A window wider than a dash and its gap, so a dashed line is met.
      const pixels = pen.getImageData(x - 4, y - 4, 9, 9).data;
      let most = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        for (let c = 0; c < 3; c++) most = Math.max(most, Math.abs(pixels[i + c] - ground[c]));
      }
      return most;
    },
    [a, b],
  );
  assert.ok(found >= 0, `${a} and ${b} are drawn`);
  return found;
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

/**
 * The view's transform once it has held still for half a second: a frame the
 * workers are drawing lands a little after its step, with that step's view.
 */
async function stillView(p: Page): Promise<string | null> {
  const world = p.locator(".nb-graph-world");
  let seen = await world.getAttribute("transform");
  let stillSince = Date.now();
  await waitFor(async () => {
    const now = await world.getAttribute("transform");
    if (now !== seen) {
      seen = now;
      stillSince = Date.now();
    }
    return Date.now() - stillSince >= 500;
  }, "the view to hold still");
  return seen;
}

/** The notes page at 1200×760, the host settled and its painting watched. */
async function openWatchedNotes(): Promise<{ page: Page; problems: PageProblems }> {
  const opened = await openPage(harness, "/notes.html");
  page = opened.page;
  await page.setViewportSize({ width: 1200, height: 760 });
  await hostSettled(page);
  await watchPainting(page);
  return opened;
}

describe("Note graph", () => {
  test("shows the notes and snippets, walks them by title, filters, pins a dragged dot and opens a note", async () => {
    const opened = await openWatchedNotes();
    const p = opened.page;
    await p.locator(".nb-open-graph").click();
    await p.locator(".nb-graph[role=dialog]").waitFor({ timeout: kWaitMs });
    // While it lays out, one step an animation frame: the workers are handed no more frames than come.
    const pace = await p.evaluate(async () => {
      const jobs = (globalThis as unknown as { __jobs: { posted: number } }).__jobs;
      const from = jobs.posted;
      let frames = 0;
      const end = performance.now() + 600;
      await new Promise<void>((done) => {
        const tick = () => {
          frames++;
          if (performance.now() < end) requestAnimationFrame(tick);
          else done();
        };
        requestAnimationFrame(tick);
      });
      return { jobs: jobs.posted - from, frames, workers: Math.min(3, navigator.hardwareConcurrency - 1) };
    });
    assert.ok(pace.jobs > 0 && pace.jobs <= pace.workers * (pace.frames + 1), `${pace.jobs} jobs for ${pace.workers} workers in ${pace.frames} frames`);
    await hostSettled(p);

    // Every note and snippet is painted, the notes' dots in one fill and the snippets' in another.
    const first = await dots(p);
    assert.deepEqual([...first.keys()].sort(), ["Alone", "Hub", "Leaf one", "Leaf two", "Reply", "Signature"]);
    const fills = (titles: string[]) => new Set(titles.map((t) => first.get(t)!.fill));
    assert.equal(fills(["Alone", "Hub", "Leaf one", "Leaf two"]).size, 1);
    assert.equal(fills(["Reply", "Signature"]).size, 1);
    assert.notEqual(first.get("Hub")!.fill, first.get("Reply")!.fill);
    assert.ok([...first.values()].every((d) => d.alpha === 1 && d.fill !== ""));
    // The lines are painted: the links, the tag's and the collection's.
    const bright = await lineBetween(p, "Signature", "Reply");
    for (const [a, b] of [
      ["Hub", "Leaf one"],
      ["Hub", "Leaf two"],
      ["Leaf one", "Leaf two"],
    ]) {
      assert.ok((await lineBetween(p, a, b)) > 25, `${a} to ${b}`);
    }
    assert.ok(bright > 25, `collection line at ${bright}`);
    assert.equal(await p.locator(".nb-graph-counts").textContent(), "4 notes · 2 snippets · Connections: 4");
    assert.equal(await p.evaluate(() => document.activeElement?.classList.contains("nb-graph-canvas")), true);

    // Tab by title, wrapping; Shift Tab back.
    await p.keyboard.press("Tab");
    assert.equal(await lit(p), "Alone");
    // The lit dot is the canvas's active descendant, named by its title, for assistive technology.
    assert.equal(
      await p.evaluate(() => {
        const id = document.querySelector(".nb-graph-canvas")?.getAttribute("aria-activedescendant");
        return id ? document.getElementById(id)?.querySelector("title")?.textContent : null;
      }),
      "Alone",
    );
    // Every dot shown has an element of its own in title order, named by its title; the lit one is current.
    const listed = () =>
      p.evaluate(() =>
        [...document.querySelectorAll(".nb-graph-a11y > [role=group]")].map((g) => `${g.getAttribute("aria-label")}${g.getAttribute("aria-current") === "true" ? " *" : ""}`),
      );
    assert.deepEqual(await listed(), ["Alone *", "Hub", "Leaf one", "Leaf two", "Reply", "Signature"]);
    await p.keyboard.press("Shift+Tab");
    assert.equal(await lit(p), "Signature");
    await p.keyboard.press("Shift+Tab");
    assert.equal(await lit(p), "Reply");
    assert.deepEqual(await listed(), ["Alone", "Hub", "Leaf one", "Leaf two", "Reply *", "Signature"]);
    await p.keyboard.press("Tab");
    await p.keyboard.press("Tab");
    assert.equal(await lit(p), "Alone");
    // The lit dot's neighbours stay bright; the others dim.
    await p.keyboard.press("Tab");
    assert.equal(await lit(p), "Hub");
    const lit1 = await dots(p);
    assert.deepEqual(
      [...lit1].filter(([, d]) => d.alpha < 0.5).map(([t]) => t).sort(),
      ["Alone", "Reply", "Signature"],
    );
    // Its two links stay bright; the tag and the collection lines dim to a fifth.
    assert.ok((await lineBetween(p, "Hub", "Leaf one")) > 25);
    const dimmed = await lineBetween(p, "Signature", "Reply");
    assert.ok(dimmed > 0 && dimmed < bright / 3, `dimmed line at ${dimmed}, ${bright} before`);

    // Snippets off: their dots and line go, the foot counts only what shows, and Tab skips them.
    await p.locator(".nb-graph-filter", { hasText: "Snippets" }).locator("input").uncheck();
    assert.deepEqual([...(await dots(p)).keys()].sort(), ["Alone", "Hub", "Leaf one", "Leaf two"]);
    assert.equal(await p.locator(".nb-graph-counts").textContent(), "4 notes · 0 snippets · Connections: 3");
    assert.deepEqual(await listed(), ["Alone", "Hub *", "Leaf one", "Leaf two"]);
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
    await p.locator(".nb-graph-nodes .nb-graph-node.on.pinned", { has: p.locator(`title:text-is("Alone")`) }).waitFor({ timeout: kWaitMs });
    assert.equal(await lit(p), "Alone");
    // Let the simulation run on: the pinned dot does not move.
    for (let i = 0; i < 5; i++) {
      await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const at = await centre(p, "Alone");
      assert.ok(Math.abs(at.x - to.x) < 1.5 && Math.abs(at.y - to.y) < 1.5, `pinned dot at ${JSON.stringify(at)}, dropped at ${JSON.stringify(to)}`);
    }
    // Over another dot, its full title is the tip.
    const leaf = await centre(p, "Leaf one");
    await p.mouse.move(leaf.x, leaf.y);
    await p.locator(".nb-graph-hover title", { hasText: "Leaf one" }).waitFor({ state: "attached", timeout: kWaitMs });
    await p.locator(".nb-graph-rearrange").click();
    await p.locator(".nb-graph-nodes .nb-graph-node.on:not(.pinned)").waitFor({ state: "attached", timeout: kWaitMs });
    assert.equal(await p.locator(".nb-graph-nodes .nb-graph-node.pinned").count(), 0);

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

  test("when the workers that draw the lines fail, the page draws every frame itself", async () => {
    const opened = await openWatchedNotes();
    const p = opened.page;
    await p.evaluate(() => {
      const Made = globalThis.Worker;
      globalThis.Worker = class extends Made {
        postMessage(): void {
          // As a worker whose script fails when it is first asked to draw.
          this.dispatchEvent(new ErrorEvent("error", { message: "failed" }));
        }
      };
    });
    await p.locator(".nb-open-graph").click();
    await p.locator(".nb-graph[role=dialog]").waitFor({ timeout: kWaitMs });
    await hostSettled(p);
    // Frames go on after the failure: the dots follow the layout, the lines are there.
    const first = await dots(p);
    assert.deepEqual([...first.keys()].sort(), ["Alone", "Hub", "Leaf one", "Leaf two", "Reply", "Signature"]);
    await waitFor(async () => JSON.stringify(await centre(p, "Hub")) !== JSON.stringify({ x: first.get("Hub")!.x, y: first.get("Hub")!.y }), "the layout to move on");
    assert.ok((await lineBetween(p, "Hub", "Leaf one")) > 25);
    await p.keyboard.press("Tab");
    assert.equal(await lit(p), "Alone");
    const lighted = await dots(p);
    assert.equal(lighted.get("Hub")!.alpha, 0.2);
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
    const before = await stillView(p);
    await p.locator(".nb-graph-fit").click();
    assert.equal(await stillView(p), before);
    await p.locator(".nb-graph-close").click();
    await p.locator(".nb-graph").waitFor({ state: "detached", timeout: kWaitMs });
  });
});
