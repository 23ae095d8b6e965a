// SPDX-License-Identifier: MIT
// The colour themes and the tokens they become. `applyTheme` turns a theme,
// an appearance (light, dark or the system's), a backdrop effect and a tint
// into the style sheet's colour tokens on the document root, then has the
// backdrop drawn. Every colour the pages paint comes from these tokens.
//
// Accent variants are solved for contrast with the WCAG formulas, so a
// theme's hue stays while text and glyphs on the backdrop stay readable: a
// pale accent on a pale backdrop is darkened just enough, never replaced.
import { drawBackground, hexRgb, mix, rgbHex, TINTS, type Rgb } from "./backgrounds";

export type Appearance = "system" | "light" | "dark";

export interface Palette {
  /** The backdrop. */
  bg: string;
  card: string;
}

export interface Theme {
  id: string;
  /** @pageText */
  name: string;
  group: string;
  accent: string;
  light: Palette;
  dark: Palette;
}

export interface Background {
  effect: string;
  tint: string;
}

/** The gallery's groups, in order. @pageText */
export const THEME_GROUPS = ["Paper", "Signature", "Warm", "Cool", "Rich", "Neutral"] as const;

/**
 * One theme row of the table below.
 * @param name @pageText
 */
function t(id: string, name: string, group: string, accent: string, lb: string, lc: string, db: string, dc: string): Theme {
  return { id, name, group, accent, light: { bg: lb, card: lc }, dark: { bg: db, card: dc } };
}

/** The 52 themes in gallery order (setting `appTheme`). */
export const THEMES: readonly Theme[] = [
  t("paper", "Paper", "Paper", "#F26A0D", "#F4F2EE", "#FFFFFF", "#0B0A09", "#171512"),
  t("linen", "Linen", "Paper", "#B0602C", "#EDE6DA", "#FAF6EF", "#1A1714", "#24201C"),
  t("sage", "Sage", "Paper", "#4F8A63", "#E6ECE5", "#F5F8F3", "#141A16", "#1D2620"),
  t("lavender", "Lavender", "Paper", "#7C5CE0", "#ECE8F5", "#F8F6FC", "#16141E", "#201D2B"),
  t("peach", "Peach", "Paper", "#E8704F", "#F6E8E0", "#FFF6F1", "#1D1513", "#29201C"),
  t("glacier", "Glacier", "Paper", "#2E8DB8", "#E4EEF2", "#F4F9FB", "#0E161B", "#162229"),
  t("ink", "Ink", "Paper", "#4565F0", "#E7EAF0", "#F7F8FB", "#0D1015", "#161A21"),
  t("matcha", "Matcha", "Paper", "#6E9A2F", "#EBEFDF", "#F8FAF0", "#13180F", "#1C2317"),
  t("mocha", "Mocha", "Paper", "#9B6544", "#ECE3DB", "#F8F2ED", "#1A1411", "#251D19"),
  t("blush", "Blush", "Paper", "#CF5A82", "#F5E7EC", "#FDF5F8", "#1C1317", "#281B21"),
  t("nord", "Nord", "Signature", "#88C0D0", "#E5E9F0", "#ECEFF4", "#2E3440", "#3B4252"),
  t("dracula", "Dracula", "Signature", "#BD93F9", "#F4F3EE", "#FFFFFF", "#282A36", "#44475A"),
  t("catppuccin", "Catppuccin", "Signature", "#CBA6F7", "#E6E9EF", "#EFF1F5", "#1E1E2E", "#313244"),
  t("tokyoNight", "Tokyo Night", "Signature", "#7AA2F7", "#E1E2E7", "#F7F7F9", "#1A1B26", "#24283B"),
  t("rosePine", "Rosé Pine", "Signature", "#C4A7E7", "#F2E9E1", "#FFFAF3", "#191724", "#1F1D2E"),
  t("gruvbox", "Gruvbox", "Signature", "#FE8019", "#F2E5BC", "#FBF1C7", "#282828", "#3C3836"),
  t("solarized", "Solarized", "Signature", "#268BD2", "#EEE8D5", "#FDF6E3", "#002B36", "#073642"),
  t("oneDark", "One Dark", "Signature", "#61AFEF", "#EAEAEB", "#FAFAFA", "#282C34", "#2C313C"),
  t("github", "GitHub", "Signature", "#58A6FF", "#F6F8FA", "#FFFFFF", "#0D1117", "#161B22"),
  t("ayu", "Ayu", "Signature", "#E6B450", "#F3F4F5", "#FCFCFC", "#0F1419", "#1A1F29"),
  t("everforest", "Everforest", "Signature", "#A7C080", "#F4F0D9", "#FDF6E3", "#2D353B", "#343F44"),
  t("kanagawa", "Kanagawa", "Signature", "#7E9CD8", "#E5DDB0", "#F2ECBC", "#1F1F28", "#2A2A37"),
  t("nightOwl", "Night Owl", "Signature", "#82AAFF", "#F0F0F0", "#FBFBFB", "#011627", "#0B2942"),
  t("palenight", "Palenight", "Signature", "#C792EA", "#ECEFF1", "#FAFAFA", "#292D3E", "#34324A"),
  t("synthwave", "Synthwave '84", "Signature", "#FF7EDB", "#F3EEFA", "#FFFFFF", "#262335", "#34294F"),
  t("sunset", "Sunset", "Warm", "#EB4038", "#F0DCDB", "#FFFFFF", "#1F0E0E", "#331A0F"),
  t("amber", "Amber", "Warm", "#F59E0B", "#F1E7D5", "#FFFFFF", "#211809", "#2E1F08"),
  t("gold", "Gold", "Warm", "#EAB308", "#F0EAD5", "#FFFFFF", "#1F1A09", "#261F05"),
  t("crimson", "Crimson", "Warm", "#DC2626", "#EED9D9", "#FFFFFF", "#1E0C0C", "#2E0D0D"),
  t("rose", "Rose", "Warm", "#F43F5E", "#F1DCDF", "#FFFFFF", "#200E11", "#300F17"),
  t("clementine", "Clementine", "Warm", "#F97316", "#F2E2D7", "#FFFFFF", "#21140A", "#291708"),
  t("banana", "Banana", "Warm", "#FACC15", "#F2EDD7", "#FFFFFF", "#211C0A", "#262108"),
  t("sunrise", "Sunrise", "Warm", "#FB7185", "#F2E2E4", "#FFFFFF", "#211315", "#2E1217"),
  t("coffee", "Coffee", "Warm", "#A16207", "#E7E0D5", "#FFFFFF", "#181209", "#21170A"),
  t("ocean", "Ocean", "Cool", "#337AFF", "#DAE3F3", "#FFFFFF", "#0D1422", "#0D1A2E"),
  t("teal", "Teal", "Cool", "#14B8A6", "#D6EAE8", "#FFFFFF", "#0A1A19", "#08211F"),
  t("indigo", "Indigo", "Cool", "#6366F1", "#E0E0F1", "#FFFFFF", "#121220", "#141433"),
  t("mint", "Mint", "Cool", "#10B981", "#D6EAE4", "#FFFFFF", "#0A1B15", "#0A241A"),
  t("lagoon", "Lagoon", "Cool", "#0EA5E9", "#D6E8F0", "#FFFFFF", "#09191F", "#081C2B"),
  t("seaGlass", "Sea Glass", "Cool", "#2DD4BF", "#D9EDEB", "#FFFFFF", "#0D1D1B", "#08211F"),
  t("moodIndigo", "Mood Indigo", "Cool", "#4338CA", "#DCDBEC", "#FFFFFF", "#0F0E1C", "#12122E"),
  t("forest", "Forest", "Rich", "#33B85C", "#DAEADF", "#FFFFFF", "#0D1A11", "#0D2414"),
  t("grape", "Grape", "Rich", "#9459F2", "#E6DFF1", "#FFFFFF", "#171120", "#241233"),
  t("berry", "Berry", "Rich", "#F24C8C", "#F1DDE5", "#FFFFFF", "#201016", "#330F1F"),
  t("aubergine", "Aubergine", "Rich", "#7C3AED", "#E3DBF0", "#FFFFFF", "#140E20", "#1F0F2E"),
  t("jade", "Jade", "Rich", "#059669", "#D5E6E1", "#FFFFFF", "#091713", "#082117"),
  t("raspberry", "Raspberry", "Rich", "#BE185D", "#EBD7DF", "#FFFFFF", "#1B0A11", "#2B0D1A"),
  t("lemonLime", "Lemon Lime", "Rich", "#A3E635", "#E8F0DA", "#FFFFFF", "#181F0D", "#1A240A"),
  t("classic", "Classic", "Neutral", "#FF8529", "#F3E4D9", "#FFFFFF", "#22150C", "#292929"),
  t("slate", "Slate", "Neutral", "#94A3B8", "#E6E8EA", "#FFFFFF", "#17181A", "#14171C"),
  t("gray", "Gray", "Neutral", "#9CA3AF", "#E7E8E9", "#FFFFFF", "#18181A", "#17171A"),
  t("superBlack", "Super Black", "Neutral", "#9BA1A6", "#E7E7E8", "#FFFFFF", "#000000", "#0E0E0E"),
];

export const DEFAULT_THEME = "superBlack";

/** Contrast targets: glyphs and controls, text, a hovered label's ink. */
const kTargetUi = 3;
const kTargetText = 4.5;
const kTargetStrong = 6.3;
/** Bisection steps of the readable accent: 2^-12 of the way is finer than one channel step. */
const kAccentSteps = 12;
/** Above this luminance a backdrop counts as light: accents darken on it. */
const kLightBackdrop = 0.18;
/** The selected chip's ink must reach this contrast over all three stops. */
const kChipInkContrast = 4.8;
const kChipMaxSteps = 16;

const kBlack: Rgb = [0, 0, 0];
const kWhite: Rgb = [255, 255, 255];

// --- Colour arithmetic, channels 0 to 255 ---

/** `#rrggbb` (either case) to three channels of 0 to 255. */
export function channels(hex: string): Rgb {
  const n = parseInt(hex.slice(1, 7), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

/** WCAG relative luminance. */
export function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** WCAG contrast ratio of two colours. */
export function contrast(a: Rgb, b: Rgb): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** `top` at `alpha` laid over `bottom`, per channel, rounded. */
export function over(top: Rgb, alpha: number, bottom: Rgb): Rgb {
  return [0, 1, 2].map((i) => Math.round(bottom[i] * (1 - alpha) + top[i] * alpha)) as Rgb;
}

/** `#` and two lower-case digits per channel, each rounded and clamped to 0..255. */
export function toHex(c: Rgb): string {
  return "#" + c.map((v) => Math.min(255, Math.max(0, Math.round(v))).toString(16).padStart(2, "0")).join("");
}

/** A hex colour at an opacity: `rgba(r, g, b, alpha)`. */
export function rgbaOf(hex: string, alpha: number): string {
  const [r, g, b] = channels(hex);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

function rgbText(c: Rgb): string {
  return `rgb(${c[0]}, ${c[1]}, ${c[2]})`;
}

/**
 * The readable form of `colour` on `backdrop` for a contrast `target`: the
 * colour itself when it reaches the target; else the least move toward black
 * (light backdrop) or white (dark backdrop) that does, found by bisection;
 * else the pure end colour.
 */
export function accentFor(colour: string, backdrop: string, target: number): string {
  const c = channels(colour);
  const bg = channels(backdrop);
  if (contrast(c, bg) >= target) return colour;
  const end = luminance(bg) > kLightBackdrop ? kBlack : kWhite;
  if (contrast(end, bg) < target) return rgbText(end);
  const at = (share: number) => [0, 1, 2].map((i) => Math.round(c[i] * (1 - share) + end[i] * share)) as Rgb;
  let low = 0;
  let high = 1;
  for (let step = 0; step < kAccentSteps; step++) {
    const mid = (low + high) / 2;
    if (contrast(at(mid), bg) >= target) high = mid;
    else low = mid;
  }
  return rgbText(at(high));
}

export interface Chip {
  top: string;
  mid: string;
  foot: string;
  ink: "#fff" | "#000";
}

/** The selected label chip's gradient stops and ink for an accent of three 0-255 channels. */
export function selectedChip(accent: Rgb): Chip {
  const ramp = (base: Rgb): Rgb[] => [over(kWhite, 0.14, base), base, over(kBlack, 0.18, base)];
  const worst = (ink: Rgb, stops: Rgb[]) => Math.min(...stops.map((s) => contrast(ink, s)));
  let base = accent;
  let stops = ramp(base);
  const white = worst(kWhite, stops) >= worst(kBlack, stops);
  const ink = white ? kWhite : kBlack;
  for (let step = 0; step < kChipMaxSteps && worst(ink, stops) < kChipInkContrast; step++) {
    base = over(white ? kBlack : kWhite, 0.06, base);
    stops = ramp(base);
  }
  return { top: toHex(stops[0]), mid: toHex(stops[1]), foot: toHex(stops[2]), ink: white ? "#fff" : "#000" };
}

/** The accent-derived tokens of the app's own look. */
export function ownLookColors(accent: string, backdrop: string, card: string, dark: boolean): Record<string, string> {
  const a = channels(accent);
  const bg = channels(backdrop);
  const edge = toHex(over(a, dark ? 0.45 : 0.32, bg));
  const surface = dark ? toHex(over(channels(card), 0.46, bg)) : card;
  const tinted = toHex(over(a, 0.12, bg));
  const chip = selectedChip(a);
  return {
    "--drawer-edge": accentFor(edge, backdrop, kTargetUi),
    "--search-edge": rgbaOf(accent, dark ? 0.32 : 0.22),
    "--chip-idle": dark ? "rgba(31, 31, 31, 0.55)" : "#ffffff",
    "--chip-edge": dark ? "rgba(255, 255, 255, 0.12)" : "rgba(0, 0, 0, 0.1)",
    "--accent-cue": accentFor(accent, surface, kTargetUi),
    "--accent-strong": accentFor(accent, tinted, kTargetStrong),
    "--chip-top": chip.top,
    "--chip-mid": chip.mid,
    "--chip-foot": chip.foot,
    "--chip-ink": chip.ink,
    "--chip-sheen": dark ? "rgba(255, 255, 255, 0.22)" : "rgba(255, 255, 255, 0.34)",
  };
}

// --- The system accent ---

let systemAccentHex: string | null = null;
const kAccentPattern = /^#[0-9a-fA-F]{6}$/;

/** Stores the desktop's accent for the next `applyTheme`; anything but `#` and six hex digits clears it. */
export function setSystemAccent(hex: string | null | undefined): void {
  systemAccentHex = typeof hex === "string" && kAccentPattern.test(hex) ? hex : null;
}

export function systemAccent(): string | null {
  return systemAccentHex;
}

/** True for `dark`, and for `system` while the web view reports a dark preference. */
export function isDark(appearance: string): boolean {
  if (appearance === "dark") return true;
  if (appearance !== "system") return false;
  return globalThis.matchMedia?.("(prefers-color-scheme: dark)").matches === true;
}

// --- Applying a theme ---

/** What a theme comes to for one appearance: the root's tokens and marks, and the backdrop's drawing. */
export interface ThemeLook {
  tokens: Record<string, string>;
  dark: boolean;
  /** Super Black without a tint: the system look then uses the desktop's greys. */
  neutral: boolean;
  effect: string;
  /** The tint's colour, or the accent when there is no tint. */
  tintColor: string;
  pureBlack: boolean;
  themeTint: boolean;
  backdrop: string;
}

/** The tokens and marks of a theme, without touching the page. `accent` overrides the theme's. */
export function themeLook(id: string, dark: boolean, background: Background, accentOverride: string | null): ThemeLook {
  const theme = THEMES.find((th) => th.id === id) ?? THEMES.find((th) => th.id === DEFAULT_THEME)!;
  const palette = dark ? theme.dark : theme.light;
  const tint = TINTS.find((tn) => tn.id === background.tint && tn.id !== "theme");
  const accent = accentOverride ?? theme.accent;
  const tintColor = tint ? ((dark ? tint.dark : tint.light) as string) : accent;
  const superBlack = theme.id === "superBlack";

  let backdrop = palette.bg;
  if (tint) {
    const c = hexRgb(tintColor);
    let bg: Rgb;
    if (dark && superBlack) bg = [c[0] * 0.04, c[1] * 0.04, c[2] * 0.04];
    else if (dark) bg = mix([0.035, 0.035, 0.035], c, 0.16);
    else bg = mix(c, [0.945, 0.945, 0.945], 0.88);
    backdrop = rgbHex(bg);
  }
  const pureBlack = dark && superBlack && !tint;

  let wash: number;
  if (pureBlack) wash = 0;
  else if (background.effect === "plain") wash = dark ? (tint ? 0.18 : 0.12) : tint ? 0.12 : 0.08;
  else wash = dark ? (tint ? 0.08 : 0.05) : tint ? 0.08 : 0.04;

  const a = channels(accent);
  const ink = dark ? "255, 255, 255" : "0, 0, 0";
  const tokens: Record<string, string> = {
    "--accent": accent,
    "--accent-rgb": a.join(", "),
    "--accent-ui": accentFor(accent, backdrop, kTargetUi),
    "--accent-text": accentFor(accent, backdrop, kTargetText),
    "--on-accent": contrast(kWhite, a) >= contrast(kBlack, a) ? "#fff" : "#000",
    "--bg": backdrop,
    "--wash": wash === 0 ? "transparent" : rgbaOf(tintColor, wash),
    "--glass-tint": rgbaOf(tintColor, tint ? 0.14 : 0.08),
    "--card": dark ? rgbaOf(palette.card, 0.46) : palette.card,
    "--ink-rgb": ink,
    "--text": `rgba(${ink}, 0.85)`,
    "--text-2": `rgba(${ink}, ${dark ? 0.78 : 0.72})`,
    "--hairline": dark ? "rgba(255, 255, 255, 0.12)" : "rgba(0, 0, 0, 0.08)",
    "--card-shadow": dark ? "rgba(0, 0, 0, 0.45)" : "rgba(0, 0, 0, 0.10)",
    "--outline": rgbaOf(accent, dark ? 0.45 : 0.32),
    "--field": dark ? "rgba(26, 26, 26, 0.55)" : "#FFFFFF",
    "--hover-fill": dark ? rgbaOf(accent, 0.14) : "rgba(249, 249, 249, 1)",
    "--link": accentFor(accent, backdrop, kTargetText),
    ...ownLookColors(accent, backdrop, palette.card, dark),
  };
  return {
    tokens,
    dark,
    neutral: superBlack && !tint,
    effect: background.effect,
    tintColor,
    pureBlack,
    themeTint: !tint,
    backdrop,
  };
}

let tokenSheet: CSSStyleSheet | null = null;
let tokenStyle: HTMLStyleElement | null = null;

/**
 * Writes the tokens as one `:root` rule of a sheet of their own, not as the
 * root's inline style: inline properties would outrank every rule, and the
 * system look and more-contrast blocks of the style sheet must be able to
 * override the theme's text and hairline colours. A constructed sheet is not
 * subject to the pages' style policy; a style element is the fallback.
 */
function writeTokens(tokens: Record<string, string>): void {
  const rule = `:root { ${Object.entries(tokens).map(([name, value]) => `${name}: ${value};`).join(" ")} }`;
  if (!tokenSheet && !tokenStyle) {
    if (typeof CSSStyleSheet !== "undefined" && "adoptedStyleSheets" in document) {
      tokenSheet = new CSSStyleSheet();
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, tokenSheet];
    } else {
      tokenStyle = document.createElement("style");
      document.head.append(tokenStyle);
    }
  }
  if (tokenSheet) tokenSheet.replaceSync(rule);
  else if (tokenStyle) tokenStyle.textContent = rule;
}

/**
 * Sets the colour tokens of theme `id` (Super Black when unknown) in
 * `appearance` on the document root, marks the root's `data-appearance` and
 * `data-neutral`, and draws the backdrop effect on `#backdrop` when the page
 * has one. The system accent, when set, replaces the theme's everywhere.
 */
export function applyTheme(id: string, appearance: string, background: Background = { effect: "plain", tint: "theme" }): ThemeLook {
  const look = themeLook(id, isDark(appearance), background, systemAccentHex);
  const root = document.documentElement;
  writeTokens(look.tokens);
  root.dataset.appearance = look.dark ? "dark" : "light";
  root.toggleAttribute("data-neutral", look.neutral);
  const canvas = document.getElementById("backdrop");
  if (canvas && canvas.tagName === "CANVAS") {
    drawBackground(canvas as HTMLCanvasElement, {
      effect: look.effect,
      color: look.tintColor,
      dark: look.dark,
      pureBlack: look.pureBlack,
      themeTint: look.themeTint,
      backdrop: look.backdrop,
    });
  }
  return look;
}
