// SPDX-License-Identifier: MIT
// The emoji catalogue behind the Emoji view: built once from the generated
// tables, leaving out what this computer's emoji font cannot draw, with the
// skin-tone variants last; and the search over it, recents first.
import { EMOJI_BASE, EMOJI_FLAGS } from "./emoji-data";

export interface Emoji {
  char: string;
  name: string;
}

const kSkinTones: readonly [string, string][] = [
  ["\u{1F3FB}", "light skin tone"],
  ["\u{1F3FC}", "medium light skin tone"],
  ["\u{1F3FD}", "medium skin tone"],
  ["\u{1F3FE}", "medium dark skin tone"],
  ["\u{1F3FF}", "dark skin tone"],
];

const kFonts = '"Segoe UI Emoji", "Apple Color Emoji", "Noto Color Emoji", "Twemoji Mozilla", sans-serif';
const kUsFlag = "\u{1F1FA}\u{1F1F8}";
/** Versions from this one on are probed; every current emoji font has the older ones. */
const kFirstProbed = 12;

/** Whether a glyph is drawn in colour; the catalogue asks it of a few probes. */
export type ColourProbe = (glyph: string) => boolean;

let canvasContext: CanvasRenderingContext2D | null | undefined;

/**
 * Draws `glyph` black on a small canvas: an emoji font paints its own
 * colours, while a missing glyph (a box, or a plain fallback) stays black.
 */
export function drawsInColour(glyph: string): boolean {
  if (canvasContext === undefined) {
    const canvas = document.createElement("canvas");
    canvas.width = 40;
    canvas.height = 40;
    canvasContext = canvas.getContext("2d", { willReadFrequently: true });
  }
  const ctx = canvasContext;
  if (!ctx) return true;
  ctx.clearRect(0, 0, 40, 40);
  ctx.font = `30px ${kFonts}`;
  ctx.textBaseline = "middle";
  ctx.fillStyle = "#000";
  ctx.fillText(glyph, 2, 20);
  const pixels = ctx.getImageData(0, 0, 40, 40).data;
  for (let i = 0; i < pixels.length; i += 4) {
    if (pixels[i + 3] > 64 && pixels[i] + pixels[i + 1] + pixels[i + 2] > 90) return true;
  }
  return false;
}

interface BaseLine {
  char: string;
  name: string;
  version: number;
  toned: boolean;
}

function baseLines(): BaseLine[] {
  return EMOJI_BASE.split("\n").map((line) => {
    const [char, name, version, toned] = line.split("\t");
    const [major, minor] = version.split(".").map(Number);
    return { char, name, version: major + minor / 100, toned: toned === "1" };
  });
}

/** The two regional indicator symbols of a region code. */
function flagOf(code: string): string {
  return [...code].map((letter) => String.fromCodePoint(0x1f1e6 + letter.charCodeAt(0) - 65)).join("");
}

/** Builds the catalogue, asking `probe` which versions and whether flags are drawn. */
export function buildCatalog(probe: ColourProbe): Emoji[] {
  const base = baseLines();
  const probes = new Map<number, string[]>();
  for (const line of base) {
    if (line.version < kFirstProbed || line.char.includes("\uFE0F")) continue;
    const picked = probes.get(line.version) ?? [];
    if (picked.length < 2) probes.set(line.version, [...picked, line.char]);
  }
  const missing = new Set<number>();
  for (const [version, glyphs] of probes) {
    if (!glyphs.some((glyph) => probe(glyph))) missing.add(version);
  }
  const kept = base.filter((line) => !missing.has(line.version));
  const catalog: Emoji[] = kept.map((line) => ({ char: line.char, name: line.name }));
  if (probe(kUsFlag)) {
    for (const line of EMOJI_FLAGS.split("\n")) {
      const [code, name] = line.split("\t");
      catalog.push({ char: flagOf(code), name });
    }
  }
  for (const line of kept) {
    if (!line.toned) continue;
    const first = String.fromCodePoint(line.char.codePointAt(0)!);
    for (const [modifier, words] of kSkinTones) catalog.push({ char: first + modifier, name: `${line.name} ${words}` });
  }
  return catalog;
}

let catalog: Emoji[] | null = null;

/** The catalogue, built on the first call and kept for the page's life. */
export function emojiCatalog(): Emoji[] {
  catalog ??= buildCatalog(drawsInColour);
  return catalog;
}

/** The entries to show for `query`, with the recently used emoji (most recent first) leading an empty search. */
export function searchEmoji(query: string, recents: readonly string[]): Emoji[] {
  return searchIn(emojiCatalog(), query, recents);
}

/** `searchEmoji` over a given catalogue. */
export function searchIn(all: readonly Emoji[], query: string, recents: readonly string[]): Emoji[] {
  const wanted = query.trim().toLowerCase();
  if (wanted !== "") return all.filter((emoji) => emoji.name.includes(wanted));
  if (recents.length === 0) return [...all];
  const byChar = new Map(all.map((emoji) => [emoji.char, emoji]));
  const first: Emoji[] = [];
  const taken = new Set<string>();
  for (const char of recents) {
    const emoji = byChar.get(char);
    if (emoji && !taken.has(char)) {
      first.push(emoji);
      taken.add(char);
    }
  }
  return [...first, ...all.filter((emoji) => !taken.has(emoji.char))];
}
