// SPDX-License-Identifier: MIT
// The language in headless Chromium against the preview server and the real
// host: the General page's menu lists every language and a choice reaches
// the open drawer, Quick Palette and notes window at once; the system's
// languages decide when there is no choice; in each of three languages the
// drawer and every Settings page show no English, whole or inside a
// translation, but the values their table keeps on purpose; and the longest
// languages fit where the page is tight. Screenshots go to build/ui-screens/.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { fill, L, LANGUAGES, loadTable } from "../../src/kit/l10n.ts";
import { englishLeft, table } from "./english-left.ts";
import { hostCall, hostSettled, openPage, screenshot, startHarness, type Harness } from "./harness.ts";

let harness: Harness;
const opened: Page[] = [];
const kWaitMs = 30_000;

async function call(method: string, params: unknown = {}): Promise<unknown> {
  const answer = await hostCall(harness.server, method, params);
  assert.ok(!("error" in answer), `${method}: ${JSON.stringify(answer)}`);
  return answer.result;
}

async function open(path: string): Promise<{ p: Page; errors: string[] }> {
  const { page, problems } = await openPage(harness, path);
  opened.push(page);
  return { p: page, errors: problems.errors };
}

async function openDrawer(): Promise<{ p: Page; errors: string[] }> {
  const drawer = await open("/index.html");
  await drawer.p.waitForFunction(() => /\d/.test(document.getElementById("count")!.textContent ?? ""), null, { timeout: kWaitMs });
  await hostSettled(drawer.p);
  return drawer;
}

async function waitForLanguage(p: Page, code: string): Promise<void> {
  await p.waitForFunction((want) => document.documentElement.lang === want, code, { timeout: kWaitMs });
  await hostSettled(p);
}

async function openSheet(p: Page): Promise<void> {
  await p.keyboard.press("Control+Comma");
  await p.waitForSelector("#sheet:not([hidden]) .set-page-title", { timeout: kWaitMs });
}

/** Every text the user can see: rendered text outside user content (`translate="no"`), and the placeholders of shown fields. */
function visibleTexts(p: Page, root: string): Promise<string[]> {
  return p.evaluate((selector) => {
    const base = document.querySelector(selector);
    if (!base) return [];
    const texts: string[] = [];
    const shown = (el: Element): boolean => el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && el.getClientRects().length > 0;
    const walker = document.createTreeWalker(base, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      const text = (node.textContent ?? "").trim();
      if (!parent || text === "" || !/\p{L}/u.test(text)) continue;
      // Key caps name keys as the keyboard prints them.
      if (parent.closest("[translate='no'], script, style, svg, kbd") || !shown(parent)) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      if ([...range.getClientRects()].every((r) => r.width === 0 || r.height === 0)) continue;
      texts.push(text);
    }
    for (const field of base.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("input[placeholder], textarea[placeholder]")) {
      if (shown(field) && field.value === "" && !field.closest("[translate='no']")) texts.push(field.placeholder.trim());
    }
    return texts;
  }, root);
}

describe("the language", () => {
  before(async () => {
    harness = await startHarness();
    await call("setSetting", { key: "onboardingShown", value: true });
    // A few clips, so the drawer shows cards with their type, size and age.
    for (const text of ["Meeting notes for Monday", "https://example.org/page?utm_source=mail", "{\"a\": 1, \"b\": [2, 3]}"]) {
      await call("copied", { text });
    }
  });
  after(async () => {
    await harness?.close();
  });
  afterEach(async () => {
    for (const page of opened.splice(0)) await page.close();
    await call("setSetting", { key: "appLanguage", value: "" });
  });

  test("the General page's menu lists every language, and a choice retranslates the drawer, the Quick Palette and the notes window", async () => {
    const { p, errors } = await openDrawer();
    const palette = await open("/palette.html");
    const notes = await open("/notes.html");
    for (const page of [palette.p, notes.p]) await waitForLanguage(page, "en");
    await openSheet(p);
    await p.click(".language-button");
    const names = await p.$$eval(".menu .menu-item .menu-label", (labels) => labels.map((label) => label.textContent));
    assert.deepEqual(names, LANGUAGES.map((l) => (l.code === "" ? "System" : l.name)));

    await p.click(".menu .menu-item:has-text('日本語')");
    const ja = table("ja");
    for (const page of [p, palette.p, notes.p]) await waitForLanguage(page, "ja");
    assert.equal(((await call("settings")) as Record<string, unknown>).appLanguage, "ja");
    assert.deepEqual(
      {
        search: await p.getAttribute("#search", "placeholder"),
        sheetTitle: await p.textContent(".set-page-title"),
        chosen: await p.textContent(".language-button"),
        palette: await palette.p.textContent(".palette-title"),
        paletteHide: await palette.p.getAttribute(".palette-close", "title"),
        notes: await notes.p.getAttribute("input[placeholder]", "placeholder"),
      },
      {
        search: ja["Search clipboard"],
        sheetTitle: ja["General"],
        chosen: "日本語",
        palette: ja["Quick Palette"],
        paletteHide: ja["Hide"],
        notes: ja["Search notes"],
      },
    );
    await screenshot(p, "settings-general-ja");

    // Back to System: the browser's own language, English here.
    await p.click(".language-button");
    const items = p.locator(".menu .menu-item");
    assert.equal(await items.nth(0).textContent(), ja["System"]);
    assert.equal(await p.textContent(".menu .menu-item[aria-checked='true']"), "日本語");
    await items.nth(0).click();
    for (const page of [p, palette.p, notes.p]) await waitForLanguage(page, "en");
    assert.equal(await p.getAttribute("#search", "placeholder"), "Search clipboard");
    assert.deepEqual([...errors, ...palette.errors, ...notes.errors], []);
  });

  test("with no choice the pages follow the system's languages", async () => {
    const p = await harness.context.newPage();
    opened.push(p);
    const errors: string[] = [];
    p.on("pageerror", (error) => errors.push(error.message));
    await p.addInitScript({ content: "Object.defineProperty(Navigator.prototype, 'languages', { get: () => ['eo', 'ja-JP', 'en-US'] });" });
    await p.goto(`${harness.server.url}/index.html`, { waitUntil: "load" });
    await waitForLanguage(p, "ja");
    assert.equal(await p.getAttribute("#search", "placeholder"), table("ja")["Search clipboard"]);
    assert.deepEqual(errors, []);
  });

  test("a live switch ja → de → en translates the chips, the open sheet, the tooltips and an open popup again from their English", async () => {
    /** What the user reads: the chips, the toolbar's tooltips, and the sheet or the filter popup when open. */
    const read = (p: Page) =>
      p.evaluate(() => {
        const texts = (selector: string) => [...document.querySelectorAll(selector)].map((el) => (el.textContent ?? "").trim());
        const titles = ["layout", "appearance", "stack", "pause", "filters"].map((id) => document.getElementById(id)!.title);
        return {
          chips: texts("#chips .chip > span:not(.chip-icon, [translate='no'])"),
          titles,
          sheet: texts("#sheet:not([hidden]) :is(#sheet-title, .set-page-title, .set-page-sub, .set-nav-group, .set-entry)"),
          popup: texts(".filters :is(.fhead, .fchip:not([translate='no']))"),
        };
      });
    type Shown = Awaited<ReturnType<typeof read>>;
    /** The English as the lookup would show it in `code`. */
    const inLanguage = (english: Shown, code: string): Shown => {
      loadTable(code === "en" ? {} : table(code));
      const each = (texts: string[]) => texts.map((text) => L(text));
      const shown = { chips: each(english.chips), titles: each(english.titles), sheet: each(english.sheet), popup: each(english.popup) };
      loadTable({});
      return shown;
    };
    const switchTo = async (pages: Page[], code: string): Promise<void> => {
      await call("setSetting", { key: "appLanguage", value: code });
      for (const page of pages) await waitForLanguage(page, code);
    };

    // A pinned clip gives the Quick Palette a heading.
    const rows = (await call("page", { query: "", limit: 200 })) as { id: string }[];
    await call("pin", { id: rows[0].id, on: true });

    // The English of each view, drawn in English.
    const reference = await openDrawer();
    await openSheet(reference.p);
    const sheetEnglish = await read(reference.p);
    await reference.p.keyboard.press("Escape");
    await reference.p.waitForSelector("#sheet", { state: "hidden", timeout: kWaitMs });
    await reference.p.click("#filters");
    await reference.p.waitForSelector(".filters .fchip", { timeout: kWaitMs });
    const popupEnglish = await read(reference.p);
    assert.ok(sheetEnglish.sheet.includes("General") && popupEnglish.popup.includes("Images"), JSON.stringify([sheetEnglish, popupEnglish]));

    // Drawn in Japanese, then switched while open.
    await call("setSetting", { key: "appLanguage", value: "ja" });
    const { p, errors } = await openDrawer();
    const palette = await open("/palette.html");
    await waitForLanguage(p, "ja");
    await waitForLanguage(palette.p, "ja");
    const paletteHeadings = () => palette.p.$$eval(".palette-section", (els) => els.map((el) => el.textContent));
    await openSheet(p);
    assert.deepEqual(await read(p), inLanguage(sheetEnglish, "ja"));
    for (const code of ["de", "en"]) {
      await switchTo([p, palette.p], code);
      assert.deepEqual(await read(p), inLanguage(sheetEnglish, code), `sheet open, switched to ${code}`);
      assert.deepEqual(await paletteHeadings(), inLanguage({ chips: ["Pinned"], titles: [], sheet: [], popup: [] }, code).chips);
    }
    await switchTo([p, palette.p], "ja");
    await p.keyboard.press("Escape");
    await p.waitForSelector("#sheet", { state: "hidden", timeout: kWaitMs });
    await p.click("#filters");
    await p.waitForSelector(".filters .fchip", { timeout: kWaitMs });
    assert.deepEqual(await read(p), inLanguage(popupEnglish, "ja"));
    for (const code of ["de", "en"]) {
      await switchTo([p, palette.p], code);
      assert.deepEqual(await read(p), inLanguage(popupEnglish, code), `popup open, switched to ${code}`);
    }
    assert.deepEqual([...errors, ...palette.errors], []);
  });

  test("sentences with numbers read as their language's whole pattern: the storage limit's tile and its question", async () => {
    for (let i = 0; i < 12; i++) await call("copied", { text: `limit clip ${i}` });
    const total = (await call("count")) as number;
    await call("setLimit", { key: "storageCapMB", value: 1024 });
    try {
      for (const code of ["fr", "tr", "zh-Hans"]) {
        const own = table(code);
        await call("setSetting", { key: "appLanguage", value: code });
        const { p, errors } = await openDrawer();
        await waitForLanguage(p, code);
        await openSheet(p);
        await p.click(".set-nav .set-entry[data-tab='history']");
        await p.waitForSelector(".storage-tile-note", { timeout: kWaitMs });
        await hostSettled(p);
        const disk = (await p.locator(".storage-tile-note").nth(0).textContent()) ?? "";
        const [percent] = /\d+(?:[.,]\d+)?\s?%/.exec(disk) ?? [""];
        // The limit's name is the host's preset, in the page's words too.
        assert.equal(disk, fill(own["%@ of the %@ limit"], [percent, own["1 GB"]]), code);

        // A custom limit that deletes clips asks first, in one sentence.
        await p.click("[data-limit='maxItems'] .segment >> nth=-1");
        await p.fill(".set-custom input.set-field", "10");
        await p.press(".set-custom input.set-field", "Enter");
        await p.waitForSelector(".set-confirm-text", { timeout: kWaitMs });
        const deleting = total - 10;
        assert.equal(await p.textContent(".set-confirm-text"), fill(own["%@ deletes %@ clips now. This can't be undone."], ["10", String(deleting)]), code);
        assert.deepEqual(errors, []);
        await p.close();
        opened.pop();
      }
    } finally {
      await call("setLimit", { key: "storageCapMB", value: 0 });
    }
  });

  test("laid out for the longest languages: in German and Russian the selected card shows its age whole beside its buttons, and the Settings search field keeps its height", async () => {
    // The newest card, with a long count of characters before its age (digits: no word for the other pages to show).
    await call("copied", { text: "0123456789 ".repeat(1123) });
    for (const code of ["de", "ru"]) {
      await call("setSetting", { key: "appLanguage", value: code });
      const { p, errors } = await openDrawer();
      await waitForLanguage(p, code);
      // Just wide enough for the most columns: the narrowest cards.
      await p.setViewportSize({ width: 1560, height: 620 });
      await p.click("#grid .card >> nth=0");
      await p.waitForSelector("#grid .card.selected .card-buttons > button", { state: "visible", timeout: kWaitMs });
      const card = await p.evaluate(() => {
        const selected = document.querySelector("#grid .card.selected")!;
        const box = (el: Element) => el.getBoundingClientRect();
        const age = selected.querySelector(".meta .age")!;
        const buttons = [...selected.querySelectorAll(".card-buttons > button")].filter((b) => box(b).width > 0);
        return {
          age: age.textContent,
          ageRight: box(age).right,
          ageWidth: box(age).width,
          ageWhole: age.scrollWidth <= Math.ceil(box(age).width),
          lineRight: box(selected.querySelector(".meta")!).right,
          buttonsLeft: Math.min(...buttons.map((b) => box(b).left)),
          buttons: buttons.length,
        };
      });
      assert.ok(card.buttons >= 3 && card.ageWidth > 0, `${code}: ${JSON.stringify(card)}`);
      // Whole, inside the line that clips it, and clear of the buttons.
      assert.ok(card.ageWhole && card.ageRight <= card.lineRight + 0.5 && card.ageRight <= card.buttonsLeft, `${code}: ${JSON.stringify(card)}`);

      await openSheet(p);
      const field = await p.evaluate(() => {
        const search = document.querySelector<HTMLElement>(".set-search")!;
        const side = document.querySelector<HTMLElement>(".set-side")!;
        return { height: search.getBoundingClientRect().height, wants: parseFloat(getComputedStyle(search).height), sideScrolls: side.scrollHeight > side.clientHeight };
      });
      assert.ok(field.height >= 30 - 0.5, `${code}: ${JSON.stringify(field)}`);
      await screenshot(p, `longest-${code}`);
      assert.deepEqual(errors, []);
      await p.close();
      opened.pop();
    }
  });

  for (const code of ["ja", "es", "fr"]) {
    test(`in ${code} the drawer and every Settings page show no English but the kept values`, async () => {
      const { p, errors } = await openDrawer();
      const drawerEnglish = await visibleTexts(p, "body");
      await openSheet(p);
      const tabs = await p.$$eval(".set-nav .set-entry", (entries) => entries.map((e) => (e as HTMLElement).dataset.tab!));
      assert.ok(tabs.length >= 10, tabs.join());
      const showTab = async (tab: string): Promise<void> => {
        await p.click(`.set-nav .set-entry[data-tab='${tab}']`);
        await p.waitForSelector(`.set-nav .set-entry.on[data-tab='${tab}']`, { timeout: kWaitMs });
        await hostSettled(p);
      };
      const sheetEnglish = new Map<string, string[]>();
      for (const tab of tabs) {
        await showTab(tab);
        sheetEnglish.set(tab, await visibleTexts(p, "#sheet"));
      }
      await p.keyboard.press("Escape");
      await p.waitForSelector("#sheet", { state: "hidden", timeout: kWaitMs });

      await call("setSetting", { key: "appLanguage", value: code });
      await waitForLanguage(p, code);
      const left: Record<string, string[]> = {};
      const drawerLeft = englishLeft(drawerEnglish, await visibleTexts(p, "body"), code);
      if (drawerLeft.length > 0) left.drawer = drawerLeft;
      await screenshot(p, `drawer-${code}`);
      await openSheet(p);
      for (const tab of tabs) {
        await showTab(tab);
        const pageLeft = englishLeft(sheetEnglish.get(tab)!, await visibleTexts(p, "#sheet"), code);
        if (pageLeft.length > 0) left[tab] = pageLeft;
        await screenshot(p, `settings-${tab}-${code}`);
      }
      assert.deepEqual(left, {});
      assert.deepEqual(errors, []);
    });
  }
});
