// SPDX-License-Identifier: MIT
// No English left in any window, in headless Chromium against the preview
// server and the real host: each view of the drawer, the Settings sheet, the
// notes window and the Quick Palette (with its pop-ups, panels and dialogs
// open) is read in English, then switched live to Ukrainian, Japanese,
// French and German (the snippet library in Spanish too); a text or tooltip
// that reads the same in one of them, or keeps a word of the English, is
// English left behind, unless its table keeps it on purpose.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { englishLeft } from "./english-left.ts";
import { hostCall, hostSettled, openPage, screenshot, startHarness, type Harness } from "./harness.ts";

let harness: Harness;
const kWaitMs = 30_000;
const kLanguages = ["uk", "ja", "fr", "de"];

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result;
}

/**
 * Every text the user can see inside `root`: rendered text outside user
 * content (`translate="no"`) and key caps, the placeholders of empty fields,
 * and the tooltips and accessible names of shown elements.
 */
function shownTexts(p: Page, root: string): Promise<string[]> {
  return p.evaluate((selector) => {
    const texts: string[] = [];
    const shown = (el: Element): boolean => el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && el.getClientRects().length > 0;
    const skipped = (el: Element): boolean => el.closest("[translate='no'], script, style, kbd, code, pre, textarea, [contenteditable='true']") !== null;
    for (const base of document.querySelectorAll(selector)) {
      const walker = document.createTreeWalker(base, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const parent = node.parentElement;
        const text = (node.textContent ?? "").trim();
        if (!parent || text === "" || !/\p{L}/u.test(text) || parent.closest("svg") || skipped(parent) || !shown(parent)) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        if ([...range.getClientRects()].every((r) => r.width === 0 || r.height === 0)) continue;
        texts.push(text);
      }
      for (const el of [base, ...base.querySelectorAll("[title], [aria-label], [placeholder], [alt]")]) {
        if (el.closest("[translate='no']") || !shown(el)) continue;
        for (const name of ["title", "aria-label", "alt"]) {
          const value = el.getAttribute(name)?.trim();
          if (value && /\p{L}/u.test(value)) texts.push(value);
        }
        const field = el as HTMLInputElement;
        if (field.placeholder && field.value === "") texts.push(field.placeholder.trim());
      }
    }
    return texts;
  }, root);
}

interface View {
  name: string;
  /** Which window it is in. */
  page: "drawer" | "palette" | "notes";
  /** Where its texts are. */
  root: string;
  /** The languages it is read in, when not the usual three. */
  languages?: readonly string[];
  open(p: Page): Promise<void>;
  close(p: Page): Promise<void>;
}

const escape = async (p: Page): Promise<void> => {
  await p.keyboard.press("Escape");
};

/** Waits for the page's answers and for its fades and slides to end, so what shows is read whole. */
async function still(p: Page): Promise<void> {
  await hostSettled(p);
  await p.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity), null, { timeout: kWaitMs });
}

async function shows(p: Page, selector: string): Promise<void> {
  await p.waitForSelector(selector, { timeout: kWaitMs });
  await still(p);
}

async function gone(p: Page, selector: string): Promise<void> {
  await p.waitForSelector(selector, { state: "detached", timeout: kWaitMs });
}

/** A drawer view chosen by its chip; All (the first chip in every view) goes back. */
function chipView(key: string, ready: string): View {
  return {
    name: `view ${key}`,
    page: "drawer",
    root: "body",
    async open(p) {
      await p.click(`#chips .chip[data-key='${key}']`);
      await shows(p, ready);
    },
    async close(p) {
      await p.click("#chips .chip >> nth=0");
      await shows(p, "#chips .chip.selected[data-key]:not([data-key='${key}']), #chips .chip.selected:first-child");
    },
  };
}

function popup(name: string, selector: string, open: (p: Page) => Promise<void>, page: View["page"] = "drawer"): View {
  return {
    name,
    page,
    root: selector,
    async open(p) {
      await open(p);
      await shows(p, selector);
    },
    async close(p) {
      await escape(p);
      await gone(p, selector);
    },
  };
}

async function firstCard(p: Page): Promise<void> {
  await p.click("#grid .card >> nth=0");
}

/** The snippet library opened from the Snippets view's Templates chip, then `then`; read in Spanish too. */
function snippetLibrary(name: string, root: string, then: (p: Page) => Promise<void>): View {
  return {
    name,
    page: "drawer",
    root,
    languages: [...kLanguages, "es"],
    async open(p) {
      await p.click("#snippets-pill");
      await shows(p, "#snippets-pill.on");
      await p.click("#chips .chip >> nth=3");
      await shows(p, ".panel .templates-row");
      await then(p);
    },
    async close(p) {
      await escape(p);
      await gone(p, ".panel");
      await p.click("#chips .chip >> nth=0");
      await shows(p, "#chips .chip[data-key]");
    },
  };
}

const kDrawerViews: View[] = [
  { name: "drawer", page: "drawer", root: "body", open: async () => {}, close: async () => {} },
  popup("filters", ".filters", (p) => p.click("#filters")),
  popup("pause menu", ".menu", (p) => p.click("#pause")),
  popup("labels row menu", ".menu", (p) => p.click("#tab-menu")),
  popup("customize", ".customize", (p) => p.click("#customize")),
  popup("keyboard shortcuts", ".keys-popover", (p) => p.click("#shortcuts")),
  popup("actions", ".panel", async (p) => {
    await firstCard(p);
    await p.keyboard.press("Control+k");
  }),
  popup("peek", ".panel", async (p) => {
    await firstCard(p);
    await p.keyboard.press("Control+y");
  }),
  popup("edit before paste", ".panel", async (p) => {
    await firstCard(p);
    await p.keyboard.press("Control+e");
  }),
  chipView("frequent", "#chips .chip.selected[data-key='frequent']"),
  chipView("stack", ".stack-steps, .stack-items"),
  chipView("slots", "#chips .chip.selected[data-key='slots']"),
  chipView("emoji", "#chips .chip.selected[data-key='emoji']"),
  chipView("vault", ".vault-banner"),
  {
    name: "new snippet",
    page: "drawer",
    root: "body",
    async open(p) {
      await p.click("#snippets-pill");
      await shows(p, "#snippets-pill.on");
      await p.keyboard.press("Control+n");
      await shows(p, ".panel");
    },
    async close(p) {
      await escape(p);
      await gone(p, ".panel");
      await p.click("#chips .chip >> nth=0");
      await shows(p, "#chips .chip[data-key]");
    },
  },
  {
    name: "search suggestions",
    page: "drawer",
    root: "body",
    async open(p) {
      await p.click("#search");
      await p.keyboard.type("type:");
      await shows(p, ".suggestions");
    },
    async close(p) {
      await escape(p);
      await p.fill("#search", "");
      await gone(p, ".suggestions");
    },
  },
  snippetLibrary("snippet templates", "body", async () => {}),
  // The library's own words come from the host: its templates' titles and summaries, and the origin shown without a summary.
  snippetLibrary("snippet templates in a category", ".panel", async (p) => {
    await p.click(".templates-row.category >> nth=0");
    await shows(p, ".templates-row.back");
  }),
  snippetLibrary("snippet templates found", ".panel", async (p) => {
    await p.click(".templates-search");
    await p.keyboard.type("date");
    await p.waitForFunction(() => document.querySelectorAll(".templates-head").length >= 2, null, { timeout: kWaitMs });
    await still(p);
  }),
  popup("set a Vault password", ".panel", async (p) => {
    await p.click("#chips .chip[data-key='vault']");
    await p.click(".vault-banner .vault-banner-actions button >> nth=0");
  }),
  {
    // Set up from here on: the Vault's lines and count with a secret in it.
    name: "Vault with a secret",
    page: "drawer",
    root: "body",
    async open(p) {
      await call("vaultSetUp", { password: "long enough password" });
      await call("copied", { text: "ghp_Zx8Kq2mB7vR4tY9pL3nW6sD1fH5jA0cE", source: "Firefox" });
      await p.click("#chips .chip[data-key='vault']");
      await shows(p, ".vault-line");
    },
    async close(p) {
      await p.click("#chips .chip >> nth=0");
      await shows(p, "#chips .chip[data-key]");
    },
  },
  {
    // Last of the drawer's views: a group adds chips that the snippet library's steps above count past.
    name: "snippets in groups",
    page: "drawer",
    root: "body",
    async open(p) {
      await call("saveSnippet", { name: "4711", body: "0151 2345" });
      await call("saveSnippet", { name: "0815", body: "42", group: "Q3" });
      await p.click("#snippets-pill");
      await shows(p, "#grid .grid-head");
    },
    async close(p) {
      await p.click("#snippets-pill");
      await shows(p, "#snippets-pill:not(.on)");
    },
  },
];

/** The Settings sheet at `tab`; each page is a view of its own. */
function settingsView(tab: string): View {
  return {
    name: `settings ${tab}`,
    page: "drawer",
    root: "#sheet",
    async open(p) {
      if (await p.isHidden("#sheet")) {
        await p.click("#chips .chip >> nth=0");
        await p.keyboard.press("Control+Comma");
      }
      await p.click(`.set-nav .set-entry[data-tab='${tab}']`);
      await shows(p, `.set-nav .set-entry.on[data-tab='${tab}']`);
    },
    async close() {},
  };
}

const kOtherViews: View[] = [
  {
    name: "rule editor",
    page: "drawer",
    root: "#sheet",
    async open(p) {
      await p.click(".set-nav .set-entry[data-tab='rules']");
      await shows(p, ".set-nav .set-entry.on[data-tab='rules']");
      await p.click("#sheet .sheet-button:has-text('Add rule')");
      await shows(p, "#sheet .set-group-title:has-text('New rule')");
    },
    async close(p) {
      await escape(p);
      await p.waitForSelector("#sheet", { state: "hidden", timeout: kWaitMs });
    },
  },
  { name: "Quick Palette", page: "palette", root: "body", open: async () => {}, close: async () => {} },
  { name: "notes", page: "notes", root: "body", open: async () => {}, close: async () => {} },
  {
    name: "note editor",
    page: "notes",
    root: "body",
    async open(p) {
      await p.click(".nb-new");
      await shows(p, ".nb-format");
    },
    async close() {},
  },
  popup("note menu", ".menu", (p) => p.click(".nb-more"), "notes"),
  { ...popup("note templates", ".panel", (p) => p.click(".nb-from-template"), "notes"), root: "body" },
  { ...popup("note graph", ".nb-graph", (p) => p.click(".nb-open-graph"), "notes"), root: "body" },
];

describe("the sweep's check", () => {
  test("names a text left in English and one translated only in part, not a whole translation or a shared word", () => {
    const own = { "%@ of 9 filled": "%@ von 9 belegt", "Your snippets": "Deine Textbausteine", "Open in Browser": "Im Browser öffnen" };
    const english = ["2 of 9 filled", "Your snippets", "Open in Browser", "Copied, clears in 60 s"];
    const cases: { shown: string[]; left: string[] }[] = [
      { shown: ["2 von 9 belegt", "Deine Textbausteine", "Im Browser öffnen", "Kopiert, wird in 60 s geleert"], left: [] },
      { shown: ["2 von 9 filled", "Your Textbausteine", "Im Browser öffnen", "Copied, clears in 60 s"], left: ["Copied, clears in 60 s", "2 von 9 filled (keeps filled)", "Your Textbausteine (keeps your)"] },
    ];
    for (const c of cases) assert.deepEqual(englishLeft(english, c.shown, "de", own, {}), c.left, c.shown.join(" | "));
  });
});

describe("every window in four languages", () => {
  before(async () => {
    harness = await startHarness();
    await call("setSetting", { key: "onboardingShown", value: true });
    await call("setSetting", { key: "vaultDetection", value: true });
    // Two slots filled, so the Slots view counts them; numbers, so that what they hold holds no English word.
    for (const slot of [1, 2]) await call("slotSave", { slot, text: `0151 2345 00${slot}` });
    for (const text of ["Meeting notes for Monday", "https://example.org/page?utm_source=mail&id=7", "{\"a\": 1, \"b\": [2, 3]}", "Call +1 555 0100 about the invoice"]) {
      await call("copied", { text, source: "Firefox" });
    }
  });
  after(async () => {
    await harness?.close();
  });

  test("each view, pop-up, panel and dialog shows no English in Ukrainian, Japanese, French and German (the snippet library in Spanish too) but the kept values", async () => {
    const drawer = await openPage(harness, "/index.html");
    const palette = await openPage(harness, "/palette.html");
    const notes = await openPage(harness, "/notes.html");
    const pages = { drawer: drawer.page, palette: palette.page, notes: notes.page };
    const all = Object.values(pages);
    await drawer.page.waitForFunction(() => /\d/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
    const switchTo = async (code: string): Promise<void> => {
      await call("setSetting", { key: "appLanguage", value: code });
      for (const page of all) {
        await page.waitForFunction((want) => document.documentElement.lang === want, code, { timeout: kWaitMs });
        await still(page);
      }
    };
    await switchTo("en");

    await pages.drawer.keyboard.press("Control+Comma");
    await shows(pages.drawer, "#sheet:not([hidden]) .set-page-title");
    const tabs = await pages.drawer.$$eval(".set-nav .set-entry", (entries) => entries.map((e) => (e as HTMLElement).dataset.tab!));
    assert.ok(tabs.length >= 10, tabs.join());
    await escape(pages.drawer);
    await pages.drawer.waitForSelector("#sheet", { state: "hidden", timeout: kWaitMs });
    const views: View[] = [...kDrawerViews, ...tabs.map(settingsView), ...kOtherViews];
    const left: Record<string, string[]> = {};
    for (const view of views) {
      const p = pages[view.page];
      try {
        await view.open(p);
      } catch (error) {
        left[view.name] = [`does not open: ${(error as Error).message.split("\n")[0]}`];
        await escape(p);
        continue;
      }
      const english = await shownTexts(p, view.root);
      for (const code of view.languages ?? kLanguages) {
        await switchTo(code);
        const found = englishLeft(english, await shownTexts(p, view.root), code);
        if (found.length > 0) left[`${code} ${view.name}`] = found;
        await screenshot(p, `sweep-${code}-${view.name.replace(/\W+/g, "-")}`);
      }
      await switchTo("en");
      await view.close(p);
    }
    assert.deepEqual(left, {});
    assert.deepEqual([...drawer.problems.errors, ...palette.problems.errors, ...notes.problems.errors], []);
  });
});
