// SPDX-License-Identifier: MIT
// A 5 MB note in the notes window: typing, saving and leaving the editor.
//
// Makes a note of 5,000,000 characters through the real host behind the
// preview server and opens it in the editor in headless Chromium, then:
// - types 40 keys at the end and in the middle (reached by Ctrl End and the
//   outline), and times each from its keydown to the second animation frame
//   after it (the frame that shows it);
// - lets the autosave run and reports the longest task the page's thread ran
//   from the last key until the host holds the text (the save's share of the
//   page's thread), and how long the host took to hold it;
// - presses Page Down 120 times from the middle, across the edges of the part
//   of the note the text area holds, and times each key the same way;
// - presses Esc and times it to the first frame with the reader on screen,
//   and to the page's thread being free again (no task over 50 ms), and
//   times the host's `noteGet` of the whole note alone (what leaving read before
//   the page read only what its edits changed), and checks the host holds every key.
// Prints the machine's load beside the figures.
//
// Run (after a build, so build/bin/quillfern-host exists):
//   cd ui && npx tsx ../bench/notes_large.mts
import { readFileSync } from "node:fs";

import { hostCall, hostSettled, openPage, startHarness } from "../ui/tests/browser/harness.ts";
import { keyStats, noteOfLength } from "./notes_common.mts";

const kLength = 5_000_000;
const kKeys = 40;
const kPages = 120;

const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
console.log(`load average before: ${load()}`);
const harness = await startHarness();
try {
  const content = noteOfLength(kLength);
  const made = (await hostCall(harness.server, "noteSave", { id: null, title: "Big", content, tags: [], force: true })).result as { id: string };
  const { page } = await openPage(harness, "/notes.html");
  await page.setViewportSize({ width: 1280, height: 800 });
  const saves: { sent: number; answered: boolean; at: number }[] = [];
  page.on("request", (request) => {
    const body = request.method() === "POST" && request.url().endsWith("/rpc") ? (request.postDataJSON() as { method?: string } | null) : null;
    if (body?.method !== "noteSave") return;
    const save = { sent: Date.now(), answered: false, at: 0 };
    saves.push(save);
    void request.response().then(() => {
      save.answered = true;
      save.at = Date.now();
    });
  });
  await page.waitForSelector(`.nb-card[data-id="${made.id}"]`);
  await page.click(`.nb-card[data-id="${made.id}"]`);
  await page.waitForSelector(".nb-read");
  await hostSettled(page);
  const opened = Date.now();
  await page.keyboard.press("Control+e");
  await page.waitForSelector(".nb-editor");
  await hostSettled(page);
  console.log(`editor open in ${Date.now() - opened} ms`);

  await page.evaluate(() => {
    const w = globalThis as unknown as { keyTimes: number[]; tasks: { start: number; duration: number }[] };
    w.keyTimes = [];
    w.tasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) w.tasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask", buffered: false });
    globalThis.addEventListener(
      "keydown",
      (e) => {
        const start = e.timeStamp;
        requestAnimationFrame(() => requestAnimationFrame(() => w.keyTimes.push(performance.now() - start)));
      },
      true,
    );
    document.querySelector<HTMLTextAreaElement>(".nb-editor")!.focus();
  });
  // The text area holds only a part of a long note: the caret goes to the end and the middle as a person's would.
  const resetKeys = async () => {
    // The frames of keys pressed just before are let in first.
    await page.waitForTimeout(200);
    await page.evaluate(() => ((globalThis as unknown as { keyTimes: number[] }).keyTimes.length = 0));
  };
  const readKeys = () => page.evaluate(() => [...(globalThis as unknown as { keyTimes: number[] }).keyTimes]);
  await page.keyboard.press("Control+End");
  await resetKeys();
  const typeSome = async () => {
    for (let i = 0; i < kKeys / 2; i++) {
      await page.keyboard.type(i % 10 === 9 ? " " : "x");
      await page.waitForTimeout(60);
    }
  };
  await typeSome();
  const atEnd = await readKeys();
  const middle = Math.floor(content.split("\n## Section ").length / 2);
  await page.click(".nb-more");
  await page.click(".menu-item:has-text('Outline')");
  await page.locator(".menu-item", { hasText: new RegExp(`^\\s*Section ${middle}\\s*$`) }).click();
  await page.keyboard.press("End");
  await resetKeys();
  await typeSome();
  const lastKeyAt = Date.now();
  const lastKey = await page.evaluate(() => performance.now());
  const keyTimes = [...atEnd, ...(await readKeys())];
  console.log(`a key in a ${kLength.toLocaleString("en")}-character note, keydown to its frame: ${keyStats(keyTimes, 1)}`);

  // The autosave: wait until the page's save sent after the last key is answered. The bench does not read the
  // note itself meanwhile: that would move the host's kept reading of it on, and leaving would read it whole.
  const saveStart = Date.now();
  while (!saves.some((s) => s.sent >= lastKeyAt && s.answered)) {
    if (Date.now() - saveStart > 120_000) throw new Error("the autosave never arrived");
    await new Promise((r) => setTimeout(r, 20));
  }
  const saveMs = Math.max(...saves.filter((s) => s.sent >= lastKeyAt && s.answered).map((s) => s.at)) - lastKeyAt;
  await hostSettled(page);
  const saveTasks = await page.evaluate(
    (from) => (globalThis as unknown as { tasks: { start: number; duration: number }[] }).tasks.filter((t) => t.start >= from),
    lastKey,
  );
  const longestSave = saveTasks.reduce((m, t) => Math.max(m, t.duration), 0);
  console.log(
    `autosave: the host held the text ${saveMs} ms after the last key (600 ms of it the autosave's pause); ` +
      `longest task on the page's thread meanwhile ${longestSave.toFixed(1)} ms (${saveTasks.length} over 50 ms)`,
  );

  // Page Down from the middle, the caret crossing the edge of the text area's part of the note more than once.
  const linesShown = async () => (await page.locator(".nb-part-lines").textContent())?.trim() ?? "no part";
  const shownBefore = await linesShown();
  await resetKeys();
  for (let i = 0; i < kPages; i++) {
    await page.keyboard.press("PageDown");
    await page.waitForTimeout(60);
  }
  const pageTimes = await readKeys();
  console.log(`Page Down ${kPages} times (the text area from "${shownBefore}" to "${await linesShown()}"), keydown to its frame: ${keyStats(pageTimes, 1)}`);

  // Leaving the editor.
  const calls: string[] = [];
  const leftAt = Date.now();
  page.on("requestfinished", (request) => {
    const body = request.method() === "POST" && request.url().endsWith("/rpc") ? (request.postDataJSON() as { method?: string } | null) : null;
    const timing = request.timing();
    if (body?.method)
      void request.sizes().then((sizes) =>
        calls.push(`${body.method} ${JSON.stringify({ ...((body as { params?: Record<string, unknown> }).params ?? {}), colors: undefined })} sent at ${Math.round(timing.startTime - leftAt)} ms, answered in ${Math.round(timing.responseEnd)} ms, ${sizes.responseBodySize} bytes`),
      );
  });
  const left = await page.evaluate(async () => {
    const w = globalThis as unknown as { tasks: { start: number; duration: number }[] };
    const start = performance.now();
    document.querySelector<HTMLTextAreaElement>(".nb-editor")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
    while (!document.querySelector(".nb-note .nb-read > *")) await frame();
    await frame();
    const shown = performance.now() - start;
    // Free again: two frames in a row no more than 50 ms apart.
    let last = performance.now();
    for (;;) {
      await frame();
      const now = performance.now();
      if (now - last <= 50 && (await frame(), performance.now() - now <= 50)) break;
      last = performance.now();
    }
    const free = performance.now() - start;
    const longest = w.tasks.filter((t) => t.start >= start).reduce((m, t) => Math.max(m, t.duration), 0);
    return { shown, free, longest };
  });
  console.log(
    `leaving the editor: reader on screen ${left.shown.toFixed(0)} ms, page free ${left.free.toFixed(0)} ms, longest task ${left.longest.toFixed(1)} ms`,
  );
  await hostSettled(page);
  if (process.env.QF_BENCH_CALLS) console.log(calls.join("\n"));
  // What leaving used to read: the note whole, cut into blocks, asked straight from the bench.
  const asked = Date.now();
  const whole = (await hostCall(harness.server, "noteGet", { id: made.id, colors: {} })).result as { content: string };
  console.log(`noteGet of the whole note straight from the bench (the host and the preview server): ${Date.now() - asked} ms`);
  if (whole.content.length !== kLength + kKeys) throw new Error(`the host holds ${whole.content.length} characters, not ${kLength + kKeys}`);
} finally {
  await harness.close();
  console.log(`load average after: ${load()}`);
}
