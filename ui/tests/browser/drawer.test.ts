// SPDX-License-Identifier: MIT
// The drawer page in headless Chromium against the preview server and the
// real host, over a history of a few hundred clips of every kind the host
// stores: the cards of each kind, only what is in sight drawn, every view
// with its count and empty state, the newest load winning over an older one
// answered later, host events reloading the rows, the search's pause and
// its remembered searches; then, with a stand-in for the shell, the
// openings and views the shell names, the glass and the events the drawer
// leaves alone; cards of rows the host cannot make yet (pictures), answered
// in its place; and a token masked as the host marks it.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page, Request } from "playwright-core";

import { hostCall, hostSettled, kShellStandIn, openPage, screenshot, startHarness, type Harness } from "./harness.ts";

let harness: Harness;
let page: Page | undefined;
/** How long the page may take to show what the host answered. */
const kWaitMs = 8000;
/** A 1 x 1 PNG, the thumbnail of a file clip. */
const kPng = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");

/** The labelled clips and the label's id, made in the store (the host has no label methods yet). */
let workLabel = "";
let historySize = 0;
/** The context's clock (one for all its pages) is stopped; the next test starts with it flowing. */
let clockStopped = false;

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result;
}

async function copy(text: string, extra: Record<string, unknown> = {}): Promise<string> {
  const stored = (await call("copied", { text, ...extra })) as { id: string };
  return stored.id;
}

function sql(statement: string): string {
  const run = spawnSync("sqlite3", [join(harness.server.dataDir, "quillfern.db"), statement], { encoding: "utf8" });
  assert.equal(run.status, 0, `sqlite3: ${run.stderr}`);
  return run.stdout.trim();
}

/** Calls an export of the drawer's own module, the one instance the page runs. */
function drawer(p: Page, fn: string, ...args: unknown[]): Promise<unknown> {
  return p.evaluate(`import("/dist/main.js").then((m) => m[${JSON.stringify(fn)}](...${JSON.stringify(args)}))`);
}

/** Whether `request` asks the host for a page of clips searching `query`. */
function isPageQuery(request: Request, query: string): boolean {
  if (!request.url().endsWith("/rpc")) return false;
  const body = JSON.parse(request.postData() ?? "{}") as { method?: string; params?: { query?: string } };
  return body.method === "drawerPage" && body.params?.query === query;
}

const countText = (p: Page) => p.evaluate(() => document.getElementById("count")!.textContent ?? "");

async function waitForCount(p: Page, words: string): Promise<void> {
  try {
    await p.waitForFunction((want) => document.getElementById("count")!.textContent === want, words, { timeout: kWaitMs });
  } catch {
    assert.equal(await countText(p), words);
  }
}

async function waitForEmpty(p: Page, title: string): Promise<void> {
  await p.waitForFunction((want) => document.querySelector("#grid .empty .empty-title")?.textContent === want, title, { timeout: kWaitMs });
}

/** The first cards' type pills and previews. */
function firstCards(p: Page, n: number): Promise<{ type: string; preview: string }[]> {
  return p.evaluate((count) => {
    return [...document.querySelectorAll<HTMLElement>("#grid .card")].slice(0, count).map((card) => ({
      type: card.querySelector(".type")?.textContent ?? "",
      preview: card.querySelector(".preview")?.textContent ?? "",
    }));
  }, n);
}

async function openDrawer(): Promise<{ page: Page; errors: string[] }> {
  const opened = await openPage(harness, "/index.html");
  page = opened.page;
  await page.waitForFunction(() => /\d/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
  return { page, errors: opened.problems.errors };
}

before(async () => {
  harness = await startHarness();
  await call("setSetting", { key: "onboardingShown", value: true });
  // The oldest first: a few hundred plain texts, then one of every kind on top.
  for (let i = 0; i < 260; i++) await copy(`Meeting note ${i}: agenda, owners and dates for week ${i % 52}`);
  for (let i = 0; i < 20; i++) await copy(`${"Long paragraph " + i + " "}${"with many words ".repeat(80)}`);
  for (let i = 0; i < 20; i++) await copy(`https://example.com/page/${i}?ref=drawer`);
  for (let i = 0; i < 20; i++) await copy(JSON.stringify({ id: i, name: `item ${i}`, tags: ["a", "b"] }));
  const labelled: string[] = [];
  for (let i = 0; i < 3; i++) labelled.push(await copy(`Invoice ${i} for the Work label`, { source: "Thunderbird" }));
  for (let i = 0; i < 3; i++) await copy("Often copied text");
  await call("copied", { files: ["/home/ada/Pictures/shot.png"], text: "", source: "org.gnome.Nautilus" });
  const thumbed = sql("SELECT max(rowid) FROM clips");
  mkdirSync(join(harness.server.dataDir, "items"), { recursive: true });
  writeFileSync(join(harness.server.dataDir, "items", `${thumbed}.png`), kPng);
  await call("copied", { files: ["/home/ada/Documents/report.pdf", "/home/ada/a.txt", "/home/ada/b.txt", "/home/ada/c.txt", "/home/ada/d.txt"], text: "" });
  await copy('{"name": "Ada", "langs": ["en", "de"], "active": true}', { source: "Code.exe" });
  await copy("#ff5f5f", { source: "org.gnome.TextEditor" });
  await copy("https://quillfern.example/docs", { source: "Firefox" });
  await copy("The newest plain text clip");
  sql("INSERT INTO labels(name, position) VALUES ('Work', 0)");
  workLabel = sql("SELECT id FROM labels WHERE name = 'Work'");
  for (const id of labelled) sql(`INSERT INTO clip_labels(label_id, clip_id) VALUES (${workLabel}, ${id})`);
  historySize = (await call("count")) as number;
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
  if (clockStopped) await flowClock();
});

/**
 * Stops the page's clock (installed before the page opened) a second ahead,
 * which fires the timers due by then. From here the page's timers run only
 * when the test runs the clock, so a loaded machine's delays never end a pause.
 */
async function stopClock(p: Page): Promise<void> {
  await p.clock.pauseAt((await p.evaluate(() => Date.now())) + 1000);
  clockStopped = true;
}

async function flowClock(): Promise<void> {
  await harness.context.clock.resume();
  clockStopped = false;
}

describe("the history in the drawer", () => {
  test("All shows the newest 200 of the history, each kind with its face, drawing only the cards in sight", async () => {
    const { page: p, errors } = await openDrawer();
    assert.ok(historySize > 300);
    await waitForCount(p, `200 of ${historySize}`);
    assert.deepEqual(await firstCards(p, 5), [
      { type: "Text", preview: "The newest plain text clip" },
      { type: "Link", preview: "https://quillfern.example/docs" },
      { type: "Color", preview: "#FF5F5Frgb(255, 95, 95)" },
      { type: "JSON", preview: '{\n  "active" : true,\n  "langs" : [\n    "en",\n    "de"\n  ],\n  "name" : "Ada"\n}' },
      { type: "File", preview: "report.pdf/home/ada/Documentsa.txt/home/adab.txt/home/adaand 2 more" },
    ]);
    const faces = await p.evaluate(() => {
      const cards = [...document.querySelectorAll<HTMLElement>("#grid .card")];
      const json = cards[3];
      const thumb = cards[5];
      return {
        swatch: getComputedStyle(cards[2].querySelector(".swatch")!).backgroundColor,
        jsonTokens: [...json.querySelectorAll("[class^='tk-']")].map((t) => `${t.className}:${t.textContent}`).slice(0, 3),
        apps: cards.slice(0, 4).map((c) => c.querySelector(".app .initial")?.textContent ?? ""),
        appTitle: cards[3].querySelector(".app")!.getAttribute("title"),
        thumbName: thumb.querySelector(".file-thumb-name")?.textContent,
        thumbSource: new URL((thumb.querySelector(".file-thumb img") as HTMLImageElement).src).pathname,
        facts: cards[4].querySelector(".meta")!.textContent,
        frequentBadge: cards[6].querySelector(".meta .badge")?.textContent,
        drawn: cards.length,
        translatedPreview: cards[0].querySelector(".preview")!.getAttribute("translate"),
      };
    });
    assert.deepEqual(faces, {
      swatch: "rgb(255, 95, 95)",
      jsonTokens: ['tk-key:"active"', "tk-kw:true", 'tk-key:"langs"'],
      apps: ["", "F", "T", "C"],
      appTitle: "Code.exe",
      thumbName: "shot.png",
      thumbSource: faces.thumbSource,
      facts: "5 files  ·  just now",
      frequentBadge: "3×",
      drawn: faces.drawn,
      translatedPreview: "no",
    });
    assert.match(faces.thumbSource, /^\/items\/\d+\.png$/);
    assert.ok(faces.drawn > 0 && faces.drawn < 60, `only the cards in sight are drawn, not ${faces.drawn}`);
    // The scroll bar stays true: at the bottom, the last of the 200 is drawn and still not all of them.
    const bottom = await p.evaluate(async () => {
      const grid = document.getElementById("grid")!;
      grid.scrollTop = grid.scrollHeight;
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const cards = [...grid.querySelectorAll<HTMLElement>(".card")];
      return { last: cards.at(-1)!.dataset.index, drawn: cards.length, text: cards.at(-1)!.querySelector(".preview")!.textContent };
    });
    assert.equal(bottom.last, "199");
    assert.ok(bottom.drawn < 60);
    await screenshot(p, "drawer-history");
    assert.deepEqual(errors, []);
  });

  test("a card's buttons wear their icons whenever they show: hovered, selected by keys, or always shown", async () => {
    const { page: p, errors } = await openDrawer();
    await waitForCount(p, `200 of ${historySize}`);
    // The drawn cards whose shown buttons or pinned mark lack their icon, and those holding any button icon.
    const icons = () =>
      p.evaluate(() => {
        const cards = [...document.querySelectorAll<HTMLElement>("#grid .card")];
        const shown = (el: Element) => el.getClientRects().length > 0;
        const bare = cards.filter((card) =>
          [...card.querySelectorAll(".card-buttons button, .pinned-mark")].some((b) => shown(b) && !b.querySelector("svg")),
        );
        const painted = cards.filter((card) => card.querySelector(".card-buttons svg"));
        return { bare: bare.map((c) => c.dataset.index), painted: painted.map((c) => c.dataset.index), drawn: cards.length };
      });
    // Hidden buttons hold no icon yet: only the selected card's are drawn.
    const first = await icons();
    assert.deepEqual(first, { bare: [], painted: ["0"], drawn: first.drawn });
    await p.hover('#grid .card[data-index="2"]');
    // Drawn when the buttons start to show, a frame after the hover.
    await p.waitForFunction(() => document.querySelector('#grid .card[data-index="2"] .card-buttons svg') !== null, null, { timeout: kWaitMs });
    const hovered = await icons();
    assert.deepEqual(hovered.bare, []);
    assert.deepEqual(hovered.painted, ["0", "2"]);
    await p.mouse.move(1, 1);
    await p.keyboard.press("ArrowRight");
    await p.keyboard.press("ArrowRight");
    await p.keyboard.press("ArrowRight");
    await p.waitForFunction(() => document.querySelector("#grid .card.selected")?.getAttribute("data-index") === "3", null, { timeout: kWaitMs });
    // Each card the selection passed through is drawn with its icons.
    const walked = await icons();
    assert.deepEqual(walked, { bare: [], painted: ["0", "1", "2", "3"], drawn: walked.drawn });
    await p.evaluate(() => globalThis.dispatchEvent(new CustomEvent("look-changed", { detail: { alwaysShowCardActions: true } })));
    await p.waitForFunction(() => document.querySelector(".drawer.always-actions") !== null, null, { timeout: kWaitMs });
    const always = await icons();
    assert.deepEqual(always.bare, []);
    assert.equal(always.painted.length, always.drawn);
    await p.evaluate(() => globalThis.dispatchEvent(new CustomEvent("look-changed", { detail: { alwaysShowCardActions: false } })));
    assert.deepEqual(errors, []);
  });

  test("the rows layout: one column, the colour clip as its text, the kind among the facts", async () => {
    const { page: p } = await openDrawer();
    await waitForCount(p, `200 of ${historySize}`);
    await p.evaluate(() => globalThis.dispatchEvent(new CustomEvent("look-changed", { detail: { layoutMode: "rows" } })));
    const rows = await p.evaluate(() => {
      const grid = document.getElementById("grid")!;
      const colour = grid.querySelectorAll<HTMLElement>(".card")[2];
      return {
        layout: grid.className,
        columns: getComputedStyle(grid).flexDirection,
        colourText: colour.querySelector(".preview")!.textContent,
        swatch: colour.querySelector(".swatch") !== null,
        facts: colour.querySelector(".meta")!.textContent,
        typeShown: getComputedStyle(colour.querySelector(".type")!).display,
      };
    });
    assert.deepEqual(rows, {
      layout: "grid rows",
      columns: "column",
      colourText: "#ff5f5f",
      swatch: false,
      facts: "Color · just now · 7 chars",
      typeShown: "none",
    });
    await screenshot(p, "drawer-rows");
  });

  test("every view loads with its count and empty state", async () => {
    const { page: p } = await openDrawer();
    await waitForCount(p, `200 of ${historySize}`);

    await drawer(p, "switchView", "frequent");
    await waitForCount(p, "1 of 1");
    assert.equal((await firstCards(p, 1))[0].preview, "Often copied text");

    await drawer(p, "switchView", `label:${workLabel}`);
    await waitForCount(p, "3 of 3");
    assert.deepEqual((await firstCards(p, 3)).map((c) => c.preview), ["Invoice 2 for the Work label", "Invoice 1 for the Work label", "Invoice 0 for the Work label"]);
    await drawer(p, "switchView", "stack");
    await waitForEmpty(p, "Paste several things, one after another");
    assert.equal(await countText(p), "0 items");

    await drawer(p, "switchView", "slots");
    await waitForCount(p, "9 slots");
    await call("slotSave", { slot: 3, text: "Slot three text" });
    await waitForCount(p, "1 of 9 filled");

    await drawer(p, "switchView", "vault");
    await waitForCount(p, "No password yet");

    await drawer(p, "switchView", "emoji");
    // The whole catalogue: how much of it depends on the emoji font.
    await p.waitForFunction(() => /^\d,\d{3} emoji$/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
    const catalogue = await countText(p);
    assert.equal(await p.getAttribute("#search", "placeholder"), "Search emoji: try “heart”, “fire”, “cat”");
    assert.equal(await p.inputValue("#search"), "", "going into Emoji empties the search");
    await call("useEmoji", { char: "🎉" });
    await call("useEmoji", { char: "👍" });
    await drawer(p, "load");
    // The recents lead, most recent first; the count stays the catalogue's.
    const firstGlyphs = () => p.evaluate(() => [...document.querySelectorAll("#grid .emoji-glyph")].slice(0, 2).map((g) => g.textContent));
    await p.waitForFunction(() => document.querySelector("#grid .emoji-glyph")?.textContent === "👍", null, { timeout: kWaitMs });
    assert.deepEqual(await firstGlyphs(), ["👍", "🎉"]);
    assert.equal(await countText(p), catalogue);
    await p.fill("#search", "qqq");
    await waitForEmpty(p, "No emoji match “qqq”");

    await drawer(p, "switchView", "all");
    // The view's texts come with its load: wait for them, never for a fixed time.
    await p.waitForFunction(() => document.querySelector("#search")?.getAttribute("placeholder") === "Search clipboard", undefined, { timeout: kWaitMs });
    assert.equal(await p.inputValue("#search"), "", "leaving Emoji empties the search");
    await p.fill("#search", "qqqzzz");
    await waitForEmpty(p, "No results for “qqqzzz”");
    assert.equal(await countText(p), `0 of ${historySize}`);
    await p.fill("#search", "");
    await drawer(p, "switchView", "frequent");
    await p.fill("#search", "qqqzzz");
    await waitForEmpty(p, "No frequent clips yet");

    // The Snippets view takes what the host answers; a host without snippets leaves the rows as they were.
    const snippets = await hostCall(harness.server, "snippets", { query: "" });
    await p.fill("#search", "");
    await drawer(p, "switchView", "all");
    await waitForCount(p, `200 of ${historySize}`);
    await drawer(p, "switchView", "snippets");
    if ("error" in snippets) {
      await hostSettled(p);
      assert.equal(await countText(p), `200 of ${historySize}`);
    } else {
      await waitForEmpty(p, "No snippets yet");
    }
  });

  test("a label deleted elsewhere falls back to All; typing in a label view searches All", async () => {
    const { page: p } = await openDrawer();
    await drawer(p, "switchView", `label:${workLabel}`);
    await waitForCount(p, "3 of 3");
    await p.type("#search", "e");
    await waitForCount(p, `200 of ${historySize}`);

    await p.fill("#search", "");
    await drawer(p, "switchView", `label:${workLabel}`);
    await waitForCount(p, "3 of 3");
    sql(`DELETE FROM labels WHERE id = ${workLabel}`);
    await copy("A copy after the label went");
    historySize += 1;
    await waitForCount(p, `200 of ${historySize}`);
    assert.equal((await firstCards(p, 1))[0].preview, "A copy after the label went");
  });

  test("a host event reloads the rows", async () => {
    const { page: p } = await openDrawer();
    await waitForCount(p, `200 of ${historySize}`);
    await copy("Copied while the drawer was open");
    historySize += 1;
    await waitForCount(p, `200 of ${historySize}`);
    assert.equal((await firstCards(p, 1))[0].preview, "Copied while the drawer was open");
  });
});

describe("loading", () => {
  test("of two loads answered in the opposite order, only the newer draws", async () => {
    const { page: p } = await openDrawer();
    await waitForCount(p, `200 of ${historySize}`);
    let release: () => void = () => {};
    const held = new Promise<void>((done) => (release = done));
    const answered: string[] = [];
    await p.route("**/rpc", async (route) => {
      const body = JSON.parse(route.request().postData() ?? "{}") as { method: string; params: { query?: string } };
      if (body.method === "drawerPage" && body.params.query === "Meeting") {
        await held;
        const response = await route.fetch();
        answered.push("older");
        return route.fulfill({ response });
      }
      const response = await route.fetch();
      if (body.method === "drawerPage" && body.params.query === "Invoice") answered.push("newer");
      return route.fulfill({ response });
    });
    const olderAsked = p.waitForRequest((request) => isPageQuery(request, "Meeting"), { timeout: kWaitMs });
    await p.fill("#search", "Meeting");
    await olderAsked; // past the typing pause: the older load is waiting on the host
    await p.fill("#search", "Invoice");
    await waitForCount(p, `3 of ${historySize}`);
    release();
    await hostSettled(p);
    assert.deepEqual(answered, ["newer", "older"]);
    assert.equal(await countText(p), `3 of ${historySize}`);
    assert.ok((await firstCards(p, 3)).every((c) => c.preview.startsWith("Invoice")));
  });

  test("typing reloads once per pause, and a search left 1.5 s is remembered once", async () => {
    await harness.context.clock.install();
    const { page: p } = await openDrawer();
    await waitForCount(p, `200 of ${historySize}`);
    await stopClock(p);
    const asked: { method: string; query?: string }[] = [];
    p.on("request", (request: Request) => {
      if (!request.url().endsWith("/rpc")) return;
      const body = JSON.parse(request.postData() ?? "{}") as { method: string; params: { query?: string } };
      asked.push({ method: body.method, query: body.params?.query });
    });
    // Four keys in one go: one load after the pause.
    await p.evaluate(() => {
      const field = document.getElementById("search") as HTMLInputElement;
      for (const typed of ["w", "we", "wee", "week"]) {
        field.value = typed;
        field.dispatchEvent(new Event("input"));
      }
    });
    await p.clock.runFor(1800);
    await hostSettled(p);
    await waitForCount(p, `200 of ${historySize}`);
    assert.deepEqual(asked.filter((a) => a.method === "drawerPage").map((a) => a.query), ["week"]);
    assert.deepEqual(asked.filter((a) => a.method === "rememberSearch").map((a) => a.query), ["week"]);
    assert.equal(sql("SELECT query FROM recent_searches ORDER BY turn DESC LIMIT 1"), "week");

    asked.length = 0;
    await p.fill("#search", " w ");
    await p.clock.runFor(1800);
    await hostSettled(p);
    assert.deepEqual(asked.filter((a) => a.method === "rememberSearch"), [], "a one-letter search is not remembered");
  });
});

describe("the drawer as the shell drives it", () => {

  type ShellWindow = Window & { shellCalls: { command: string; args: { method?: string; params?: { query?: string } } }[]; emitShell(name: string, payload: unknown): void };

  async function openInApp(): Promise<Page> {
    page = await harness.context.newPage();
    await page.addInitScript({ content: kShellStandIn });
    await page.goto(`${harness.server.url}/index.html`, { waitUntil: "load" });
    await page.waitForFunction(() => /\d/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
    // The count may show a figure before the start listens to the shell. It
    // paints the glass it asks the shell for, then listens at once.
    await page.waitForFunction(() => document.documentElement.dataset.corners !== undefined, null, { timeout: kWaitMs });
    return page;
  }

  const pageLoads = (p: Page) =>
    p.evaluate(() => (window as unknown as ShellWindow).shellCalls.filter((c) => c.args?.method === "drawerPage").map((c) => c.args.params?.query ?? ""));

  test("openings take the view the shell names; the Vault is locked and a routine offer looked for at each", async () => {
    await harness.context.clock.install();
    const p = await openInApp();
    const asked = (method: string) =>
      p.evaluate((m) => (window as unknown as ShellWindow).shellCalls.filter((c) => c.args?.method === m).length, method);
    /** Emits `name` and waits until the opening has asked the host `vaultLock` once more. */
    const emit = async (name: string, payload: unknown) => {
      const locks = await asked("vaultLock");
      await p.evaluate(([n, value]) => (window as unknown as ShellWindow).emitShell(n as string, value), [name, payload]);
      if (name === "picker-opened") await p.waitForFunction((n) => (window as unknown as ShellWindow).shellCalls.filter((c) => c.args?.method === "vaultLock").length > n, locks, { timeout: kWaitMs });
    };
    assert.equal(await p.evaluate(() => document.body.classList.contains("preview-page")), false);
    await stopClock(p);
    assert.equal(await asked("takeNudge"), 0, "the silent launch offers nothing");
    await flowClock();

    await emit("picker-opened", { view: "search:Invoice" });
    await waitForCount(p, `3 of ${historySize}`);
    assert.equal(await p.inputValue("#search"), "Invoice");
    assert.equal(await p.evaluate(() => document.activeElement?.id), "search");
    assert.equal(await p.evaluate(() => document.querySelector(".drawer")!.classList.contains("opening")), true);
    await p.waitForFunction(() => (window as unknown as ShellWindow).shellCalls.some((c) => c.args?.method === "takeNudge"), null, { timeout: kWaitMs });

    await emit("picker-opened", { view: "emoji" });
    await p.waitForFunction(() => /^\d,\d{3} emoji$/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
    const catalogue = await countText(p);
    assert.equal(await p.inputValue("#search"), "");
    await emit("picker-view", { view: "settings:about" });
    await hostSettled(p);
    assert.equal(await countText(p), catalogue, "a settings view changes nothing else");
    await emit("picker-view", { view: "welcome" });
    await waitForCount(p, `200 of ${historySize}`);
    await emit("picker-opened", { view: `label:${workLabel}x` });
    await waitForCount(p, `200 of ${historySize}`);
  });

  test("the glass, and the host events the drawer leaves alone", async () => {
    const p = await openInApp();
    await p.evaluate(() => (window as unknown as ShellWindow).emitShell("glass", { on: true, rounded: true }));
    assert.deepEqual(await p.evaluate(() => [document.documentElement.classList.contains("glass"), document.documentElement.dataset.corners]), [true, "round"]);
    await p.evaluate(() => (window as unknown as ShellWindow).emitShell("glass", { on: false, rounded: false }));
    assert.deepEqual(await p.evaluate(() => [document.documentElement.classList.contains("glass"), document.documentElement.dataset.corners]), [false, "square"]);

    const before = (await pageLoads(p)).length;
    await p.evaluate(() => {
      for (const event of ["codeArmed", "screenShareChanged", "expansionChanged", "keywordsChanged"]) {
        (window as unknown as ShellWindow).emitShell("host-event", { event });
      }
    });
    await hostSettled(p);
    assert.equal((await pageLoads(p)).length, before, "events of the shell's business load nothing");
    await p.evaluate(() => (window as unknown as ShellWindow).emitShell("host-event", { event: "somethingNew" }));
    await p.waitForFunction((n) => (window as unknown as ShellWindow).shellCalls.filter((c) => c.args?.method === "drawerPage").length > n, before, { timeout: kWaitMs });
  });

  test("host events reload once, a hidden drawer loads only its next opening's rows, which that opening draws at once", async () => {
    await harness.context.clock.install();
    const p = await openInApp();
    await waitForCount(p, `200 of ${historySize}`);
    await hostSettled(p);
    await stopClock(p);
    const loads = async () => (await pageLoads(p)).length;
    const hostEvents = (events: string[]) =>
      p.evaluate((names) => names.forEach((event) => (window as unknown as ShellWindow).emitShell("host-event", { event })), events);
    const setVisibility = (state: "hidden" | "visible") =>
      p.evaluate((value) => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => value });
        document.dispatchEvent(new Event("visibilitychange"));
      }, state);

    // A picture copy's events, one after another: one reload.
    let before = await loads();
    await hostEvents(["clipsChanged", "clipsChanged", "picturesChanged"]);
    await p.clock.runFor(1000);
    await hostSettled(p);
    assert.equal(await loads(), before + 1);

    // Hidden on a search: the plain opening's rows are loaded once, then host events load nothing.
    await p.fill("#search", "Invoice");
    await p.clock.runFor(1000);
    await waitForCount(p, `3 of ${historySize}`);
    before = await loads();
    await setVisibility("hidden");
    await hostSettled(p);
    assert.deepEqual((await pageLoads(p)).slice(before), [""]);
    await waitForCount(p, `200 of ${historySize}`);
    await copy("Copied while the drawer was hidden");
    historySize += 1;
    await hostEvents(["clipsChanged", "clipsChanged"]);
    await p.clock.runFor(5000);
    await hostSettled(p);
    assert.equal(await loads(), before + 1, "a hidden drawer does not reload for host events");

    // The opening draws the rows it holds before the host answers, then the answer refreshes them.
    const selected = () => p.evaluate(() => document.querySelector("#grid .card.selected")?.getAttribute("data-index") ?? null);
    await p.keyboard.press("ArrowRight");
    assert.equal(await selected(), "1");
    let release: () => void = () => {};
    const held = new Promise<void>((done) => (release = done));
    await p.route("**/rpc", async (route) => {
      const body = JSON.parse(route.request().postData() ?? "{}") as { method: string };
      if (body.method === "drawerPage") await held;
      await route.continue();
    });
    const timed = p.waitForEvent("console", { predicate: (message) => message.text().startsWith("[drawer] opening rows in"), timeout: kWaitMs });
    await setVisibility("visible");
    await p.evaluate(() => (window as unknown as ShellWindow).emitShell("picker-opened", { view: null }));
    await p.clock.runFor(100);
    await timed;
    assert.equal(await selected(), "0", "drawn before the host answered");
    assert.equal(await loads(), before + 2);
    // A row chosen on the held rows stays chosen when the answer puts the new clip above it.
    await p.keyboard.press("ArrowRight");
    const chosenText = () => p.evaluate(() => document.querySelector("#grid .card.selected .preview")?.textContent ?? null);
    const chosen = await chosenText();
    assert.equal(await selected(), "1");
    release();
    await waitForCount(p, `200 of ${historySize}`);
    assert.equal((await firstCards(p, 1))[0].preview, "Copied while the drawer was hidden");
    assert.equal(await selected(), "2");
    assert.equal(await chosenText(), chosen);
    await p.unroute("**/rpc");
  });

  test("a first start asks the shell to show the drawer on welcome", async () => {
    await call("setSetting", { key: "onboardingShown", value: false });
    try {
      const p = await openInApp();
      await p.waitForFunction(() => (window as unknown as ShellWindow).shellCalls.some((c) => c.command === "open_view"), null, { timeout: kWaitMs });
      const asked = await p.evaluate(() => (window as unknown as ShellWindow).shellCalls.filter((c) => c.command === "open_view").map((c) => c.args));
      assert.deepEqual(asked, [{ view: "welcome" }]);
    } finally {
      await call("setSetting", { key: "onboardingShown", value: true });
    }
  });

  test("a routine offer's Add rule opens Settings, read only then, on a new rule drafted from the offer", async () => {
    const p = await openInApp();
    await waitForCount(p, `200 of ${historySize}`);
    await hostSettled(p);
    const offer = { kind: "rule", action: "pin", count: 5, app: "Firefox", rule: { sourceContains: "Firefox" } };
    await p.route("**/rpc", async (route) => {
      const body = JSON.parse(route.request().postData() ?? "{}") as { method: string };
      if (body.method === "takeNudge") return route.fulfill({ json: { result: offer } });
      return route.continue();
    });
    await p.evaluate(() => (window as unknown as ShellWindow).emitShell("picker-opened", { view: null }));
    const add = p.locator(".toast .toast-action", { hasText: "Add rule" });
    await add.waitFor({ timeout: kWaitMs });
    assert.equal(await p.locator("#sheet").isHidden(), true);
    await add.click();
    await p.waitForSelector("#sheet .rule-editor", { timeout: kWaitMs });
    const fields = p.locator("#sheet .rule-editor input.set-field");
    assert.equal(await fields.first().inputValue(), "Pin clips from Firefox");
    assert.ok((await fields.evaluateAll((inputs) => inputs.map((i) => (i as HTMLInputElement).value))).includes("Firefox"));
    await p.unroute("**/rpc");
  });
});

describe("cards of rows the host cannot make yet", () => {
  // Rows answered in the host's place: a picture whose file is missing, a
  // masked secret, and clips with the flags the drawer draws. Their times
  // are taken when the page asks, so a slow run still reads "just now".
  const rows = () => [
    { id: "901", ts: new Date().toISOString(), preview: "[Image] 1920x1080", pinned: false, type: "image", size: 10, chars: 0, source: "", copyCount: 1, labels: [] },
    { id: "902", ts: new Date().toISOString(), preview: "sk-live-abc123", pinned: false, type: "text", size: 14, chars: 14, source: "", copyCount: 1, labels: [], sensitive: true },
    { id: "903", ts: new Date(Date.now() - 7200_000).toISOString(), preview: "Tab and ABC", pinned: true, type: "text", size: 11, chars: 11, source: "Code.exe", copyCount: 4, labels: [], burn: true },
    { id: "904", ts: "", preview: "/p/one.png", pinned: false, type: "file", size: 10, chars: 10, source: "", copyCount: 1, labels: [], thumb: true, files: ["/p/one.png", "/p/2", "/p/3", "/p/4", "/p/5"] },
  ];

  test("a missing picture, a masked clip revealed, a burn mark, number badges and the pin button", async () => {
    const { page: p } = await openDrawer();
    await p.route("**/rpc", async (route) => {
      const body = JSON.parse(route.request().postData() ?? "{}") as { method: string };
      if (body.method === "drawerPage") {
        const answer = (await (await route.fetch()).json()) as { result: Record<string, unknown> };
        return route.fulfill({ contentType: "application/json", body: JSON.stringify({ result: { ...answer.result, rows: rows() } }) });
      }
      return route.fulfill({ response: await route.fetch() });
    });
    await p.evaluate(() => {
      globalThis.dispatchEvent(new CustomEvent("look-changed", { detail: { numberBadges: true } }));
      globalThis.dispatchEvent(new CustomEvent("setting-changed", { detail: { key: "pinToTop", value: true } }));
    });
    await p.fill("#search", "ab");
    await p.waitForFunction(() => document.querySelector("#grid .card .preview mark") !== null, null, { timeout: kWaitMs });
    await waitForCount(p, `4 of ${historySize}`);
    await p.waitForFunction(() => document.querySelector("#grid .card .picture.missing") !== null, null, { timeout: kWaitMs });
    const cards = await p.evaluate(() => {
      const all = [...document.querySelectorAll<HTMLElement>("#grid .card")];
      const words = (card: HTMLElement, selector: string) => card.querySelector(selector)?.textContent ?? null;
      return {
        picture: words(all[0], ".preview"),
        pictureFacts: words(all[0], ".meta"),
        masked: [all[1].classList.contains("masked"), words(all[1], ".preview"), all[1].textContent!.includes("sk-live")],
        maskedButtons: [...all[1].querySelectorAll(".card-buttons button")].map((b) => b.getAttribute("title")),
        badges: all.map((card) => words(card, ".num-badge")),
        burn: all[2].querySelector(".burn-mark")?.getAttribute("title"),
        marks: [...all[2].querySelectorAll(".preview mark")].map((m) => m.textContent),
        pin: [...all[2].querySelectorAll(".card-buttons button")].map((b) => b.getAttribute("title")),
        copied: words(all[2], ".meta .badge"),
        ago: words(all[2], ".meta"),
        thumb: [words(all[3], ".file-thumb-name"), words(all[3], ".file-thumb-more"), all[3].querySelector(".file-thumb-name")!.getAttribute("title")],
        buttonsCount: all[2].style.getPropertyValue("--footer-buttons"),
      };
    });
    assert.deepEqual(cards, {
      picture: "Picture not on this computer",
      pictureFacts: "1920 × 1080  ·  just now",
      masked: [true, "Sensitive", false],
      maskedButtons: ["Reveal sensitive content", "Pin", "Add to label", "Delete (Ctrl ⌫)"],
      badges: ["Ctrl 1", "Ctrl 2", "Ctrl 3", "Ctrl 4"],
      burn: "Burns after you paste it once",
      marks: ["ab", "AB"],
      // A text card's footer holds its two quick actions before its own buttons.
      pin: ["QR Code", "Fix spelling", "Unpin", "Add to label", "Delete (Ctrl ⌫)"],
      copied: "4×",
      ago: "11 chars  ·  2h ago4×",
      thumb: ["one.png", "and 4 more", "/p/one.png\n/p/2\n/p/3\n/p/4\n/p/5"],
      buttonsCount: "5",
    });
    await p.click("#grid .card.masked .reveal");
    await p.waitForFunction(() => document.querySelectorAll("#grid .card")[1].textContent!.includes("sk-live-abc123"), null, { timeout: kWaitMs });
    assert.equal(await p.evaluate(() => document.querySelectorAll("#grid .card.masked").length), 0);
    await screenshot(p, "drawer-cards");
  });

  test("a text card drags out as the clip's whole text", async () => {
    const { page: p } = await openDrawer();
    await p.fill("#search", "Long paragraph 19 with");
    await waitForCount(p, `1 of ${historySize}`);
    // A press asks the host for the whole text; the drag that follows carries it.
    await p.evaluate(() => document.querySelector("#grid .card")!.dispatchEvent(new PointerEvent("pointerdown", { button: 0, bubbles: true })));
    await hostSettled(p);
    const dragged = await p.evaluate(() => {
      const card = document.querySelector<HTMLElement>("#grid .card")!;
      const transfer = new DataTransfer();
      card.dispatchEvent(new DragEvent("dragstart", { dataTransfer: transfer, bubbles: true }));
      // (A script's own drag data keeps its effect; only a real drag takes the copy effect.)
      return { draggable: card.draggable, text: transfer.getData("text/plain") };
    });
    assert.deepEqual(dragged, { draggable: true, text: `Long paragraph 19 ${"with many words ".repeat(80)}` });
  });
});

describe("masked clips from the host", () => {
  test("while Mask sensitive content is on, a copied token is drawn masked until revealed", async () => {
    const token = "ghp_Zx8Kq2mB7vR4tY9pL3nW6sD1fH5jA0cE";
    await copy(token);
    historySize += 1;
    await call("setSetting", { key: "maskSensitive", value: true });
    try {
      const { page: p } = await openDrawer();
      await waitForCount(p, `200 of ${historySize}`);
      const first = () =>
        p.evaluate(() => {
          const card = document.querySelector<HTMLElement>("#grid .card")!;
          return { masked: card.classList.contains("masked"), showsToken: card.textContent!.includes("ghp_") };
        });
      assert.deepEqual(await first(), { masked: true, showsToken: false });
      // The second card, an ordinary text, is not masked.
      assert.equal(await p.evaluate(() => document.querySelectorAll("#grid .card")[1].classList.contains("masked")), false);
      await p.click("#grid .card.masked .reveal");
      await p.waitForFunction(() => document.querySelector("#grid .card")!.textContent!.includes("ghp_"), null, { timeout: kWaitMs });
      assert.deepEqual(await first(), { masked: false, showsToken: true });

      // The switch turned off reloads the rows, which the host no longer marks.
      await p.reload();
      await waitForCount(p, `200 of ${historySize}`);
      assert.deepEqual(await first(), { masked: true, showsToken: false });
      await call("setSetting", { key: "maskSensitive", value: false });
      await p.waitForFunction(() => !document.querySelector("#grid .card")!.classList.contains("masked"), null, { timeout: kWaitMs });
      assert.deepEqual(await first(), { masked: false, showsToken: true });
    } finally {
      await call("setSetting", { key: "maskSensitive", value: false });
    }
  });
});
