// SPDX-License-Identifier: MIT
// The drawer's keys in headless Chromium against the preview server and the
// real host, with a stand-in for the shell that records the commands the
// page sends: marks and the marked bar, pasting and merging marked clips,
// Compare's hand-off, Esc's three steps, deleting with its Undo window (on
// the page's own clock), and Return in the Stack and Slots views.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { type Harness, drawerCall, hostCall, hostSettled, kShellStandIn, screenshot, startHarness, waitForCommand, waitForToast } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
/** How long the page may take to show what the host answered. */
const kWaitMs = 8000;

/** The clips of the history, newest first, as the drawer lists them. */
const kTexts = ["fifth clip", "fourth clip", "third clip", "second clip", "first clip"];
const ids: Record<string, string> = {};

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result;
}

async function hostHas(id: string): Promise<boolean> {
  return (await call("content", { id })) !== null;
}

interface Call {
  command: string;
  args: Record<string, unknown> & { method?: string; params?: Record<string, unknown> };
}

/** The shell commands sent so far, host requests left out unless `method` names one. */
function commands(p: Page, method?: string): Promise<Call[]> {
  return p.evaluate(
    (m) => (window as unknown as { shellCalls: Call[] }).shellCalls.filter((c) => (m ? c.args?.method === m : c.command !== "rpc")),
    method ?? null,
  );
}

/** Whether a test installed the fake clock, which holds for every page of the browser context. */
let clockInstalled = false;

async function openInApp(clock = false): Promise<Page> {
  page = await harness.context.newPage();
  if (clock) {
    await page.clock.install();
    clockInstalled = true;
  }
  await page.addInitScript({ content: kShellStandIn });
  await page.goto(`${harness.server.url}/index.html`, { waitUntil: "load" });
  await page.waitForFunction(() => document.querySelectorAll("#grid .card").length > 0, null, { timeout: kWaitMs });
  return page;
}

const previews = (p: Page) => p.evaluate(() => [...document.querySelectorAll("#grid .card .preview")].map((e) => e.textContent ?? ""));
const toastText = (p: Page) => p.evaluate(() => document.querySelector(".toast span")?.textContent ?? null);

async function waitForCards(p: Page, n: number): Promise<void> {
  await p.waitForFunction((want) => document.querySelectorAll("#grid .card").length === want, n, { timeout: kWaitMs });
}

/** The selected card's preview. */
const selectedText = (p: Page) => p.evaluate(() => document.querySelector("#grid .card.selected .preview")?.textContent ?? null);

before(async () => {
  harness = await startHarness();
  await call("setSetting", { key: "onboardingShown", value: true });
  for (const text of [...kTexts].reverse()) ids[text] = ((await call("copied", { text })) as { id: string }).id;
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
  // The clock stays installed for the pages still to come: let it run with real time again.
  if (clockInstalled) await harness.context.clock.resume();
});

describe("marks", () => {
  test("Ctrl+M marks in order, the bar counts them, Return pastes them joined once and clears them", async () => {
    const p = await openInApp();
    // Mark the third, then the first, then the second row.
    await p.keyboard.press("ArrowRight");
    await p.keyboard.press("ArrowRight");
    await p.keyboard.press("Control+m");
    await p.keyboard.press("Home");
    await p.keyboard.press("Control+m");
    await p.keyboard.press("ArrowRight");
    await p.keyboard.press("Control+m");
    const marked = await p.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>("#grid .card")].map((c) => (c.classList.contains("marked") ? c.querySelector(".mark")?.textContent : "")),
    );
    assert.deepEqual(marked, ["2", "3", "1", "", ""]);
    const bar = await p.evaluate(() => {
      const el = document.querySelector(".marked-bar");
      return el && { label: el.getAttribute("aria-label"), words: [...el.children].map((c) => c.textContent) };
    });
    assert.deepEqual(bar, { label: "3 marked", words: ["3 marked", "MergeCtrl ⏎", "Compare ① ②Ctrl Shift X", "Clearesc"] });
    await screenshot(p, "drawer-marks");

    // Unmarking the middle one renumbers the rest.
    await p.keyboard.press("Control+m");
    assert.deepEqual(await p.evaluate(() => [...document.querySelectorAll("#grid .card .mark")].map((m) => m.textContent)), ["2", "1"]);
    assert.deepEqual(
      await p.evaluate(() => [...document.querySelector(".marked-bar")!.children].map((c) => c.textContent)),
      ["2 marked", "MergeCtrl ⏎", "Compare ① ②Ctrl Shift X", "Clearesc"],
    );
    await p.keyboard.press("Control+m");

    await p.keyboard.press("Enter");
    const pasted = await waitForCommand(p, "paste");
    assert.deepEqual(pasted.args, { text: "third clip\nfifth clip\nfourth clip", plain: false, direct: true });
    assert.deepEqual((await commands(p, "useMany")).map((c) => c.args.params), [{ ids: [ids["third clip"], ids["fifth clip"], ids["fourth clip"]] }]);
    assert.equal(await p.evaluate(() => document.querySelectorAll(".marked-bar, #grid .card.marked").length), 0);
  });

  test("merge copies and keeps the drawer open; compare needs two and hands over the first two", async () => {
    const p = await openInApp();
    await p.keyboard.press("Control+m");
    await p.keyboard.press("Control+Shift+X");
    await waitForToast(p, "Mark two clips with Ctrl M, then compare them");
    assert.equal((await commands(p, "compare")).length, 0);
    await p.keyboard.press("End");
    await p.keyboard.press("Control+m");
    await p.keyboard.press("ArrowLeft");
    await p.keyboard.press("Control+m");
    await p.keyboard.press("Control+Shift+X");
    await p.waitForFunction(() => (window as unknown as { shellCalls: Call[] }).shellCalls.some((c) => c.args?.method === "compare"), null, { timeout: kWaitMs });
    assert.deepEqual((await commands(p, "compare"))[0].args.params, { ids: [ids["fifth clip"], ids["first clip"]] });
    assert.equal(await p.evaluate(() => document.querySelectorAll("#grid .card.marked").length), 3, "comparing keeps the marks");
    // The Compare panel has the keys until Escape closes it; the marks stay.
    await p.waitForSelector(".panel.compare-panel", { timeout: kWaitMs });
    await p.keyboard.press("Escape");
    assert.equal(await p.$(".panel"), null);
    assert.equal(await p.evaluate(() => document.querySelectorAll("#grid .card.marked").length), 3, "closing the panel keeps the marks");

    await p.keyboard.press("Control+Enter");
    const copied = await waitForCommand(p, "copy");
    assert.deepEqual(copied.args, { text: "fifth clip\nfirst clip\nsecond clip" });
    await waitForToast(p, "Merged 3 clips and copied them");
    assert.equal((await commands(p)).some((c) => c.command === "paste" || c.command === "hide_picker"), false);
    assert.equal(await p.evaluate(() => document.querySelectorAll(".marked-bar").length), 0);
  });

  test("Esc clears the marks, then the search, then hides the drawer; a typed letter goes to the search field", async () => {
    const p = await openInApp();
    await p.keyboard.press("Control+m");
    await p.locator("#grid").focus();
    await p.keyboard.press("f");
    assert.equal(await p.evaluate(() => document.activeElement?.id), "search");
    await p.keyboard.type("ifth");
    assert.equal(await p.inputValue("#search"), "fifth");
    await waitForCards(p, 1);
    await p.keyboard.press("Escape");
    assert.equal(await p.evaluate(() => document.querySelectorAll("#grid .card.marked, .marked-bar").length), 0);
    assert.equal(await p.inputValue("#search"), "fifth");
    await p.keyboard.press("Escape");
    assert.equal(await p.inputValue("#search"), "");
    await waitForCards(p, kTexts.length);
    assert.equal((await commands(p)).some((c) => c.command === "hide_picker"), false);
    await p.keyboard.press("Escape");
    await waitForCommand(p, "hide_picker");
  });

  test("Ctrl+/ lists the keys, the global shortcuts and the slot keys", async () => {
    await call("setSlotKeysActive", { mode: "ctrlAlt", altGrClash: false, taken: [] });
    const p = await openInApp();
    await p.keyboard.press("Control+/");
    await p.waitForSelector(".keys-popover", { timeout: kWaitMs });
    const rows = await p.evaluate(() =>
      [...document.querySelectorAll(".keys-popover .keys-row")].map((r) => `${r.querySelector(".keys-caps")!.textContent}=${r.querySelector(".keys-what")!.textContent}`),
    );
    assert.equal(rows[0], "Return=Paste");
    assert.equal(rows.at(-1), "Esc=Clear, then close");
    assert.ok(rows.some((r) => r.startsWith("CtrlAltV=")), rows.join(" | "));
    assert.ok(rows.includes("CtrlAlt1–9=Paste a saved slot"), rows.join(" | "));
    await screenshot(p, "drawer-shortcuts");
  });
});

describe("keys under the suggestion list", () => {
  const openList = async (p: Page) => {
    await p.fill("#search", "");
    await p.focus("#search");
    await p.keyboard.type("li");
    await p.waitForSelector(".suggest", { timeout: kWaitMs });
  };

  test("Tab cycles the suggestions; Shift+Tab as WebKitGTK sends it (no key name, the code Tab) steps back", async () => {
    const p = await openInApp();
    await openList(p);
    await p.keyboard.press("Tab");
    assert.equal(await p.inputValue("#search"), "type:url ");
    await p.keyboard.press("Tab");
    assert.equal(await p.inputValue("#search"), "has:link ");
    await p.evaluate(() =>
      document.getElementById("search")!.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Unidentified", code: "Tab", shiftKey: true, bubbles: true, cancelable: true }),
      ),
    );
    assert.equal(await p.inputValue("#search"), "type:url ");
  });

  test("the list takes only its own keys: Esc closes it, the drawer's keys still work", async () => {
    const p = await openInApp();
    await openList(p);
    await p.keyboard.press("Escape");
    assert.equal(await p.evaluate(() => document.querySelectorAll(".suggest").length), 0);
    assert.equal(await p.inputValue("#search"), "li", "the list's Esc leaves the search alone");

    const cases: { keys: string; done: (p: Page) => Promise<unknown> }[] = [
      { keys: "Control+/", done: (q) => q.waitForSelector(".keys-popover", { timeout: kWaitMs }) },
      { keys: "Control+1", done: (q) => waitForCommand(q, "paste") },
    ];
    for (const { keys, done } of cases) {
      await p.keyboard.press("Escape"); // closes a pop-up the last case left
      await openList(p);
      await p.keyboard.press(keys);
      await done(p);
    }
  });
});

describe("pop-ups", () => {
  test("the keys panel stays inside a short drawer and scrolls", async () => {
    const p = await openInApp();
    await p.setViewportSize({ width: 900, height: 320 });
    await p.keyboard.press("Control+/");
    await p.waitForSelector(".keys-popover", { timeout: kWaitMs });
    const fit = await p.evaluate(() => {
      const panel = document.querySelector<HTMLElement>(".keys-popover")!;
      const box = panel.getBoundingClientRect();
      const drawer = document.querySelector(".drawer")!.getBoundingClientRect();
      return { inside: box.top >= drawer.top && box.bottom <= drawer.bottom, scrolls: panel.scrollHeight > panel.clientHeight };
    });
    assert.deepEqual(fit, { inside: true, scrolls: true });
    await screenshot(p, "drawer-shortcuts-short");
  });

  // The shell hides the window without a word to the page; the page sees its visibility go.
  const hide = (p: Page) =>
    p.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
      delete (document as unknown as Record<string, unknown>).visibilityState;
    });
  const open = (p: Page) => p.evaluate(() => (window as unknown as { emitShell(n: string, v: unknown): void }).emitShell("picker-opened", null));
  const popups: { name: string; show: (p: Page) => Promise<unknown> }[] = [
    { name: "keys panel", show: (p) => p.keyboard.press("Control+/").then(() => p.waitForSelector(".keys-popover", { timeout: kWaitMs })) },
    {
      name: "suggestion list",
      show: async (p) => {
        await p.focus("#search");
        await p.keyboard.type("li");
        await p.waitForSelector(".suggest", { timeout: kWaitMs });
      },
    },
  ];
  for (const [when, trigger] of [["hides", hide], ["opens", open]] as const) {
    test(`every pop-up closes when the drawer ${when}, and the next opening's Esc hides the drawer`, async () => {
      const p = await openInApp();
      for (const popup of popups) {
        await popup.show(p);
        await trigger(p);
        assert.equal(await p.evaluate(() => document.querySelectorAll(".popup, .suggest").length), 0, `${popup.name} left open`);
      }
      await open(p);
      await p.keyboard.press("Escape");
      await waitForCommand(p, "hide_picker");
    });
  }
});

describe("what a search says", () => {
  test("a search the host refuses says why and keeps the rows on show", async () => {
    const p = await openInApp();
    const shown = await previews(p);
    await p.fill("#search", "a".repeat(4001));
    await waitForToast(p, "The search is too long: at most 4,000 characters");
    assert.deepEqual(await previews(p), shown);
  });

  test("a load overtaken by typing never draws its rows under the newer text", async () => {
    const p = await openInApp(true);
    await p.clock.pauseAt((await p.evaluate(() => Date.now())) + 1000);
    const shown = await previews(p);
    // Holds the search for "fi" until the field says more.
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    let heldOne: () => void = () => {};
    const reached = new Promise<void>((resolve) => (heldOne = resolve));
    await p.route("**/rpc", async (route) => {
      const body = route.request().postDataJSON() as { method?: string; params?: { query?: string } };
      if (body.method === "drawerPage" && body.params?.query === "fi") {
        heldOne();
        await held;
      }
      await route.continue();
    });
    await p.focus("#search");
    await p.keyboard.type("fi");
    await p.clock.runFor(100);
    await reached;
    await p.keyboard.type("fth");
    release();
    await hostSettled(p);
    assert.deepEqual(await previews(p), shown, "the answer for \"fi\" stays undrawn under \"fifth\"");
    await p.clock.runFor(100);
    await p.waitForFunction(
      () => {
        const shownNow = [...document.querySelectorAll("#grid .card .preview")];
        return shownNow.length > 0 && shownNow.every((e) => e.textContent!.includes("fifth"));
      },
      null,
      { timeout: kWaitMs },
    );
  });
});

describe("pasting from every view", () => {
  test("Return pastes the selected clip as it is; Ctrl+Return copies it and keeps the drawer open", async () => {
    const p = await openInApp();
    await p.keyboard.press("ArrowRight");
    assert.equal(await selectedText(p), "fourth clip");
    await p.keyboard.press("Control+Enter");
    assert.deepEqual((await waitForCommand(p, "copy")).args, { text: "fourth clip", picture: null, files: null });
    await waitForToast(p, "Copied");
    await p.keyboard.press("Control+2");
    assert.deepEqual((await waitForCommand(p, "paste")).args, { text: "fourth clip", plain: false, direct: true, picture: null, files: null });
  });

  test("the Stack takes the item it pastes or copies; an empty slot says so and a filled one pastes", async () => {
    await call("stackCollect", { on: true });
    for (const text of ["stack one", "stack two", "stack three"]) await call("copied", { text });
    await call("stackCollect", { on: false });
    await call("slotSave", { slot: 1, text: "slot one text" });
    const p = await openInApp();
    await drawerCall(p, "switchView", "stack");
    await waitForCards(p, 3);
    const first = (await previews(p))[0];
    await p.keyboard.press("Enter");
    assert.deepEqual((await waitForCommand(p, "paste")).args, { text: first, plain: false, direct: true, picture: null, files: null });
    await hostSettled(p);
    assert.equal(((await call("stack")) as { items: unknown[] }).items.length, 2, "the pasted item leaves the stack");
    await drawerCall(p, "load");
    await waitForCards(p, 2);
    await p.keyboard.press("Control+Enter");
    await waitForCommand(p, "copy");
    await hostSettled(p);
    assert.equal(((await call("stack")) as { items: unknown[] }).items.length, 1, "the copied item leaves the stack");

    await drawerCall(p, "switchView", "slots");
    await p.waitForFunction(() => document.getElementById("count")!.textContent === "1 of 9 filled", null, { timeout: kWaitMs });
    await p.keyboard.press("Control+3");
    await waitForToast(p, "Slot 3 is empty");
    const pastes = (await commands(p)).filter((c) => c.command === "paste").length;
    await p.keyboard.press("Control+1");
    await p.waitForFunction((n) => (window as unknown as { shellCalls: Call[] }).shellCalls.filter((c) => c.command === "paste").length > n, pastes, { timeout: kWaitMs });
    assert.equal((await commands(p)).filter((c) => c.command === "paste").at(-1)!.args.text, "slot one text");
  });
});

describe("buttons", () => {
  test("the toolbar's Restore puts the clipboard from before the last copy back", async () => {
    await call("copied", { text: "restore  older\n words" });
    await call("copied", { text: "restore newest" });
    const p = await openInApp();
    await p.click("#restore");
    assert.deepEqual((await waitForCommand(p, "copy")).args, { text: "restore  older\n words" });
    await waitForToast(p, "Clipboard ← restore older words");
  });
});

describe("delete with Undo", () => {
  test("a deleted clip waits out 6 s and comes back on Undo; a second delete commits the first", async () => {
    const extra = ((await call("copied", { text: "to delete A" })) as { id: string }).id;
    const other = ((await call("copied", { text: "to delete B" })) as { id: string }).id;
    const p = await openInApp(true);
    // The page's clock stands still but for runFor, so a loaded machine's delays never end an Undo window.
    await p.clock.pauseAt((await p.evaluate(() => Date.now())) + 1000);
    const total = () => p.evaluate(() => document.getElementById("count")!.textContent);
    assert.equal((await previews(p))[0], "to delete B");
    const before = await total();

    await p.keyboard.press("Control+Backspace");
    await waitForToast(p, "Deleted. Press Ctrl Z to undo");
    assert.equal(await p.evaluate(() => document.querySelector(".toast .toast-action")?.textContent), "Undo");
    assert.equal((await previews(p))[0], "to delete A");
    assert.notEqual(await total(), before);
    assert.ok(await hostHas(other), "still in the history while Undo is offered");

    // A second delete commits the first at once; Ctrl+Z brings back only the second.
    await p.keyboard.press("Control+Backspace");
    await hostSettled(p);
    assert.equal(await hostHas(other), false, "the first delete is committed");
    await p.keyboard.press("Control+z");
    await waitForToast(p, "Restored");
    await p.waitForFunction(() => document.querySelector("#grid .card .preview")?.textContent === "to delete A", null, { timeout: kWaitMs });
    assert.ok(await hostHas(extra));
    assert.equal((await commands(p, "delete")).length, 1);
    assert.deepEqual((await commands(p, "delete"))[0].args.params, { ids: [other], byHand: true });

    // Left alone, the delete is committed when the 6 s end, not before.
    await p.keyboard.press("Control+Backspace");
    await waitForToast(p, "Deleted. Press Ctrl Z to undo");
    await p.clock.runFor(5900);
    await hostSettled(p);
    assert.ok(await hostHas(extra), "not deleted before the 6 s end");
    await p.clock.runFor(200);
    await hostSettled(p);
    assert.equal(await hostHas(extra), false, "deleted once the 6 s ended");
    await p.keyboard.press("Control+z");
    assert.equal((await previews(p)).includes("to delete A"), false, "nothing to undo once committed");
  });

  // A view drawn without a card grid (an empty search, the Slots view) must
  // leave no row places behind for the selection to scroll to.
  test("after a view with no card grid: the only row of a search deletes with Undo, a slot saves and clears", async () => {
    await call("copied", { text: "only match zq" });
    await call("slotSave", { slot: 1, text: "slot to clear" });
    const p = await openInApp();
    await p.fill("#search", "only match zq");
    await waitForCards(p, 1);
    await p.keyboard.press("Control+Backspace");
    await waitForToast(p, "Deleted. Press Ctrl Z to undo");
    assert.equal(await p.evaluate(() => document.querySelector(".toast .toast-action")?.textContent), "Undo");

    await p.fill("#search", "");
    await drawerCall(p, "switchView", "slots");
    await p.waitForSelector("#grid.slots", { timeout: kWaitMs });
    await p.keyboard.press("Alt+Enter");
    await waitForToast(p, "Saved to Slot 1");
    await p.keyboard.press("Control+Backspace");
    await waitForToast(p, "Slot 1 cleared");
  });

  test("the toast's Undo button brings the clip back", async () => {
    const id = ((await call("copied", { text: "undo by button" })) as { id: string }).id;
    const p = await openInApp();
    await p.keyboard.press("Control+Backspace");
    await waitForToast(p, "Deleted. Press Ctrl Z to undo");
    await screenshot(p, "drawer-deleted");
    await p.click(".toast .toast-action");
    await waitForToast(p, "Restored");
    await p.waitForFunction(() => document.querySelector("#grid .card .preview")?.textContent === "undo by button", null, { timeout: kWaitMs });
    assert.ok(await hostHas(id));
    assert.equal((await commands(p, "delete")).length, 0);
  });
});

// Last: these add clips that would move the rows the tests above expect.
describe("text as people write it", () => {
  test("a preview runs in its own text's direction", async () => {
    const texts = { "שלום עולם מהלוח": "rtl", "مرحبا بالعالم": "rtl", "plain english words": "ltr" };
    for (const text of Object.keys(texts)) await call("copied", { text });
    const p = await openInApp();
    const directions = await p.evaluate((wanted) => {
      const cards = [...document.querySelectorAll<HTMLElement>("#grid .card .preview")];
      return Object.fromEntries(
        Object.keys(wanted).map((text) => [text, getComputedStyle(cards.find((c) => c.textContent === text)!).direction]),
      );
    }, texts);
    assert.deepEqual(directions, texts);
    await screenshot(p, "drawer-rtl");
  });

  // A clip, a remembered search and a typed search are the user's words: markup in them is text.
  test("clip HTML shows as text in cards, the filter panel and the no-results line, and never runs", async () => {
    const markup = ['<img src="x" onerror="window.ran = 1">', "<script>window.ran = 2</script>"];
    for (const text of markup) {
      await call("copied", { text });
      await call("rememberSearch", { query: text });
    }
    const p = await openInApp();
    const seen = (selector: string) => p.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent ?? ""), selector);
    const cards = await seen("#grid .card .preview");
    for (const text of markup) assert.ok(cards.includes(text), `card ${text}: ${cards.join(" | ")}`);

    await p.click("#filters");
    await p.waitForSelector(".filters-panel", { timeout: kWaitMs });
    const chips = await seen(".filters-panel .fchip");
    for (const text of markup) assert.ok(chips.includes(text), `filter chip ${text}: ${chips.join(" | ")}`);
    await p.keyboard.press("Escape");

    const typed = `${markup[0]} nothing matches zq`;
    await p.fill("#search", typed);
    await p.waitForFunction((t) => document.querySelector("#grid .empty")?.textContent?.includes(`No results for “${t}”`), typed, {
      timeout: kWaitMs,
    });
    const injected = await p.evaluate(() => ({
      ran: (window as unknown as { ran?: number }).ran ?? null,
      elements: document.querySelectorAll("#grid img, #grid script, .filters-panel img, .filters-panel script").length,
    }));
    assert.deepEqual(injected, { ran: null, elements: 0 });
  });
});
