// SPDX-License-Identifier: MIT
// The graph of notes and snippets over the notes window: dots joined by
// lines, laid out by the simulation of graph-layout.ts one step a frame. A
// click lights a dot and its neighbours, a double-click or Return opens it,
// dragging a dot pins it, dragging the background pans, the wheel zooms, Tab
// walks the dots by title and Esc closes.
import { rpc } from "../kit/bridge";
import { language } from "../kit/l10n";
import {
  dotDimmed,
  fitView,
  keepRunning,
  kDotRadius,
  kLabelDrop,
  labelOf,
  lineBatches,
  neighbours,
  readGraph,
  Simulation,
  springsOf,
  tabTarget,
  titleOrder,
  visibility,
  worldPoint,
  zoomAt,
  type EdgeKind,
  type Filters,
  type GraphData,
  type GraphNode,
  type LineBatch,
  type View,
} from "./graph-layout";

const kSvg = "http://www.w3.org/2000/svg";

function svg<K extends keyof SVGElementTagNameMap>(tag: K, className = ""): SVGElementTagNameMap[K] {
  const made = document.createElementNS(kSvg, tag);
  if (className) made.setAttribute("class", className);
  return made;
}

/** @param text @pageText */
function el<K extends keyof HTMLElementTagNameMap>(tag: K, className = "", text?: string): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

/** @param label @pageText */
function button(label: string, className: string): HTMLButtonElement {
  const made = el("button", `sheet-button ${className}`, label);
  made.type = "button";
  return made;
}

/** @param label @pageText */
function tick(label: string, on: boolean, changed: (on: boolean) => void): HTMLLabelElement {
  const row = el("label", "nb-graph-filter");
  const box = el("input");
  box.type = "checkbox";
  box.checked = on;
  box.addEventListener("change", () => changed(box.checked));
  row.append(box, label);
  return row;
}

/** How a batch of lines is stroked, as the style sheet gives it. */
interface LineLook {
  color: string;
  width: number;
  dash: number[];
  opacity: number;
}

function lookOf(source: Element): LineLook {
  const style = getComputedStyle(source);
  const dash = style.strokeDasharray === "none" ? [] : style.strokeDasharray.split(/[ ,]+/).map(parseFloat).filter((n) => n >= 0);
  return {
    color: style.stroke,
    width: parseFloat(style.strokeWidth) || 1,
    dash: dash.some((n) => n > 0) ? dash : [],
    opacity: parseFloat(style.opacity) || 0,
  };
}

function fixed(value: number): string {
  return (Math.round(value * 10) / 10).toString();
}

/**
 * Asks the host for the graph and shows it over `host`; `open` receives the
 * node a double-click or Return picks, after the graph has closed. When the
 * host cannot answer, nothing is shown.
 */
export async function openGraph(host: HTMLElement, open: (node: GraphNode) => void): Promise<void> {
  let data: GraphData | null;
  try {
    data = readGraph(await rpc("notesGraph"));
  } catch {
    data = null;
  }
  if (!data) return;
  showGraph(host, data, open);
}

function showGraph(host: HTMLElement, data: GraphData, open: (node: GraphNode) => void): void {
  const sim = new Simulation(data.nodes.length);
  const filters: Filters = { link: true, tag: true, folder: true, note: true, snippet: true };
  let shown: boolean[] = data.edges.map(() => true);
  let selected = -1;
  let pressed = -1;
  let view: View = { x: 0, y: 0, k: 1 };
  let userMoved = false;
  let frame = 0;
  let steps = 0;
  let order: number[] = [];
  let collator: Intl.Collator;
  try {
    collator = new Intl.Collator(language() || undefined);
  } catch {
    collator = new Intl.Collator();
  }

  const layer = el("div", "nb-graph");
  layer.setAttribute("role", "dialog");
  layer.setAttribute("aria-modal", "true");
  layer.setAttribute("aria-label", "Graph of your notes and snippets");
  const bar = el("div", "nb-graph-bar");
  const fitButton = button("Fit to window", "nb-graph-fit");
  const rearrangeButton = button("Rearrange and unpin all", "nb-graph-rearrange");
  const closeButton = button("Close", "nb-graph-close");
  const kind = (key: keyof Filters) => (on: boolean) => {
    filters[key] = on;
    restart();
  };
  const filterRow = el("div", "nb-graph-filters");
  filterRow.append(
    el("span", "nb-graph-caption", "Joined by"),
    tick("Links", true, kind("link")),
    tick("Tags", true, kind("tag")),
    tick("Collections", true, kind("folder")),
    el("span", "nb-graph-caption", "Showing"),
    tick("Notes", true, kind("note")),
    tick("Snippets", true, kind("snippet")),
  );
  bar.append(el("span", "nb-graph-title", "Graph"), filterRow, el("span", "nb-graph-space"), fitButton, rearrangeButton, closeButton);

  // The lines are painted on a raster layer under the vector canvas of the
  // dots: thousands of line elements, or dashed paths of thousands of
  // pieces, cost the page far more a frame than the whole step.
  const stage = el("div", "nb-graph-stage");
  const lineLayer = el("canvas", "nb-graph-lines");
  lineLayer.setAttribute("aria-hidden", "true");
  const canvas = svg("svg", "nb-graph-canvas");
  stage.append(lineLayer, canvas);
  canvas.setAttribute("tabindex", "0");
  const world = svg("g", "nb-graph-world");
  const lineGroup = svg("g", "nb-graph-edges");
  const dotGroup = svg("g", "nb-graph-nodes");
  // Titles are the person's own words.
  dotGroup.setAttribute("translate", "no");
  world.append(lineGroup, dotGroup);
  canvas.append(world);

  // Empty paths in each look of a line: the style sheet's word on how the
  // lines are stroked, read when they are painted.
  const looks = new Map<string, SVGPathElement>();
  for (const dim of [false, true]) {
    for (const k of ["link", "folder", "tag"] as EdgeKind[]) {
      const path = svg("path", `nb-graph-edge ${k}${dim ? " dim" : ""}`);
      looks.set(`${k}${dim ? " dim" : ""}`, path);
      lineGroup.append(path);
    }
  }
  let batches: LineBatch[] = [];
  let linesFrame = 0;
  // The last transform written per dot: a dot that did not move is not touched.
  const placed: string[] = data.nodes.map(() => "");
  const dots = data.nodes.map((node, i) => {
    const g = svg("g", `nb-graph-node ${node.kind}`);
    g.dataset.i = String(i);
    const tip = svg("title");
    tip.textContent = node.title;
    const dot = svg("circle");
    dot.setAttribute("r", String(kDotRadius));
    const label = svg("text");
    label.setAttribute("y", String(kLabelDrop));
    label.setAttribute("text-anchor", "middle");
    label.textContent = labelOf(node.title);
    g.append(tip, dot, label);
    dotGroup.append(g);
    return g;
  });

  const foot = el("div", "nb-graph-foot");
  const counts = el("span", "nb-graph-counts");
  foot.append(counts, el("span", "nb-graph-hint", "Click highlights · Double-click opens · Drag a dot to pin it · Scroll or pinch to zoom"));
  layer.append(bar, stage, foot);

  // --- Drawing ---

  function placeWorld(): void {
    world.setAttribute("transform", `translate(${fixed(view.x)} ${fixed(view.y)}) scale(${view.k})`);
  }

  /** The pan and zoom: the dots' group moves; the lines are painted again. */
  function paintView(): void {
    placeWorld();
    paintLinesSoon();
  }

  /** Paints the shown lines at the current positions and view, each on its own so dashes start at its ends. */
  function paintLines(): void {
    if (linesFrame !== 0) cancelAnimationFrame(linesFrame);
    linesFrame = 0;
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    const pixelsWide = Math.round(width * ratio);
    const pixelsHigh = Math.round(height * ratio);
    if (lineLayer.width !== pixelsWide || lineLayer.height !== pixelsHigh) {
      lineLayer.width = pixelsWide;
      lineLayer.height = pixelsHigh;
    }
    const pen = lineLayer.getContext("2d");
    if (!pen) return;
    pen.setTransform(1, 0, 0, 1, 0, 0);
    pen.clearRect(0, 0, pixelsWide, pixelsHigh);
    pen.setTransform(ratio, 0, 0, ratio, 0, 0);
    const { pos } = sim;
    const { x: vx, y: vy, k } = view;
    for (const batch of batches) {
      const look = lookOf(looks.get(`${batch.kind}${batch.dim ? " dim" : ""}`)!);
      pen.strokeStyle = look.color;
      pen.lineWidth = look.width;
      pen.setLineDash(look.dash);
      pen.globalAlpha = look.opacity;
      for (const i of batch.edges) {
        const e = data.edges[i];
        const x1 = pos[2 * e.a] * k + vx;
        const y1 = pos[2 * e.a + 1] * k + vy;
        const x2 = pos[2 * e.b] * k + vx;
        const y2 = pos[2 * e.b + 1] * k + vy;
        // A line wholly to one side of the canvas is not painted.
        if ((x1 < 0 && x2 < 0) || (y1 < 0 && y2 < 0) || (x1 > width && x2 > width) || (y1 > height && y2 > height)) continue;
        pen.beginPath();
        pen.moveTo(x1, y1);
        pen.lineTo(x2, y2);
        pen.stroke();
      }
    }
  }

  /** Paints the lines at the next frame, once however many changes come before it. */
  function paintLinesSoon(): void {
    if (linesFrame === 0) linesFrame = requestAnimationFrame(paintLines);
  }

  function paintPositions(): void {
    // The lines first, while the page's layout and style are still clean.
    paintLines();
    placeWorld();
    const { pos, active } = sim;
    for (let i = 0; i < dots.length; i++) {
      if (!active[i]) continue;
      const at = `translate(${fixed(pos[2 * i])} ${fixed(pos[2 * i + 1])})`;
      if (at === placed[i]) continue;
      placed[i] = at;
      dots[i].setAttribute("transform", at);
    }
  }

  /** The marks that change with the light, the pins and the filters. */
  function paintMarks(): void {
    const near = neighbours(data, shown, selected);
    dots.forEach((g, i) => {
      const on = sim.active[i] === 1;
      g.classList.toggle("hidden", !on);
      g.classList.toggle("dim", on && dotDimmed(near, i));
      g.classList.toggle("on", i === selected);
      g.classList.toggle("pinned", sim.pinned.has(i));
    });
    batches = lineBatches(data, shown, near, selected);
    paintLinesSoon();
  }

  function paint(): void {
    paintPositions();
    paintMarks();
  }

  function writeFoot(): void {
    let notes = 0;
    let snippets = 0;
    data.nodes.forEach((node, i) => {
      if (!sim.active[i]) return;
      if (node.kind === "note") notes++;
      else snippets++;
    });
    const connections = shown.filter(Boolean).length;
    counts.textContent = notes + snippets === 0 ? "Nothing to map yet" : `${notes} notes · ${snippets} snippets · Connections: ${connections}`;
  }

  function fit(): void {
    const next = fitView(sim.pos, sim.active, canvas.clientWidth, canvas.clientHeight);
    if (next) view = next;
  }

  // --- Running ---

  function tickFrame(): void {
    frame = 0;
    const mean = sim.step();
    steps++;
    if (!userMoved) fit();
    paintPositions();
    if (keepRunning(mean, steps)) frame = requestAnimationFrame(tickFrame);
  }

  function run(): void {
    if (frame === 0) frame = requestAnimationFrame(tickFrame);
  }

  function restart(): void {
    const seen = visibility(data, filters);
    sim.active = seen.active;
    shown = seen.shown;
    sim.springs = springsOf(data, shown);
    order = titleOrder(data.nodes, sim.active, collator);
    if (selected >= 0 && !sim.active[selected]) selected = -1;
    writeFoot();
    steps = 0;
    if (frame !== 0) cancelAnimationFrame(frame);
    frame = 0;
    paintMarks();
    run();
  }

  function close(): void {
    if (frame !== 0) cancelAnimationFrame(frame);
    if (linesFrame !== 0) cancelAnimationFrame(linesFrame);
    frame = 0;
    linesFrame = 0;
    sizes.disconnect();
    document.removeEventListener("keydown", onKey, true);
    layer.remove();
  }

  function openNode(i: number): void {
    const node = data.nodes[i];
    close();
    if (node) open(node);
  }

  function light(i: number): void {
    selected = i;
    paintMarks();
  }

  // --- Pointer ---

  let down: { id: number; x: number; y: number; moved: boolean } | null = null;

  function canvasPoint(e: MouseEvent): { x: number; y: number } {
    const box = canvas.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  }

  canvas.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    const hit = (e.target as Element).closest?.(".nb-graph-node") as SVGGElement | null;
    const i = hit ? Number(hit.dataset.i) : -1;
    pressed = i;
    selected = i;
    paintMarks();
    canvas.focus();
    canvas.setPointerCapture?.(e.pointerId);
    down = { id: e.pointerId, x: e.clientX, y: e.clientY, moved: false };
  });

  canvas.addEventListener("pointermove", (e) => {
    if (!down || e.pointerId !== down.id) return;
    const dx = e.clientX - down.x;
    const dy = e.clientY - down.y;
    if (dx === 0 && dy === 0) return;
    down.x = e.clientX;
    down.y = e.clientY;
    down.moved = true;
    userMoved = true;
    if (pressed >= 0) {
      const at = canvasPoint(e);
      const spot = worldPoint(view, at.x, at.y);
      sim.pin(pressed, spot.x, spot.y);
      paintMarks();
      if (frame === 0) {
        steps = 0;
        run();
      }
      // The running simulation paints the dot where it was put at its next frame.
    } else {
      view = { ...view, x: view.x + dx, y: view.y + dy };
      paintView();
    }
  });

  const release = (e: PointerEvent) => {
    if (!down || e.pointerId !== down.id) return;
    down = null;
    if (canvas.hasPointerCapture?.(e.pointerId)) canvas.releasePointerCapture(e.pointerId);
  };
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", release);

  canvas.addEventListener("dblclick", () => {
    if (pressed >= 0) openNode(pressed);
  });

  canvas.addEventListener(
    "wheel",
    (e) => {
      e.preventDefault();
      const at = canvasPoint(e);
      view = zoomAt(view, at.x, at.y, e.deltaY);
      userMoved = true;
      paintView();
    },
    { passive: false },
  );

  // --- Keys ---

  function onKey(e: KeyboardEvent): void {
    // While the graph is open the page's own keys stay off.
    e.stopPropagation();
    const onCanvas = document.activeElement === canvas;
    if (e.key === "Escape") {
      e.preventDefault();
      close();
    } else if (e.key === "Tab" && onCanvas && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      const next = tabTarget(order, selected, e.shiftKey);
      if (next >= 0) light(next);
    } else if (e.key === "Enter" && onCanvas && selected >= 0) {
      e.preventDefault();
      openNode(selected);
    }
  }

  fitButton.addEventListener("click", () => {
    userMoved = false;
    fit();
    paintView();
  });
  rearrangeButton.addEventListener("click", () => {
    sim.pinned.clear();
    sim.seed();
    userMoved = false;
    restart();
  });
  closeButton.addEventListener("click", close);

  const sizes = new ResizeObserver(() => {
    if (userMoved) return;
    fit();
    paintView();
  });

  host.append(layer);
  document.addEventListener("keydown", onKey, true);
  sizes.observe(canvas);
  restart();
  fit();
  paint();
  canvas.focus();
}
