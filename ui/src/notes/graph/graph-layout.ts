// SPDX-License-Identifier: MIT
// The note graph's layout and view, free of the page: a force simulation that
// starts from a fixed spiral and so settles the same way every time, the fit
// and zoom of the view, which dots and lines show and which are dimmed, and
// the Tab order, and the check of the host's answer. Positions and velocities are flat arrays of doubles.

export type NodeKind = "note" | "snippet";
export type EdgeKind = "link" | "folder" | "tag";

export interface GraphNode {
  id: string;
  title: string;
  kind: NodeKind;
}

export interface GraphEdge {
  a: number;
  b: number;
  kinds: EdgeKind[];
}

const kEdgeKinds: readonly EdgeKind[] = ["link", "folder", "tag"];

export interface GraphData {
  nodes: GraphNode[];
  edges: GraphEdge[];
}

/** Translation in pixels and zoom. */
export interface View {
  x: number;
  y: number;
  k: number;
}

export interface Filters {
  link: boolean;
  tag: boolean;
  folder: boolean;
  note: boolean;
  snippet: boolean;
}

// The spiral: node i at radius kSpiralSpacing·√(i + 0.5), turned by the golden angle.
export const kSpiralSpacing = 34;
export const kGoldenAngle = 2.399963;
export const kRepulsion = 2600;
/** Below this squared distance a push is no stronger (8 units). */
export const kNearSq = 64;
/** Pairs this far apart squared (500 units) push nothing. */
export const kFarSq = 250_000;
/** Two dots closer than this squared are on one spot. */
export const kSameSpotSq = 0.01;
export const kSpringStrength = 0.045;
export const kRestLength = 78;
export const kMinSpringLength = 0.01;
export const kOriginPull = 0.014;
export const kDamping = 0.8;
export const kMaxSpeed = 24;
/** The simulation stops when the mean movement is no more than this... */
export const kSettled = 0.05;
/** ...or after this many steps since the last restart. */
export const kMaxSteps = 900;
export const kFitMargin = 120;
export const kFitMinZoom = 0.2;
export const kFitMaxZoom = 1.5;
export const kZoomMin = 0.15;
export const kZoomMax = 4;
export const kWheelRate = 0.0015;
export const kDotRadius = 6;
export const kLabelDrop = 18;
export const kTitleMax = 32;

/** The side of a cell of the push's grid: the distance past which dots push nothing. */
const kCellSide = Math.sqrt(kFarSq);
const kCellKeySpan = 65536;

/**
 * The active nodes by cells of kCellSide, keyed x·kCellKeySpan + y from the
 * lowest corner; null when the dots spread over too many cells to key (the
 * push then meets every pair).
 */
function farCells(pos: Float64Array, list: number[]): Map<number, number[]> | null {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const i of list) {
    minX = Math.min(minX, pos[2 * i]);
    maxX = Math.max(maxX, pos[2 * i]);
    minY = Math.min(minY, pos[2 * i + 1]);
    maxY = Math.max(maxY, pos[2 * i + 1]);
  }
  // One cell more each way keeps the neighbours' keys in range.
  if (!((maxX - minX) / kCellSide < kCellKeySpan - 3 && (maxY - minY) / kCellSide < kCellKeySpan - 3)) return null;
  const cells = new Map<number, number[]>();
  for (const i of list) {
    const key = (Math.floor((pos[2 * i] - minX) / kCellSide) + 1) * kCellKeySpan + Math.floor((pos[2 * i + 1] - minY) / kCellSide) + 1;
    const cell = cells.get(key);
    if (cell) cell.push(i);
    else cells.set(key, [i]);
  }
  return cells;
}

export class Simulation {
  readonly n: number;
  readonly pos: Float64Array;
  readonly vel: Float64Array;
  readonly pinned = new Set<number>();
  active: Uint8Array;
  /** The ends of every shown edge, a then b. */
  springs: Int32Array = new Int32Array(0);
  private readonly force: Float64Array;

  constructor(n: number) {
    this.n = n;
    this.pos = new Float64Array(2 * n);
    this.vel = new Float64Array(2 * n);
    this.force = new Float64Array(2 * n);
    this.active = new Uint8Array(n).fill(1);
    this.seed();
  }

  /** Puts every node on the spiral, at rest. */
  seed(): void {
    for (let i = 0; i < this.n; i++) {
      const r = kSpiralSpacing * Math.sqrt(i + 0.5);
      const angle = i * kGoldenAngle;
      this.pos[2 * i] = r * Math.cos(angle);
      this.pos[2 * i + 1] = r * Math.sin(angle);
    }
    this.vel.fill(0);
  }

  /** One step over the active nodes; answers the mean distance moved. */
  step(): number {
    const { pos, vel, force, active, n } = this;
    force.fill(0);
    const list: number[] = [];
    for (let i = 0; i < n; i++) if (active[i]) list.push(i);
    const count = list.length;
    const grid = count > 0 ? this.gridPush(list) : true;
    const cells = grid ? null : farCells(pos, list);
    if (grid) {
      // Pushed on the grid of cells.
    } else if (cells) {
      // Only dots in the same or a neighbouring cell can be nearer than the
      // cut-off; each pair is met once, from its lower index.
      for (const [key, members] of cells) {
        const cx = Math.floor(key / kCellKeySpan);
        const cy = key % kCellKeySpan;
        for (let ox = -1; ox <= 1; ox++) {
          for (let oy = -1; oy <= 1; oy++) {
            const other = cells.get((cx + ox) * kCellKeySpan + cy + oy);
            if (!other) continue;
            for (const i of members) for (const j of other) if (i < j) this.push(i, j);
          }
        }
      }
    } else {
      for (let p = 0; p < count; p++) for (let q = p + 1; q < count; q++) this.push(list[p], list[q]);
    }
    const springs = this.springs;
    for (let s = 0; s < springs.length; s += 2) {
      const a = springs[s];
      const b = springs[s + 1];
      if (!active[a] || !active[b]) continue;
      const dx = pos[2 * b] - pos[2 * a];
      const dy = pos[2 * b + 1] - pos[2 * a + 1];
      const d = Math.max(Math.sqrt(dx * dx + dy * dy), kMinSpringLength);
      const f = kSpringStrength * (d - kRestLength);
      const fx = (dx / d) * f;
      const fy = (dy / d) * f;
      force[2 * a] += fx;
      force[2 * a + 1] += fy;
      force[2 * b] -= fx;
      force[2 * b + 1] -= fy;
    }
    let moved = 0;
    for (const i of list) {
      if (this.pinned.has(i)) {
        vel[2 * i] = 0;
        vel[2 * i + 1] = 0;
        continue;
      }
      let vx = (vel[2 * i] + force[2 * i] - pos[2 * i] * kOriginPull) * kDamping;
      let vy = (vel[2 * i + 1] + force[2 * i + 1] - pos[2 * i + 1] * kOriginPull) * kDamping;
      const speed = Math.sqrt(vx * vx + vy * vy);
      if (speed > kMaxSpeed) {
        vx *= kMaxSpeed / speed;
        vy *= kMaxSpeed / speed;
      }
      vel[2 * i] = vx;
      vel[2 * i + 1] = vy;
      pos[2 * i] += vx;
      pos[2 * i + 1] += vy;
      moved += Math.sqrt(vx * vx + vy * vy);
    }
    return count === 0 ? 0 : moved / count;
  }

  /**
   * The push between every pair of active dots in the same or neighbouring
   * cells, met in the order `farCells` gives (cells by their first dot, each
   * cell's dots by index), so the sums come out the same; on flat arrays, as
   * this is most of a step. False, with nothing pushed, when the dots spread
   * over more cells than that is worth.
   */
  private gridPush(list: number[]): boolean {
    const { pos, force } = this;
    const count = list.length;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (const i of list) {
      const x = pos[2 * i];
      const y = pos[2 * i + 1];
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
    // One cell more each way, so every cell has its neighbours on the grid.
    const wide = Math.floor((maxX - minX) / kCellSide) + 3;
    const high = Math.floor((maxY - minY) / kCellSide) + 3;
    if (!(wide * high <= 4 * count + 64)) return false;
    const cellCount = wide * high;
    const cellOf = new Int32Array(count);
    const size = new Int32Array(cellCount);
    const order: number[] = [];
    for (let p = 0; p < count; p++) {
      const i = list[p];
      const cell = (Math.floor((pos[2 * i] - minX) / kCellSide) + 1) * high + Math.floor((pos[2 * i + 1] - minY) / kCellSide) + 1;
      cellOf[p] = cell;
      if (size[cell]++ === 0) order.push(cell);
    }
    // Each cell's dots, by index, in one array.
    const start = new Int32Array(cellCount + 1);
    for (let c = 0; c < cellCount; c++) start[c + 1] = start[c] + size[c];
    const fill = start.slice(0, cellCount);
    const members = new Int32Array(count);
    for (let p = 0; p < count; p++) members[fill[cellOf[p]]++] = list[p];
    for (const cell of order) {
      for (let ox = -1; ox <= 1; ox++) {
        for (let oy = -1; oy <= 1; oy++) {
          const other = cell + ox * high + oy;
          const otherEnd = start[other + 1];
          if (start[other] === otherEnd) continue;
          for (let a = start[cell], aEnd = start[cell + 1]; a < aEnd; a++) {
            const i = members[a];
            const xi = pos[2 * i];
            const yi = pos[2 * i + 1];
            // `push` written out, its first dot's place read once: this loop
            // is most of a step, and calling it measured slower.
            for (let b = start[other]; b < otherEnd; b++) {
              const j = members[b];
              if (i >= j) continue;
              let dx = xi - pos[2 * j];
              let dy = yi - pos[2 * j + 1];
              let d2 = dx * dx + dy * dy;
              if (d2 >= kFarSq) continue;
              if (d2 < kSameSpotSq) {
                // Two dots on one spot part the same way every time.
                dx = ((i % 7) + 1) * 0.1;
                dy = ((j % 5) + 1) * 0.1;
                d2 = dx * dx + dy * dy;
              }
              const f = kRepulsion / (d2 > kNearSq ? d2 : kNearSq);
              const d = Math.sqrt(d2);
              const fx = (dx / d) * f;
              const fy = (dy / d) * f;
              force[2 * i] += fx;
              force[2 * i + 1] += fy;
              force[2 * j] -= fx;
              force[2 * j + 1] -= fy;
            }
          }
        }
      }
    }
    return true;
  }

  /** The push between nodes i < j, added to i's force and taken from j's. */
  private push(i: number, j: number): void {
    const { pos, force } = this;
    let dx = pos[2 * i] - pos[2 * j];
    let dy = pos[2 * i + 1] - pos[2 * j + 1];
    let d2 = dx * dx + dy * dy;
    if (d2 < kSameSpotSq) {
      // Two dots on one spot part the same way every time.
      dx = ((i % 7) + 1) * 0.1;
      dy = ((j % 5) + 1) * 0.1;
      d2 = dx * dx + dy * dy;
    }
    if (d2 >= kFarSq) return;
    const f = kRepulsion / Math.max(d2, kNearSq);
    const d = Math.sqrt(d2);
    const fx = (dx / d) * f;
    const fy = (dy / d) * f;
    force[2 * i] += fx;
    force[2 * i + 1] += fy;
    force[2 * j] -= fx;
    force[2 * j + 1] -= fy;
  }

  /** Pins node i at a world point. */
  pin(i: number, x: number, y: number): void {
    this.pinned.add(i);
    this.pos[2 * i] = x;
    this.pos[2 * i + 1] = y;
    this.vel[2 * i] = 0;
    this.vel[2 * i + 1] = 0;
  }
}

/** Whether the simulation runs another frame after a step that moved `mean` at step count `steps`. */
export function keepRunning(mean: number, steps: number): boolean {
  return mean > kSettled && steps < kMaxSteps;
}

/** Which nodes are active (their kind shown) and which edges shown (both ends active, one of their kinds on). */
export function visibility(data: GraphData, filters: Filters): { active: Uint8Array; shown: boolean[] } {
  const active = new Uint8Array(data.nodes.length);
  data.nodes.forEach((node, i) => (active[i] = filters[node.kind] ? 1 : 0));
  const shown = data.edges.map((e) => active[e.a] === 1 && active[e.b] === 1 && e.kinds.some((k) => filters[k]));
  return { active, shown };
}

/** The springs of the shown edges, as pairs of ends. */
export function springsOf(data: GraphData, shown: boolean[]): Int32Array {
  const ends: number[] = [];
  data.edges.forEach((e, i) => {
    if (shown[i]) ends.push(e.a, e.b);
  });
  return Int32Array.from(ends);
}

/** The view that fits the active nodes into a W×H canvas, or null when there is nothing to fit. */
export function fitView(pos: Float64Array, active: Uint8Array, width: number, height: number): View | null {
  if (width <= 0) return null;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (let i = 0; i < active.length; i++) {
    if (!active[i]) continue;
    minX = Math.min(minX, pos[2 * i]);
    maxX = Math.max(maxX, pos[2 * i]);
    minY = Math.min(minY, pos[2 * i + 1]);
    maxY = Math.max(maxY, pos[2 * i + 1]);
  }
  if (minX === Infinity) return null;
  const fit = Math.min((width - kFitMargin) / Math.max(maxX - minX, 1), (height - kFitMargin) / Math.max(maxY - minY, 1));
  const k = Math.min(kFitMaxZoom, Math.max(kFitMinZoom, fit));
  const cx = (minX + maxX) / 2;
  const cy = (minY + maxY) / 2;
  return { x: width / 2 - cx * k, y: height / 2 - cy * k, k };
}

/** The world point under a point of the canvas (pixels from its top left). */
export function worldPoint(view: View, px: number, py: number): { x: number; y: number } {
  return { x: (px - view.x) / view.k, y: (py - view.y) / view.k };
}

/** The view zoomed by a wheel turn of `deltaY` about a canvas point, which keeps its world point. */
export function zoomAt(view: View, px: number, py: number, deltaY: number): View {
  const k = Math.min(kZoomMax, Math.max(kZoomMin, view.k * Math.exp(-kWheelRate * deltaY)));
  const world = worldPoint(view, px, py);
  return { x: px - world.x * k, y: py - world.y * k, k };
}

/** A dot's label: at most kTitleMax characters, a longer title cut to one less with its trailing blanks gone. */
export function labelOf(title: string): string {
  const chars = [...title];
  return chars.length > kTitleMax ? chars.slice(0, kTitleMax - 1).join("").trimEnd() : title;
}

/** The active nodes in the order of their titles by the locale's collation (ties by position). */
export function titleOrder(nodes: GraphNode[], active: Uint8Array, collator: Intl.Collator): number[] {
  const order: number[] = [];
  nodes.forEach((_, i) => {
    if (active[i]) order.push(i);
  });
  return order.sort((i, j) => collator.compare(nodes[i].title, nodes[j].title) || i - j);
}

/** The node Tab (or Shift Tab when `back`) lights after `selected`; -1 when none is active. Wraps round. */
export function tabTarget(order: number[], selected: number, back: boolean): number {
  if (order.length === 0) return -1;
  const at = order.indexOf(selected);
  if (at < 0) return back ? order[order.length - 1] : order[0];
  return order[(at + (back ? order.length - 1 : 1)) % order.length];
}

/** The lit node and the other ends of its shown edges; null when none is lit. */
export function neighbours(data: GraphData, shown: boolean[], selected: number): Set<number> | null {
  if (selected < 0) return null;
  const set = new Set([selected]);
  data.edges.forEach((e, i) => {
    if (!shown[i]) return;
    if (e.a === selected) set.add(e.b);
    else if (e.b === selected) set.add(e.a);
  });
  return set;
}

/** A dot is dimmed when a dot is lit and it is not among the lit dot's neighbours. */
export function dotDimmed(near: Set<number> | null, i: number): boolean {
  return near !== null && !near.has(i);
}

/** A shown line is dimmed, while a dot is lit, unless it touches the lit dot with both ends among its neighbours. */
export function lineDimmed(near: Set<number> | null, selected: number, e: GraphEdge): boolean {
  if (near === null) return false;
  return !((e.a === selected || e.b === selected) && near.has(e.a) && near.has(e.b));
}

/** A batch of lines drawn in one look: the edges of one first kind, dimmed or not. */
export interface LineBatch {
  kind: EdgeKind;
  dim: boolean;
  edges: number[];
}

/**
 * The shown lines by look (a line takes its first kind's), dimmed batches
 * first so the lit dot's lines lie over them; hidden lines are left out.
 */
export function lineBatches(data: GraphData, shown: boolean[], near: Set<number> | null, selected: number): LineBatch[] {
  const order: EdgeKind[] = ["folder", "tag", "link"];
  const batches: LineBatch[] = [];
  for (const dim of [true, false]) for (const kind of order) batches.push({ kind, dim, edges: [] });
  data.edges.forEach((e, i) => {
    if (!shown[i]) return;
    const dim = lineDimmed(near, selected, e);
    batches[(dim ? 0 : 3) + order.indexOf(e.kinds[0])].edges.push(i);
  });
  return batches.filter((b) => b.edges.length > 0);
}

/** The host's answer, checked: nodes of a known kind, edges whose ends are nodes and whose kinds are known. */
export function readGraph(answer: unknown): GraphData | null {
  if (!answer || typeof answer !== "object") return null;
  const { nodes, edges } = answer as { nodes?: unknown; edges?: unknown };
  if (!Array.isArray(nodes) || !Array.isArray(edges)) return null;
  const read: GraphData = { nodes: [], edges: [] };
  for (const n of nodes) {
    const node = n as Partial<GraphNode> | null;
    if (!node || typeof node.id !== "string" || (node.kind !== "note" && node.kind !== "snippet")) return null;
    read.nodes.push({ id: node.id, title: typeof node.title === "string" ? node.title : "", kind: node.kind });
  }
  const count = read.nodes.length;
  for (const e of edges) {
    const edge = e as Partial<GraphEdge> | null;
    if (!edge || !Number.isInteger(edge.a) || !Number.isInteger(edge.b) || !Array.isArray(edge.kinds)) continue;
    const a = edge.a as number;
    const b = edge.b as number;
    const kinds = edge.kinds.filter((k): k is EdgeKind => kEdgeKinds.includes(k));
    if (a < 0 || b < 0 || a >= count || b >= count || a === b || kinds.length === 0) continue;
    read.edges.push({ a, b, kinds });
  }
  return read;
}

/**
 * The active dot under a canvas point, -1 for none: within the dot's radius
 * and half its outline. `top` (the lit dot, drawn over the rest) wins, then
 * the latest in the order of nodes, as the later dot is painted over the earlier.
 */
export function dotAt(pos: Float64Array, active: Uint8Array, view: View, px: number, py: number, top: number): number {
  const { x, y } = worldPoint(view, px, py);
  const reach = (kDotRadius + 1) ** 2;
  const under = (i: number) => {
    const dx = pos[2 * i] - x;
    const dy = pos[2 * i + 1] - y;
    return dx * dx + dy * dy <= reach;
  };
  if (top >= 0 && active[top] && under(top)) return top;
  for (let i = active.length - 1; i >= 0; i--) if (active[i] && under(i)) return i;
  return -1;
}
