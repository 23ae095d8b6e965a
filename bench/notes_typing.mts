// SPDX-License-Identifier: MIT
// Typing in a long note: the notes page's own work per keystroke.
//
// Makes a note of 100,000 characters through the real host behind the
// preview server, opens it in the editor (side by side, the heavier
// layout) in headless Chromium, types 300 characters at the end and in the
// middle, and measures, for each key, the time the page's keydown and input
// handlers take (from a listener that runs before the page's to one that
// runs after them). Prints the median, 95th percentile and worst per key.
//
// Run (after a build, so build/bin/quillfern-host exists):
//   cd ui && npx tsx ../bench/notes_typing.mts
import { hostCall, hostSettled, openPage, startHarness } from "../ui/tests/browser/harness.ts";
import { keyStats, noteOfLength } from "./notes_common.mts";

const kLength = 100_000;
const kKeys = 300;

const harness = await startHarness();
try {
  const made = (await hostCall(harness.server, "noteSave", { id: null, title: "Long", content: noteOfLength(kLength), tags: [], force: true })).result as { id: string };
  const { page } = await openPage(harness, "/notes.html");
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.evaluate(() => localStorage.setItem("notes.sideBySide", "1"));
  await page.reload();
  await page.waitForSelector(`.nb-card[data-id="${made.id}"]`);
  await page.click(`.nb-card[data-id="${made.id}"]`);
  await page.waitForSelector(".nb-read");
  await page.keyboard.press("Control+e");
  await page.waitForSelector(".nb-split .nb-editor");
  await hostSettled(page);
  await page.evaluate(() => {
    const area = document.querySelector<HTMLTextAreaElement>(".nb-editor")!;
    const w = globalThis as unknown as { keyWork: number[]; keyStart: number };
    w.keyWork = [];
    // Capture on the window runs before the page's handlers; a bubbling
    // listener on the window runs after the text area's and the document's.
    for (const type of ["keydown", "input"]) {
      globalThis.addEventListener(type, () => (w.keyStart = performance.now()), true);
      globalThis.addEventListener(type, () => w.keyWork.push(performance.now() - w.keyStart));
    }
    area.focus();
    area.setSelectionRange(area.value.length, area.value.length);
  });
  const typeSome = async () => {
    for (let i = 0; i < kKeys / 2; i++) await page.keyboard.type(i % 30 === 29 ? " " : "x");
  };
  await typeSome();
  await page.evaluate(() => {
    const area = document.querySelector<HTMLTextAreaElement>(".nb-editor")!;
    const middle = Math.floor(area.value.length / 2);
    area.setSelectionRange(middle, middle);
  });
  await typeSome();
  const work = await page.evaluate(() => (globalThis as unknown as { keyWork: number[] }).keyWork);
  // A keystroke is its keydown plus its input: pair them.
  const perKey: number[] = [];
  for (let i = 0; i + 1 < work.length; i += 2) perKey.push(work[i] + work[i + 1]);
  console.log(`typing in a ${kLength.toLocaleString("en")}-character note, page work per key: ${keyStats(perKey, 2)}`);

  await hostSettled(page);
} finally {
  await harness.close();
}
