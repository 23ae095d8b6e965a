// SPDX-License-Identifier: MIT
// How rows, cards, chips, buttons and menu rows answer the pointer: one of
// twelve looks for the whole app, its strength, an accent or neutral light,
// how fast it fades and in which areas it shows. Every page writes the rules
// for the current choices into one style element; each lit element gets a
// single `::after` layer whose opacity is the only thing that changes, so
// nothing is computed while the pointer moves (Spotlight's three custom
// properties aside).

export interface HoverChoices {
  hoverEffectStyle: string;
  hoverEffectIntensity: string;
  hoverEffectTone: string;
  hoverEffectSpeed: string;
  hoverAreaSurface: boolean | null;
  hoverAreaControl: boolean | null;
  hoverAreaMenu: boolean | null;
}

export type HoverArea = "hoverAreaSurface" | "hoverAreaControl" | "hoverAreaMenu";

export const HOVER_DEFAULTS: Readonly<HoverChoices> = {
  hoverEffectStyle: "grain",
  hoverEffectIntensity: "balanced",
  hoverEffectTone: "accent",
  hoverEffectSpeed: "quick",
  hoverAreaSurface: null,
  hoverAreaControl: null,
  hoverAreaMenu: null,
};

export const SYSTEM_HOVER_DEFAULTS: Readonly<HoverChoices> = {
  hoverEffectStyle: "plain",
  hoverEffectIntensity: "subtle",
  hoverEffectTone: "neutral",
  hoverEffectSpeed: "quick",
  hoverAreaSurface: null,
  hoverAreaControl: null,
  hoverAreaMenu: null,
};

/** The default hover choices of the app's own look, or of the system's. */
export function hoverDefaults(system: boolean): HoverChoices {
  return { ...(system ? SYSTEM_HOVER_DEFAULTS : HOVER_DEFAULTS) };
}

export interface Titled {
  id: string;
  /** @pageText */
  title: string;
}

export interface HoverLook extends Titled {
  /** @pageText */
  detail: string;
}

/** In the order Settings shows them: quiet textures, then light, then shape. */
export const HOVER_LOOKS: readonly HoverLook[] = [
  { id: "plain", title: "Plain", detail: "A flat tint and nothing more" },
  { id: "grain", title: "Grain", detail: "Fine paper grain over the tint" },
  { id: "dots", title: "Dots", detail: "A fine dot grid, like dotted paper" },
  { id: "frost", title: "Frost", detail: "A milky glass veil with a bright edge" },
  { id: "glossy", title: "Glossy", detail: "A soft sheen and one slow shine" },
  { id: "glow", title: "Glow", detail: "A soft accent light around the edge" },
  { id: "spotlight", title: "Spotlight", detail: "A soft light that follows the pointer" },
  { id: "wash", title: "Wash", detail: "The accent fading in from one corner" },
  { id: "lift", title: "Lift", detail: "Raised off the page with a shadow" },
  { id: "inset", title: "Inset", detail: "Pressed into the page, shaded from the top" },
  { id: "marker", title: "Marker", detail: "A short accent bar on the leading edge" },
  { id: "outline", title: "Border", detail: "A thin accent border" },
];

export const HOVER_STRENGTHS: readonly (Titled & { scale: number })[] = [
  { id: "subtle", title: "Subtle", scale: 0.6 },
  { id: "balanced", title: "Balanced", scale: 1 },
  { id: "strong", title: "Strong", scale: 1.5 },
];

export const HOVER_TONES: readonly Titled[] = [
  { id: "accent", title: "Accent" },
  { id: "neutral", title: "Neutral" },
];

export const HOVER_SPEEDS: readonly (Titled & { seconds: number })[] = [
  { id: "instant", title: "Instant", seconds: 0 },
  { id: "quick", title: "Quick", seconds: 0.14 },
  { id: "gentle", title: "Gentle", seconds: 0.32 },
];

export interface HoverAreaEntry {
  key: HoverArea;
  /** @pageText */
  title: string;
  /** @pageText */
  detail: string;
  selectors: readonly string[];
}

export const HOVER_AREAS: readonly HoverAreaEntry[] = [
  {
    key: "hoverAreaSurface",
    title: "Rows and cards",
    detail: "Clip cards and rows, slot tiles, emoji and the sittings in Sessions.",
    selectors: [".card", ".session-head"],
  },
  {
    key: "hoverAreaControl",
    title: "Buttons and chips",
    detail: "Buttons, filter chips, label chips, tabs and small icon buttons.",
    selectors: [".chip:not(:disabled)", ".icon-button:not(:disabled)", ".sheet-button:not(:disabled)", ".fchip", ".segment", ".pill", ".tip-pill", ".tab"],
  },
  {
    key: "hoverAreaMenu",
    title: "Menus and lists",
    detail: "The rows of pop-up menus and of the Quick Palette.",
    selectors: [".menu-item"],
  },
];

const kIconButton = ".icon-button:not(:disabled)";
const kPaletteRow = ".palette-row";

/** The host's settings (or any record) laid over the app look's defaults; unknown values stay for the readers' fallbacks. */
export function readHover(record: Record<string, unknown>): HoverChoices {
  const choices = hoverDefaults(false);
  for (const key of ["hoverEffectStyle", "hoverEffectIntensity", "hoverEffectTone", "hoverEffectSpeed"] as const) {
    if (typeof record[key] === "string") choices[key] = record[key] as string;
  }
  for (const area of HOVER_AREAS) {
    const value = record[area.key];
    if (typeof value === "boolean") choices[area.key] = value;
  }
  return choices;
}

/** The look an area shows: `plain` where the area is switched off (exactly false). */
export function lookFor(choices: HoverChoices, area: HoverArea): string {
  return choices[area] === false ? "plain" : choices.hoverEffectStyle;
}

function spotlightTile(): string {
  return '.hover-tile[data-look="spotlight"]';
}

/** The selectors Spotlight follows the pointer on: each area lit with it, and always its own tile. */
export function spotlightTargets(choices: HoverChoices): string[] {
  const out: string[] = [];
  for (const area of HOVER_AREAS) {
    if (lookFor(choices, area.key) !== "spotlight") continue;
    out.push(...area.selectors);
    if (area.key === "hoverAreaMenu") out.push(kPaletteRow);
  }
  out.push(spotlightTile());
  return out;
}

// --- The generated rules ---

/** Clamped to 0..1 and rounded to three decimals. */
function op(value: number): string {
  return String(Math.round(Math.min(1, Math.max(0, value)) * 1000) / 1000);
}

const white = (a: number) => `rgba(255, 255, 255, ${op(a)})`;
const black = (a: number) => `rgba(0, 0, 0, ${op(a)})`;
const solid = (colour: string) => `linear-gradient(${colour}, ${colour})`;

/** The recipe numbers of Settings' looks for an appearance and a strength scale. */
export function recipe(dark: boolean, k: number) {
  const one = (v: number) => Math.min(1, v);
  const pick = (d: number, l: number) => (dark ? d : l) * k;
  return {
    grain: one(0.67 * k),
    sheen: pick(0.1, 0.55),
    top: pick(0.14, 0.75),
    raise: pick(0.045, 0.45),
    shadow: pick(0.42, 0.13),
    ring: one(0.5 * k),
    wash: pick(0.07, 0.055),
    spot: 0.13 * k,
    shine: pick(0.1, 0.45),
    foot: pick(0.09, 0.04),
    glow: one(pick(0.75, 0.55)),
    dots: one(pick(0.2, 0.13)),
    veil: pick(0.045, 0.42),
    veilEdge: one(pick(0.2, 0.85)),
    sink: pick(0.16, 0.035),
    sinkShade: one(pick(0.55, 0.2)),
    lip: pick(0.06, 0.6),
    bar: one(0.85 * k),
    fadeWash: pick(0.18, 0.12),
  };
}

interface Layer {
  image: string;
  size?: string;
  position?: string;
  repeat?: string;
}

/** What one look paints: the layer's images, its own inner shadows, the element's shadow while lit, and the shine. */
interface Paint {
  layers: Layer[];
  ring?: string;
  lift?: string;
  shine?: boolean;
}

type Shape = "row" | "pill" | "small";

function paintOf(look: string, shape: Shape, dark: boolean, k: number, neutral: boolean, grain: (a: number) => string): Paint | null {
  const n = recipe(dark, k);
  const light = (v: number) => (neutral ? (dark ? white(v * 0.9) : black(v * 0.75)) : `rgba(var(--accent-rgb), ${op(v)})`);
  const ink = dark ? "255, 255, 255" : "0, 0, 0";
  const topLine = (colour: string): Layer => ({ image: solid(colour), size: "100% 1px", position: "0 0", repeat: "no-repeat" });
  switch (look) {
    case "grain":
      return { layers: [{ image: grain(n.grain), size: "48px 48px", repeat: "repeat" }] };
    case "dots":
      return {
        layers: [{ image: `radial-gradient(circle at 3px 3px, rgba(${ink}, ${op(n.dots)}) 0.65px, transparent 0.95px)`, size: "6px 6px", repeat: "repeat" }],
      };
    case "frost":
      return {
        layers: [topLine(white(n.veilEdge)), { image: grain(n.grain / 2), size: "48px 48px", repeat: "repeat" }, { image: solid(white(n.veil)) }],
        ring: `inset 0 0 0 1px ${white(0.7 * n.veilEdge)}`,
      };
    case "glossy":
      return {
        layers: [
          { image: `linear-gradient(90deg, transparent, ${white(n.shine)}, transparent)`, size: "35% 100%", position: "154% 0", repeat: "no-repeat" },
          topLine(white(n.top)),
          { image: `linear-gradient(180deg, ${white(n.sheen)} 0%, ${white(n.sheen / 4)} 45%, transparent 62%, ${black(n.foot)} 100%)` },
        ],
        shine: true,
      };
    case "glow":
      return { layers: [{ image: solid(light(n.wash)) }], ring: `inset 0 0 7px ${light(n.glow)}, inset 0 0 0 1px ${light(0.6 * n.ring)}` };
    case "spotlight":
      return {
        layers: [
          {
            image: `radial-gradient(circle var(--spot-r, 110px) at var(--mx, min(30%, 90px)) var(--my, 50%), ${light(n.spot)} 0%, ${light(0.4 * n.spot)} 45%, transparent 100%)`,
          },
        ],
        ring: `inset 0 0 0 1px ${light(0.45 * n.ring)}`,
      };
    case "wash":
      return { layers: [{ image: `linear-gradient(115deg, ${light(n.fadeWash)} 0%, ${light(0.35 * n.fadeWash)} 45%, transparent 100%)` }] };
    case "lift":
      return {
        layers: [topLine(white(n.top)), { image: `linear-gradient(180deg, transparent 55%, ${black(n.foot)} 100%)` }, { image: solid(white(n.raise)) }],
        lift: `0 2px 7px ${black(n.shadow)}`,
      };
    case "inset":
      return {
        layers: [{ image: solid(white(n.lip)), size: "100% 1px", position: "0 100%", repeat: "no-repeat" }, { image: solid(black(n.sink)) }],
        ring: `inset 0 1.5px 4px ${black(n.sinkShade)}`,
      };
    case "marker": {
      const bar: Layer =
        shape === "small"
          ? { image: solid(light(n.bar)), size: "40% 2.5px", position: "50% calc(100% - 2px)", repeat: "no-repeat" }
          : { image: solid(light(n.bar)), size: "3px 55%", position: `${shape === "pill" ? 7 : 4}px 50%`, repeat: "no-repeat" };
      return { layers: [bar, { image: solid(light(n.wash / 2)) }] };
    }
    case "outline":
      return { layers: [], ring: `inset 0 0 0 1.25px ${light(1.1 * n.ring)}` };
    default:
      return null;
  }
}

function layerDeclarations(paint: Paint): string {
  const list = (pick: (layer: Layer) => string) => paint.layers.map(pick).join(", ");
  const out: string[] = [];
  if (paint.layers.length > 0) {
    out.push(`background-image: ${list((l) => l.image)};`);
    out.push(`background-size: ${list((l) => l.size ?? "100% 100%")};`);
    out.push(`background-position: ${list((l) => l.position ?? "0 0")};`);
    out.push(`background-repeat: ${list((l) => l.repeat ?? "no-repeat")};`);
  }
  if (paint.ring) out.push(`box-shadow: ${paint.ring};`);
  return out.join(" ");
}

/**
 * The rule text for the choices in an appearance; `grain(a)` names the image
 * of the noise tile at strength a.
 */
export function hoverCSS(choices: HoverChoices, dark: boolean, grain: (a: number) => string): string {
  const k = HOVER_STRENGTHS.find((s) => s.id === choices.hoverEffectIntensity)?.scale ?? 1;
  const fade = HOVER_SPEEDS.find((s) => s.id === choices.hoverEffectSpeed)?.seconds ?? 0.14;
  const shineMs = choices.hoverEffectSpeed === "gentle" ? 840 : 600;
  const neutral = choices.hoverEffectTone === "neutral";
  const rules: string[] = ["@keyframes qf-hover-shine { from { background-position: -54% 0, 0 0, 0 0; } to { background-position: 154% 0, 0 0, 0 0; } }"];
  const lit: string[] = [];

  const group = (selectors: readonly string[], state: ":hover" | ":focus", look: string, shape: Shape): void => {
    const paint = paintOf(look, shape, dark, k, neutral, grain);
    if (!paint) return;
    const all = selectors.join(", ");
    lit.push(all);
    rules.push(`:where(${all}) { position: relative; isolation: isolate; }`);
    rules.push(
      `:is(${all})::after { content: ""; position: absolute; inset: 0; border-radius: inherit; pointer-events: none; z-index: -1; opacity: 0; transition: opacity ${fade}s ease-out; ${layerDeclarations(paint)} }`,
    );
    rules.push(`:is(${all})${state}::after { opacity: 1;${paint.shine ? ` animation: qf-hover-shine ${shineMs}ms ease-out 1;` : ""} }`);
    if (paint.lift) rules.push(`:is(${all})${state} { box-shadow: ${paint.lift}; }`);
  };

  for (const area of HOVER_AREAS) {
    const look = lookFor(choices, area.key);
    if (area.key === "hoverAreaSurface") group(area.selectors, ":hover", look, "row");
    else if (area.key === "hoverAreaControl") {
      if (look === "marker") {
        group(area.selectors.filter((s) => s !== kIconButton), ":hover", look, "pill");
        group([kIconButton], ":hover", look, "small");
      } else group(area.selectors, ":hover", look, "pill");
    } else {
      group(area.selectors, ":focus", look, "row");
      // Quick Palette rows never take the focus: they light under the pointer.
      group([kPaletteRow], ":hover", look, "row");
    }
  }
  // Pointing at a look's tile in Settings tries that look, whatever is chosen.
  for (const look of HOVER_LOOKS) {
    if (look.id !== "plain") group([`.hover-tile[data-look="${look.id}"]`], ":hover", look.id, "row");
  }
  if (lit.length > 0) {
    const layers = lit.map((all) => `:is(${all})::after`).join(", ");
    rules.push(`@media (prefers-reduced-motion: reduce) { ${layers} { transition: none; animation: none; } }`);
    rules.push(`:root[data-motion="reduce"] :is(${lit.join(", ")})::after { transition: none !important; animation: none !important; }`);
    // The system's contrast themes draw no painted layers: the outlines of the style sheet stand.
    rules.push(`@media (forced-colors: active) { ${layers} { display: none; } }`);
  }
  return rules.join("\n");
}

// --- The noise tile ---

const kTileSize = 96;
const tiles = new Map<string, string>();

/** The noise tile in the appearance's ink at strength `a`, as a PNG data address; made once per page. */
export function noiseTile(dark: boolean, a: number): string {
  const key = `${dark ? "d" : "l"}${op(a)}`;
  const kept = tiles.get(key);
  if (kept) return kept;
  const canvas = document.createElement("canvas");
  canvas.width = kTileSize;
  canvas.height = kTileSize;
  const ctx = canvas.getContext("2d");
  if (!ctx) return "";
  const image = ctx.createImageData(kTileSize, kTileSize);
  const ink = dark ? 255 : 0;
  const speck = dark ? 60 : 63;
  const most = dark ? 27 : 30;
  const strength = Math.min(1, a);
  for (let i = 0; i < kTileSize * kTileSize; i++) {
    const alpha = Math.random() < 1 / 40 ? speck : Math.random() * most;
    image.data.set([ink, ink, ink, Math.round(alpha * strength)], i * 4);
  }
  ctx.putImageData(image, 0, 0);
  const url = canvas.toDataURL("image/png");
  tiles.set(key, url);
  return url;
}

// --- Painting into the page ---

let followed: string[] = [];
let tracking = false;

function track(e: PointerEvent): void {
  if (followed.length === 0 || !(e.target instanceof Element)) return;
  const target = e.target.closest<HTMLElement>(followed.join(", "));
  if (!target) return;
  const box = target.getBoundingClientRect();
  target.style.setProperty("--mx", `${Math.round(e.clientX - box.left)}px`);
  target.style.setProperty("--my", `${Math.round(e.clientY - box.top)}px`);
  const radius = Math.min(220, Math.max(70, Math.round(0.55 * Math.max(box.width, box.height))));
  target.style.setProperty("--spot-r", `${radius}px`);
}

// --- Tooltips of what a click changed ---

/** After a click, this long the page's answer may still change what lies under the pointer. */
const kAnswerMs = 3000;
let retipLayer: HTMLElement | null = null;
let retipFrame = 0;
let retipEnd: ReturnType<typeof setTimeout> | undefined;

/**
 * The web view takes a tooltip when the pointer moves over a control, so a
 * control that a click changed under the resting pointer (Stop turned into
 * Clear, a notice went away) kept the old control's tooltip. A layer over
 * the whole page, unseen and never hit, scrolled by one pixel makes the web
 * view look at the pointer again, as a move would, and take the tooltip of
 * what is there now.
 */
function retip(): void {
  if (!retipLayer) {
    retipLayer = document.createElement("div");
    retipLayer.setAttribute("aria-hidden", "true");
    Object.assign(retipLayer.style, { position: "fixed", inset: "0", overflow: "hidden", opacity: "0", pointerEvents: "none" });
    const tall = document.createElement("div");
    tall.style.height = "calc(100% + 1px)";
    retipLayer.append(tall);
    document.body.append(retipLayer);
  }
  retipLayer.scrollTop = retipLayer.scrollTop > 0 ? 0 : 1;
}

let retipWatch: MutationObserver | null = null;

/** Watches what a click changes, for a while, and has the tooltip taken again after each change. */
function afterClick(): void {
  retipWatch ??= new MutationObserver((changes) => {
    if (changes.every((change) => change.target === retipLayer)) return;
    cancelAnimationFrame(retipFrame);
    retipFrame = requestAnimationFrame(retip);
  });
  const watch = retipWatch;
  watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["title", "hidden"] });
  clearTimeout(retipEnd);
  retipEnd = setTimeout(() => watch.disconnect(), kAnswerMs);
}

/** Writes the rules for the choices and the appearance into the page's `hover-looks` style element. */
export function paintHover(choices: HoverChoices, dark: boolean): void {
  const root = document.documentElement;
  const named = new Map<string, string>();
  const grain = (a: number): string => {
    const key = op(a);
    let name = named.get(key);
    if (!name) {
      name = `--qf-grain-${named.size}`;
      named.set(key, name);
      root.style.setProperty(name, `url("${noiseTile(dark, a)}")`);
    }
    return `var(${name})`;
  };
  let style = document.getElementById("hover-looks");
  if (!style) {
    style = document.createElement("style");
    style.id = "hover-looks";
    document.head.append(style);
  }
  style.textContent = hoverCSS(choices, dark, grain);
  followed = spotlightTargets(choices);
  if (!tracking) {
    tracking = true;
    document.addEventListener("pointermove", track, { passive: true });
    for (const kind of ["click", "auxclick", "contextmenu"]) document.addEventListener(kind, afterClick, true);
  }
}
