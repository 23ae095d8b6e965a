// SPDX-License-Identifier: MIT
// The note graph with 2,000 nodes: does it stay responsive while it lays out?
//
// Makes 1,800 notes (each linking to two others, tags shared in groups of
// 30) and 200 snippets (in groups of 10) through the real host behind the
// preview server, opens the notes page in headless Chromium and the graph
// over it, and measures:
// - opening: from the click on "Open Graph" to the graph's first frame drawn,
//   and its parts: the host's `notesGraph` asked straight from here, the
//   click to the layer in the page (the answer and the page building it),
//   and that to the first frame drawn after it;
// - frames while the simulation runs (one step and a repaint each): the
//   time between the graph's frames shown (each frame's lines put on the
//   canvas, then the next animation frame) over the first 60 after opening,
//   and, as before, the time between animation frames, which is the same
//   when the page draws the lines itself but not when workers draw them;
// - a key while it runs: from Tab's keydown (the event's time stamp) to the
//   first frame shown whose drawing began after it (the lit dot and its
//   neighbours drawn), and, as before, to the second animation frame after
//   it, 20 presses 100 to 200 ms apart.
// Prints the median, 95th percentile and worst of each, and saves a picture
// of the graph after the measured frames.
//
// Run (after a build, so build/bin/quillfern-host exists):
//   cd ui && npx tsx ../bench/note_graph.mts
// With QF_BENCH_HIDE set to a selector (".nb-graph-lines" for the painted
// layer) those parts are not drawn, to see what the rest of a frame costs.
// It also times the page's own frame callbacks (the step and the painting
// calls), the rest of a frame being the browser's.
import { hostCall, openPage, screenshot, startHarness } from "../ui/tests/browser/harness.ts";

const kNotes = 1800;
const kSnippets = 200;
const kFrames = 60;
const kKeys = 20;

function stats(values: number[], unit: string): string {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, worst ${sorted[sorted.length - 1].toFixed(1)} ms (${values.length} ${unit})`;
}

const harness = await startHarness();
try {
  const call = async (method: string, params: unknown) => {
    const answer = await hostCall(harness.server, method, params);
    if ("error" in answer) throw new Error(`${method}: ${JSON.stringify(answer.error)}`);
    return answer.result;
  };
  for (let i = 0; i < kNotes; i++) {
    const content = `Links [[Note ${(i * 7 + 3) % kNotes}]] and [[Note ${(i * 13 + 5) % kNotes}]].`;
    await call("noteSave", { id: null, title: `Note ${i}`, content, tags: [`tag ${Math.floor(i / 30)}`], force: false });
  }
  for (let i = 0; i < kSnippets; i++) await call("saveSnippet", { name: `Snippet ${i}`, body: `text ${i}`, group: `group ${Math.floor(i / 10)}` });

  const { page } = await openPage(harness, "/notes.html");
  await page.setViewportSize({ width: 1400, height: 900 });
  // QF_BENCH_HIDE="<selector>" leaves those parts undrawn, to see what the rest costs.
  if (process.env.QF_BENCH_HIDE) await page.addStyleTag({ content: `${process.env.QF_BENCH_HIDE} { display: none !important; }` });
  await page.locator(".nb-card").first().waitFor({ timeout: 120_000 });

  const asked: number[] = [];
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    await call("notesGraph", {});
    asked.push(performance.now() - t0);
  }
  await page.evaluate(() => {
    // The page's frame callbacks, timed: a frame less that is the browser's style, layout and painting.
    const g = globalThis as unknown as { __callbacks: number[] };
    g.__callbacks = [];
    const ask = globalThis.requestAnimationFrame.bind(globalThis);
    globalThis.requestAnimationFrame = (callback) =>
      ask((now) => {
        const t0 = performance.now();
        callback(now);
        g.__callbacks.push(performance.now() - t0);
      });
  });
  await page.evaluate(() => {
    // The graph's frames: when each frame's lines (their first band, at row 0) are put on the canvas and when
    // the animation frame after that came; and when lines were handed to workers, a frame's drawing begun.
    const g = globalThis as unknown as { __graph: { posts: number[]; shown: { put: number; shown: number }[] } };
    g.__graph = { posts: [], shown: [] };
    const put = CanvasRenderingContext2D.prototype.putImageData;
    CanvasRenderingContext2D.prototype.putImageData = function (this: CanvasRenderingContext2D, ...args: unknown[]) {
      (put as (...a: unknown[]) => void).apply(this, args);
      if (args[2] !== 0) return;
      const at = performance.now();
      requestAnimationFrame(() => g.__graph.shown.push({ put: at, shown: performance.now() }));
    };
    const send = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (this: Worker, ...args: unknown[]) {
      g.__graph.posts.push(performance.now());
      return (send as (...a: unknown[]) => void).apply(this, args);
    };
  });
  await page.evaluate(() => {
    const g = globalThis as unknown as { __open: { click?: number; built?: number; drawn?: number } };
    g.__open = {};
    document.addEventListener("click", () => (g.__open.click ??= performance.now()), true);
    new MutationObserver((_, watcher) => {
      if (!document.querySelector(".nb-graph")) return;
      g.__open.built = performance.now();
      watcher.disconnect();
      // The frame after the first one starts once the first is drawn.
      requestAnimationFrame(() => requestAnimationFrame(() => (g.__open.drawn = performance.now())));
    }).observe(document.body, { childList: true, subtree: true });
  });
  const started = Date.now();
  await page.locator(".nb-open-graph").click();
  await page.waitForFunction(() => (globalThis as unknown as { __open: { drawn?: number } }).__open.drawn !== undefined, null, { timeout: 60_000 });
  const opening = Date.now() - started;
  const parts = await page.evaluate(() => (globalThis as unknown as { __open: { click: number; built: number; drawn: number } }).__open);
  await page.evaluate((frames) => {
    const g = globalThis as unknown as { __frames: number[] };
    g.__frames = [];
    let last = 0;
    const tick = (now: number) => {
      if (last > 0) g.__frames.push(now - last);
      last = now;
      if (g.__frames.length < frames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, kFrames);
  await page.waitForFunction((frames) => (globalThis as unknown as { __frames: number[] }).__frames.length >= frames, kFrames, { timeout: 400_000 });
  const frames = await page.evaluate(() => (globalThis as unknown as { __frames: number[] }).__frames);
  await page.waitForFunction((n) => (globalThis as unknown as { __graph: { shown: unknown[] } }).__graph.shown.length > n, kFrames, { timeout: 400_000 });
  const graphFrames = await page.evaluate((n) => {
    const shown = (globalThis as unknown as { __graph: { shown: { shown: number }[] } }).__graph.shown.slice(0, n + 1);
    return shown.slice(1).map((f, i) => f.shown - shown[i].shown);
  }, kFrames);
  // The bench's own callbacks take next to nothing; the graph's are the long ones.
  const callbacks = await page.evaluate(() => (globalThis as unknown as { __callbacks: number[] }).__callbacks.filter((t) => t > 0.5));
  console.log(`note graph: ${kNotes + kSnippets} nodes; ${await page.locator(".nb-graph-counts").textContent()}`);
  console.log(`  opening: ${opening} ms`);
  console.log(`    notesGraph asked from here: ${asked.map((t) => t.toFixed(0)).join(", ")} ms`);
  console.log(`    click to the layer built: ${(parts.built - parts.click).toFixed(0)} ms; to the first frame drawn: ${(parts.drawn - parts.built).toFixed(0)} ms`);
  console.log(`  graph frames shown while laying out: ${stats(graphFrames, "frames")}`);
  if (process.env.QF_BENCH_PARTS) {
    const parts = await page.evaluate(() => {
      const { posts, shown } = (globalThis as unknown as { __graph: { posts: number[]; shown: { put: number; shown: number }[] } }).__graph;
      const firsts = posts.filter((p, i) => i === 0 || p - posts[i - 1] > 1);
      const drawing: number[] = [];
      const between: number[] = [];
      for (const p of firsts) {
        const f = shown.find((s) => s.put >= p);
        if (f) drawing.push(f.put - p);
        const before = [...shown].reverse().find((s) => s.put < p);
        if (before) between.push(p - before.put);
      }
      return { drawing, between };
    });
    console.log(`    handed to the workers to put: ${stats(parts.drawing, "frames")}`);
    console.log(`    put to the next handed over: ${stats(parts.between, "frames")}`);
  }
  console.log(`    animation frames meanwhile: ${stats(frames, "frames")}`);
  if (callbacks.length > 0) console.log(`    the page's frame callbacks (step and painting calls): ${stats(callbacks, "callbacks")}`);
  console.log(`  picture after those frames: ${await screenshot(page, "note-graph-2000")}`);

  await page.evaluate(() => {
    const g = globalThis as unknown as { __keys: number[]; __keyTimes: number[] };
    g.__keys = [];
    g.__keyTimes = [];
    globalThis.addEventListener(
      "keydown",
      (e) => {
        if (e.key !== "Tab") return;
        // When the key came, not when the page got round to it: a page busy drawing takes it late.
        const t0 = e.timeStamp;
        g.__keyTimes.push(t0);
        requestAnimationFrame(() => requestAnimationFrame(() => g.__keys.push(performance.now() - t0)));
      },
      true,
    );
  });
  // Rearrange starts the simulation again, so the keys land while it runs.
  await page.locator(".nb-graph-rearrange").click({ timeout: 400_000 });
  await page.locator(".nb-graph-canvas").focus();
  // Spaced out, as a person presses them, so each lands somewhere in a frame rather than all in the first few.
  for (let i = 0; i < kKeys; i++) {
    await page.keyboard.press("Tab");
    await page.waitForTimeout(100 + ((i * 37) % 100));
  }
  await page.waitForFunction((n) => (globalThis as unknown as { __keys: number[] }).__keys.length >= n, kKeys, { timeout: 400_000 });
  const keys = await page.evaluate(() => (globalThis as unknown as { __keys: number[] }).__keys);
  // Each key to the first graph frame shown whose drawing began after it: one whose lines were handed to the
  // workers after the key or, when the page draws them itself, the first put after the key.
  await page.waitForTimeout(2000);
  const landed = await page.evaluate(() => {
    const g = globalThis as unknown as { __keyTimes: number[]; __graph: { posts: number[]; shown: { put: number; shown: number }[] } };
    const { posts, shown } = g.__graph;
    return g.__keyTimes.map((t) => {
      const begun = posts.length > 0 ? posts.find((p) => p > t) : t;
      const frame = begun === undefined ? undefined : shown.find((f) => f.put >= begun);
      return frame ? frame.shown - t : NaN;
    });
  });
  console.log(`  Tab to the graph frame shown with it while laying out: ${stats(landed.filter((t) => !Number.isNaN(t)), "keys")}`);
  if (process.env.QF_BENCH_PARTS) {
    const parts = await page.evaluate(() => {
      const g = globalThis as unknown as { __keyTimes: number[]; __graph: { posts: number[]; shown: { put: number; shown: number }[] } };
      const { posts, shown } = g.__graph;
      return g.__keyTimes.map((t) => {
        const begun = posts.find((p) => p > t) ?? t;
        const frame = shown.find((f) => f.put >= begun);
        return frame ? [begun - t, frame.put - begun, frame.shown - frame.put] : [];
      });
    });
    console.log(`    key to the frame's drawing begun, drawing, put to shown: ${parts.map((p) => p.map((t) => t.toFixed(0)).join("/")).join(", ")}`);
  }
  console.log(`    Tab to the second animation frame after it: ${stats(keys, "keys")}`);
  await page.close();
} finally {
  await harness.close();
}
