// SPDX-License-Identifier: MIT
// The action bar and its panels in headless Chromium, against the preview
// server and the real host, with the stand-in shell recording the commands
// the page sends: the bar's chips for a text, a link, a colour, a JSON and
// a file clip; a clip's markup shown as text in the bar and Peek; a
// transform previewed and pasted; Edit before paste; Compare of three
// marked clips; and a regex that backtracks forever stopped within 1.5 s.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { type Harness, hostCall, hostSettled, kShellStandIn, pollFor, screenshot, startHarness, waitForCommand } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
/** How long the page may take to show what the host answered. */
const kWaitMs = 8000;

interface Call {
  command: string;
  args: Record<string, unknown> & { method?: string; params?: Record<string, unknown> };
}
type ShellWindow = { shellCalls: Call[]; pwned?: boolean };

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result;
}

async function copy(text: string, extra: Record<string, unknown> = {}): Promise<string> {
  return ((await call("copied", { text, ...extra })) as { id: string }).id;
}

/** Opens the drawer with the stand-in shell, and `script` run after it when one is given. */
async function openInApp(script?: string): Promise<Page> {
  page = await harness.context.newPage();
  await page.addInitScript({ content: kShellStandIn });
  if (script) await page.addInitScript({ content: script });
  await page.goto(`${harness.server.url}/index.html`, { waitUntil: "load" });
  await page.waitForFunction(() => document.querySelectorAll("#grid .card").length > 0, null, { timeout: kWaitMs });
  return page;
}

/** Searches the history down to the one clip holding `words`, selected. */
async function showClip(p: Page, words: string, count = 1): Promise<void> {
  await p.fill("#search", words);
  await p.waitForFunction(
    ([want, n]) => {
      const cards = document.querySelectorAll("#grid .card");
      const shown = (cards[0]?.textContent ?? "").toLowerCase();
      return cards.length === n && cards[0].classList.contains("selected") && shown.includes((want as string).toLowerCase());
    },
    [words, count] as const,
    { timeout: kWaitMs },
  );
  await p.locator("#search").blur();
}

async function openBar(p: Page): Promise<string[]> {
  await p.keyboard.press("Control+k");
  await p.waitForSelector(".panel.action-bar", { timeout: kWaitMs });
  return p.$$eval(".action-bar .bar-chip", (chips) => chips.map((c) => c.textContent ?? ""));
}

before(async () => {
  harness = await startHarness();
  await call("setSetting", { key: "onboardingShown", value: true });
  await copy("a clip so the drawer has rows");
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
});

describe("the action bar", () => {
  test("offers each kind of clip its own chips", async () => {
    await copy("plain words for the regex zebra");
    await copy("https://example.com/zebra?utm_source=x");
    await copy("#ff5f5f");
    await copy('{"zebraJson": 1, "b": 2}');
    await copy("/tmp/zebra-notes.txt", { files: ["/tmp/zebra-notes.txt"] });
    const p = await openInApp();
    const cases: [string, string[], string[]][] = [
      ["plain words for the regex zebra", ["Paste", "Copy", "Regex tester", "Transform", "Edit before paste", "Type instead of paste", "Burn after paste", "Add to label", "Delete", "Open Settings", "Clipboard undo"], ["Open Link", "Open File"]],
      ["example.com/zebra", ["Open Link", "Transform", "Edit before paste"], ["Regex tester", "Copy paths as text"]],
      ["ff5f5f", ["Copy Color As", "QR Code"], ["Open Link"]],
      ["zebraJson", ["Transform", "Regex tester", "QR Code", "Make a chart"], ["Open File"]],
      ["zebra-notes.txt", ["Open File", "Show in folder", "Copy paths as text"], ["Transform", "Edit before paste", "Regex tester"]],
    ];
    for (const [words, present, absent] of cases) {
      await showClip(p, words);
      const chips = await openBar(p);
      for (const title of present) assert.ok(chips.includes(title), `${words}: ${title} missing from ${chips.join(", ")}`);
      for (const title of absent) assert.ok(!chips.includes(title), `${words}: ${title} offered`);
      if (words === "plain words for the regex zebra") await screenshot(p, "action-bar");
      await p.keyboard.press("Escape");
      assert.equal(await p.$(".panel"), null, "Escape closes the bar");
    }
    // The filter narrows the chips; with no hits it says so and Return runs nothing.
    await showClip(p, "plain words for the regex zebra");
    await openBar(p);
    await p.keyboard.type("regex");
    assert.deepEqual(await p.$$eval(".action-bar .bar-chip", (c) => c.map((x) => x.textContent)), ["Regex tester"]);
    await p.keyboard.type("qqq");
    assert.deepEqual(await p.$$eval(".action-bar .bar-chip", (c) => c.map((x) => x.textContent)), ["No matches"]);
    await p.keyboard.press("Enter");
    assert.ok(await p.$(".panel.action-bar"), "Return with no matches runs nothing");
  });

  test("dragging a quick action saves the new order; a press without a drag runs the chip", async () => {
    await copy("order zebra words");
    const p = await openInApp();
    await showClip(p, "order zebra");
    await openBar(p);
    const chip = (title: string) => p.locator(".action-bar .bar-chip", { hasText: title }).first();
    const from = (await chip("Transform").boundingBox())!;
    const to = (await chip("QR Code").boundingBox())!;
    await p.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await p.mouse.down();
    await p.mouse.move(from.x + from.width / 2 - 20, from.y + from.height / 2, { steps: 4 });
    await p.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
    await p.mouse.up();
    await p.waitForFunction(() => (window as unknown as ShellWindow).shellCalls.some((c) => c.args?.method === "setQuickActionOrder"), null, {
      timeout: kWaitMs,
    });
    // The page records the call as it sends it; the host may not have stored it yet.
    const stored = await pollFor(async () => ((await call("settings")) as { qaOrder: string[] }).qaOrder, (order) => order.length > 0, kWaitMs);
    assert.ok(stored.includes("transform") && stored.indexOf("transform") < stored.indexOf("qrCode"), JSON.stringify(stored));
    // The bar opens again in the new order, and nothing ran.
    await p.waitForFunction(() => {
      const titles = [...document.querySelectorAll(".action-bar .bar-chip")].map((c) => c.textContent);
      return titles.indexOf("Transform") >= 0 && titles.indexOf("Transform") < titles.indexOf("QR Code");
    }, null, { timeout: kWaitMs });
    assert.equal(await p.$(".panel.transform-panel"), null);
    await call("setQuickActionOrder", { order: [] });
  });

  test("shows a clip's markup as text in the bar and in Peek", async () => {
    const markup = '<img src=x onerror="window.pwned=true">zebra-markup';
    await copy(markup);
    const p = await openInApp();
    await showClip(p, "zebra-markup");
    await openBar(p);
    assert.equal(await p.$eval(".bar-subject", (el) => el.textContent), "For: " + markup.slice(0, 48));
    await p.keyboard.press("Escape");
    await p.keyboard.press("Control+y");
    await p.waitForSelector(".panel.peek .peek-text", { timeout: kWaitMs });
    assert.equal(await p.$eval(".peek-text", (el) => el.textContent), markup);
    assert.equal(await p.$$eval(".panel img", (imgs) => imgs.length), 0);
    assert.equal(await p.evaluate(() => (window as unknown as ShellWindow).pwned ?? false), false);
    await screenshot(p, "peek-markup");
  });
});

describe("the clip panels", () => {
  test("a transform is previewed, then pasted without changing the clip", async () => {
    const id = await copy("quiet zebra words");
    const p = await openInApp();
    await showClip(p, "quiet zebra");
    await openBar(p);
    await p.keyboard.type("transform");
    await p.keyboard.press("Enter");
    await p.waitForSelector(".panel.transform-panel", { timeout: kWaitMs });
    await p.fill('.transform-panel input[aria-label="Filter transforms"]', "upper");
    await p.waitForFunction(() => document.querySelector(".transform-result")?.textContent === "QUIET ZEBRA WORDS", null, {
      timeout: kWaitMs,
    });
    await screenshot(p, "transform");
    await p.keyboard.press("Enter");
    const pasted = await waitForCommand(p, "paste");
    assert.equal(pasted.args.text, "QUIET ZEBRA WORDS");
    assert.equal(await call("content", { id }), "quiet zebra words");
  });

  test("in Transform the focus and the light sit on one title: Tab reaches the lit one, the arrows move both, Return pastes it", async () => {
    await copy("lit ZEBRA title");
    const p = await openInApp();
    await showClip(p, "lit zebra");
    await openBar(p);
    await p.keyboard.type("transform");
    await p.keyboard.press("Enter");
    await p.waitForSelector(".panel.transform-panel", { timeout: kWaitMs });
    await hostSettled(p);
    const titles = () =>
      p.evaluate(() => ({
        lit: [...document.querySelectorAll(".transform-title.on")].map((t) => t.textContent),
        focused: document.activeElement?.classList.contains("transform-title") ? document.activeElement.textContent : null,
      }));
    // From the filter, two down, then Tab: the third title, lit, takes the focus.
    await p.keyboard.press("ArrowDown");
    await p.keyboard.press("ArrowDown");
    await p.keyboard.press("Tab");
    const third = await titles();
    assert.equal(third.lit.length, 1);
    assert.equal(third.focused, third.lit[0]);
    await p.keyboard.press("ArrowUp");
    const second = await titles();
    assert.deepEqual(second.lit, [second.focused]);
    assert.notEqual(second.focused, third.focused);
    await p.waitForFunction(() => document.querySelector(".transform-result")?.textContent === "lit zebra title", null, { timeout: kWaitMs });
    await p.keyboard.press("Enter");
    const pasted = await waitForCommand(p, "paste");
    assert.equal(pasted.args.text, "lit zebra title");
  });

  test("Tab and Shift+Tab go round inside a panel; the cards and the marked-clips bar behind it are out of reach", async () => {
    await copy("shaded zebra card");
    const p = await openInApp();
    const pageErrors: string[] = [];
    p.on("pageerror", (error) => pageErrors.push(error.message));
    await showClip(p, "shaded zebra");
    await p.keyboard.press("Control+m");
    await p.waitForSelector(".marked-bar", { state: "visible", timeout: kWaitMs });
    const insidePanel = () => p.evaluate(() => document.activeElement?.closest(".panel") !== null);
    const panels: [string, () => Promise<void>][] = [
      ["action bar", async () => void (await openBar(p))],
      ["Transform", async () => {
        await openBar(p);
        await p.keyboard.type("transform");
        await p.keyboard.press("Enter");
        await p.waitForSelector(".panel.transform-panel", { timeout: kWaitMs });
        await hostSettled(p);
      }],
      ["Edit before paste", async () => {
        await p.keyboard.press("Control+e");
        await p.waitForSelector(".panel.editor-panel textarea", { timeout: kWaitMs });
      }],
    ];
    for (const [name, open] of panels) {
      await open();
      assert.equal(await p.locator(".marked-bar").isVisible(), false, `${name}: the marked-clips bar shows over the panel`);
      // More presses than the panel has stops, each way.
      for (const key of ["Shift+Tab", "Tab"]) {
        for (let i = 0; i < 12; i++) {
          await p.keyboard.press(key);
          assert.ok(await insidePanel(), `${name}: ${key} #${i + 1} left the panel for ${await p.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
        }
      }
      assert.deepEqual(await p.evaluate(() => [...document.querySelectorAll(".drawer > :not(.panel-shade):not(.toast)")].filter((el) => !(el as HTMLElement).inert).map((el) => el.className)), [], `${name}: the drawer behind is not inert`);
      await p.keyboard.press("Escape");
      assert.equal(await p.$(".panel"), null);
      assert.ok(await p.evaluate(() => [...document.querySelectorAll(".drawer > *")].every((el) => !(el as HTMLElement).inert)), `${name}: the drawer stays inert`);
      await p.waitForSelector(".marked-bar", { state: "visible", timeout: kWaitMs });
    }
    // Return runs the lit chip, which closes the panel under the key it handles.
    await openBar(p);
    await p.keyboard.press("Enter");
    await waitForCommand(p, "paste");
    assert.deepEqual(pageErrors, []);
  });

  test("a long clip is drawn in part, says what is left out, and is still pasted whole", async () => {
    const long = "longzebra " + "0123456789".repeat(9_999);
    await copy(long);
    const p = await openInApp();
    await showClip(p, "longzebra");
    await p.keyboard.press("Control+y");
    await p.waitForSelector(".panel.peek .peek-text", { timeout: kWaitMs });
    assert.equal(await p.$eval(".peek-text", (el) => el.textContent), long.slice(0, 20_000));
    assert.equal(await p.$eval(".panel .left-out", (el) => el.textContent), "… 80,000 more characters");
    await p.keyboard.press("Escape");
    await p.keyboard.press("Control+e");
    await p.waitForSelector(".panel.editor-panel textarea", { timeout: kWaitMs });
    assert.equal(await p.$eval(".editor-panel textarea", (el) => (el as HTMLTextAreaElement).value.length), 20_000);
    assert.equal(await p.$eval(".panel .left-out", (el) => el.textContent), "… 80,000 more characters");
    await p.keyboard.type("Edited ");
    await p.keyboard.press("Control+Enter");
    const pasted = await waitForCommand(p, "paste");
    assert.equal(pasted.args.text, "Edited " + long);
  });

  test("edit before paste pastes the edited text and keeps the clip", async () => {
    const id = await copy("draft zebra letter");
    const p = await openInApp();
    await showClip(p, "draft zebra");
    await p.keyboard.press("Control+e");
    await p.waitForSelector(".panel.editor-panel textarea", { timeout: kWaitMs });
    // A box to edit in, not two lines (its laid-out height: the panel's opening may still scale it).
    assert.ok((await p.$eval(".editor-panel textarea", (el) => (el as HTMLElement).offsetHeight)) >= 220);
    await p.keyboard.type("Dear team, ");
    await p.keyboard.press("Control+Enter");
    const pasted = await waitForCommand(p, "paste");
    assert.equal(pasted.args.text, "Dear team, draft zebra letter");
    assert.equal(await p.$(".panel"), null);
    assert.equal(await call("content", { id }), "draft zebra letter");
  });

  test("compare of three marked clips says so and shows the first two's lines", async () => {
    await copy("compare-zebra one\nsame line");
    await copy("compare-zebra two\nsame line");
    await copy("compare-zebra three");
    const p = await openInApp();
    await showClip(p, "compare-zebra", 3);
    for (let i = 0; i < 3; i++) {
      await p.keyboard.press("Control+m");
      if (i < 2) await p.keyboard.press("ArrowRight");
    }
    await p.keyboard.press("Control+Shift+x");
    await p.waitForSelector(".panel.compare-panel", { timeout: kWaitMs });
    assert.equal(await p.$eval(".compare-count", (el) => el.textContent), "3 marked, comparing ① and ②");
    const lines = await p.$$eval(".diff-line", (els) => els.map((el) => [el.className, el.textContent]));
    assert.ok(lines.some(([cls, text]) => cls?.includes("removed") && text === "− compare-zebra three"), JSON.stringify(lines));
    assert.ok(lines.some(([cls]) => cls?.includes("added")), JSON.stringify(lines));
    await screenshot(p, "compare");
  });
});

// Holds the next shell command (and host method, for `rpc`) that `window.holding` names until the
// test calls `window.release()`, then answers it as the stand-in would, or with `answer`. The shell
// says spelling works, as the app does where a dictionary is installed.
const kHold = `(() => {
  const invoke = window.__QUILLFERN__.invoke;
  window.holding = null;
  window.held = [];
  window.release = () => window.held.splice(0).forEach((go) => go());
  window.__QUILLFERN__.invoke = (command, args) => {
    if (command === "spelling_available") return Promise.resolve(true);
    const hold = window.holding;
    if (!hold || command !== hold.command || (hold.method && args.method !== hold.method)) return invoke(command, args);
    window.holding = null;
    return new Promise((resolve, reject) => window.held.push(() => ("answer" in hold ? Promise.resolve(hold.answer) : invoke(command, args)).then(resolve, reject)));
  };
})();`;

type HoldWindow = { holding: { command: string; method?: string; answer?: unknown } | null; held: unknown[]; release(): void };

describe("a slow answer", () => {
  // Each action on a clip that waits for the host or the shell, and the panel its answer opens.
  const cases: { name: string; hold: HoldWindow["holding"]; run: (p: Page) => Promise<void>; panel: string }[] = [
    { name: "Peek", hold: { command: "rpc", method: "peek" }, run: (p) => p.keyboard.press("Control+y"), panel: ".panel.peek" },
    { name: "Edit before paste", hold: { command: "rpc", method: "content" }, run: (p) => p.keyboard.press("Control+e"), panel: ".panel.editor-panel" },
    { name: "Transform", hold: { command: "rpc", method: "transforms" }, run: (p) => runFromBar(p, "Transform"), panel: ".panel.transform-panel" },
    { name: "Regex tester", hold: { command: "rpc", method: "content" }, run: (p) => runFromBar(p, "Regex tester"), panel: ".panel.regex-panel" },
    { name: "Type instead of paste", hold: { command: "rpc", method: "content" }, run: (p) => runFromBar(p, "Type instead of paste"), panel: ".panel.ask-panel" },
    {
      name: "Fix spelling",
      hold: { command: "fix_spelling", answer: "slow zebra, fixed" },
      run: (p) => runFromBar(p, "Fix spelling"),
      panel: '.panel[aria-label="Spelling fixed"]',
    },
    {
      name: "Compare",
      hold: { command: "rpc", method: "compare" },
      run: async (p) => {
        await p.keyboard.press("Control+m");
        await p.keyboard.press("ArrowRight");
        await p.keyboard.press("Control+m");
        await p.keyboard.press("Control+Shift+x");
      },
      panel: ".panel.compare-panel",
    },
  ];

  async function runFromBar(p: Page, title: string): Promise<void> {
    await openBar(p);
    await p.keyboard.type(title.toLowerCase());
    await p.keyboard.press("Enter");
  }

  test("opens its panel where it was asked, and nothing once the user has searched on", async () => {
    // Over 2,000 characters, so typing it asks first; two clips to compare.
    await copy("slow zebra one " + "word ".repeat(500));
    await copy("slow zebra two " + "word ".repeat(500));
    const p = await openInApp(kHold);
    for (const c of cases) {
      for (const searchOn of [false, true]) {
        const what = `${c.name}${searchOn ? ", searched on" : ""}`;
        await p.click("#search");
        await p.keyboard.press("Control+a");
        await p.keyboard.type("slow zebra");
        await p.waitForFunction(() => document.querySelectorAll("#grid .card").length === 2 && !document.querySelector(".panel"), null, { timeout: kWaitMs });
        await p.locator("#search").blur();
        await p.evaluate((hold) => ((window as unknown as HoldWindow).holding = hold), c.hold);
        await c.run(p);
        await p.waitForFunction(() => (window as unknown as HoldWindow).held.length === 1, null, { timeout: kWaitMs });
        if (searchOn) {
          // Escape closes a panel that says it works; then the search goes on.
          if (await p.$(".panel")) await p.keyboard.press("Escape");
          await p.click("#search");
          await p.keyboard.press("End");
          await p.keyboard.type(" two");
        }
        await p.evaluate(() => (window as unknown as HoldWindow).release());
        if (!searchOn) {
          await p.waitForSelector(c.panel, { timeout: kWaitMs });
          // Closes the panel, then clears the marks (or the search, typed again next).
          await p.keyboard.press("Escape");
          await p.keyboard.press("Escape");
          continue;
        }
        await hostSettled(p);
        // The answer is in: anything it would open is drawn in the frames that follow.
        await p.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        assert.equal(await p.$(c.panel), null, `${what}: its panel opened over the later search`);
        assert.equal(await p.$eval("#search", (el) => (el as HTMLInputElement).value), "slow zebra two", what);
      }
    }
  });
});

describe("Copy from the bar", () => {
  test("on a clip longer than a panel draws says Copying… until the copy is done", async () => {
    await copy("long copy zebra " + "word ".repeat(4100));
    const p = await openInApp(kHold);
    await p.click("#search");
    await p.keyboard.type("long copy zebra");
    await p.waitForFunction(() => document.querySelectorAll("#grid .card").length === 1, null, { timeout: kWaitMs });
    await p.locator("#search").blur();
    await p.evaluate(() => ((window as unknown as HoldWindow).holding = { command: "copy" }));
    await openBar(p);
    await p.keyboard.type("copy");
    await p.keyboard.press("Enter");
    await p.waitForFunction(() => (window as unknown as HoldWindow).held.length === 1, null, { timeout: kWaitMs });
    assert.equal(await p.textContent(".toast"), "Copying…");
    await p.evaluate(() => (window as unknown as HoldWindow).release());
    await p.waitForFunction(() => document.querySelector(".toast")?.textContent === "Copied", null, { timeout: kWaitMs });
  });
});

describe("the regex tester", () => {
  test("stops a pattern that backtracks forever within 1.5 s, then works again", async () => {
    await copy("zebra " + "a".repeat(40) + "!");
    const p = await openInApp();
    await showClip(p, "zebra aaaa");
    await openBar(p);
    await p.keyboard.type("regex");
    await p.keyboard.press("Enter");
    await p.waitForSelector(".panel.regex-panel input", { timeout: kWaitMs });
    await p.fill(".regex-panel input", "(a+)+$");
    await p.waitForFunction(
      () => document.querySelector(".regex-status")?.textContent === "That pattern took too long, so it was stopped after 1 second",
      null,
      // 1.5 s from the run, which starts 120 ms after the last keystroke.
      { timeout: 1500 + 120 },
    );
    assert.equal(await p.$$eval(".regex-sample mark", (m) => m.length), 0);
    await p.fill(".regex-panel input", "a{10}");
    await p.waitForFunction(() => document.querySelector(".regex-status")?.textContent === "4 matches", null, { timeout: kWaitMs });
    assert.equal(await p.$$eval(".regex-sample mark", (m) => m.length), 4);
    await screenshot(p, "regex");
    await p.fill(".regex-panel input", "(zebra");
    await p.waitForFunction(() => document.querySelector(".regex-status")?.textContent === "Invalid pattern", null, { timeout: kWaitMs });
  });
});
