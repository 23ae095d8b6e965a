// SPDX-License-Identifier: MIT
// The kinds of clip: the name and colours of each type for the type pills
// and the Quick Palette's row icons. Colours are written "r, g, b" so the
// style sheet can lay them under any opacity (`rgba(var(--type), 0.2)`).

export interface Kind {
  /** @pageText */
  name: string;
  /** The colour on a light look. */
  rgb: string;
  /** The colour on a dark look. */
  dark: string;
  /** An icon name of the icon kit. */
  glyph: string;
}

export const KINDS: Readonly<Record<string, Kind>> = {
  text: { name: "Text", rgb: "48, 176, 199", dark: "64, 200, 224", glyph: "justify-left" },
  long: { name: "Text", rgb: "48, 176, 199", dark: "64, 200, 224", glyph: "justify-left" },
  url: { name: "Link", rgb: "0, 122, 255", dark: "10, 132, 255", glyph: "link" },
  image: { name: "Image", rgb: "175, 82, 222", dark: "191, 90, 242", glyph: "photo" },
  json: { name: "JSON", rgb: "255, 149, 0", dark: "255, 159, 10", glyph: "curly" },
  file: { name: "File", rgb: "52, 199, 89", dark: "48, 209, 88", glyph: "doc" },
  snippet: { name: "Snippet", rgb: "255, 204, 0", dark: "255, 214, 10", glyph: "curly" },
  note: { name: "Note", rgb: "88, 86, 214", dark: "94, 92, 230", glyph: "note" },
  // Not a stored type: a text clip that reads as one colour.
  color: { name: "Color", rgb: "255, 45, 85", dark: "255, 55, 95", glyph: "eyedropper" },
};

/** The kind of a type; any type not in the table (the synthetic views' ones too) is text. */
export function typeOf(type: string): Kind {
  return Object.hasOwn(KINDS, type) ? KINDS[type] : KINDS.text;
}
