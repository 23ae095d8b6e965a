// SPDX-License-Identifier: MIT
// Painting the note graph on a 2D canvas: the shown lines, then the dots and
// their labels. Thousands of SVG groups and lines cost the page far more a
// frame than the simulation step, and a dashed stroke per line most of all,
// so a look's lines go in one path with their dashes cut as short solid
// pieces, and the dots are painted here too; only the lit dot is a real
// element (graph.ts). Free of the page, so what is drawn can be read back
// through a recording pen.
import { kDotRadius, kLabelDrop, type View } from "./graph-layout";

/** The calls of a 2D context the painting makes. */
export type Pen = Pick<
  CanvasRenderingContext2D,
  | "setTransform"
  | "clearRect"
  | "beginPath"
  | "moveTo"
  | "lineTo"
  | "arc"
  | "fill"
  | "stroke"
  | "fillText"
  | "strokeStyle"
  | "fillStyle"
  | "lineWidth"
  | "lineCap"
  | "globalAlpha"
  | "font"
  | "textAlign"
>;

/** How a batch of lines is stroked, in canvas pixels whatever the zoom. */
export interface LineLook {
  color: string;
  width: number;
  /** Lengths on and off, repeated from each line's start; empty for a solid line. */
  dash: number[];
  opacity: number;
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

/**
 * Adds the line's visible part to the pen's path: whole when solid, else as
 * the dashes that fall in view, each starting a whole number of periods from
 * the line's start, as a dashed stroke of the line alone would place them.
 */
function addLine(pen: Pen, x1: number, y1: number, x2: number, y2: number, dash: number[], lo: number, hiX: number, hiY: number): void {
  const span = clipLine(x1, y1, x2, y2, lo, hiX, hiY);
  if (!span) return;
  const length = Math.hypot(x2 - x1, y2 - y1);
  if (dash.length === 0 || length === 0) {
    pen.moveTo(x1, y1);
    pen.lineTo(x2, y2);
    return;
  }
  const ux = (x2 - x1) / length;
  const uy = (y2 - y1) / length;
  // An odd list of lengths runs twice before it repeats, as a dashed stroke's does.
  const cycle = dash.reduce((sum, n) => sum + n, 0) * (dash.length % 2 === 1 ? 2 : 1);
  if (cycle <= 0) return;
  const [from, to] = span;
  let t = Math.floor(from / cycle) * cycle;
  let part = 0;
  while (t < to) {
    const on = dash[part % dash.length];
    const off = dash[(part + 1) % dash.length];
    const end = Math.min(t + on, length);
    if (end > from && on > 0) {
      pen.moveTo(x1 + ux * t, y1 + uy * t);
      pen.lineTo(x1 + ux * end, y1 + uy * end);
    }
    t += on + off;
    part += 2;
  }
}

/** Paints a whole frame: clears the canvas, the lines run by run, then the dots, then their labels. */
export function paintFrame(pen: Pen, frame: Frame): void {
  const { width, height, ratio, view, pos } = frame;
  pen.setTransform(1, 0, 0, 1, 0, 0);
  pen.clearRect(0, 0, Math.round(width * ratio), Math.round(height * ratio));
  pen.setTransform(ratio, 0, 0, ratio, 0, 0);
  pen.lineCap = "butt";
  const { x: vx, y: vy, k } = view;
  for (const run of frame.lines) {
    const { look, ends } = run;
    if (ends.length === 0) continue;
    // A line's stroke reaches past its box by half its width.
    const lo = -look.width;
    const hiX = width + look.width;
    const hiY = height + look.width;
    pen.beginPath();
    for (let s = 0; s < ends.length; s += 2) {
      const a = ends[s];
      const b = ends[s + 1];
      addLine(pen, pos[2 * a] * k + vx, pos[2 * a + 1] * k + vy, pos[2 * b] * k + vx, pos[2 * b + 1] * k + vy, look.dash, lo, hiX, hiY);
    }
    pen.strokeStyle = look.color;
    pen.lineWidth = look.width;
    pen.globalAlpha = look.opacity;
    pen.stroke();
  }

  // The dots and labels in world units, so they scale with the zoom as the lit dot's element does.
  pen.setTransform(ratio * k, 0, 0, ratio * k, ratio * vx, ratio * vy);
  const reach = kDotReach;
  const left = -vx / k - reach;
  const top = -vy / k - reach;
  const right = (width - vx) / k + reach;
  const bottom = (height - vy) / k + reach;
  const inView = frame.dots.filter(({ i }) => {
    const x = pos[2 * i];
    const y = pos[2 * i + 1];
    return x >= left && x <= right && y >= top && y <= bottom;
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
