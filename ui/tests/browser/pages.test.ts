// SPDX-License-Identifier: MIT
// The pages in headless Chromium, served by the preview server with the real
// host behind it: each page loads without a console error and has the
// elements its scripts look up; the notice page shows its fragment's text;
// a setting written through /rpc comes back as a host event over /events.
// Screenshots of every page go to build/ui-screens/ for a person to look at.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { bridgeScript, hostAnswers, openPage, screenshot, startHarness, type Harness } from "./harness.ts";

let harness: Harness;
/** How long the page may take to open its event stream. */
const kStreamWaitMs = 5000;

const kStandInTheme = `:root {
  --accent: #2f9e7a; --accent-rgb: 47, 158, 122; --accent-ui: #2f9e7a; --accent-cue: #2f9e7a; --accent-text: #1f7a5c;
  --accent-strong: #1f7a5c; --on-accent: #fff; --bg: #f6f7f8; --wash: rgba(255, 255, 255, 0.4); --card: #fff;
  --text: #1d1d1f; --text-2: #6b6b70; --hairline: rgba(0, 0, 0, 0.1); --outline: rgba(0, 0, 0, 0.12);
  --field: #fff; --search-edge: rgba(0, 0, 0, 0.12); --chip-idle: #fff; --chip-edge: rgba(0, 0, 0, 0.1);
  --drawer-edge: rgba(0, 0, 0, 0.15); --card-shadow: rgba(0, 0, 0, 0.08); --hover-fill: #fff;
}`;

before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());

const pages: { path: string; shot: string; selectors: string[] }[] = [
  {
    path: "/index.html",
    shot: "drawer",
    selectors: [
      "main.drawer[aria-label='Quillfern']", "canvas#backdrop[aria-hidden='true']", ".grab", "header.head",
      "img.logo[src='assets/brand-mark.png']", "span.title", "span.pills", "#snippets-pill.pill", "#notes-pill.pill",
      "#header-tip.tip-pill[hidden]", "#close.icon-button.close", "nav.labels[aria-label='Labels']", "#chips.chips",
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
      // The theme sets the colour tokens; a stand-in set lets the frame be judged by eye.
      await page.addStyleTag({ content: kStandInTheme });
      await page.evaluate(() => {
        const grid = document.getElementById("grid")!;
        for (const text of ["First clip", "Second clip, a little longer", "Third"]) {
          const card = grid.appendChild(document.createElement("div"));
          card.className = "card";
          card.textContent = text;
        }
        grid.children[1].classList.add("selected");
      });
      await screenshot(page, "drawer-stand-in-theme");
      assert.deepEqual(problems.errors, []);
    } finally {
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
        timeout: 3000,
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
      // No fade in: the only animation is the cut at 1.25 s.
      const first = await page.locator(".hud").evaluate((el) => ({
        opacity: getComputedStyle(el).opacity,
        animations: el.getAnimations().map((a) => [(a as CSSAnimation).animationName, a.effect?.getTiming().delay]),
      }));
      assert.deepEqual(first, { opacity: "1", animations: [["hud-cut", 1250]] });
      await page.waitForFunction(() => getComputedStyle(document.querySelector(".hud")!).visibility === "hidden", null, {
        timeout: 3000,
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
  test("a setSetting through /rpc comes back as a host event over /events", async (t) => {
    if (!(await hostAnswers(harness.server))) {
      t.skip("build/bin/quillfern-host does not answer settings yet; the host event check waits for it");
      return;
    }
    const { page, problems } = await openPage(harness, "/index.html");
    try {
      await page.evaluate(await bridgeScript());
      await page.evaluate(() => {
        const w = window as unknown as { qfBridge: typeof import("../../src/bridge.ts"); seen: unknown[] };
        w.seen = [];
        w.qfBridge.onHostEvent((e) => w.seen.push(e));
      });
      for (const deadline = Date.now() + kStreamWaitMs; harness.server.eventStreams() === 0; ) {
        assert.ok(Date.now() < deadline, "the page opened no /events stream");
        await new Promise((r) => setTimeout(r, 20));
      }
      const answer = await page.evaluate(() =>
        (window as unknown as { qfBridge: typeof import("../../src/bridge.ts") }).qfBridge.rpc("setSetting", {
          key: "glassMode",
          value: true,
        }),
      );
      assert.notEqual(answer, undefined);
      await page.waitForFunction(
        () => (window as unknown as { seen: { event: string }[] }).seen.some((e) => e.event === "glassChanged"),
        null,
        { timeout: 5000 },
      );
      const seen = await page.evaluate(() => (window as unknown as { seen: unknown[] }).seen);
      assert.deepEqual(seen.find((e) => (e as { event: string }).event === "glassChanged"), { event: "glassChanged", on: true });
      assert.deepEqual(problems.errors, []);
    } finally {
      await page.close();
    }
  });
});
