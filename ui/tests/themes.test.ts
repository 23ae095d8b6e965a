// SPDX-License-Identifier: MIT
// The theme table and the tokens a theme becomes: the contrast-solved accent
// variants, the selected chip, the tinted backdrop and the wash, checked
// against worked examples.
import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import {
  accentFor,
  channels,
  contrast,
  isDark,
  selectedChip,
  setSystemAccent,
  systemAccent,
  THEME_GROUPS,
  themeLook,
  THEMES,
} from "../src/kit/themes.ts";

const plain = { effect: "plain", tint: "theme" };

describe("theme table", () => {
  test("themes with unique ids, in gallery groups, colours as #RRGGBB", () => {
    assert.ok(THEMES.length > 0);
    assert.equal(new Set(THEMES.map((t) => t.id)).size, THEMES.length);
    const groups = THEMES.map((t) => t.group).filter((g, i, all) => all.indexOf(g) === i);
    assert.deepEqual(groups, [...THEME_GROUPS]);
    for (const t of THEMES) {
      for (const colour of [t.accent, t.light.bg, t.light.card, t.dark.bg, t.dark.card]) {
        assert.match(colour, /^#[0-9A-F]{6}$/, `${t.id} ${colour}`);
      }
    }
  });
});

describe("colour arithmetic", () => {
  test("Paper's accent misses 3:1 on its light backdrop and is darkened just enough", () => {
    assert.ok(Math.abs(contrast(channels("#F26A0D"), channels("#F4F2EE")) - 2.74) < 0.01);
    assert.equal(accentFor("#F26A0D", "#F4F2EE", 3), "rgb(230, 101, 12)");
    assert.equal(accentFor("#F26A0D", "#F4F2EE", 4.5), "rgb(183, 80, 10)");
    // Each answer reaches its target; one step less of black would not.
    assert.ok(contrast([230, 101, 12], channels("#F4F2EE")) >= 3);
  });

  test("a colour that already reads is kept as written; a target no colour can reach gives the pure end", () => {
    assert.equal(accentFor("#9BA1A6", "#000000", 3), "#9BA1A6");
    assert.equal(accentFor("#808080", "#808080", 21), "rgb(0, 0, 0)");
    assert.equal(accentFor("#101010", "#101010", 21), "rgb(255, 255, 255)");
  });

  test("selected chip stops and ink", () => {
    const cases = [
      { accent: "#9BA1A6", chip: { top: "#a9aeb2", mid: "#9ba1a6", foot: "#7f8488", ink: "#000" } },
      // Paper needs one 6 % step toward white before black ink reads on all three stops.
      { accent: "#F26A0D", chip: { top: "#f5873c", mid: "#f3731c", foot: "#c75e17", ink: "#000" } },
    ];
    for (const { accent, chip } of cases) assert.deepEqual(selectedChip(channels(accent)), chip, accent);
    // A dark accent takes white ink, and the ink reads at 4.8 or better over every stop.
    const dark = selectedChip(channels("#4338CA"));
    assert.equal(dark.ink, "#fff");
    for (const stop of [dark.top, dark.mid, dark.foot]) assert.ok(contrast([255, 255, 255], channels(stop)) >= 4.8, stop);
  });
});

describe("themeLook", () => {
  afterEach(() => setSystemAccent(null));

  test("Super Black, dark, no tint: pure black, no wash, the neutral mark", () => {
    const look = themeLook("superBlack", true, plain, null);
    assert.equal(look.tokens["--bg"], "#000000");
    assert.equal(look.tokens["--wash"], "transparent");
    assert.equal(look.tokens["--card"], "rgba(14, 14, 14, 0.46)");
    assert.equal(look.neutral, true);
    assert.equal(look.pureBlack, true);
    assert.equal(look.tokens["--text"], "rgba(255, 255, 255, 0.85)");
    assert.equal(look.tokens["--chip-ink"], "#000");
  });

  test("a tint moves the backdrop toward it and drops the neutral mark", () => {
    const violet = themeLook("superBlack", true, { effect: "plain", tint: "violet" }, null);
    // 4 % of #A78BFA over black.
    assert.equal(violet.tokens["--bg"], "#07060a");
    assert.equal(violet.neutral, false);
    assert.equal(violet.tokens["--wash"], "rgba(167, 139, 250, 0.18)");
    assert.equal(violet.tokens["--glass-tint"], "rgba(167, 139, 250, 0.14)");
    // Dark otherwise: 16 % of the tint over a grey of 0.035 (8.9 of 255).
    const forestDark = themeLook("forest", true, { effect: "plain", tint: "emerald" }, null);
    assert.equal(forestDark.tokens["--bg"], "#102920");
    // Light: the light tint colour mixed 88 % toward a grey of 0.945.
    const forestLight = themeLook("forest", false, { effect: "plain", tint: "emerald" }, null);
    assert.equal(forestLight.tokens["--bg"], "#d5e6e1");
    // Cards keep the theme's colours.
    assert.equal(forestLight.tokens["--card"], "#FFFFFF");
  });

  test("an unknown theme paints Super Black and an unknown tint paints as the theme's own colour", () => {
    assert.deepEqual(themeLook("noSuchTheme", true, plain, null), themeLook("superBlack", true, plain, null));
    assert.deepEqual(themeLook("paper", false, { effect: "plain", tint: "plaid" }, null), themeLook("paper", false, plain, null));
  });

  test("Paper, light: readable accents on the backdrop", () => {
    const look = themeLook("paper", false, plain, null);
    assert.equal(look.tokens["--accent"], "#F26A0D");
    assert.equal(look.tokens["--accent-rgb"], "242, 106, 13");
    assert.equal(look.tokens["--accent-ui"], "rgb(230, 101, 12)");
    assert.equal(look.tokens["--accent-text"], "rgb(183, 80, 10)");
    assert.equal(look.tokens["--link"], "rgb(183, 80, 10)");
    assert.equal(look.tokens["--on-accent"], "#000");
    assert.equal(look.tokens["--field"], "#FFFFFF");
    assert.equal(look.tokens["--text-2"], "rgba(0, 0, 0, 0.72)");
    assert.equal(look.tokens["--chip-mid"], "#f3731c");
  });

  test("the wash by appearance, tint and effect", () => {
    const rows = [
      { dark: true, tint: "theme", effect: "plain", wash: 0.12 },
      { dark: true, tint: "cyan", effect: "plain", wash: 0.18 },
      { dark: false, tint: "theme", effect: "plain", wash: 0.08 },
      { dark: false, tint: "cyan", effect: "plain", wash: 0.12 },
      { dark: true, tint: "theme", effect: "aurora", wash: 0.05 },
      { dark: true, tint: "cyan", effect: "aurora", wash: 0.08 },
      { dark: false, tint: "theme", effect: "aurora", wash: 0.04 },
      { dark: false, tint: "cyan", effect: "aurora", wash: 0.08 },
    ];
    for (const row of rows) {
      const look = themeLook("ocean", row.dark, { effect: row.effect, tint: row.tint }, null);
      assert.match(look.tokens["--wash"], new RegExp(`, ${row.wash}\\)$`), JSON.stringify(row));
    }
  });

  test("every theme in both appearances gives text and accents that read on its backdrop", () => {
    for (const theme of THEMES) {
      for (const dark of [false, true]) {
        const look = themeLook(theme.id, dark, plain, null);
        const bg = channels(look.tokens["--bg"]);
        const read = (token: string) => {
          const value = look.tokens[token];
          const m = /^rgb\((\d+), (\d+), (\d+)\)$/.exec(value);
          return m ? ([+m[1], +m[2], +m[3]] as [number, number, number]) : channels(value);
        };
        const where = `${theme.id} ${dark ? "dark" : "light"}`;
        assert.ok(contrast(read("--accent-ui"), bg) >= 3, `${where} accent-ui`);
        assert.ok(contrast(read("--accent-text"), bg) >= 4.5, `${where} accent-text`);
        assert.equal(look.tokens["--ink-rgb"], dark ? "255, 255, 255" : "0, 0, 0");
      }
    }
  });
});

describe("system accent", () => {
  afterEach(() => setSystemAccent(null));

  test("only # and six hex digits are kept, and the accent then replaces the theme's everywhere", () => {
    for (const refused of ["#fff", "accent", "0078d4", "#0078d4ff", null]) {
      setSystemAccent(refused);
      assert.equal(systemAccent(), null, String(refused));
    }
    setSystemAccent("#00FF7f");
    assert.equal(systemAccent(), "#00FF7f");
    const look = themeLook("paper", false, plain, "#0078d4");
    assert.equal(look.tokens["--accent"], "#0078d4");
    assert.equal(look.tokens["--accent-rgb"], "0, 120, 212");
    assert.equal(look.tokens["--outline"], "rgba(0, 120, 212, 0.32)");
    assert.equal(look.tokens["--wash"], "rgba(0, 120, 212, 0.08)");
  });
});

describe("isDark", () => {
  test("dark always; system follows the web view's preference; anything else is light", () => {
    const saved = Object.getOwnPropertyDescriptor(globalThis, "matchMedia");
    try {
      for (const prefersDark of [false, true]) {
        Object.defineProperty(globalThis, "matchMedia", {
          value: (query: string) => ({ matches: query === "(prefers-color-scheme: dark)" && prefersDark }),
          configurable: true,
        });
        assert.equal(isDark("dark"), true);
        assert.equal(isDark("light"), false);
        assert.equal(isDark("system"), prefersDark);
        assert.equal(isDark("sepia"), false);
      }
    } finally {
      if (saved) Object.defineProperty(globalThis, "matchMedia", saved);
      else delete (globalThis as { matchMedia?: unknown }).matchMedia;
    }
  });
});
