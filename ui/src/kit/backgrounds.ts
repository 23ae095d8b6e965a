// SPDX-License-Identifier: MIT
// The drawer's backdrop: the effects drawn on the `#backdrop` canvas under
// every other element, the tints that replace the theme's accent in the
// wash and the effect, and the small colour arithmetic (channels 0 to 1)
// that the theme code uses for tinted backdrops.
//
// Every effect is a fixed recipe of gradients, strokes and dots in one colour,
// placed by fractions of the drawer's size, with one opacity for the dark
// appearance and one for the light. On Super Black's pure black backdrop the
// dark opacities are scaled up to a ceiling, or they would vanish. Nothing
// animates: each call draws the whole backdrop again.

export type Rgb = [number, number, number];

export interface Effect {
  id: string;
  /** @pageText */
  name: string;
}

/** The effects in the order Settings lists them (setting `drawerBackgroundEffect`). */
export const EFFECTS: readonly Effect[] = [
  { id: "plain", name: "Plain" },
  { id: "gradient", name: "Gradient" },
  { id: "aurora", name: "Aurora" },
  { id: "silk", name: "Silk" },
  { id: "dots", name: "Dots" },
  { id: "halo", name: "Halo" },
  { id: "grid", name: "Grid" },
  { id: "contours", name: "Contours" },
  { id: "mesh", name: "Mesh" },
  { id: "beam", name: "Beam" },
  { id: "orbit", name: "Orbit" },
  { id: "grain", name: "Grain" },
  { id: "prism", name: "Prism" },
  { id: "sonar", name: "Sonar" },
  { id: "velvet", name: "Velvet" },
  { id: "constellation", name: "Stardust" },
];

export interface Tint {
  id: string;
  /** @pageText */
  name: string;
  /** The tint's colour in the dark and the light appearance; null for `theme` (the theme's accent). */
  dark: string | null;
  light: string | null;
}

/** The backdrop tints (setting `drawerBackgroundTint`); `theme` keeps the theme's accent. */
export const TINTS: readonly Tint[] = [
  { id: "theme", name: "Match theme", dark: null, light: null },
  { id: "violet", name: "Cosmic Violet", dark: "#A78BFA", light: "#7C3AED" },
  { id: "emerald", name: "Cyber Emerald", dark: "#34D399", light: "#059669" },
  { id: "cyan", name: "Electric Cyan", dark: "#22D3EE", light: "#0891B2" },
  { id: "amber", name: "Solar Amber", dark: "#FBBF24", light: "#D97706" },
  { id: "rose", name: "Crimson Rose", dark: "#FB7185", light: "#E11D48" },
  { id: "slate", name: "Nordic Slate", dark: "#94A3B8", light: "#475569" },
];

// --- Colour arithmetic, channels 0 to 1 ---

/** `#rrggbb` (either case) to three channels of 0 to 1. */
export function hexRgb(hex: string): Rgb {
  const n = parseInt(hex.slice(1, 7), 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

/** Three channels of 0 to 1 to `#rrggbb`: each clamped, times 255, rounded, two lower-case digits. */
export function rgbHex(c: Rgb): string {
  return (
    "#" +
    c
      .map((v) => Math.round(Math.min(1, Math.max(0, v)) * 255).toString(16).padStart(2, "0"))
      .join("")
  );
}

/** Per channel a + (b - a) x t. */
export function mix(a: Rgb, b: Rgb, t: number): Rgb {
  return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
}

function brightness(c: Rgb): number {
  return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
}

interface Hsb {
  h: number;
  s: number;
  v: number;
}

function toHsb([r, g, b]: Rgb): Hsb {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  let h = 0;
  if (d > 0) {
    if (max === r) h = ((g - b) / d) % 6;
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h /= 6;
    if (h < 0) h += 1;
  }
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

function fromHsb({ h, s, v }: Hsb): Rgb {
  const wrapped = ((h % 1) + 1) % 1;
  const sector = Math.floor(wrapped * 6);
  const f = wrapped * 6 - sector;
  const p = v * (1 - s);
  const q = v * (1 - f * s);
  const t = v * (1 - (1 - f) * s);
  switch (sector % 6) {
    case 0: return [v, t, p];
    case 1: return [q, v, p];
    case 2: return [p, v, t];
    case 3: return [p, q, v];
    case 4: return [t, p, v];
    default: return [v, p, q];
  }
}

/** A paint colour at an opacity: `rgba(` with each channel times 255 rounded, and the opacity. */
function paint(c: Rgb, alpha: number): string {
  // Four decimals: 0.14 x 1.55 is written 0.217, not 0.21700000000000003.
  return `rgba(${Math.round(c[0] * 255)}, ${Math.round(c[1] * 255)}, ${Math.round(c[2] * 255)}, ${Number(alpha.toFixed(4))})`;
}

/** The colour the effect is drawn in, from the input colour (the accent or the tint). */
export function effectColor(c: Rgb, dark: boolean, pureBlack: boolean, themeTint: boolean): Rgb {
  const { s, v } = toHsb(c);
  const b = brightness(c);
  if (dark) {
    if (pureBlack && themeTint) return mix(c, hexRgb("#F5F5F5"), 0.4);
    if (s < 0.1) return b < 0.28 || v < 0.3 ? hexRgb("#E6EBF5") : c;
    if (v < 0.4 || b < 0.22) return fromHsb({ ...toHsb(c), v: Math.max(v, 0.8) });
    return c;
  }
  return b > 0.88 && v > 0.88 && s < 0.1 ? hexRgb("#4D4D4D") : c;
}

/** A companion colour: the fixed grey for a greyish colour, else the hue turned and the value raised. */
export function shifted(c: Rgb, turn: number, minValue: number, grey: string): Rgb {
  const hsb = toHsb(c);
  if (hsb.s < 0.1) return hexRgb(grey);
  return fromHsb({ h: hsb.h + turn, s: hsb.s, v: Math.max(hsb.v, minValue) });
}

// --- Drawing ---

export interface BackgroundInput {
  effect: string;
  /** `#rrggbb`: the accent, or the chosen tint's colour. */
  color: string;
  dark: boolean;
  /** Super Black's black backdrop: dark and untinted. */
  pureBlack: boolean;
  /** No tint chosen: the theme's own colour is in use. */
  themeTint: boolean;
  /** The drawer's backdrop colour, for the header veil. */
  backdrop: string;
}

/** Pure-black scaling (scale, ceiling) per effect; any other effect: 1 and 1. */
const kPureBlackScale: Record<string, [number, number]> = {
  gradient: [1.55, 0.4],
  aurora: [1.45, 0.44],
  halo: [1.45, 0.44],
  mesh: [1.45, 0.44],
  beam: [1.45, 0.44],
  prism: [1.45, 0.44],
  velvet: [1.45, 0.44],
  silk: [1.35, 0.46],
  dots: [2.0, 0.48],
  grid: [2.0, 0.48],
  contours: [2.0, 0.48],
  orbit: [2.0, 0.48],
  grain: [2.0, 0.48],
  sonar: [2.0, 0.48],
  constellation: [2.0, 0.48],
};

/** The header veil keeps the title and the search readable over a dark effect. */
const kVeilHeightPx = 160;
const kVeilSolidPx = 104;
const kVeilOpacity = 0.68;

type Pair = [number, number];
type Stop = [number, Rgb | null, Pair?];

/** What one recipe draws with: the box, the colours and the opacity rules of this call. */
interface Pen {
  ctx: CanvasRenderingContext2D;
  w: number;
  h: number;
  R: number;
  A: Rgb;
  c: Rgb;
  dark: boolean;
  pureBlack: boolean;
  /** An opacity pair for this appearance (scaled on pure black). */
  o(pair: Pair): number;
  /** A size pair: normal, or on pure black. */
  size(pair: Pair): number;
  stops(gradient: CanvasGradient, stops: Stop[]): CanvasGradient;
  linear(x0: number, y0: number, x1: number, y1: number, stops: Stop[]): void;
  radial(fx: number, fy: number, r: number, stops: Stop[]): void;
}

function makePen(ctx: CanvasRenderingContext2D, w: number, h: number, input: BackgroundInput): Pen {
  const c = hexRgb(input.color);
  const [scale, ceiling] = kPureBlackScale[input.effect] ?? [1, 1];
  const onBlack = input.dark && input.pureBlack;
  const pen: Pen = {
    ctx,
    w,
    h,
    R: Math.max(w, h),
    A: effectColor(c, input.dark, input.pureBlack, input.themeTint),
    c,
    dark: input.dark,
    pureBlack: input.pureBlack,
    o: ([dark, light]) => (onBlack ? Math.min(dark * scale, ceiling) : input.dark ? dark : light),
    size: ([normal, black]) => (input.pureBlack ? black : normal),
    stops(gradient, stops) {
      for (const [offset, colour, pair] of stops) {
        gradient.addColorStop(offset, colour && pair ? paint(colour, pen.o(pair)) : "rgba(0, 0, 0, 0)");
      }
      return gradient;
    },
    linear(x0, y0, x1, y1, stops) {
      ctx.fillStyle = pen.stops(ctx.createLinearGradient(x0 * w, y0 * h, x1 * w, y1 * h), stops);
      ctx.fillRect(0, 0, w, h);
    },
    radial(fx, fy, r, stops) {
      ctx.fillStyle = pen.stops(ctx.createRadialGradient(fx * w, fy * h, 0, fx * w, fy * h, r * pen.R), stops);
      ctx.fillRect(0, 0, w, h);
    },
  };
  return pen;
}

function dot(ctx: CanvasRenderingContext2D, x: number, y: number, r: number): void {
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
  ctx.fill();
}

function crest(p: Pen, y0: number, cs: number[], y1: number): void {
  const { ctx, w, h } = p;
  const X = (i: number) => cs[i] * w;
  const Y = (i: number) => cs[i] * h;
  ctx.moveTo(-30, y0 * h);
  ctx.bezierCurveTo(X(0), Y(1), X(2), Y(3), X(4), Y(5));
  ctx.bezierCurveTo(X(6), Y(7), X(8), Y(9), w + 30, y1 * h);
}

function wave(p: Pen, y0: number, cs: number[], y1: number): void {
  p.ctx.beginPath();
  crest(p, y0, cs, y1);
  p.ctx.lineTo(p.w + 30, p.h + 30);
  p.ctx.lineTo(-30, p.h + 30);
  p.ctx.closePath();
}

function strokeCrest(p: Pen, y0: number, cs: number[], y1: number, pair: Pair, width: number): void {
  p.ctx.beginPath();
  crest(p, y0, cs, y1);
  p.ctx.strokeStyle = paint(p.A, p.o(pair));
  p.ctx.lineWidth = width;
  p.ctx.stroke();
}

function clipTo(p: Pen, points: number[][], draw: () => void): void {
  const { ctx, w, h } = p;
  ctx.save();
  ctx.beginPath();
  points.forEach(([fx, fy], i) => (i === 0 ? ctx.moveTo(fx * w, fy * h) : ctx.lineTo(fx * w, fy * h)));
  ctx.closePath();
  ctx.clip();
  draw();
  ctx.restore();
}

const kCrest1 = { y0: 0.38, cs: [0.14, 0.22, 0.34, 0.26, 0.52, 0.34, 0.7, 0.4, 0.88, 0.46], y1: 0.54 };
const kCrest2 = { y0: 0.68, cs: [0.18, 0.54, 0.38, 0.56, 0.55, 0.62, 0.72, 0.7, 0.88, 0.76], y1: 0.82 };
const kStars = [
  [0.12, 0.3], [0.28, 0.22], [0.44, 0.38], [0.6, 0.26], [0.74, 0.35], [0.88, 0.24],
  [0.22, 0.64], [0.38, 0.74], [0.54, 0.6], [0.68, 0.76], [0.82, 0.68], [0.92, 0.82],
];
const kSonarRings: [number, number][] = [
  [0.0808, 0.2903], [0.1922, 0.2606], [0.319, 0.2309], [0.4571, 0.2011], [0.6041, 0.1714], [0.7588, 0.1417], [0.92, 0.112],
];
const kOrbitRings: { rx: number; ry: number; o: Pair; width: Pair; node: Pair }[] = [
  { rx: 0.16, ry: 0.0768, o: [0.26, 0.24], width: [1.25, 1.4], node: [3, 3.4] },
  { rx: 0.28, ry: 0.1344, o: [0.236, 0.216], width: [0.85, 1], node: [2, 2.4] },
  { rx: 0.4, ry: 0.192, o: [0.212, 0.192], width: [0.85, 1], node: [2, 2.4] },
  { rx: 0.52, ry: 0.2496, o: [0.188, 0.168], width: [0.85, 1], node: [2, 2.4] },
];

const kRecipes: Record<string, (p: Pen) => void> = {
  gradient(p) {
    p.linear(0.5, 0, 0.5, 1, [[0, p.A, [0.14, 0.1]], [0.45, p.A, [0.05, 0.035]], [1, null]]);
  },
  aurora(p) {
    const C = shifted(p.c, 0.12, 0.7, p.dark ? "#C2D6F0" : "#73859E");
    p.linear(0.5, 0, 0.5, 1, [[0, p.A, [0.22, 0.2]], [0.45, p.A, [0.1, 0.1]], [1, null]]);
    p.radial(0.76, 0.44, 0.82, [[0, p.A, [0.38, 0.32]], [0.45, p.A, [0.16, 0.12]], [1, null]]);
    p.radial(0.24, 0.66, 0.75, [[0, C, [0.3, 0.26]], [0.45, C, [0.12, 0.1]], [1, null]]);
  },
  silk(p) {
    p.linear(0.4, 0, 0.6, 1, [[0, p.A, [0.2, 0.18]], [1, null]]);
    p.radial(0.8, 0.46, 0.75, [[0, p.A, [0.32, 0.28]], [1, null]]);
    const { ctx } = p;
    ctx.save();
    wave(p, kCrest1.y0, kCrest1.cs, kCrest1.y1);
    ctx.clip();
    p.linear(0.3, 0.32, 0.7, 0.75, [[0, p.A, [0.22, 0.24]], [1, p.A, [0.04, 0.05]]]);
    ctx.restore();
    strokeCrest(p, kCrest1.y0, kCrest1.cs, kCrest1.y1, [0.18, 0.2], p.size([3, 3.5]));
    strokeCrest(p, kCrest1.y0, kCrest1.cs, kCrest1.y1, [0.36, 0.4], p.size([1.2, 1.4]));
    ctx.save();
    wave(p, kCrest2.y0, kCrest2.cs, kCrest2.y1);
    ctx.clip();
    p.linear(0.4, 0.56, 0.8, 0.95, [[0, p.A, [0.18, 0.2]], [1, p.A, [0.03, 0.04]]]);
    ctx.restore();
    strokeCrest(p, kCrest2.y0, kCrest2.cs, kCrest2.y1, [0.14, 0.16], p.size([2.5, 2.8]));
    strokeCrest(p, kCrest2.y0, kCrest2.cs, kCrest2.y1, [0.3, 0.34], p.size([1, 1.2]));
  },
  dots(p) {
    p.linear(0.5, 0, 0.5, 1, [[0, p.A, [0.16, 0.16]], [1, null]]);
    const r = p.pureBlack ? 1.6 : p.dark ? 1.4 : 1.5;
    for (let x = 0; x <= p.w; x += 22) {
      for (let y = 0; y <= p.h; y += 22) {
        const d = Math.hypot(x - 0.5 * p.w, y - 0.52 * p.h);
        const base = 0.16 + 0.24 * Math.max(0, 1 - d / (0.85 * p.R));
        p.ctx.fillStyle = paint(p.A, p.o([base, base]));
        dot(p.ctx, x, y, r);
      }
    }
  },
  halo(p) {
    p.radial(0.5, 0.52, 0.88, [[0, p.A, [0.38, 0.32]], [0.3, p.A, [0.22, 0.18]], [0.65, p.A, [0.08, 0.06]], [1, null]]);
  },
  grid(p) {
    p.linear(0.2, 0, 0.8, 1, [[0, p.A, [0.14, 0.14]], [1, null]]);
    const { ctx } = p;
    ctx.beginPath();
    for (let x = 0; x <= p.w; x += 28) {
      ctx.moveTo(x, 0);
      ctx.lineTo(x, p.h);
    }
    for (let y = 0; y <= p.h; y += 28) {
      ctx.moveTo(0, y);
      ctx.lineTo(p.w, y);
    }
    ctx.strokeStyle = paint(p.A, p.o([0.2, 0.2]));
    ctx.lineWidth = p.size([0.75, 0.95]);
    ctx.stroke();
  },
  contours(p) {
    p.radial(0.55, 0.52, 0.82, [[0, p.A, [0.16, 0.16]], [1, null]]);
    const { ctx } = p;
    ctx.beginPath();
    for (let i = 1; i <= 8; i++) {
      const rx = i * 0.1054 * p.R;
      ctx.moveTo(0.55 * p.w + rx, 0.52 * p.h);
      ctx.ellipse(0.55 * p.w, 0.52 * p.h, rx, i * 0.0646 * p.R, 0, 0, Math.PI * 2);
    }
    ctx.strokeStyle = paint(p.A, p.o([0.26, 0.26]));
    ctx.lineWidth = p.size([1, 1.25]);
    ctx.stroke();
  },
  mesh(p) {
    const greys = p.dark ? ["#E6EBF5", "#C7D6F0", "#B3BDD1"] : ["#595959", "#737373", "#666666"];
    const glows: [number, number, number, number, Pair][] = [
      [0.28, 0.44, 0.72, 0, [0.34, 0.28]],
      [0.76, 0.5, 0.68, 0.1, [0.3, 0.26]],
      [0.5, 0.78, 0.7, -0.08, [0.24, 0.22]],
    ];
    glows.forEach(([fx, fy, r, turn, pair], i) => {
      const colour = shifted(p.c, turn, 0.72, greys[i]);
      p.radial(fx, fy, r, [[0, colour, pair], [0.46, colour, [pair[0] * 0.32, pair[1] * 0.32]], [1, null]]);
    });
  },
  beam(p) {
    p.linear(0.25, 0.85, 0.75, 0.25, [
      [0, null], [0.26, p.A, [0.16, 0.14]], [0.5, p.A, [0.44, 0.34]], [0.74, p.A, [0.16, 0.14]], [1, null],
    ]);
  },
  orbit(p) {
    const { ctx } = p;
    ctx.save();
    ctx.translate(0.65 * p.w, 0.52 * p.h);
    ctx.rotate(-0.18);
    for (const ring of kOrbitRings) {
      const rx = ring.rx * p.R;
      ctx.beginPath();
      ctx.ellipse(0, 0, rx, ring.ry * p.R, 0, 0, Math.PI * 2);
      ctx.strokeStyle = paint(p.A, p.o(ring.o));
      ctx.lineWidth = p.size(ring.width);
      ctx.stroke();
      ctx.fillStyle = paint(p.A, p.o([0.48, 0.45]));
      dot(ctx, rx, 0, p.size(ring.node));
    }
    ctx.restore();
  },
  grain(p) {
    p.radial(0.5, 0.52, 0.82, [[0, p.A, [0.15, 0.14]], [1, null]]);
    for (let x = 0; x < p.w; x += 8) {
      for (let y = 0; y < p.h; y += 8) {
        const hash = (Math.imul(x, 73856093) ^ Math.imul(y, 19349663)) & 255;
        if (hash >= 112) continue;
        const s = (104 + hash) / 255;
        const side = hash % 5 === 0 ? 1.6 : 1;
        p.ctx.fillStyle = paint(p.A, p.o([0.24 * s, 0.16 * s]));
        p.ctx.fillRect(x, y, side, side);
      }
    }
  },
  prism(p) {
    const S1 = shifted(p.c, 0.08, 0.72, p.dark ? "#E0EBFA" : "#61738C");
    const S2 = shifted(p.c, 0.92, 0.72, p.dark ? "#F5E6D6" : "#8C7361");
    p.linear(0.25, 0, 0.75, 1, [[0, p.A, [0.16, 0.15]], [1, null]]);
    clipTo(p, [[0.75, 0], [1, 0], [0.45, 1], [0.2, 1]], () =>
      p.linear(0.85, 0, 0.3, 1, [[0, S1, [0.32, 0.3]], [0.45, p.A, [0.18, 0.16]], [1, null]]),
    );
    const { ctx } = p;
    ctx.beginPath();
    ctx.moveTo(0.75 * p.w, 0);
    ctx.lineTo(0.2 * p.w, p.h);
    ctx.strokeStyle = paint(p.A, p.o([0.42, 0.4]));
    ctx.lineWidth = p.size([1.4, 1.6]);
    ctx.stroke();
    clipTo(p, [[0, 0.3], [0.55, 0.85], [0.35, 1], [0, 0.6]], () =>
      p.linear(0, 0.4, 0.5, 0.85, [[0, S2, [0.24, 0.22]], [1, null]]),
    );
  },
  sonar(p) {
    p.radial(0.5, 0.54, 0.5, [[0, p.A, [0.38, 0.32]], [1, null]]);
    const { ctx } = p;
    kSonarRings.forEach(([r, opacity], i) => {
      ctx.beginPath();
      ctx.arc(0.5 * p.w, 0.54 * p.h, r * p.R, 0, Math.PI * 2);
      ctx.strokeStyle = paint(p.A, p.o([opacity, opacity]));
      ctx.lineWidth = i === kSonarRings.length - 1 ? p.size([0.7, 0.9]) : p.size([0.9, 1.1]);
      ctx.stroke();
    });
    ctx.fillStyle = paint(p.A, p.o([0.6, 0.55]));
    dot(ctx, 0.5 * p.w, 0.54 * p.h, 3.5);
  },
  velvet(p) {
    p.radial(0.5, 0.52, 0.85, [[0, p.A, [0.38, 0.3]], [0.42, p.A, [0.16, 0.14]], [1, null]]);
  },
  constellation(p) {
    p.linear(0.3, 0, 0.7, 1, [[0, p.A, [0.18, 0.16]], [1, null]]);
    const { ctx } = p;
    const points = kStars.map(([fx, fy]) => [fx * p.w, fy * p.h]);
    ctx.beginPath();
    for (let i = 0; i < points.length; i++) {
      for (let j = i + 1; j < points.length; j++) {
        if (Math.hypot(points[i][0] - points[j][0], points[i][1] - points[j][1]) < 0.24 * p.R) {
          ctx.moveTo(points[i][0], points[i][1]);
          ctx.lineTo(points[j][0], points[j][1]);
        }
      }
    }
    ctx.strokeStyle = paint(p.A, p.o([0.28, 0.24]));
    ctx.lineWidth = p.size([0.8, 1]);
    ctx.stroke();
    ctx.fillStyle = paint(p.A, p.o([0.52, 0.48]));
    points.forEach(([x, y], i) => dot(ctx, x, y, i % 3 === 0 ? p.size([2.6, 3]) : p.size([1.8, 2.2])));
  },
};

/**
 * Sizes the canvas to its box at the device's pixel density and draws the
 * effect on it; `plain`, an unknown effect or an empty box only clear it.
 */
export function drawBackground(canvas: HTMLCanvasElement, input: BackgroundInput): void {
  const box = canvas.getBoundingClientRect();
  const ratio = globalThis.devicePixelRatio || 1;
  // Setting the size clears the canvas, even to the size it had.
  canvas.width = Math.max(1, Math.round(box.width * ratio));
  canvas.height = Math.max(1, Math.round(box.height * ratio));
  const recipe = kRecipes[input.effect];
  // Nothing to draw: no context either, so the web view keeps no bitmap of
  // the drawer's size behind a canvas that stays empty.
  if (input.effect === "plain" || !recipe || box.width === 0 || box.height === 0) return;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, box.width, box.height);
  const pen = makePen(ctx, box.width, box.height, input);
  recipe(pen);
  if (input.dark) {
    const veil = Math.min(kVeilHeightPx, box.height);
    const bg = hexRgb(input.backdrop);
    const gradient = ctx.createLinearGradient(0, 0, 0, kVeilHeightPx);
    gradient.addColorStop(0, paint(bg, kVeilOpacity));
    gradient.addColorStop(kVeilSolidPx / kVeilHeightPx, paint(bg, kVeilOpacity));
    gradient.addColorStop(1, paint(bg, 0));
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, box.width, veil);
  }
}
