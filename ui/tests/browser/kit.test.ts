// SPDX-License-Identifier: MIT
// The page kit in headless Chromium, on a test page of the preview server's
// origin with the real style sheet: each pop-up opened and driven by keyboard
// and pointer; the live translation of a page; the platform marks and the
// query keys that force a look; a theme applied to the page with the system
// look and more contrast over it.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { openKitPage, screenshot, startHarness, type Harness } from "./harness.ts";
import type { Kit } from "./kit-entry.ts";

let harness: Harness;
let page: Page | undefined;

before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());
afterEach(async () => {
  await page?.close();
  page = undefined;
});

type KitWindow = Window & { qfKit: Kit; ran: string[]; settled: unknown[]; pageKeys: string[] };

/** A drawer-sized frame with two anchors: one near the top left, one in the bottom right corner. */
const kFrame = `
<main class="drawer" style="position:absolute; inset:0; padding:0">
  <button id="top" style="position:absolute; left:40px; top:40px; width:80px; height:24px">Open</button>
  <button id="corner" style="position:absolute; right:12px; bottom:12px; width:60px; height:24px">Corner</button>
  <p id="empty" style="position:absolute; left:400px; top:300px">Nothing here</p>
</main>`;

async function open(query = "", body = kFrame): Promise<Page> {
  const opened = await openKitPage(harness, body, query);
  page = opened.page;
  await page.evaluate(() => {
    const w = window as unknown as KitWindow;
    w.ran = [];
    w.settled = [];
    w.pageKeys = [];
    w.qfKit.themes.applyTheme("paper", "light");
    document.addEventListener("keydown", (e) => w.pageKeys.push(e.key));
  });
  return page;
}

const focusedText = (p: Page) => p.evaluate(() => document.activeElement?.textContent ?? "");
const popupCount = (p: Page) => p.evaluate(() => document.querySelectorAll(".popup").length);

// A pop-up starts watching for presses outside it from a zero-delay timer, so
// that the press which opened it does not close it. A timer set now runs after
// that one; a fixed pause instead can lose the race to the click on a busy
// machine (input is handled ahead of timers).
async function outsideWatchArmed(p: Page): Promise<void> {
  await p.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

/** Opens a menu of three items from a click on #top, as a page's button would. */
async function menuFromClick(p: Page, glyphs = true): Promise<void> {
  await p.evaluate((withGlyphs) => {
    const w = window as unknown as KitWindow;
    document.getElementById("top")!.onclick = (e) => {
      const anchor = (e.currentTarget as HTMLElement).getBoundingClientRect();
      w.qfKit.menu.showMenu(
        anchor,
        [
          { label: "Copy", action: () => w.ran.push("copy"), glyph: withGlyphs ? "copy" : undefined, keys: "Ctrl C" },
          "separator",
          { label: "Delete", action: () => w.ran.push("delete"), danger: true },
          { label: "Pinned first", action: () => w.ran.push("pinned"), checked: true },
        ],
        "Clip",
        "Three things to do",
      );
    };
  }, glyphs);
  await p.click("#top");
}

describe("showMenu", () => {
  test("keyboard: focus starts on the first item, arrows and Tab wrap, Return runs, Esc closes; the page hears no key", async () => {
    const p = await open();
    await menuFromClick(p);
    const menu = await p.evaluate(() => {
      const el = document.querySelector(".menu")!;
      return {
        role: el.getAttribute("role"),
        title: el.querySelector(".menu-title")?.textContent,
        note: el.querySelector(".menu-note")?.textContent,
        items: [...el.querySelectorAll(".menu-item")].map((b) => [b.getAttribute("role"), b.getAttribute("aria-checked"), b.classList.contains("danger")]),
        glyphTiles: el.querySelectorAll(".menu-item .menu-glyph").length,
        dots: el.querySelectorAll(".menu-dot").length,
        keys: el.querySelector(".menu-keys")?.textContent,
      };
    });
    assert.deepEqual(menu, {
      role: "menu",
      title: "Clip",
      note: "Three things to do",
      items: [["menuitem", null, false], ["menuitem", null, true], ["menuitemcheckbox", "true", false]],
      glyphTiles: 3,
      dots: 1,
      keys: "Ctrl C",
    });
    await screenshot(p, "kit-menu-light");
    assert.equal(await focusedText(p), "CopyCtrl C");
    await p.keyboard.press("ArrowUp");
    assert.equal(await focusedText(p), "Pinned first", "Up on the first item focuses the last");
    await p.keyboard.press("ArrowDown");
    assert.equal(await focusedText(p), "CopyCtrl C", "Down on the last wraps to the first");
    await p.keyboard.press("Tab");
    assert.equal(await focusedText(p), "Delete");
    await p.keyboard.press("Shift+Tab");
    assert.equal(await focusedText(p), "CopyCtrl C");
    await p.keyboard.press("ArrowDown");
    await p.keyboard.press("Enter");
    assert.deepEqual(await p.evaluate(() => (window as unknown as KitWindow).ran), ["delete"]);
    assert.equal(await popupCount(p), 0);
    assert.deepEqual(await p.evaluate(() => (window as unknown as KitWindow).pageKeys), [], "keys went to the menu only");

    // Return with nothing focused runs the first item; Esc closes without running anything.
    await p.click("#top");
    await p.evaluate(() => (document.activeElement as HTMLElement).blur());
    await p.keyboard.press("Enter");
    await p.click("#top");
    await p.keyboard.press("Escape");
    assert.deepEqual(await p.evaluate(() => (window as unknown as KitWindow).ran), ["delete", "copy"]);
    assert.equal(await popupCount(p), 0);
    await p.keyboard.press("x");
    assert.deepEqual(await p.evaluate(() => (window as unknown as KitWindow).pageKeys), ["x"], "keys reach the page again once closed");
  });

  test("pointer: the opening click leaves it open, hovering focuses, a click runs the item, a press outside closes", async () => {
    const p = await open();
    await menuFromClick(p);
    assert.equal(await popupCount(p), 1);
    await p.hover(".menu-item.danger");
    assert.equal(await focusedText(p), "Delete");
    await p.click(".menu-item[role=menuitemcheckbox]");
    assert.deepEqual(await p.evaluate(() => (window as unknown as KitWindow).ran), ["pinned"]);
    assert.equal(await popupCount(p), 0);
    await p.click("#top");
    await p.click(".menu-title");
    assert.equal(await popupCount(p), 1, "a press inside leaves it open");
    await p.mouse.click(600, 500);
    assert.equal(await popupCount(p), 0);
    assert.deepEqual(await p.evaluate(() => (window as unknown as KitWindow).ran), ["pinned"]);
  });

  test("placement: under its anchor, or above it and 8 px inside the drawer's right edge in the corner", async () => {
    const p = await open();
    const settled = () => p.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    await menuFromClick(p);
    await settled();
    const below = await p.evaluate(() => {
      const a = document.getElementById("top")!.getBoundingClientRect();
      const m = document.querySelector(".menu")!.getBoundingClientRect();
      return { left: m.left - a.left, gap: m.top - a.bottom };
    });
    assert.deepEqual(below, { left: 0, gap: 4 });
    await p.keyboard.press("Escape");
    await p.evaluate(() => {
      const w = window as unknown as KitWindow;
      w.qfKit.menu.showMenu(document.getElementById("corner")!.getBoundingClientRect(), [{ label: "Only", action: () => {} }]);
    });
    await settled();
    const corner = await p.evaluate(() => {
      const a = document.getElementById("corner")!.getBoundingClientRect();
      const m = document.querySelector(".menu")!.getBoundingClientRect();
      const drawer = document.querySelector(".drawer")!;
      const inner = drawer.getBoundingClientRect().left + drawer.clientLeft + drawer.clientWidth;
      return { aboveAnchor: a.top - m.bottom, fromRight: inner - m.right, glyphs: document.querySelectorAll(".menu-glyph").length };
    });
    assert.deepEqual(corner, { aboveAnchor: 4, fromRight: 8, glyphs: 0 });
  });

  test("a menu whose items have no glyph shows no icon column", async () => {
    const p = await open();
    await menuFromClick(p, false);
    assert.deepEqual(await p.evaluate(() => [document.querySelectorAll(".menu-item").length, document.querySelectorAll(".menu-glyph").length]), [3, 0]);
  });
});

describe("showIconGrid", () => {
  async function openGrid(p: Page, current: number): Promise<void> {
    await p.evaluate((at) => {
      const w = window as unknown as KitWindow;
      const { icons, menu } = w.qfKit;
      const choices = icons.LABEL_ICONS.map((l) => ({ value: l.symbol, svg: icons.icon(l.icon), name: l.name }));
      menu.showIconGrid(document.getElementById("top")!.getBoundingClientRect(), "Label icon", choices, choices[at].value, (v) => w.ran.push(v));
    }, current);
  }
  const focusedName = (p: Page) => p.evaluate(() => document.activeElement?.getAttribute("aria-label"));

  test("keyboard: focus on the current choice, arrows move by 1 and 4 with wrapping, Return picks", async () => {
    const p = await open();
    await openGrid(p, 13);
    const grid = await p.evaluate(() => ({
      role: document.querySelector(".icon-grid")!.getAttribute("role"),
      name: document.querySelector(".icon-grid")!.getAttribute("aria-label"),
      pressed: [...document.querySelectorAll(".icon-choice[aria-pressed=true]")].map((b) => b.getAttribute("title")),
      columns: getComputedStyle(document.querySelector(".icon-grid-cells")!).gridTemplateColumns,
    }));
    assert.deepEqual(grid, { role: "dialog", name: "Label icon", pressed: ["Calendar"], columns: "32px 32px 32px 32px" });
    await screenshot(p, "kit-icon-grid");
    assert.equal(await focusedName(p), "Calendar", "the 14th choice");
    await p.keyboard.press("ArrowDown");
    assert.equal(await focusedName(p), "Star", "Down from the 14th of 16 wraps to the 2nd");
    await p.keyboard.press("ArrowUp");
    assert.equal(await focusedName(p), "Calendar");
    await p.keyboard.press("ArrowRight");
    await p.keyboard.press("ArrowRight");
    assert.equal(await focusedName(p), "Light bulb");
    await p.keyboard.press("ArrowRight");
    assert.equal(await focusedName(p), "Tag", "Right on the 16th wraps to the 1st");
    await p.keyboard.press("Shift+Tab");
    assert.equal(await focusedName(p), "Light bulb");
    await p.keyboard.press("Enter");
    assert.deepEqual(await p.evaluate(() => (window as unknown as KitWindow).ran), ["lightbulb.fill"]);
    assert.equal(await popupCount(p), 0);
    await openGrid(p, 0);
    await p.keyboard.press(" ");
    await openGrid(p, 0);
    await p.keyboard.press("Escape");
    assert.deepEqual(await p.evaluate(() => (window as unknown as KitWindow).ran), ["lightbulb.fill", "tag.fill"]);
  });

  test("pointer: hovering focuses a choice and a click picks it", async () => {
    const p = await open();
    await openGrid(p, 0);
    await p.hover(".icon-choice[title=Heart]");
    assert.equal(await focusedName(p), "Heart");
    await p.click(".icon-choice[title=Folder]");
    assert.deepEqual(await p.evaluate(() => (window as unknown as KitWindow).ran), ["folder.fill"]);
    assert.equal(await popupCount(p), 0);
  });
});

describe("showKeys", () => {
  test("each key word in a keycap of its own; Esc or a press outside closes it", async () => {
    const p = await open();
    const show = () =>
      p.evaluate(() =>
        (window as unknown as KitWindow).qfKit.menu.showKeys(document.getElementById("top")!.getBoundingClientRect(), "Keyboard shortcuts", [
          { keys: "Ctrl K", what: "Actions" },
          { keys: "Ctrl  Alt  Z", what: "Restore previous clipboard" },
        ]),
      );
    await show();
    const panel = await p.evaluate(() => ({
      role: document.querySelector(".keys-popover")!.getAttribute("role"),
      rows: [...document.querySelectorAll(".keys-row")].map((r) => [r.querySelector(".keys-what")!.textContent, [...r.querySelectorAll("kbd.keycap")].map((k) => k.textContent)]),
    }));
    assert.deepEqual(panel, { role: "dialog", rows: [["Actions", ["Ctrl", "K"]], ["Restore previous clipboard", ["Ctrl", "Alt", "Z"]]] });
    await screenshot(p, "kit-keys");
    await p.keyboard.press("Escape");
    assert.equal(await popupCount(p), 0);
    await show();
    await outsideWatchArmed(p);
    await p.mouse.click(600, 500);
    assert.equal(await popupCount(p), 0);
  });
});

describe("askKeys", () => {
  async function ask(p: Page): Promise<void> {
    await p.evaluate(() => {
      const w = window as unknown as KitWindow;
      const { menu, shortcuts } = w.qfKit;
      void menu.askKeys(document.getElementById("top")!.getBoundingClientRect(), "Open Clipboard", shortcuts.comboOf).then((c) => w.settled.push(c));
    });
  }
  const settled = (p: Page) => p.evaluate(() => (window as unknown as KitWindow).settled);

  test("a modifier alone keeps waiting; a combination settles it; Esc and a press outside settle null", async () => {
    const p = await open();
    await ask(p);
    const texts = await p.evaluate(() => [...document.querySelector(".ask-keys")!.children].map((c) => c.textContent));
    // Chromium here runs on Linux, where the Windows key is Super.
    assert.deepEqual(texts, ["Open Clipboard", "Press the keys", "Ctrl, Alt or Super with a letter, a digit, an F key or Space. Esc cancels."]);
    await screenshot(p, "kit-ask-keys");
    await p.keyboard.press("Shift");
    await p.keyboard.press("Control+ArrowUp");
    assert.equal(await popupCount(p), 1);
    await p.keyboard.press("Control+Alt+KeyR");
    await p.waitForFunction(() => (window as unknown as KitWindow).settled.length === 1);
    assert.equal(await popupCount(p), 0);
    await ask(p);
    await p.keyboard.press("Escape");
    await ask(p);
    await outsideWatchArmed(p);
    await p.mouse.click(600, 500);
    await p.waitForFunction(() => (window as unknown as KitWindow).settled.length === 3);
    assert.deepEqual(await settled(p), ["ctrl+alt+r", null, null]);
    assert.deepEqual(await p.evaluate(() => (window as unknown as KitWindow).pageKeys), []);
  });

  test("one pop-up at a time: a menu opened meanwhile settles the prompt with null", async () => {
    const p = await open();
    await ask(p);
    await menuFromClick(p);
    await p.waitForFunction(() => (window as unknown as KitWindow).settled.length === 1);
    assert.deepEqual(await settled(p), [null]);
    assert.deepEqual(await p.evaluate(() => [...document.querySelectorAll(".popup")].map((e) => e.className)), ["menu popup"]);
  });
});

describe("askText", () => {
  async function ask(p: Page, initial = ""): Promise<void> {
    await p.evaluate((start) => {
      const w = window as unknown as KitWindow;
      void w.qfKit.menu.askText(document.getElementById("top")!.getBoundingClientRect(), "Label name", start).then((t) => w.settled.push(t));
    }, initial);
  }
  const settled = (p: Page, n: number) =>
    p.waitForFunction((count) => (window as unknown as KitWindow).settled.length === count, n).then(() =>
      p.evaluate(() => (window as unknown as KitWindow).settled),
    );

  test("Return settles the trimmed text, or null for blanks; Esc settles null", async () => {
    const p = await open();
    await ask(p, "Work");
    const field = await p.evaluate(() => {
      const input = document.querySelector<HTMLInputElement>(".ask-text-field")!;
      return {
        focused: document.activeElement === input,
        selected: [input.selectionStart, input.selectionEnd],
        maxLength: input.maxLength,
        spellcheck: input.spellcheck,
        placeholder: input.placeholder,
        width: input.getBoundingClientRect().width,
      };
    });
    assert.deepEqual(field, { focused: true, selected: [0, 4], maxLength: 60, spellcheck: false, placeholder: "Label name", width: 220 });
    await p.keyboard.type("  Receipts  ");
    await p.keyboard.press("Enter");
    await ask(p);
    await p.keyboard.type("   ");
    await p.keyboard.press("Enter");
    await ask(p, "Kept?");
    await p.keyboard.press("Escape");
    assert.deepEqual(await settled(p, 3), ["Receipts", null, null]);
    assert.equal(await popupCount(p), 0);
    assert.deepEqual(await p.evaluate(() => (window as unknown as KitWindow).pageKeys), []);
  });

  test("a click elsewhere takes the focus away and settles null", async () => {
    const p = await open("", kFrame + `<input id="other" style="position:absolute; left:400px; top:500px">`);
    await ask(p, "Draft");
    await p.click("#other");
    assert.deepEqual(await settled(p, 1), [null]);
    assert.equal(await popupCount(p), 0);
  });
});

describe("icons", () => {
  test("grid-3x3-fill draws nine squares with clear gaps between them", async () => {
    const p = await open();
    // Drawn ten times its size: (40, 40) is inside the first square, (60, 40) in the gap after it.
    const alpha = await p.evaluate(async () => {
      const svg = (window as unknown as KitWindow).qfKit.icons.icon("grid-3x3-fill").replace("<svg ", '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="160" ');
      const img = new Image();
      img.src = `data:image/svg+xml,${encodeURIComponent(svg)}`;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 160;
      const ctx = canvas.getContext("2d")!;
      ctx.drawImage(img, 0, 0);
      const at = (x: number, y: number) => ctx.getImageData(x, y, 1, 1).data[3];
      return { square: at(40, 40), gapAcross: at(60, 40), gapDown: at(40, 60) };
    });
    assert.deepEqual(alpha, { square: 255, gapAcross: 0, gapDown: 0 });
  });
});

describe("live translation", () => {
  const kTable = {
    "Notes": "Notes (fr)",
    "Search": "Chercher",
    "Close": "Fermer",
    "Picture": "Image",
    "Tip": "Astuce",
    "App word": "Mot de l'app",
    "Rule “%@” saved": "Règle « %@ » enregistrée",
    "%@ chars": "%@ caractères",
    "just now": "à l'instant",
    "Added later": "Ajouté plus tard",
    "Again": "Encore",
  };
  const kPage = `
<main>
  <h1 id="h" title="Tip">  Notes  </h1>
  <input id="s" placeholder="Search" aria-label="Close">
  <img id="i" alt="Picture" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">
  <p id="mine" translate="no">Notes <span id="yes" translate="yes">App word</span></p>
  <code id="c">Notes</code>
  <pre id="pre" title="Tip"><span id="inpre" title="Tip">Notes</span></pre>
  <textarea id="t" placeholder="Search">Notes</textarea>
  <p id="rule">Rule “Notes” saved</p>
  <p id="line">27 chars · just now</p>
  <p id="num">42</p>
</main>`;

  test("texts and attributes are translated where they stand, the user's words and code left alone, and changes followed", async () => {
    const opened = await openKitPage(harness, kPage);
    page = opened.page;
    const p = page;
    await p.route((url) => url.pathname === "/l10n/fr.json", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify(kTable) }));
    const code = await p.evaluate(() => (window as unknown as KitWindow).qfKit.l10n.startL10n("fr"));
    assert.equal(code, "fr");
    const read = () =>
      p.evaluate(() => {
        const $ = (id: string) => document.getElementById(id)!;
        return {
          lang: document.documentElement.lang,
          h: $("h").textContent,
          hTitle: $("h").title,
          placeholder: ($("s") as HTMLInputElement).placeholder,
          label: $("s").getAttribute("aria-label"),
          alt: ($("i") as HTMLImageElement).alt,
          mine: $("mine").firstChild!.textContent,
          yes: $("yes").textContent,
          code: $("c").textContent,
          area: ($("t") as HTMLTextAreaElement).value,
          areaPlaceholder: ($("t") as HTMLTextAreaElement).placeholder,
          rule: $("rule").textContent,
          line: $("line").textContent,
          num: $("num").textContent,
          preTitle: $("pre").title,
          inPreTitle: $("inpre").title,
        };
      });
    assert.deepEqual(await read(), {
      lang: "fr",
      h: "  Notes (fr)  ",
      hTitle: "Astuce",
      placeholder: "Chercher",
      label: "Fermer",
      alt: "Image",
      mine: "Notes ",
      yes: "Mot de l'app",
      code: "Notes",
      area: "Notes",
      areaPlaceholder: "Chercher",
      // A shown text is translated by its own key, never read through a pattern (only Lf fills one).
      rule: "Rule “Notes” saved",
      line: "27 chars · à l'instant",
      num: "42",
      preTitle: "Astuce",
      inPreTitle: "Tip",
    });

    // Added nodes, changed texts and changed attributes are translated as they arrive.
    await p.evaluate(() => {
      const extra = document.createElement("p");
      extra.id = "extra";
      extra.textContent = "Added later";
      extra.title = "Tip";
      document.querySelector("main")!.append(extra);
      document.getElementById("inpre")!.title = "Close";
      document.getElementById("h")!.title = "Close";
    });
    await p.waitForFunction(() => document.getElementById("extra")!.textContent === "Ajouté plus tard");
    await p.waitForFunction(() => document.getElementById("h")!.title === "Fermer");
    assert.equal(await p.evaluate(() => document.getElementById("extra")!.title), "Astuce");
    assert.equal(await p.evaluate(() => document.getElementById("inpre")!.title), "Close", "a title inside pre stays as written");

    // Back to English from the remembered English, never from a translation; then a page
    // script writes English again after another change of language, and that is translated too.
    await p.evaluate(() => (window as unknown as KitWindow).qfKit.l10n.startL10n("en"));
    const english = await read();
    assert.deepEqual([english.lang, english.h, english.hTitle, english.placeholder, english.yes, english.rule, english.line], [
      "en", "  Notes  ", "Close", "Search", "App word", "Rule “Notes” saved", "27 chars · just now",
    ]);
    await p.evaluate(() => (window as unknown as KitWindow).qfKit.l10n.startL10n("fr"));
    await p.evaluate(() => {
      (document.getElementById("h")!.firstChild as Text).data = "Again";
    });
    await p.waitForFunction(() => document.getElementById("h")!.textContent === "Encore");
  });

  test("what a page script wrote with L and Lf is translated again from its English at each switch", async () => {
    const tables: Record<string, Record<string, string>> = {
      ja: { "General": "一般", "Cards": "カード", "System": "システム", "Appearance: %@": "外観: %@", "Rule “%@” saved": "ルール「%@」を保存しました", "Text": "テキスト", "%@ clips": "%@ 件のクリップ", "Links": "リンク", "Link": "リンク", "Has %@": "%@ を含む" },
      de: { "General": "Allgemein", "Cards": "Karten", "System": "System", "Appearance: %@": "Darstellung: %@", "Rule “%@” saved": "Regel „%@“ gespeichert", "Text": "Text", "%@ clips": "%@ Clips", "Links": "Links", "Link": "Link", "Has %@": "Enthält %@" },
    };
    const opened = await openKitPage(harness, `<main><h1 id="title"></h1><p id="heading"></p><button id="look"></button><p id="saved"></p><p id="kind"></p><p id="total"></p><p id="links"></p><p id="has"></p><p id="link"></p></main>`);
    page = opened.page;
    const p = page;
    for (const code of Object.keys(tables)) {
      await p.route((url) => url.pathname === `/l10n/${code}.json`, (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify(tables[code]) }));
    }
    // The page draws in Japanese: whole texts, a pattern whose value is a translated word,
    // a quoted name that happens to be a word, and translations joined to data.
    await p.evaluate(async () => {
      const { l10n } = (window as unknown as KitWindow).qfKit;
      await l10n.startL10n("ja");
      const { L, Lf } = l10n;
      const $ = (id: string) => document.getElementById(id)!;
      $("title").textContent = L("General");
      $("heading").textContent = `${L("Cards")} (3)`;
      $("look").title = Lf("Appearance: %@", L("System"));
      $("saved").textContent = Lf("Rule “%@” saved", L("General"));
      $("kind").textContent = L("Text") + " · Firefox";
      $("total").textContent = Lf("%@ clips", 12);
      // Two English words with one translation are told apart by the order they were made in.
      const has = Lf("Has %@", L("Link"));
      $("links").textContent = L("Links");
      $("link").textContent = L("Link");
      $("has").textContent = has;
    });
    const read = () =>
      p.evaluate(() => {
        const $ = (id: string) => document.getElementById(id)!;
        return ["title", "heading", "saved", "kind", "total", "links", "link", "has"].map((id) => $(id).textContent).concat($("look").title);
      });
    await p.waitForFunction(() => document.getElementById("total")!.textContent === "12 件のクリップ");
    assert.deepEqual(await read(), ["一般", "カード (3)", "ルール「一般」を保存しました", "テキスト · Firefox", "12 件のクリップ", "リンク", "リンク", "リンク を含む", "外観: システム"]);
    const switchTo = (code: string) => p.evaluate((c) => (window as unknown as KitWindow).qfKit.l10n.startL10n(c), code);
    await switchTo("de");
    // The quoted name is the user's: it stays as it was written.
    assert.deepEqual(await read(), ["Allgemein", "Karten (3)", "Regel „一般“ gespeichert", "Text · Firefox", "12 Clips", "Links", "Link", "Enthält Link", "Darstellung: System"]);
    await switchTo("en");
    assert.deepEqual(await read(), ["General", "Cards (3)", "Rule “一般” saved", "Text · Firefox", "12 clips", "Links", "Link", "Has Link", "Appearance: System"]);
    await switchTo("ja");
    assert.deepEqual(await read(), ["一般", "カード (3)", "ルール「一般」を保存しました", "テキスト · Firefox", "12 件のクリップ", "リンク", "リンク", "リンク を含む", "外観: システム"]);
  });

  test("a translation joined to other text in English is cut out and translated at the switch; a text with a key of its own keeps it", async () => {
    const de = { "Bold": "Fett", "Cards": "Karten", "Show all cards": "Alle Karten zeigen", "cards": "Karten" };
    const opened = await openKitPage(harness, `<main><button id="bold"></button><p id="count"></p><p id="all"></p></main>`);
    page = opened.page;
    const p = page;
    await p.route((url) => url.pathname === "/l10n/de.json", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify(de) }));
    await p.evaluate(async () => {
      const { l10n } = (window as unknown as KitWindow).qfKit;
      await l10n.startL10n("en");
      const $ = (id: string) => document.getElementById(id)!;
      $("bold").title = `${l10n.L("Bold")} (Ctrl B)`;
      $("count").textContent = `${l10n.L("Cards")} (3)`;
      l10n.L("cards");
      $("all").textContent = "Show all cards";
    });
    await p.evaluate(() => (window as unknown as KitWindow).qfKit.l10n.startL10n("de"));
    const read = () => p.evaluate(() => [document.getElementById("bold")!.title, document.getElementById("count")!.textContent, document.getElementById("all")!.textContent]);
    assert.deepEqual(await read(), ["Fett (Ctrl B)", "Karten (3)", "Alle Karten zeigen"]);
    await p.evaluate(() => (window as unknown as KitWindow).qfKit.l10n.startL10n("en"));
    assert.deepEqual(await read(), ["Bold (Ctrl B)", "Cards (3)", "Show all cards"]);
  });

  test("a table that does not load leaves the words English but still reports the language", async () => {
    const opened = await openKitPage(harness, kPage);
    page = opened.page;
    const p = page;
    await p.route((url) => url.pathname === "/l10n/ja.json", (route) => route.fulfill({ status: 404, body: "" }));
    const answer = await p.evaluate(async () => {
      const { l10n } = (window as unknown as KitWindow).qfKit;
      const code = await l10n.startL10n("ja");
      return { code, language: l10n.language(), h: document.getElementById("h")!.textContent, table: l10n.languageTable() };
    });
    assert.deepEqual(answer, { code: "ja", language: "ja", h: "  Notes  ", table: {} });
  });
});

describe("platform marks", () => {
  const marks = (p: Page) =>
    p.evaluate(() => {
      const root = document.documentElement;
      const style = root.style;
      return {
        platform: root.dataset.platform ?? null,
        desktop: root.dataset.desktop ?? null,
        look: root.dataset.look ?? null,
        font: root.dataset.font ?? null,
        contrast: root.dataset.contrast ?? null,
        motion: root.dataset.motion ?? null,
        compositor: root.dataset.compositor ?? null,
        body: style.getPropertyValue("--fs-body") || null,
        desktopFont: style.getPropertyValue("--desktop-font") || null,
      };
    });
  const mark = (p: Page) => p.evaluate(() => (window as unknown as KitWindow).qfKit.platform.markPlatform());
  const setLook = (p: Page, on: boolean) => p.evaluate((v) => (window as unknown as KitWindow).qfKit.platform.setLook(v), on);

  test("the query keys force platform, desktop, look, compositor, contrast and motion", async () => {
    const p = await open("?platform=linux&desktop=kde&look=system&compositor=none&contrast=more&motion=reduce");
    await mark(p);
    assert.deepEqual(await marks(p), {
      platform: "linux", desktop: "kde", look: "system", font: "inter", contrast: "more", motion: "reduce",
      compositor: "none", body: "13.3px", desktopFont: null,
    });
    // The query's look wins over a later choice of the app's own look.
    await setLook(p, false);
    assert.equal((await marks(p)).look, "system");
  });

  test("the remembered look opens the next window in it; turning it off removes the desktop's type", async () => {
    const p = await open("?platform=linux&desktop=gnome");
    await p.evaluate(() => localStorage.removeItem("quillfern.look"));
    await mark(p);
    assert.deepEqual(await marks(p), {
      platform: "linux", desktop: "gnome", look: null, font: null, contrast: null, motion: null,
      compositor: null, body: null, desktopFont: null,
    });
    await setLook(p, true);
    assert.deepEqual([(await marks(p)).look, (await marks(p)).font, (await marks(p)).body], ["system", "inter", "14.7px"]);
    assert.equal(await p.evaluate(() => localStorage.getItem("quillfern.look")), "system");
    await p.reload();
    await mark(p);
    assert.equal((await marks(p)).look, "system", "remembered");
    await setLook(p, false);
    assert.deepEqual(await marks(p), {
      platform: "linux", desktop: "gnome", look: null, font: null, contrast: null, motion: null,
      compositor: null, body: null, desktopFont: null,
    });
    assert.equal(await p.evaluate(() => localStorage.getItem("quillfern.look")), null);
  });

  test("the web view's own wishes: more contrast and reduced motion follow the media queries", async () => {
    const p = await open("?platform=windows");
    await p.emulateMedia({ reducedMotion: "reduce" });
    await mark(p);
    assert.deepEqual([(await marks(p)).platform, (await marks(p)).motion, (await marks(p)).desktop], ["windows", "reduce", null]);
    await p.emulateMedia({ reducedMotion: "no-preference" });
    await p.waitForFunction(() => document.documentElement.dataset.motion === undefined);
  });

  test("the web view's menu is kept for text fields and selected text only", async () => {
    const body = `<main class="drawer"><div class="card" id="card">A clip</div><input id="search" value="words">
      <p id="reader" style="user-select: text; -webkit-user-select: text">A note being read</p></main>`;
    const p = await open("?platform=linux&desktop=gnome", body);
    await mark(p);
    const prevented = (selector: string) =>
      p.evaluate((sel) => {
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.querySelector(sel)!.dispatchEvent(event);
        return event.defaultPrevented;
      }, selector);
    assert.equal(await prevented("#card"), true);
    assert.equal(await prevented("#search"), false);
    assert.equal(await prevented("#reader"), true);
    await p.evaluate(() => getSelection()!.selectAllChildren(document.getElementById("reader")!));
    assert.equal(await prevented("#reader"), false);
  });
});

describe("applyTheme on a page", () => {
  const token = (p: Page, name: string) => p.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

  test("the tokens reach the root; the GNOME look and more contrast override the theme's text colours", async () => {
    const p = await open("?platform=linux&desktop=gnome");
    await p.evaluate(() => {
      const { platform, themes } = (window as unknown as KitWindow).qfKit;
      platform.markPlatform();
      themes.applyTheme("superBlack", "dark");
    });
    assert.deepEqual(
      [await token(p, "--bg"), await token(p, "--text"), await p.evaluate(() => document.documentElement.hasAttribute("data-neutral"))],
      ["#000000", "rgba(255, 255, 255, 0.85)", true],
    );
    await p.evaluate(() => (window as unknown as KitWindow).qfKit.platform.setLook(true));
    assert.deepEqual([await token(p, "--text"), await token(p, "--bg"), await token(p, "--text-2")], ["#ffffff", "#222226", "rgb(255 255 255 / 60%)"]);
    await p.evaluate(() => document.documentElement.setAttribute("data-contrast", "more"));
    // Secondary text as strong as the text, hairlines at 40 % of it.
    assert.equal(await token(p, "--text-2"), "#ffffff");
    assert.equal(await token(p, "--hairline"), "color-mix(in srgb, #ffffff 40%, transparent)");
  });

  test("an effect is drawn on the backdrop canvas; plain leaves it clear", async () => {
    const body = `<main class="drawer" style="position:absolute; inset:0"><canvas id="backdrop"></canvas></main>`;
    const p = await open("", body);
    const alpha = (effect: string) =>
      p.evaluate((e) => {
        (window as unknown as KitWindow).qfKit.themes.applyTheme("ocean", "dark", { effect: e, tint: "theme" });
        const canvas = document.getElementById("backdrop") as HTMLCanvasElement;
        const ctx = canvas.getContext("2d")!;
        const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
        let sum = 0;
        for (let i = 3; i < data.length; i += 4) sum += data[i];
        return sum;
      }, effect);
    assert.equal(await alpha("plain"), 0);
    assert.ok((await alpha("aurora")) > 0);
    await screenshot(p, "kit-backdrop-aurora");
  });
});
