// SPDX-License-Identifier: MIT
// The pages in headless Chromium, served by the preview server with the real
// host behind it: each page loads without a console error and has the
// elements its scripts look up; each paints its theme (the one the app
// paints, from the host's settings) with readable text and drawn icons in
// light, dark, more-contrast and forced-colour modes; look and language
// changes from the host repaint open pages; the notice page shows its
// fragment's text; a setting written through /rpc comes back as a host event
// over /events. Screenshots of every page in every mode go to
// build/ui-screens/ for a person to look at.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import type { Page } from "playwright-core";

import { bridgeScript, hostCall, openPage, screenshot, startHarness, type Harness } from "./harness.ts";

let harness: Harness;
/** How long the page may take to open its event stream. */
const kStreamWaitMs = 30_000;

/** How long a page may take to paint after the host answered or announced a change. */
const kPaintWaitMs = 30_000;

before(async () => {
  harness = await startHarness();
  // The page checks below need the real host: a missing or broken one fails here, never skips.
  const answer = await hostCall(harness.server, "settings");
  assert.ok(answer.result !== null && typeof answer.result === "object" && !("error" in answer),
    `build/bin/quillfern-host must answer settings through the preview server: ${JSON.stringify(answer)}`);
});
after(() => harness?.close());

const pages: { path: string; shot: string; selectors: string[] }[] = [
  {
    path: "/index.html",
    shot: "drawer",
    selectors: [
      "main.drawer[aria-label='Quillfern']", "canvas#backdrop[aria-hidden='true']", ".grab", "header.head",
      "img.logo[src='assets/brand-mark.png']", "span.title", "span.pills", "#snippets-pill.pill", "#notes-pill.pill",
      "#header-tip.tip-pill", "#close.icon-button.close", "nav.labels[aria-label='Labels']", "#chips.chips",
      "#label-tools.label-tools", "#new-label.chip.add", "#tab-menu.icon-button", "#count.count",
      "#shortcuts.icon-button.info", "div.controls", "label.search", "span.lens", "input#search[placeholder='Search clipboard']",
      "span.field-buttons", "#clear[hidden]", "#filters", "#customize[data-opens='customize']", "#show-toolbar.show-toolbar",
      ".capsule[role='toolbar'][aria-label='Drawer controls']", "#actions", "#layout", "#appearance[title='Appearance: System']",
      "#restore", "#stack", "#pause", "#settings", "#hide-toolbar", "#stack-banner.stack-banner[hidden]",
      "section#grid.grid.cards[role='listbox'][aria-label='Clips']", "#sheet.sheet[role='dialog'][hidden]",
      ".sheet-card header.sheet-head #sheet-title", "#sheet-close[aria-label='Close']", "#sheet-body.sheet-body",
    ],
  },
  {
    path: "/palette.html",
    shot: "palette",
    selectors: [
      "body.palette-page", "main.palette[aria-label='Quick Palette'][data-qf-drag-region]", ".palette-head[data-qf-drag-region]", ".palette-rows[data-qf-drag-region]", ".palette-head .palette-grip[data-icon='grid']",
      ".palette-title[role='status']", ".palette-close[aria-label='Hide the Quick Palette'][title='Hide']", ".palette-rows",
    ],
  },
  {
    path: "/notes.html",
    shot: "notes",
    selectors: [
      "body.notes-page", "div.nb", "aside.nb-side[aria-label='Notes sidebar']", ".nb-search input[placeholder='Search notes']",
      "nav.nb-filters[aria-label='Show']", ".nb-side-title", "nav.nb-tags[aria-label='Tags']",
      ".nb-side-foot .sheet-button.primary.nb-new", ".nb-side-foot .sheet-button.nb-from-template",
      ".nb-side-foot .sheet-button.nb-open-graph", "section.nb-list-pane[aria-label='Notes']", ".nb-list-head .nb-list-title",
      ".nb-list-count", ".icon-button.nb-sort[aria-label='Sort notes']", ".nb-list[role='listbox'][tabindex='0']",
      "main.nb-note[aria-label='Note']",
    ],
  },
];

describe("pages from the preview server", () => {
  for (const spec of pages) {
    test(`${spec.path} loads cleanly with its elements and the Inter face`, async () => {
      const { page, problems } = await openPage(harness, spec.path);
      try {
        const missing = await page.evaluate(
          (selectors) => selectors.filter((s) => document.querySelector(s) === null),
          spec.selectors,
        );
        assert.deepEqual(missing, []);
        const inter = await page.evaluate(async () => {
          await document.fonts.ready;
          return [...document.fonts].some((f) => f.family.replace(/["']/g, "") === "Inter" && f.status === "loaded");
        });
        assert.equal(inter, true, "the Inter face loaded");
        await screenshot(page, spec.shot);
        assert.deepEqual(problems.errors, []);
      } finally {
        await page.close();
      }
    });
  }

  test("the drawer shows as a preview page, its grid in cards before any script", async () => {
    const { page, problems } = await openPage(harness, "/index.html");
    try {
      assert.equal(await page.evaluate(() => document.body.classList.contains("preview-page")), true);
      const density = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--card-h").trim());
      assert.equal(density, "136px");
      // A rule that gives a class a display value must not show a hidden element.
      const clearShown = await page.evaluate(() => getComputedStyle(document.getElementById("clear")!).display);
      assert.equal(clearShown, "none");
      assert.deepEqual(problems.errors, []);
    } finally {
      await page.close();
    }
  });

  // In the app the one spell checker serves every window; a field is checked only where it asks.
  test("only the note editor is spell-checked; fields made later in any page are not", async () => {
    const checkedFields = `() => {
      const made = [document.createElement("input"), document.createElement("textarea"), document.createElement("div")];
      made[2].contentEditable = "true";
      const panel = document.createElement("div");
      panel.append(...made);
      document.body.append(panel);
      const fields = [...document.querySelectorAll("input, textarea, [contenteditable]")];
      const checked = fields.filter((f) => f.spellcheck).map((f) => f.className || f.tagName.toLowerCase());
      panel.remove();
      return checked;
    }`;
    for (const path of ["/index.html", "/palette.html", "/hud.html"]) {
      const { page } = await openPage(harness, path);
      try {
        assert.deepEqual(await page.evaluate(`(${checkedFields})()`), [], path);
      } finally {
        await page.close();
      }
    }
    const { page } = await openPage(harness, "/notes.html");
    try {
      await page.setViewportSize({ width: 1200, height: 760 });
      await page.locator(".nb-new").click();
      await page.locator(".nb-title").waitFor({ timeout: kPaintWaitMs });
      await page.locator(".nb-title").press("Enter");
      await page.locator(".nb-editor").waitFor({ timeout: kPaintWaitMs });
      assert.deepEqual(await page.evaluate(`(${checkedFields})()`), ["nb-editor"]);
    } finally {
      await page.close();
    }
  });
});

// In-page code as text: tsx names inner functions with a helper the page does not have.
const kContrastScript = `(selector) => {
  const parse = (css) => {
    const probe = document.createElement("span");
    probe.style.color = css;
    document.body.append(probe);
    const n = getComputedStyle(probe).color.match(/[\\d.]+/g).map(Number);
    probe.remove();
    return [n[0], n[1], n[2], n[3] ?? 1];
  };
  const bg = parse(getComputedStyle(document.documentElement).getPropertyValue("--bg"));
  const fg = parse(getComputedStyle(document.querySelector(selector)).color);
  const over = [0, 1, 2].map((i) => fg[i] * fg[3] + bg[i] * (1 - fg[3]));
  const lum = (c) => c.slice(0, 3).map((v) => v / 255).map((s) => (s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4))
    .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [a, b] = [lum(over), lum(bg)];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}`;

/** WCAG contrast of the element's text, laid over the page's backdrop token, against that backdrop. */
async function textContrast(page: Page, selector: string): Promise<number> {
  return (await page.evaluate(`(${kContrastScript})(${JSON.stringify(selector)})`)) as number;
}

const kModes: { name: string; query: string; media: Parameters<Page["emulateMedia"]>[0]; appearance: string }[] = [
  { name: "light", query: "", media: { colorScheme: "light" }, appearance: "light" },
  { name: "dark", query: "", media: { colorScheme: "dark" }, appearance: "dark" },
  { name: "contrast", query: "?contrast=more", media: { colorScheme: "light" }, appearance: "light" },
  { name: "forced", query: "", media: { colorScheme: "dark", forcedColors: "active" }, appearance: "dark" },
];

const kThemed: { path: string; shot: string; text: string }[] = [
  { path: "/index.html", shot: "drawer", text: ".head .title" },
  { path: "/palette.html", shot: "palette", text: ".palette-title" },
  { path: "/notes.html", shot: "notes", text: ".nb-list-title" },
];

describe("the pages as the app paints them", () => {
  for (const mode of kModes) {
    for (const spec of kThemed) {
      test(`${spec.shot}, ${mode.name}: the host's theme with readable text and drawn icons`, async () => {
        const page = await harness.context.newPage();
        const errors: string[] = [];
        page.on("pageerror", (error) => errors.push(error.message));
        try {
          await page.emulateMedia(mode.media);
          await page.goto(`${harness.server.url}${spec.path}${mode.query}`, { waitUntil: "load" });
          await page.waitForFunction((want) => document.documentElement.dataset.appearance === want, mode.appearance, { timeout: kPaintWaitMs });
          const look = await page.evaluate(() => {
            const root = getComputedStyle(document.documentElement);
            const icons = [...document.querySelectorAll<HTMLElement>("[data-icon]")].filter((el) => el.offsetParent !== null);
            return {
              bg: root.getPropertyValue("--bg").trim(),
              accent: root.getPropertyValue("--accent").trim(),
              contrast: document.documentElement.dataset.contrast ?? null,
              unpainted: icons.filter((el) => !el.querySelector("svg path, svg circle, svg rect")).map((el) => el.dataset.icon),
              icons: icons.length,
            };
          });
          // Super Black, the default theme, in this appearance.
          assert.equal(look.accent, "#9BA1A6");
          assert.equal(look.bg, mode.appearance === "dark" ? "#000000" : "#E7E7E8");
          assert.equal(look.contrast, mode.name === "contrast" ? "more" : null);
          assert.ok(look.icons > 0);
          assert.deepEqual(look.unpainted, []);
          if (mode.name !== "forced") assert.ok((await textContrast(page, spec.text)) >= 7, `${spec.text} reads on the backdrop`);
          await screenshot(page, `${spec.shot}-${mode.name}`);
          assert.deepEqual(errors, []);
        } finally {
          await page.close();
        }
      });
    }
  }

  test("the notice card in each mode", async () => {
    for (const mode of kModes) {
      const page = await harness.context.newPage();
      try {
        await page.emulateMedia(mode.media);
        await page.goto(`${harness.server.url}/hud.html#Copied.%20Press%20Ctrl%20V%20to%20paste`);
        await screenshot(page, `hud-${mode.name}`);
      } finally {
        await page.close();
      }
    }
  });
});

describe("the drawer inside the app", () => {
  // A stand-in for the shell's page interface: records every command and answers as a Linux desktop would.
  const kShell = `(() => {
    const calls = [];
    window.shellCalls = calls;
    const answers = {
      app_info: { version: "1.0.2", os: "linux", session: "x11", desktop: "KDE", composited: false },
      system_prefs: { moreContrast: true, reducedMotion: false },
      system_accent: "#0078d4",
    };
    window.__QUILLFERN__ = {
      invoke(command, args) {
        calls.push({ command, args });
        if (command === "rpc" && args.method === "settings") {
          return Promise.resolve({ appLanguage: "de", appTheme: "paper", appearance: "light", useSystemAccent: true });
        }
        return Promise.resolve(command in answers ? answers[command] : null);
      },
      listen() { return Promise.resolve(() => {}); },
      convertFileSrc(path) { return path; },
    };
  })();`;

  test("it marks the desktop from the shell, takes the desktop's accent and wishes, and hands the loaded table to the shell", async () => {
    const page = await harness.context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    try {
      await page.addInitScript({ content: kShell });
      await page.goto(`${harness.server.url}/index.html`, { waitUntil: "load" });
      await page.waitForFunction(() => (window as unknown as { shellCalls: { command: string }[] }).shellCalls.some((c) => c.command === "set_language"), null, {
        timeout: kPaintWaitMs,
      });
      await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue("--accent").trim() === "#0078d4", null, { timeout: kPaintWaitMs });
      const state = await page.evaluate(() => {
        const calls = (window as unknown as { shellCalls: { command: string; args: { table?: Record<string, string> } }[] }).shellCalls;
        const table = calls.find((c) => c.command === "set_language")!.args.table!;
        const root = document.documentElement;
        return {
          preview: document.body.classList.contains("preview-page"),
          platform: root.dataset.platform,
          desktop: root.dataset.desktop,
          compositor: root.dataset.compositor,
          contrast: root.dataset.contrast,
          appearance: root.dataset.appearance,
          lang: root.lang,
          notes: table["Notes"],
          keys: Object.keys(table).length,
          pill: document.getElementById("notes-pill")!.textContent,
        };
      });
      const keys = JSON.parse(readFileSync(new URL("../../l10n/keys.json", import.meta.url), "utf8")) as string[];
      assert.deepEqual(state, {
        preview: false,
        platform: "linux",
        desktop: "kde",
        compositor: "none",
        contrast: "more",
        appearance: "light",
        lang: "de",
        notes: "Notizen",
        keys: keys.length,
        pill: "Notizen",
      });
      await screenshot(page, "drawer-in-app-kde-de");
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});

describe("rows layout", () => {
  test("a row's text is cut after two lines (one when compact) with no ellipsis", async () => {
    const { page } = await openPage(harness, "/index.html");
    try {
      const cut = await page.evaluate(() => {
        const grid = document.getElementById("grid")!;
        grid.className = "grid rows";
        const card = grid.appendChild(document.createElement("div"));
        card.className = "card";
        const preview = card.appendChild(document.createElement("div"));
        preview.className = "preview";
        preview.textContent = "A long copied paragraph that runs on and on. ".repeat(40);
        const measure = () => {
          const style = getComputedStyle(preview);
          return {
            lines: Math.round(preview.getBoundingClientRect().height / parseFloat(style.lineHeight)),
            clamp: style.getPropertyValue("-webkit-line-clamp"),
            overflow: style.textOverflow,
            cut: preview.scrollHeight > preview.clientHeight || preview.scrollWidth > preview.clientWidth,
          };
        };
        const relaxed = measure();
        document.documentElement.dataset.density = "compact";
        const compact = measure();
        return { relaxed, compact };
      });
      assert.deepEqual(cut, {
        relaxed: { lines: 2, clamp: "none", overflow: "clip", cut: true },
        compact: { lines: 1, clamp: "none", overflow: "clip", cut: true },
      });
    } finally {
      await page.close();
    }
  });
});

describe("live changes from the host", () => {
  async function setSetting(key: string, value: unknown): Promise<void> {
    const answer = await hostCall(harness.server, "setSetting", { key, value });
    assert.ok(!("error" in answer), JSON.stringify(answer));
  }

  test("the Quick Palette and the notes window repaint on lookChanged", async () => {
    const palette = (await openPage(harness, "/palette.html")).page;
    const notes = (await openPage(harness, "/notes.html")).page;
    try {
      await palette.emulateMedia({ colorScheme: "light" });
      for (const page of [palette, notes]) {
        await page.waitForFunction(() => document.documentElement.dataset.appearance !== undefined, null, { timeout: kPaintWaitMs });
      }
      await setSetting("appTheme", "paper");
      await setSetting("appearance", "dark");
      for (const page of [palette, notes]) {
        await page.waitForFunction(
          () => document.documentElement.dataset.appearance === "dark" &&
            getComputedStyle(document.documentElement).getPropertyValue("--accent").trim() === "#F26A0D",
          null,
          { timeout: kPaintWaitMs },
        );
        assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--bg").trim()), "#0B0A09");
      }
      await screenshot(palette, "palette-paper-dark");
    } finally {
      await setSetting("appTheme", "superBlack");
      await setSetting("appearance", "system");
      await palette.close();
      await notes.close();
    }
  });

  test("the Quick Palette's Hide turns the palette off", async () => {
    await setSetting("quickPalette", true);
    const { page, problems } = await openPage(harness, "/palette.html");
    try {
      // The setting's own write: the palette's rows are asked for by a method named "quickPalette" too.
      const answered = page.waitForResponse(
        (r) => {
          const body = r.request().postData() ?? "";
          return r.url().endsWith("/rpc") && body.includes('"setSetting"') && body.includes('"quickPalette"');
        },
        { timeout: kPaintWaitMs },
      );
      await page.click(".palette-close");
      await answered;
      const settings = (await hostCall(harness.server, "settings")).result as Record<string, unknown>;
      assert.equal(settings.quickPalette, false);
      assert.deepEqual(problems.errors, []);
    } finally {
      await setSetting("quickPalette", false);
      await page.close();
    }
  });

  test("a language change from the host translates the open drawer, and English comes back", async () => {
    const { page, problems } = await openPage(harness, "/index.html");
    try {
      await page.waitForFunction(() => document.documentElement.dataset.appearance !== undefined, null, { timeout: kPaintWaitMs });
      await setSetting("appLanguage", "de");
      await page.waitForFunction(() => document.documentElement.lang === "de", null, { timeout: kPaintWaitMs });
      const german = await page.evaluate(() => ({
        pill: document.getElementById("snippets-pill")!.textContent,
        pillTitle: document.getElementById("snippets-pill")!.title,
        placeholder: (document.getElementById("search") as HTMLInputElement).placeholder,
        label: document.getElementById("close")!.getAttribute("aria-label"),
      }));
      assert.deepEqual(german, {
        pill: "Textbausteine",
        pillTitle: "Textbausteine (Strg N erstellt einen)",
        placeholder: "Zwischenablage durchsuchen",
        label: "Schließen",
      });
      await screenshot(page, "drawer-de");
      await setSetting("appLanguage", "en");
      await page.waitForFunction(() => document.getElementById("snippets-pill")!.textContent === "Snippets", null, { timeout: kPaintWaitMs });
      assert.equal(await page.evaluate(() => (document.getElementById("search") as HTMLInputElement).placeholder), "Search clipboard");
      assert.deepEqual(problems.errors, []);
    } finally {
      await setSetting("appLanguage", "");
      await page.close();
    }
  });
});

describe("the notice page", () => {
  test("shows the fragment's text on one line and fades out", async () => {
    const { page, problems } = await openPage(harness, "/hud.html#Copied%2C%20clears%20in%2060%20s");
    try {
      const card = page.locator(".hud");
      assert.equal(await card.textContent(), "Copied, clears in 60 s");
      assert.equal(await card.evaluate((el) => el.getBoundingClientRect().height), 46);
      await screenshot(page, "hud");
      await page.waitForFunction(() => getComputedStyle(document.querySelector(".hud")!).opacity === "0", null, {
        timeout: 30_000,
      });
      assert.deepEqual(problems.errors, [], "the inline script runs under the page's policy");
    } finally {
      await page.close();
    }
  });

  test("a long message is cut at the card's edge on one line", async () => {
    const long = encodeURIComponent("A notice far too long to fit ".repeat(12));
    const { page } = await openPage(harness, `/hud.html#${long}`);
    try {
      const box = await page.locator(".hud").evaluate((el) => ({
        height: el.getBoundingClientRect().height,
        width: el.getBoundingClientRect().width,
        cut: el.scrollWidth > el.clientWidth,
      }));
      assert.deepEqual({ height: box.height, cut: box.cut }, { height: 46, cut: true });
      assert.ok(box.width <= 900 - 28, `card width ${box.width}`);
    } finally {
      await page.close();
    }
  });

  test("with reduced motion the card is fully visible at once, then gone", async () => {
    const page = await harness.context.newPage();
    try {
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.goto(`${harness.server.url}/hud.html#Saved`);
      // No fade in: the only animation is the cut at 1.25 s. Its timeline is set by hand, so a slow
      // machine that reaches this line late still sees the card as it is before the cut.
      const first = await page.locator(".hud").evaluate((el) => {
        const animations = el.getAnimations();
        const at = (ms: number) => {
          for (const a of animations) {
            a.pause();
            a.currentTime = ms;
          }
          return [getComputedStyle(el).opacity, getComputedStyle(el).visibility];
        };
        const seen = { start: at(0), justBefore: at(1249), after: at(1250) };
        for (const a of animations) a.play();
        return { seen, animations: animations.map((a) => [(a as CSSAnimation).animationName, a.effect?.getTiming().delay]) };
      });
      assert.deepEqual(first, {
        seen: { start: ["1", "visible"], justBefore: ["1", "visible"], after: ["0", "hidden"] },
        animations: [["hud-cut", 1250]],
      });
      await page.waitForFunction(() => getComputedStyle(document.querySelector(".hud")!).visibility === "hidden", null, {
        timeout: 30_000,
      });
    } finally {
      await page.close();
    }
  });

  test("?solid fills the window with the card", async () => {
    const { page, problems } = await openPage(harness, "/hud.html?solid#Saved");
    try {
      const look = await page.locator(".hud").evaluate((el) => ({
        solid: document.documentElement.classList.contains("solid"),
        width: el.getBoundingClientRect().width,
        height: el.getBoundingClientRect().height,
        radius: getComputedStyle(el).borderRadius,
      }));
      assert.deepEqual(look, { solid: true, width: 900, height: 620, radius: "0px" });
      await screenshot(page, "hud-solid");
      assert.deepEqual(problems.errors, []);
    } finally {
      await page.close();
    }
  });
});

describe("host link through the preview server", () => {
  test("a setSetting through /rpc comes back as a host event over /events", async () => {
    const { page, problems } = await openPage(harness, "/index.html");
    try {
      await page.evaluate(await bridgeScript());
      // The page's own script opens a stream of its own too, so the server's
      // count of streams says nothing of ours: keep ours and wait until it is
      // open (the server has taken it in by then).
      await page.evaluate(() => {
        const w = window as unknown as {
          qfBridge: typeof import("../../src/kit/bridge.ts");
          seen: unknown[];
          ours?: EventSource;
        };
        const Original = globalThis.EventSource;
        globalThis.EventSource = class extends Original {
          constructor(url: string | URL, init?: EventSourceInit) {
            super(url, init);
            w.ours = this;
          }
        };
        w.seen = [];
        w.qfBridge.onHostEvent((e) => w.seen.push(e));
        globalThis.EventSource = Original;
      });
      await page.waitForFunction(
        () => (window as unknown as { ours?: EventSource }).ours?.readyState === EventSource.OPEN,
        null,
        { timeout: kStreamWaitMs },
      );
      const answer = await page.evaluate(() =>
        (window as unknown as { qfBridge: typeof import("../../src/kit/bridge.ts") }).qfBridge.rpc("setSetting", {
          key: "glassMode",
          value: true,
        }),
      );
      assert.notEqual(answer, undefined);
      await page.waitForFunction(
        () => (window as unknown as { seen: { event: string }[] }).seen.some((e) => e.event === "glassChanged"),
        null,
        { timeout: 30_000 },
      );
      const seen = await page.evaluate(() => (window as unknown as { seen: unknown[] }).seen);
      assert.deepEqual(seen.find((e) => (e as { event: string }).event === "glassChanged"), { event: "glassChanged", on: true });
      assert.deepEqual(problems.errors, []);
    } finally {
      await page.close();
    }
  });
});
