// SPDX-License-Identifier: MIT
// A text clip that is exactly one colour (`#ff5f5f`, `rgb(255 95 95)`,
// `hsl(0, 100%, 69%)`): reading it, writing it in nine notations and drawing
// its swatch. The colour is read from the text each time it is shown; the
// clip stays a text clip in the store.

/** sRGB components and opacity, each 0 to 1. */
export interface ClipColor {
  r: number;
  g: number;
  b: number;
  a: number;
}

export interface Notation {
  name: string;
  value: string;
}

/** The longest text read as a colour. */
const kMaxChars = 48;
/** Below this opacity a colour is see-through. */
const kOpaque = 0.999;

const kNumber = "([0-9.]+)";
const kSeparator = "\\s*[,\\s]\\s*";
const kOpacity = `(?:\\s*[,/]\\s*${kNumber}(%?))?`;
const kRgb = new RegExp(`^rgba?\\(\\s*${kNumber}(%?)${kSeparator}${kNumber}(%?)${kSeparator}${kNumber}(%?)${kOpacity}\\s*\\)$`);
const kHsl = new RegExp(`^hsla?\\(\\s*${kNumber}(?:deg)?${kSeparator}${kNumber}%${kSeparator}${kNumber}%${kOpacity}\\s*\\)$`);
const kHex = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

/** A number part: digits and points only, and a finite number. */
function numberOf(text: string): number | null {
  if (!/^[0-9.]+$/.test(text)) return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

/** The opacity of an rgb or hsl form: absent is 1; else 0 to 1, a percentage a share of 1. */
function opacityOf(text: string | undefined, percent: string | undefined): number | null {
  if (text === undefined) return 1;
  const value = numberOf(text);
  if (value === null) return null;
  const a = percent === "%" ? value / 100 : value;
  return a >= 0 && a <= 1 ? a : null;
}

function fromHex(digits: string): ClipColor {
  const full = digits.length <= 4 ? [...digits].map((d) => d + d).join("") : digits;
  const pairs = full.match(/../g)!.map((pair) => parseInt(pair, 16) / 255);
  return { r: pairs[0], g: pairs[1], b: pairs[2], a: pairs.length === 4 ? pairs[3] : 1 };
}

function fromRgb(m: RegExpMatchArray): ClipColor | null {
  const channels: number[] = [];
  for (const i of [1, 3, 5]) {
    const value = numberOf(m[i]);
    if (value === null) return null;
    const byte = m[i + 1] === "%" ? (value / 100) * 255 : value;
    if (byte < 0 || byte > 255) return null;
    channels.push(byte / 255);
  }
  const a = opacityOf(m[7], m[8]);
  if (a === null) return null;
  return { r: channels[0], g: channels[1], b: channels[2], a };
}

function fromHsl(m: RegExpMatchArray): ClipColor | null {
  const hue = numberOf(m[1]);
  const saturation = numberOf(m[2]);
  const lightness = numberOf(m[3]);
  if (hue === null || saturation === null || lightness === null) return null;
  if (saturation > 100 || lightness > 100) return null;
  const a = opacityOf(m[4], m[5]);
  if (a === null) return null;
  const h = hue % 360;
  const s = saturation / 100;
  const l = lightness / 100;
  const chroma = (1 - Math.abs(2 * l - 1)) * s;
  const x = chroma * (1 - Math.abs(((h / 60) % 2) - 1));
  const m0 = l - chroma / 2;
  const sector = Math.floor(h / 60);
  const [r, g, b] = [
    [chroma, x, 0],
    [x, chroma, 0],
    [0, chroma, x],
    [0, x, chroma],
    [x, 0, chroma],
    [chroma, 0, x],
  ][sector];
  return { r: r + m0, g: g + m0, b: b + m0, a };
}

/** The colour a text spells, or null. */
export function parseColour(text: string): ClipColor | null {
  const trimmed = text.trim();
  if (trimmed === "" || trimmed.length > kMaxChars || /[\r\n]/.test(trimmed)) return null;
  if (trimmed.startsWith("#")) {
    const hex = kHex.exec(trimmed);
    return hex ? fromHex(hex[1]) : null;
  }
  const lower = trimmed.toLowerCase();
  if (lower.startsWith("rgb")) {
    const m = kRgb.exec(lower);
    return m ? fromRgb(m) : null;
  }
  if (lower.startsWith("hsl")) {
    const m = kHsl.exec(lower);
    return m ? fromHsl(m) : null;
  }
  return null;
}

/** The colour a clip spells: only a text clip whose preview is at most 48 characters is read. */
export function colourOf(type: string, preview: string): ClipColor | null {
  if (type !== "text" || preview.length > kMaxChars) return null;
  return parseColour(preview);
}

// --- Notations ---

function byte(component: number): number {
  return Math.round(component * 255);
}

function pair(component: number): string {
  return byte(component).toString(16).toUpperCase().padStart(2, "0");
}

/** A number with `decimals` decimals, trailing zeros dropped but one digit kept after the point. */
export function short(value: number, decimals = 3): string {
  const fixed = value.toFixed(decimals).replace(/0+$/, "");
  return fixed.endsWith(".") ? fixed + "0" : fixed;
}

function seeThrough(c: ClipColor): boolean {
  return c.a < kOpaque;
}

function percent(share: number): number {
  return Math.round(share * 100);
}

/** Hue in degrees, rounded. */
function hueOf({ r, g, b }: ClipColor): number {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  if (max === min) return 0;
  const span = max - min;
  let sector: number;
  if (max === r) sector = ((g - b) / span) % 6;
  else if (max === g) sector = (b - r) / span + 2;
  else sector = (r - g) / span + 4;
  let hue = sector * 60;
  if (hue < 0) hue += 360;
  return Math.round(hue);
}

export function hexOf(c: ClipColor): string {
  return "#" + pair(c.r) + pair(c.g) + pair(c.b) + (seeThrough(c) ? pair(c.a) : "");
}

export function rgbOf(c: ClipColor): string {
  const bytes = `${byte(c.r)}, ${byte(c.g)}, ${byte(c.b)}`;
  return seeThrough(c) ? `rgba(${bytes}, ${short(c.a, 2)})` : `rgb(${bytes})`;
}

function hslOf(c: ClipColor): string {
  const max = Math.max(c.r, c.g, c.b);
  const min = Math.min(c.r, c.g, c.b);
  const l = (max + min) / 2;
  const s = max === min ? 0 : (max - min) / (1 - Math.abs(2 * l - 1));
  const body = `${hueOf(c)}, ${percent(s)}%, ${percent(l)}%`;
  return seeThrough(c) ? `hsla(${body}, ${short(c.a, 2)})` : `hsl(${body})`;
}

function hsbOf(c: ClipColor): string {
  const max = Math.max(c.r, c.g, c.b);
  const min = Math.min(c.r, c.g, c.b);
  const s = max === 0 ? 0 : (max - min) / max;
  return `hsb(${hueOf(c)}, ${percent(s)}%, ${percent(max)}%)`;
}

function cmykOf(c: ClipColor): string {
  const k = 1 - Math.max(c.r, c.g, c.b);
  if (k === 1) return "cmyk(0%, 0%, 0%, 100%)";
  const ink = (v: number) => percent((1 - v - k) / (1 - k));
  return `cmyk(${ink(c.r)}%, ${ink(c.g)}%, ${ink(c.b)}%, ${percent(k)}%)`;
}

/** The nine notations, in the order the Copy Color As list shows them. */
export function formatsOf(c: ClipColor): Notation[] {
  const hex = hexOf(c);
  const opacity = seeThrough(c) ? `, opacity: ${short(c.a)}` : "";
  return [
    { name: "HEX", value: hex },
    { name: "RGB", value: rgbOf(c) },
    { name: "HSL", value: hslOf(c) },
    { name: "HSB", value: hsbOf(c) },
    { name: "CMYK", value: cmykOf(c) },
    { name: "SwiftUI", value: `Color(red: ${short(c.r)}, green: ${short(c.g)}, blue: ${short(c.b)}${opacity})` },
    { name: "AppKit", value: `NSColor(srgbRed: ${short(c.r)}, green: ${short(c.g)}, blue: ${short(c.b)}, alpha: ${short(c.a)})` },
    { name: "Android", value: "0x" + pair(c.a) + pair(c.r) + pair(c.g) + pair(c.b) },
    { name: "Tailwind", value: `bg-[${hex.toLowerCase()}]` },
  ];
}

/** The colour as a style value. */
export function cssOf(c: ClipColor): string {
  return `rgba(${byte(c.r)}, ${byte(c.g)}, ${byte(c.b)}, ${short(c.a)})`;
}

function linear(component: number): number {
  return component <= 0.04045 ? component / 12.92 : ((component + 0.055) / 1.055) ** 2.4;
}

/** The ink that reads on the colour laid over the drawer's floor (black on a light look, white on a dark one). */
export function inkOn(c: ClipColor, dark: boolean): "#000" | "#fff" {
  const floor = dark ? 0 : 1;
  const [r, g, b] = [c.r, c.g, c.b].map((v) => linear(v * c.a + floor * (1 - c.a)));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b > 0.179 ? "#000" : "#fff";
}

/** The colour's swatch; a see-through colour gets a checkerboard under it from the style sheet. */
export function swatch(c: ClipColor, className = "swatch"): HTMLSpanElement {
  const span = document.createElement("span");
  span.className = className;
  span.setAttribute("role", "img");
  span.setAttribute("aria-label", "Color swatch");
  span.style.setProperty("--swatch", cssOf(c));
  if (seeThrough(c)) span.classList.add("see-through");
  return span;
}
