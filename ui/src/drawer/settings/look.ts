// SPDX-License-Identifier: MIT
// The Appearance and Hover effects pages of Settings. Every change is
// written to the host, then announced to the drawer with `look-changed`
// holding only the keys that changed, so it paints itself again at once.
// Glass alone is not announced: the shell applies it from the host's event.
import { glassState, platform, rpc } from "../../kit/bridge";
import { EFFECTS, TINTS } from "../../kit/backgrounds";
import { HOVER_AREAS, HOVER_LOOKS, HOVER_SPEEDS, HOVER_STRENGTHS, HOVER_TONES, hoverDefaults, readHover, type Titled } from "../../kit/hover";
import { sheetButton } from "../../kit/dom";
import { L } from "../../kit/l10n";
import { THEME_GROUPS, THEMES } from "../../kit/themes";
import { choices, groupTitle, plainRow, setNote, toggle, type Choice, type PageContext, type Settings } from "./kit";

const kHoverKeys = ["hoverEffectStyle", "hoverEffectIntensity", "hoverEffectTone", "hoverEffectSpeed", "hoverAreaSurface", "hoverAreaControl", "hoverAreaMenu"] as const;

/** Tells the drawer which look keys changed. */
export function announce(keys: Record<string, unknown>): void {
  globalThis.dispatchEvent(new CustomEvent("look-changed", { detail: keys }));
}

/** Writes each key in turn; a failed write throws before anything is announced. */
async function write(keys: Record<string, unknown>): Promise<void> {
  for (const [key, value] of Object.entries(keys)) await rpc("setSetting", { key, value });
}

function text(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

/** The Glass switch: on Linux off and disabled; elsewhere the stored choice, or the shell's glass while none was made. */
export function glassShown(stored: unknown, shellOn: boolean, os: "linux" | "windows"): { on: boolean; disabled: boolean } {
  if (os === "linux") return { on: false, disabled: true };
  return { on: stored === true || ((stored === null || stored === undefined) && shellOn), disabled: false };
}

const kAppearances: readonly Choice[] = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];
const kLayouts: readonly Choice[] = [
  { value: "cards", label: "Cards" },
  { value: "rows", label: "Rows" },
];
const kFits: readonly Choice[] = [
  { value: "fit", label: "Fit" },
  { value: "fill", label: "Fill" },
];

function titled(list: readonly (Titled | { id: string; name: string })[]): Choice[] {
  return list.map((entry) => ({ value: entry.id, label: "title" in entry ? entry.title : entry.name }));
}

function themeGallery(current: string, pick: (id: string) => void): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (const group of THEME_GROUPS) {
    const caption = document.createElement("div");
    caption.className = "set-group-title";
    caption.textContent = L(group);
    const grid = document.createElement("div");
    grid.className = "theme-gallery";
    for (const theme of THEMES.filter((t) => t.group === group)) {
      const tile = document.createElement("button");
      tile.type = "button";
      tile.className = theme.id === current ? "theme-tile on" : "theme-tile";
      tile.title = L(theme.name);
      tile.dataset.theme = theme.id;
      tile.setAttribute("aria-pressed", String(theme.id === current));
      const chip = document.createElement("span");
      chip.className = "theme-chip";
      chip.style.setProperty("--swatch-bg", theme.dark.bg);
      chip.style.setProperty("--swatch-light", theme.light.bg);
      chip.style.setProperty("--swatch-accent", theme.accent);
      const name = document.createElement("span");
      name.className = "theme-name";
      name.textContent = L(theme.name);
      tile.append(chip, name);
      tile.addEventListener("click", () => pick(theme.id));
      grid.append(tile);
    }
    out.push(caption, grid);
  }
  return out;
}

export async function lookPage({ settings, redraw }: PageContext): Promise<HTMLElement[]> {
  const glass = await glassState().catch(() => ({ on: false, rounded: false }));
  // Writes, announces and draws again; a failed write leaves the page as drawn.
  const set = (keys: Record<string, unknown>): Promise<void> =>
    write(keys).then(
      () => {
        announce(keys);
        redraw();
      },
      () => {},
    );
  /**
   * @param label @pageText
   * @param caption @pageText
   */
  const choice = (key: string, label: string, caption: string, options: readonly Choice[], fallback: string): HTMLElement =>
    choices(label, caption, options, text(settings[key], fallback), (value) => set({ [key]: value }));

  const rows: HTMLElement[] = [
    choice("appearance", "Appearance", "", kAppearances, "system"),
    choice("layoutMode", "Layout", "", kLayouts, "cards"),
    choice("imageFit", "Image crop", "Fit shows the whole image. Fill crops it to use the preview.", kFits, "fit"),
    choice("drawerBackgroundEffect", "Background", "", titled(EFFECTS), "plain"),
    choice("drawerBackgroundTint", "Tint", "", titled(TINTS), "theme"),
  ];
  const os = platform();
  const shown = glassShown(settings.glassMode, glass?.on === true, os);
  rows.push(
    toggle(
      redraw,
      "Glass",
      os === "linux"
        ? "Linux desktops give apps no standard frosted background, so Glass is off here."
        : "A frosted, see-through background that lets the desktop show through. It's a mode, not a theme: it works with any color theme. When Windows transparency effects are off, the background stays solid.",
      shown.on,
      (on) => rpc("setSetting", { key: "glassMode", value: on }),
      { disabled: shown.disabled },
    ),
  );
  rows.push(
    toggle(
      redraw,
      "Use the system accent",
      "Uses the accent color your system sets in place of the theme's. Where the system sets none, the theme's accent stays.",
      settings.useSystemAccent === true,
      async (on) => {
        await write({ useSystemAccent: on });
        announce({ useSystemAccent: on });
      },
    ),
  );
  rows.push(
    toggle(
      redraw,
      "Match the system's look",
      "Uses your desktop's own shapes, fonts and colors (Windows 11, GNOME or KDE) in place of Quillfern's own look.",
      settings.systemLook === true,
      async (on) => {
        await write({ systemLook: on });
        // The host answers the chosen look's hover defaults where none was chosen.
        const fresh = await rpc<Settings>("settings").catch(() => null);
        const hover = readHover(fresh ?? {});
        announce({ systemLook: on, ...Object.fromEntries(kHoverKeys.map((key) => [key, hover[key]])) });
      },
    ),
  );
  rows.push(
    ...themeGallery(text(settings.appTheme, "superBlack"), (id) => void set({ appTheme: id, drawerBackgroundTint: "theme" })),
  );
  return rows;
}

function hoverTiles(current: string, pick: (id: string) => void): HTMLElement {
  const grid = document.createElement("div");
  grid.className = "hover-tiles";
  grid.setAttribute("role", "radiogroup");
  grid.setAttribute("aria-label", L("Hover look"));
  for (const look of HOVER_LOOKS) {
    const tile = document.createElement("button");
    tile.type = "button";
    tile.className = look.id === current ? "hover-tile on" : "hover-tile";
    tile.dataset.look = look.id;
    tile.setAttribute("role", "radio");
    tile.setAttribute("aria-checked", String(look.id === current));
    const name = document.createElement("span");
    name.className = "hover-name";
    name.textContent = L(look.title);
    const detail = document.createElement("span");
    detail.className = "hover-detail";
    detail.textContent = L(look.detail);
    tile.append(name, detail);
    tile.addEventListener("click", () => pick(look.id));
    grid.append(tile);
  }
  return grid;
}

export async function hoverPage({ settings, redraw }: PageContext): Promise<HTMLElement[]> {
  const hover = readHover(settings);
  const system = settings.systemLook === true;
  const set = (keys: Record<string, unknown>): Promise<void> =>
    write(keys).then(
      () => {
        announce(keys);
        redraw();
      },
      () => {},
    );
  const rows: HTMLElement[] = [
    setNote("How rows, cards, chips and buttons answer the pointer, everywhere in the app. Point at a look to try it."),
    hoverTiles(hover.hoverEffectStyle, (id) => void set({ hoverEffectStyle: id })),
    choices("Strength", "How much the look shows", titled(HOVER_STRENGTHS), hover.hoverEffectIntensity, (v) => set({ hoverEffectIntensity: v })),
    choices("Tint", "Your theme's color, or plain gray", titled(HOVER_TONES), hover.hoverEffectTone, (v) => set({ hoverEffectTone: v })),
    choices(
      "Fade",
      "How fast it lights up and lets go. Turning off animations in Windows or your desktop makes it instant.",
      titled(HOVER_SPEEDS),
      hover.hoverEffectSpeed,
      (v) => set({ hoverEffectSpeed: v }),
    ),
    groupTitle("Where it shows"),
  ];
  for (const area of HOVER_AREAS) {
    rows.push(
      toggle(redraw, area.title, area.detail, settings[area.key] !== false, async (on) => {
        await write({ [area.key]: on });
        announce({ [area.key]: on });
      }),
    );
  }
  rows.push(
    plainRow(
      "Reset",
      system ? "Back to Plain, Subtle, Neutral and Quick, on everywhere." : "Back to Grain, Balanced, Accent and Quick, on everywhere.",
      [
        sheetButton(L("Reset"), "small", async () => {
          try {
            await rpc("resetHover");
          } catch {
            return;
          }
          announce({ ...hoverDefaults(system) });
          redraw();
        }),
      ],
      "undo",
    ),
  );
  return rows;
}
