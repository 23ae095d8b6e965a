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

export interface Frame {
  /** The canvas in CSS pixels and device pixels per CSS pixel. */
  width: number;
  height: number;
  ratio: number;
  view: View;
  pos: Float64Array;
  lines: LineRun[];
  /** In the order they are painted, later over earlier. */
  dots: DotMark[];
  /** The opacity of a dimmed dot. */
  dimOpacity: number;
  /** What the raster starts as: the layer's background (opaque in every theme), as one RGBA pixel in memory order. */
  ground: number;
}

/** How far past the canvas's edge a dot still counts as in view, in world units: half the widest label. */
const kDotReach = 200;

/**
 * The part of the line (x1, y1)–(x2, y2) inside the box [lo, hiX]×[lo, hiY],
 * as distances along it [t0, t1] from its start, or null when it misses.
 */
export function clipLine(x1: number, y1: number, x2: number, y2: number, lo: number, hiX: number, hiY: number): [number, number] | null {
  const dx = x2 - x1;
  const dy = y2 - y1;
  const length = Math.hypot(dx, dy);
  let t0 = 0;
  let t1 = 1;
  // Each side: p·t ≤ q keeps the point inside.
  const sides: [number, number][] = [
    [-dx, x1 - lo],
    [dx, hiX - x1],
    [-dy, y1 - lo],
    [dy, hiY - y1],
  ];
  for (const [p, q] of sides) {
    if (p === 0) {
      if (q < 0) return null;
    } else if (p < 0) {
      t0 = Math.max(t0, q / p);
    } else {
      t1 = Math.min(t1, q / p);
    }
  }
  if (t0 > t1) return null;
  return [t0 * length, t1 * length];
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
 * products and mixed into the pixels once.
 */
export interface Shade {
  left: Float32Array;
  width: number;
  height: number;
  /** The pixels lines were drawn on since the last mix lie from `touchedFrom` to before `touchedTo`. */
  touchedFrom: number;
  touchedTo: number;
}

/** A shade of a raster's size with nothing drawn on it. */
export function newShade(width: number, height: number): Shade {
  return { left: new Float32Array(width * height).fill(1), width, height, touchedFrom: width * height, touchedTo: 0 };
}

/**
 * Draws one line of `width` device pixels into the shade, with its ends cut
 * square: each column (or row, for a steep line) across it gets the share of
 * each pixel the line covers, times `alpha`. Dashes are measured from
 * (x1, y1). Only the part near the raster is walked.
 */
export function drawLine(shade: Shade, x1: number, y1: number, x2: number, y2: number, width: number, alpha: number, dash: number[]): void {
  const { left, width: w, height: h } = shade;
  const length = Math.hypot(x2 - x1, y2 - y1);
  if (length === 0 || alpha <= 0 || width <= 0) return;
  const span = clipLine(x1, y1, x2, y2, -width, w + width, h + width);
  if (!span) return;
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
  // The dash pattern as the ends of its pieces over one cycle (an odd list runs twice).
  const pattern = dash.length % 2 === 1 ? [...dash, ...dash] : dash;
  const bounds: number[] = [];
  let cycle = 0;
  for (const n of pattern) bounds.push((cycle += n));
  const uFrom = u1 + (du > 0 ? 1 : -1) * (span[0] / perU);
  const uTo = u1 + (du > 0 ? 1 : -1) * (span[1] / perU);
  const uLo = uFrom < uTo ? uFrom : uTo;
  const uHi = uFrom < uTo ? uTo : uFrom;
  const majorSize = steep ? h : w;
  const minorSize = steep ? w : h;
  const first = Math.max(0, Math.floor(uLo));
  const last = Math.min(majorSize - 1, Math.floor(uHi));
  // The distance from the line's start gained by one column.
  const step = du > 0 ? perU : -perU;
  // Where along the dash cycle the first column's middle falls, then kept column by column.
  let phase = 0;
  if (cycle > 0) {
    phase = ((first + 0.5 - u1) * step) % cycle;
    if (phase < 0) phase += cycle;
  }
  // A pixel across the line is one row (or, for a steep line, one place in a row) further.
  const across = steep ? 1 : w;
  const down = steep ? w : 1;
  // The rows the line can touch, for the mix.
  const rowLo = Math.max(0, Math.floor(Math.min(y1, y2) - width));
  const rowHi = Math.min(h, Math.ceil(Math.max(y1, y2) + width) + 1);
  if (rowLo * w < shade.touchedFrom) shade.touchedFrom = rowLo * w;
  if (rowHi * w > shade.touchedTo) shade.touchedTo = rowHi * w;
  for (let c = first; c <= last; c++, phase += step) {
    if (cycle > 0) {
      while (phase >= cycle) phase -= cycle;
      while (phase < 0) phase += cycle;
      let piece = 0;
      while (piece < bounds.length - 1 && phase >= bounds[piece]) piece++;
      if (piece % 2 === 1) continue;
    }
    // The share of this column the line's length covers (its square ends).
    const along = (uHi < c + 1 ? uHi : c + 1) - (uLo > c ? uLo : c);
    if (along <= 0) continue;
    const u = c + 0.5 < uLo ? uLo : c + 0.5 > uHi ? uHi : c + 0.5;
    const v = v1 + slope * (u - u1);
    const lo = v - half;
    const hi = v + half;
    const top = hi < minorSize ? hi : minorSize - 0.5;
    const strength = along < 1 ? alpha * along : alpha;
    for (let p = lo < 0 ? 0 : lo | 0; p <= top; p++) {
      const cover = (hi < p + 1 ? hi : p + 1) - (lo > p ? lo : p);
      if (cover <= 0) continue;
      left[c * down + p * across] *= 1 - (cover < 1 ? strength * cover : strength);
    }
  }
}

/** Mixes a run's colour into the pixels by what its lines left, and clears the shade for the next run. */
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
 * Paints a whole frame: the lines drawn into the raster one by one (thousands
 * of canvas strokes, dashed ones most of all, cost a frame far more) and put
 * on the canvas, then the dots, then their labels, which scale with the zoom
 * as the lit dot's element does.
 */
export function paintFrame(pen: Pen, raster: Raster, shade: Shade, frame: Frame): void {
  const { width, height, ratio, view, pos } = frame;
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
  pen.setTransform(1, 0, 0, 1, 0, 0);
  pen.putImageData(raster as ImageData, 0, 0);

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
