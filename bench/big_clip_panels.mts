// SPDX-License-Identifier: MIT
// The drawer's panels on a clip at the capture limit: does each one open
// promptly once its answer is in, and does Escape close it at once?
//
// Stores a text of 7,999,000 characters (under the 8,000,000-unit capture
// limit, lines of prose) through the real host behind the preview server,
// opens the drawer in headless Chromium with the shell stood in for, selects
// the clip and opens, one after the other, Peek (Ctrl+Y), Edit before paste
// (Ctrl+E), Transform (from the action bar, its first transform previewed)
// and the action bar (Ctrl+K). For each it measures:
// - answer to drawn: from the page having the host's answer that the panel
//   draws (`peek`, `content`, `transform`; the bar draws the row it holds,
//   so from the key) to the first animation frame with the panel drawn;
// - Escape: from Escape's keydown to the first animation frame without it.
// Each panel is opened 5 times; prints the median and worst of each, with
// the machine's load average.
//
// Run (after a build, so build/bin/quillfern-host exists):
//   cd ui && npx tsx ../bench/big_clip_panels.mts
import { loadavg } from "node:os";

import { hostCall, kShellStandIn, startHarness } from "../ui/tests/browser/harness.ts";

const kChars = 7_999_000;
const kRuns = 5;

// Stamps, in the page, when each host answer has been read, and when Escape went down.
const kStamps = `(() => {
  const send = globalThis.fetch.bind(globalThis);
  window.__answered = {};
  globalThis.fetch = async (input, init) => {
    const response = await send(input, init);
    if (String(input).endsWith("/rpc")) {
      const method = JSON.parse(init.body).method;
      const read = response.json.bind(response);
      response.json = async () => {
        const body = await read();
        window.__answered[method] = performance.now();
        return body;
      };
    }
    return response;
  };
  addEventListener("keydown", (e) => { if (e.key === "Escape") window.__escape = e.timeStamp; else window.__key = e.timeStamp; }, true);
})();`;

function summary(values: number[]): string {
  const sorted = [...values].sort((a, b) => a - b);
  return `median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms, worst ${sorted[sorted.length - 1].toFixed(1)} ms`;
}

const harness = await startHarness();
try {
  const call = async (method: string, params: unknown) => {
    const answer = await hostCall(harness.server, method, params);
    if ("error" in answer) throw new Error(`${method}: ${JSON.stringify(answer.error)}`);
    return answer.result;
  };
  await call("setSetting", { key: "onboardingShown", value: true });
  const line = "The quick brown fox jumps over the lazy dog near the riverbank at dawn. ";
  const text = ("bigclipmarker " + line.repeat(Math.ceil(kChars / line.length))).slice(0, kChars);
  await call("copied", { text });

  const page = await harness.context.newPage();
  await page.addInitScript({ content: kShellStandIn });
  await page.addInitScript({ content: kStamps });
  await page.goto(`${harness.server.url}/index.html`, { waitUntil: "load" });
  await page.waitForFunction(() => document.querySelector("#grid .card.selected") !== null, null, { timeout: 60_000 });

  const panels: { name: string; open: () => Promise<void>; answer: string | null; drawn: string }[] = [
    { name: "Peek", open: () => page.keyboard.press("Control+y"), answer: "peek", drawn: ".panel.peek .peek-text" },
    { name: "Edit before paste", open: () => page.keyboard.press("Control+e"), answer: "content", drawn: ".panel.editor-panel textarea" },
    {
      name: "Transform",
      open: async () => {
        await page.keyboard.press("Control+k");
        await page.waitForSelector(".panel.action-bar");
        await page.keyboard.type("transform");
        await page.keyboard.press("Enter");
      },
      answer: "transform",
      drawn: ".panel.transform-panel .transform-result:not(.dim)",
    },
    { name: "Actions", open: () => page.keyboard.press("Control+k"), answer: null, drawn: ".panel.action-bar .bar-chip" },
  ];
  console.log(`clip of ${kChars.toLocaleString("en-US")} characters; load ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
  for (const panel of panels) {
    const drawn: number[] = [];
    const escapes: number[] = [];
    for (let run = 0; run < kRuns; run++) {
      await page.evaluate(() => ((window as unknown as { __answered: Record<string, number> }).__answered = {}));
      await panel.open();
      const handle = await page.waitForFunction(
        ([selector, method]) => {
          const w = window as unknown as { __answered: Record<string, number>; __key: number };
          if (!document.querySelector(selector as string)) return false;
          const from = method ? w.__answered[method as string] : w.__key;
          return from === undefined ? false : performance.now() - from;
        },
        [panel.drawn, panel.answer] as const,
        { polling: "raf", timeout: 120_000 },
      );
      drawn.push((await handle.jsonValue()) as number);
      await page.keyboard.press("Escape");
      const closed = await page.waitForFunction(
        () => document.querySelector(".panel") === null && performance.now() - (window as unknown as { __escape: number }).__escape,
        null,
        { polling: "raf", timeout: 120_000 },
      );
      escapes.push((await closed.jsonValue()) as number);
    }
    console.log(`${panel.name}: answer to drawn ${summary(drawn)}; Escape ${summary(escapes)}`);
  }
  console.log(`load after: ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
  await page.close();
} finally {
  await harness.close();
}
