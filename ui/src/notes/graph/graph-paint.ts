// SPDX-License-Identifier: MIT
// Painting the note graph on a 2D canvas: the shown lines, then the dots and
// their labels. Thousands of SVG groups, or thousands of canvas strokes
// (dashed ones most of all), cost the page far more a frame than the
// simulation step, so the lines are drawn here into a raster of pixels and
// put on the canvas at once, and the dots are painted on it too; only the lit
// dot is a real element (graph.ts). Free of the page, so what is drawn can be
// read back through a recording pen and a raster.
import { kDotRadius, kLabelDrop, type View } from "./graph-layout";

/** The calls of a 2D context the painting makes. */
export type Pen = Pick<
  CanvasRenderingContext2D,
  | "setTransform"
  | "beginPath"
  | "moveTo"
  | "lineTo"
  | "arc"
  | "fill"
  | "stroke"
  | "fillText"
  | "putImageData"
  | "strokeStyle"
  | "fillStyle"
  | "lineWidth"
  | "globalAlpha"
  | "font"
  | "textAlign"
>;

/** How a batch of lines is drawn, in CSS pixels whatever the zoom. */
export interface LineLook {
  /** The colour's channels, 0 to 255, and its strength with the look's opacity, 0 to 1. */
  rgb: [number, number, number];
  alpha: number;
  width: number;
  /** Lengths on and off, from each line's start; empty for a solid line. */
  dash: number[];
}

/** How a dot and its label are painted, in world units (they scale with the zoom). */
export interface DotLook {
  fill: string;
  stroke: string;
  strokeWidth: number;
  /** The label's colour and font. */
  text: string;
  font: string;
}

export interface LineRun {
  look: LineLook;
  /** The nodes at the ends of each line, a then b. */
  ends: ArrayLike<number>;
}

export interface DotMark {
  i: number;
  look: DotLook;
  dim: boolean;
  label: string;
}

/** What the lines of a frame are drawn from. */
export interface LineFrame {
  /** Device pixels per CSS pixel. */
  ratio: number;
  view: View;
  pos: Float64Array;
  lines: LineRun[];
  /** What the raster starts as: the layer's background (opaque in every theme), as one RGBA pixel in memory order. */
  ground: number;
}

export interface Frame extends LineFrame {
  /** The canvas in CSS pixels. */
  width: number;
  height: number;
  /** In the order they are painted, later over earlier. */
  dots: DotMark[];
  /** The opacity of a dimmed dot. */
  dimOpacity: number;
}

/** How far past the canvas's edge a dot still counts as in view, in world units: half the widest label. */
const kDotReach = 200;

/** What `clipSpan` found: the part of the line inside the box, as distances along it. */
const clipped = { from: 0, to: 0 };

/**
 * Whether the line (x1, y1)–(x2, y2) meets the box [lo, hiX]×[lo, hiY];
 * when it does, `clipped` holds the part inside as distances along it from
 * its start. Made for the thousands of lines of a frame: nothing is allocated.
 */
function clipSpan(x1: number, y1: number, x2: number, y2: number, lo: number, hiX: number, hiY: number, length: number): boolean {
  const dx = x2 - x1;
  const dy = y2 - y1;
  let t0 = 0;
  let t1 = 1;
  // Each side: p·t ≤ q keeps the point inside.
  for (let side = 0; side < 4; side++) {
    const p = side === 0 ? -dx : side === 1 ? dx : side === 2 ? -dy : dy;
    const q = side === 0 ? x1 - lo : side === 1 ? hiX - x1 : side === 2 ? y1 - lo : hiY - y1;
    if (p === 0) {
      if (q < 0) return false;
    } else if (p < 0) {
      const t = q / p;
      if (t > t0) t0 = t;
    } else {
      const t = q / p;
      if (t < t1) t1 = t;
    }
  }
  if (t0 > t1) return false;
  clipped.from = t0 * length;
  clipped.to = t1 * length;
  return true;
}

/**
 * The part of the line (x1, y1)–(x2, y2) inside the box [lo, hiX]×[lo, hiY],
 * as distances along it [t0, t1] from its start, or null when it misses.
 */
export function clipLine(x1: number, y1: number, x2: number, y2: number, lo: number, hiX: number, hiY: number): [number, number] | null {
  return clipSpan(x1, y1, x2, y2, lo, hiX, hiY, Math.hypot(x2 - x1, y2 - y1)) ? [clipped.from, clipped.to] : null;
}

/** Pixels a frame's lines are drawn into: RGBA, as in an ImageData. */
export interface Raster {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

/**
 * What a run of lines leaves of what lies under them, per device pixel (1
 * where no line passes): lines of one colour laid one over another mix
 * towards it by the product of what each leaves, so a run is drawn as these
 * products and mixed into the pixels once. A shade may cover only a band of
 * the raster's rows, so that bands can be drawn apart and joined: a pixel of
 * a band gets exactly what it gets in a shade of the whole raster.
 */
export interface Shade {
  left: Float32Array;
  width: number;
  /** The rows this shade covers, from the raster's row `top`. */
  height: number;
  top: number;
  /** The whole raster's height, which the lines are clipped to. */
  rasterHeight: number;
  /** The pixels lines were drawn on since the last mix lie from `touchedFrom` to before `touchedTo`. */
  touchedFrom: number;
  touchedTo: number;
}

/** A shade with nothing drawn on it: of a whole raster, or of `height` rows from row `top` of a raster `rasterHeight` high. */
export function newShade(width: number, height: number, top = 0, rasterHeight = height): Shade {
  return { ...newShadeOver(new Float32Array(width * height).fill(1), width, height), top, rasterHeight };
}

/** A shade of a whole raster `width`×`height` over the start of `left`, which holds 1 for every pixel (nothing drawn). */
export function newShadeOver(left: Float32Array, width: number, height: number): Shade {
  return { left: left.subarray(0, width * height), width, height, top: 0, rasterHeight: height, touchedFrom: width * height, touchedTo: 0 };
}

/**
 * Multiplies into `left` what one line leaves over the columns `from` to `to`
 * of its major axis: each gets the share of each pixel across it that the
 * line covers, times `alpha`, and only pixels from `pFrom` to before `pTo`
 * across are written. `at` maps a column and a place across to its index.
 */
function drawColumns(
  left: Float32Array,
  from: number,
  to: number,
  uLo: number,
  uHi: number,
  u1: number,
  v1: number,
  slope: number,
  half: number,
  alpha: number,
  pFrom: number,
  pTo: number,
  down: number,
  across: number,
  base: number,
): void {
  const pTop = pTo - 0.5;
  for (let c = from; c <= to; c++) {
    // The share of this column the line's length covers (its square ends).
    const along = (uHi < c + 1 ? uHi : c + 1) - (uLo > c ? uLo : c);
    if (along <= 0) continue;
    const u = c + 0.5 < uLo ? uLo : c + 0.5 > uHi ? uHi : c + 0.5;
    const v = v1 + slope * (u - u1);
    const lo = v - half;
    const hi = v + half;
    const top = hi < pTo ? hi : pTop;
    const strength = along < 1 ? alpha * along : alpha;
    const at = base + c * down;
    for (let p = lo < pFrom ? pFrom : Math.floor(lo); p <= top; p++) {
      const cover = (hi < p + 1 ? hi : p + 1) - (lo > p ? lo : p);
      if (cover <= 0) continue;
      left[at + p * across] *= 1 - (cover < 1 ? strength * cover : strength);
    }
  }
}

/**
 * Draws one line of `width` device pixels into the shade, with its ends cut
 * square: each column (or row, for a steep line) across it gets the share of
 * each pixel the line covers, times `alpha`. Dashes are measured from
 * (x1, y1): a column is drawn when its middle falls on a dash. Only the part
 * near the raster, and of that only what meets the shade's rows, is walked.
 */
export function drawLine(shade: Shade, x1: number, y1: number, x2: number, y2: number, width: number, alpha: number, dash: number[]): void {
  const { left, width: w, height: bandHigh, top: rowFrom, rasterHeight: h } = shade;
  const rowTo = rowFrom + bandHigh;
  // The rows the line can touch, for the mix; a line that misses the shade's rows ends here.
  const rowLo = Math.max(rowFrom, Math.floor(Math.min(y1, y2) - width));
  const rowHi = Math.min(rowTo, Math.ceil(Math.max(y1, y2) + width) + 1);
  if (rowLo >= rowHi) return;
  const length = Math.hypot(x2 - x1, y2 - y1);
  if (length === 0 || alpha <= 0 || width <= 0) return;
  // Clipped to the whole raster whichever band is drawn, so every band walks the same columns.
  if (!clipSpan(x1, y1, x2, y2, -width, w + width, h + width, length)) return;
  const steep = Math.abs(y2 - y1) > Math.abs(x2 - x1);
  // u along the major axis, v across it.
  const u1 = steep ? y1 : x1;
  const v1 = steep ? x1 : y1;
  const du = (steep ? y2 : x2) - u1;
  const dv = (steep ? x2 : y2) - v1;
  const perU = length / Math.abs(du);
  const slope = dv / du;
  // The line's extent across one column of the major axis.
  const half = (width / 2) * perU;
  const uFrom = u1 + (du > 0 ? 1 : -1) * (clipped.from / perU);
  const uTo = u1 + (du > 0 ? 1 : -1) * (clipped.to / perU);
  const uLo = uFrom < uTo ? uFrom : uTo;
  const uHi = uFrom < uTo ? uTo : uFrom;
  const majorSize = steep ? h : w;
  let first = Math.max(0, Math.floor(uLo));
  let last = Math.min(majorSize - 1, Math.floor(uHi));
  if (steep) {
    first = Math.max(first, rowFrom);
    last = Math.min(last, rowTo - 1);
  } else if (bandHigh < h) {
    // Only the columns whose extent across can meet the band's rows (a column spare each way).
    if (slope === 0) {
      if (v1 - half >= rowTo || v1 + half <= rowFrom) return;
    } else {
      const a = u1 - 0.5 + (rowFrom - half - v1) / slope;
      const b = u1 - 0.5 + (rowTo + half - v1) / slope;
      first = Math.max(first, Math.floor(a < b ? a : b) - 1);
      last = Math.min(last, Math.ceil(a < b ? b : a) + 1);
    }
  }
  if (first > last) return;
  if ((rowLo - rowFrom) * w < shade.touchedFrom) shade.touchedFrom = (rowLo - rowFrom) * w;
  if ((rowHi - rowFrom) * w > shade.touchedTo) shade.touchedTo = (rowHi - rowFrom) * w;
  // A pixel across the line is one row (or, for a steep line, one place in a row) further.
  const across = steep ? 1 : w;
  const down = steep ? w : 1;
  const pFrom = steep ? 0 : rowFrom;
  const pTo = steep ? w : rowTo;
  const base = -rowFrom * w;
  // The dash pattern as the ends of its pieces over one cycle (an odd list runs twice).
  let cycle = 0;
  for (const n of dash) cycle += n;
  if (cycle <= 0) {
    drawColumns(left, first, last, uLo, uHi, u1, v1, slope, half, alpha, pFrom, pTo, down, across, base);
    return;
  }
  const pattern = dash.length % 2 === 1 ? [...dash, ...dash] : dash;
  if (pattern !== dash) cycle *= 2;
  // The distance from the line's start of a column's middle is (c + 0.5 − u1)·step;
  // each dash, as a span of distances, gives the columns it holds.
  const step = du > 0 ? perU : -perU;
  const tA = (first + 0.5 - u1) * step;
  const tB = (last + 0.5 - u1) * step;
  const tMax = tA > tB ? tA : tB;
  for (let m = Math.floor((tA < tB ? tA : tB) / cycle); m * cycle <= tMax; m++) {
    let on = m * cycle;
    for (let piece = 0; piece < pattern.length; piece += 2) {
      const off = on + pattern[piece];
      let from: number;
      let to: number;
      if (step > 0) {
        from = Math.ceil(on / step + u1 - 0.5);
        to = Math.ceil(off / step + u1 - 0.5) - 1;
      } else {
        from = Math.floor(off / step + u1 - 0.5) + 1;
        to = Math.floor(on / step + u1 - 0.5);
      }
      if (from < first) from = first;
      if (to > last) to = last;
      if (from <= to) drawColumns(left, from, to, uLo, uHi, u1, v1, slope, half, alpha, pFrom, pTo, down, across, base);
      on = off + (pattern[piece + 1] ?? 0);
    }
  }
}

/** Mixes a run's colour into the pixels (those of the shade's rows) by what its lines left, and clears the shade for the next run. */
export function mixRun(raster: Raster, shade: Shade, rgb: [number, number, number]): void {
  const { data } = raster;
  const { left } = shade;
  const [r, g, b] = rgb;
  const end = Math.min(shade.touchedTo, left.length);
  for (let i = shade.touchedFrom; i < end; i++) {
    const keep = left[i];
    if (keep === 1) continue;
    const at = i * 4;
    data[at] = r + (data[at] - r) * keep;
    data[at + 1] = g + (data[at + 1] - g) * keep;
    data[at + 2] = b + (data[at + 2] - b) * keep;
    left[i] = 1;
  }
  shade.touchedFrom = left.length;
  shade.touchedTo = 0;
}

/**
 * Draws a frame's lines into the raster (or into the band of rows the shade
 * and raster cover) one by one, each run mixed in its colour over the ground.
 * Thousands of canvas strokes, dashed ones most of all, cost a frame far more.
 */
export function paintLines(raster: Raster, shade: Shade, frame: LineFrame): void {
  const { ratio, view, pos } = frame;
  const { x: vx, y: vy, k } = view;
  new Uint32Array(raster.data.buffer, raster.data.byteOffset, raster.data.length / 4).fill(frame.ground);
  const scale = ratio * k;
  for (const run of frame.lines) {
    const { look, ends } = run;
    const lineWidth = look.width * ratio;
    const dash = look.dash.map((n) => n * ratio);
    if (ends.length === 0) continue;
    for (let s = 0; s < ends.length; s += 2) {
      const a = ends[s];
      const b = ends[s + 1];
      drawLine(shade, pos[2 * a] * scale + vx * ratio, pos[2 * a + 1] * scale + vy * ratio, pos[2 * b] * scale + vx * ratio, pos[2 * b + 1] * scale + vy * ratio, lineWidth, look.alpha, dash);
    }
    mixRun(raster, shade, look.rgb);
  }
}

/**
 * Paints a whole frame: the lines drawn into the raster and put on the
 * canvas, then the dots and their labels over them.
 */
export function paintFrame(pen: Pen, raster: Raster, shade: Shade, frame: Frame): void {
  paintLines(raster, shade, frame);
  pen.setTransform(1, 0, 0, 1, 0, 0);
  pen.putImageData(raster as ImageData, 0, 0);
  paintDots(pen, frame);
}

/** Paints the frame's dots, then their labels, which scale with the zoom as the lit dot's element does. */
export function paintDots(pen: Pen, frame: Frame): void {
  const { width, height, ratio, view, pos } = frame;
  const { x: vx, y: vy, k } = view;
  const scale = ratio * k;
  pen.setTransform(scale, 0, 0, scale, ratio * vx, ratio * vy);
  const left = -vx / k;
  const top = -vy / k;
  const right = (width - vx) / k;
  const bottom = (height - vy) / k;
  const inView = frame.dots.filter(({ i }) => {
    const x = pos[2 * i];
    const y = pos[2 * i + 1];
    return x >= left - kDotReach && x <= right + kDotReach && y >= top - kDotReach && y <= bottom + kDotReach;
  });
  let look: DotLook | null = null;
  let alpha = -1;
  for (const dot of inView) {
    const a = dot.dim ? frame.dimOpacity : 1;
    if (a !== alpha) pen.globalAlpha = alpha = a;
    if (dot.look !== look) {
      look = dot.look;
      pen.fillStyle = look.fill;
      pen.strokeStyle = look.stroke;
      pen.lineWidth = look.strokeWidth;
    }
    pen.beginPath();
    pen.arc(pos[2 * dot.i], pos[2 * dot.i + 1], kDotRadius, 0, 2 * Math.PI);
    pen.fill();
    if (look.strokeWidth > 0) pen.stroke();
  }
  pen.textAlign = "center";
  let font = "";
  let colour = "";
  for (const dot of inView) {
    if (!dot.label) continue;
    const a = dot.dim ? frame.dimOpacity : 1;
    if (a !== alpha) pen.globalAlpha = alpha = a;
    if (dot.look.font !== font) pen.font = font = dot.look.font;
    if (dot.look.text !== colour) pen.fillStyle = colour = dot.look.text;
    pen.fillText(dot.label, pos[2 * dot.i], pos[2 * dot.i + 1] + kLabelDrop);
  }
  pen.globalAlpha = 1;
}
