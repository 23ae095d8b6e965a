// SPDX-License-Identifier: MIT
// The drawer's grid draws only the cards in sight and a little more: a view
// may hold hundreds of rows (the emoji catalogue thousands), and building
// every card would make each opening and each keystroke pay for rows nobody
// sees. Cards and rows have one fixed height per layout and density, so the
// place of every line is known without drawing it: the lines above and below
// the drawn window are stood in for by two spacers, and the scroll bar stays
// true. Scrolling moves the window; cards still in it are kept.

/** One thing in the grid: a row's index, or a heading spanning the whole line. */
export type Entry = number | { head: string; own: boolean };

export interface GridLayout {
  columns: number;
  /** The height of a card (or of a row, in the rows layout). */
  itemHeight: number;
  headHeight: number;
  /** The gap between lines. */
  gap: number;
  /** The grid's own padding above the first line. */
  pad: number;
}

interface Line {
  top: number;
  height: number;
  /** Entries [from, to). */
  from: number;
  to: number;
}

/** How much beyond the visible part is drawn, as a share of the grid's height. */
const kOverscan = 0.5;
/** A grid not laid out yet (its window still hidden) is taken as this tall. */
const kFallbackHeight = 800;

let grid: HTMLElement | null = null;
let entries: Entry[] = [];
let layout: GridLayout = { columns: 1, itemHeight: 0, headHeight: 0, gap: 0, pad: 0 };
let lines: Line[] = [];
let linesHeight = 0;
let rowPositions = new Map<number, number>();
let build: (entry: Entry) => HTMLElement = () => document.createElement("div");
let drawnLines: [number, number] | null = null;
let drawn = new Map<number, HTMLElement>();
let frame = 0;

function planLines(): void {
  lines = [];
  rowPositions = new Map();
  let top = 0;
  let open: Line | null = null;
  const close = () => {
    if (!open) return;
    lines.push(open);
    top += open.height + layout.gap;
    open = null;
  };
  entries.forEach((entry, position) => {
    if (typeof entry !== "number") {
      close();
      lines.push({ top, height: layout.headHeight, from: position, to: position + 1 });
      top += layout.headHeight + layout.gap;
      return;
    }
    rowPositions.set(entry, position);
    if (!open) open = { top, height: layout.itemHeight, from: position, to: position };
    open.to = position + 1;
    if (open.to - open.from >= layout.columns) close();
  });
  close();
  linesHeight = lines.length === 0 ? 0 : top - layout.gap;
}

/** The first line whose bottom lies at or below `y` (the last line when none does). */
function lineAt(y: number): number {
  let low = 0;
  let high = lines.length - 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (lines[mid].top + lines[mid].height < y) low = mid + 1;
    else high = mid;
  }
  return low;
}

function viewHeight(target: HTMLElement): number {
  return target.clientHeight || globalThis.innerHeight || kFallbackHeight;
}

function drawLines(first: number, last: number): void {
  if (!grid) return;
  const kept = new Map<number, HTMLElement>();
  const nodes: HTMLElement[] = [];
  for (let position = lines[first].from; position < lines[last].to; position++) {
    const element = drawn.get(position) ?? build(entries[position]);
    kept.set(position, element);
    nodes.push(element);
  }
  drawn = kept;
  drawnLines = [first, last];
  // Spacers stand in for the lines above and below; the grid's own gap
  // follows the top one and precedes the bottom one.
  const above = lines[first].top;
  const below = linesHeight - (lines[last].top + lines[last].height);
  if (above > 0) nodes.unshift(spacer(above - layout.gap));
  if (below > 0) nodes.push(spacer(below - layout.gap));
  grid.replaceChildren(...nodes);
}

function spacer(height: number): HTMLElement {
  const made = document.createElement("div");
  made.className = "grid-spacer";
  made.setAttribute("aria-hidden", "true");
  made.style.height = `${Math.max(0, height)}px`;
  return made;
}

/** Draws the lines in sight (and a little more) unless the drawn window already covers them. */
function update(force = false): void {
  if (!grid || lines.length === 0) return;
  const height = viewHeight(grid);
  const top = grid.scrollTop - layout.pad;
  const bottom = top + height;
  if (!force && drawnLines) {
    const [first, last] = drawnLines;
    const coversTop = lines[first].top <= Math.max(0, top);
    const coversBottom = lines[last].top + lines[last].height >= Math.min(linesHeight, bottom);
    if (coversTop && coversBottom) return;
  }
  const margin = height * kOverscan;
  drawLines(lineAt(top - margin), lineAt(bottom + margin));
}

/** The first drawn card's real height, when it differs from the layout's. */
function measuredItemHeight(): number | null {
  for (const [position, element] of drawn) {
    if (typeof entries[position] !== "number") continue;
    const height = element.getBoundingClientRect().height;
    return height > 0 && Math.abs(height - layout.itemHeight) > 0.5 ? height : null;
  }
  return null;
}

function attach(target: HTMLElement): void {
  if (grid === target) return;
  grid = target;
  target.addEventListener("scroll", () => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => update());
  });
}

/**
 * Shows `list` in `target`, drawing only what is in sight; `make` builds the
 * element of one entry. The grid's scroll position is kept.
 */
export function showWindowed(target: HTMLElement, list: Entry[], within: GridLayout, make: (entry: Entry) => HTMLElement): void {
  attach(target);
  entries = list;
  layout = within;
  build = make;
  drawn = new Map();
  drawnLines = null;
  planLines();
  if (lines.length === 0) {
    showWhole(target, []);
    return;
  }
  update(true);
  // The style sheet has the last word on a card's height (a look may change it).
  const measured = measuredItemHeight();
  if (measured !== null) {
    layout = { ...layout, itemHeight: measured };
    planLines();
    drawn = new Map();
    update(true);
  }
}

/** Shows `nodes` as they are (an empty state, a drawing of its own), with no window. */
export function showWhole(target: HTMLElement, nodes: Node[]): void {
  attach(target);
  entries = [];
  lines = [];
  // No row has a place here: a stale one would send revealRow to a line that is gone.
  rowPositions = new Map();
  drawn = new Map();
  drawnLines = null;
  target.replaceChildren(...nodes);
}

/** Scrolls only as far as needed to show the row at `index`, drawing it. */
export function revealRow(index: number): void {
  if (!grid) return;
  const position = rowPositions.get(index);
  if (position === undefined) return;
  const line = lines[findLine(position)];
  const top = layout.pad + line.top;
  const bottom = top + line.height;
  const height = viewHeight(grid);
  if (top < grid.scrollTop + layout.pad) grid.scrollTop = Math.max(0, top - layout.pad);
  else if (bottom > grid.scrollTop + height - layout.pad) grid.scrollTop = bottom + layout.pad - height;
  update();
}

function findLine(position: number): number {
  let low = 0;
  let high = lines.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (lines[mid].from <= position) low = mid;
    else high = mid - 1;
  }
  return low;
}

/** The drawn elements, in order. */
export function drawnElements(): HTMLElement[] {
  return [...drawn.values()];
}

/** How many lines the grid holds (drawn or not), for tests and measurements. */
export function lineCount(): number {
  return lines.length;
}
