// SPDX-License-Identifier: MIT
// The graph of notes and snippets over the notes window: dots joined by
// lines, laid out by the simulation of graph-layout.ts one step a frame. A
// click lights a dot and its neighbours, a double-click or Return opens it,
// dragging a dot pins it, dragging the background pans, the wheel zooms, Tab
// walks the dots by title and Esc closes.
import { rpc } from "../../kit/bridge";
import { language, Lf } from "../../kit/l10n";
import { isTab } from "../../kit/menu";
import {
  dotAt,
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
import { BandPainter } from "./graph-bands";
import { newShade, paintDots, paintFrame, type DotLook, type DotMark, type Frame, type LineFrame, type LineLook, type LineRun, type Shade } from "./graph-paint";
import { el, sheetButton } from "../../kit/dom";

const kSvg = "http://www.w3.org/2000/svg";

function svg<K extends keyof SVGElementTagNameMap>(tag: K, className = ""): SVGElementTagNameMap[K] {
  const made = document.createElementNS(kSvg, tag);
  if (className) made.setAttribute("class", className);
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

/** A CSS colour's channels (0 to 255) and strength (0 to 1), as a canvas paints it; by colour, read once. */
const channels = new Map<string, [number, number, number, number]>();
function channelsOf(colour: string): [number, number, number, number] {
  let known = channels.get(colour);
  if (known) return known;
  const probe = document.createElement("canvas");
  probe.width = 1;
  probe.height = 1;
  const pen = probe.getContext("2d", { willReadFrequently: true });
  if (!pen) return [0, 0, 0, 0];
  pen.fillStyle = colour;
  pen.fillRect(0, 0, 1, 1);
  const [r, g, b, a] = pen.getImageData(0, 0, 1, 1).data;
  known = [r, g, b, a / 255];
  channels.set(colour, known);
  return known;
}

function lineLookOf(source: Element): LineLook {
  const style = getComputedStyle(source);
  const dash = style.strokeDasharray === "none" ? [] : style.strokeDasharray.split(/[ ,]+/).map(parseFloat).filter((n) => n >= 0);
  const [r, g, b, a] = channelsOf(style.stroke);
  const opacity = parseFloat(style.opacity);
  return {
    rgb: [r, g, b],
    alpha: a * (Number.isFinite(opacity) ? opacity : 1),
    width: parseFloat(style.strokeWidth) || 1,
    dash: dash.some((n) => n > 0) ? dash : [],
  };
}

function dotLookOf(circle: Element, text: Element): DotLook {
  const ring = getComputedStyle(circle);
  const label = getComputedStyle(text);
  return {
    fill: ring.fill,
    stroke: ring.stroke,
    strokeWidth: ring.stroke === "none" ? 0 : parseFloat(ring.strokeWidth) || 0,
    text: label.fill,
    font: `${label.fontStyle} ${label.fontWeight} ${label.fontSize} ${label.fontFamily}`,
  };
}

/** How many workers draw the lines, each a band of rows: some of the machine's cores, the page keeping one. */
function painterCount(): number {
  const cores = typeof navigator === "undefined" ? 1 : navigator.hardwareConcurrency || 1;
  return Math.min(3, cores - 1);
}

/** The workers that draw the lines, or null when there are too few cores or they cannot be made (the page then draws them). */
function makePainter(): BandPainter | null {
  const count = painterCount();
  if (count < 1 || typeof Worker === "undefined") return null;
  try {
    return new BandPainter(new URL("graphworker.js", import.meta.url), count);
  } catch {
    return null;
  }
}

/** Tells one opening's lit dot from another's, for the canvas's active descendant. */
let graphCount = 0;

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
  const fitButton = sheetButton("Fit to window", "nb-graph-fit");
  const rearrangeButton = sheetButton("Rearrange and unpin all", "nb-graph-rearrange");
  const closeButton = sheetButton("Close", "nb-graph-close");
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

  // The lines, dots and labels are painted on a raster layer under the
  // vector canvas, which takes the pointer and the keys and holds real
  // elements only for the lit dot and the one under the pointer: thousands
  // of SVG groups and lines cost the page far more a frame than the step.
  const stage = el("div", "nb-graph-stage");
  const paintLayer = el("canvas", "nb-graph-lines");
  paintLayer.setAttribute("aria-hidden", "true");
  const canvas = svg("svg", "nb-graph-canvas");
  stage.append(paintLayer, canvas);
  canvas.setAttribute("tabindex", "0");
  canvas.setAttribute("role", "group");
  const world = svg("g", "nb-graph-world");
  const lineGroup = svg("g", "nb-graph-edges");
  const dotGroup = svg("g", "nb-graph-nodes");
  // Titles are the person's own words.
  dotGroup.setAttribute("translate", "no");
  world.append(lineGroup, dotGroup);
  canvas.append(world);

  // Empty elements in each look of a line and a dot: the style sheet's
  // word on how they are painted, read when they are.
  const lineLooks = new Map<string, SVGPathElement>();
  for (const dim of [false, true]) {
    for (const k of ["link", "folder", "tag"] as EdgeKind[]) {
      const path = svg("path", `nb-graph-edge ${k}${dim ? " dim" : ""}`);
      lineLooks.set(`${k}${dim ? " dim" : ""}`, path);
      lineGroup.append(path);
    }
  }
  const lookGroup = svg("g", "nb-graph-looks");
  lookGroup.setAttribute("aria-hidden", "true");
  const dotSamples = new Map<string, { circle: SVGCircleElement; text: SVGTextElement }>();
  for (const k of ["note", "snippet"] as const) {
    for (const pinned of [false, true]) {
      const g = svg("g", `nb-graph-node ${k}${pinned ? " pinned" : ""}`);
      const circle = svg("circle");
      circle.setAttribute("r", "0");
      const text = svg("text");
      g.append(circle, text);
      lookGroup.append(g);
      dotSamples.set(`${k}${pinned ? " pinned" : ""}`, { circle, text });
    }
  }
  const dimSample = svg("g", "nb-graph-node dim");
  lookGroup.append(dimSample);
  world.append(lookGroup);

  /** A dot as an element: the lit one, drawn here over the painted ones, and the one under the pointer, a clear target that carries its full title as a tip. */
  function proxy(className: string): { g: SVGGElement; tip: SVGTitleElement; label: SVGTextElement; at: number } {
    const g = svg("g", className);
    const tip = svg("title");
    const dot = svg("circle");
    dot.setAttribute("r", String(kDotRadius));
    const label = svg("text");
    label.setAttribute("y", String(kLabelDrop));
    label.setAttribute("text-anchor", "middle");
    g.append(tip, dot, label);
    return { g, tip, label, at: -1 };
  }
  const litDot = proxy("nb-graph-node");
  litDot.g.id = `nb-graph-lit-${++graphCount}`;
  litDot.g.setAttribute("role", "img");
  const hoverDot = proxy("nb-graph-hover");
  hoverDot.label.remove();
  let hovered = -1;

  const labels = data.nodes.map((node) => labelOf(node.title));
  let batches: LineBatch[] = [];
  let near: Set<number> | null = null;
  let paintFrameId = 0;
  let raster: ImageData | null = null;
  let shade: Shade | null = null;
  // While workers draw a frame's lines (`busy`) the page takes keys and the
  // pointer, and takes the next step (`ahead`), drawn as soon as that frame is
  // on the canvas; a paint asked for meanwhile waits for it. The positions and
  // view of the frame on the canvas are what the pointer meets and the lit
  // dot's element follows.
  let painter = makePainter();
  let busy = false;
  let wantTick = false;
  let ahead = false;
  let aheadTask = 0;
  // Whether an animation frame has come since the workers were handed the
  // last frame: a step taken meanwhile is drawn at once only then, so there
  // is never more than a step an animation frame, and none while the window
  // is hidden.
  let frameSeen = false;
  let seenId = 0;
  let wantPaint = false;
  let closed = false;
  let drawn: Float64Array = sim.pos;
  let drawnView: View = view;

  // Every dot shown, as an element assistive technology reads: an offscreen
  // list in title order, one group per dot named by its title, the lit one
  // marked current. Made again only when the dots shown change, never a frame.
  const nodeList = el("ul", "nb-graph-a11y");
  nodeList.setAttribute("aria-label", "Notes and snippets in the graph");
  nodeList.setAttribute("translate", "no");
  let listItems = new Map<number, HTMLLIElement>();
  let currentItem: HTMLLIElement | null = null;

  function writeNodeList(): void {
    const items = new Map<number, HTMLLIElement>();
    const fragment = document.createDocumentFragment();
    for (const i of order) {
      const item = document.createElement("li");
      item.setAttribute("role", "group");
      item.setAttribute("aria-label", data.nodes[i].title);
      item.textContent = data.nodes[i].title;
      items.set(i, item);
      fragment.append(item);
    }
    nodeList.replaceChildren(fragment);
    listItems = items;
    currentItem = null;
    markCurrentItem();
  }

  function markCurrentItem(): void {
    const item = selected >= 0 ? (listItems.get(selected) ?? null) : null;
    if (item === currentItem) return;
    currentItem?.removeAttribute("aria-current");
    item?.setAttribute("aria-current", "true");
    currentItem = item;
  }

  const foot = el("div", "nb-graph-foot");
  const counts = el("span", "nb-graph-counts");
  foot.append(counts, el("span", "nb-graph-hint", "Click highlights · Double-click opens · Drag a dot to pin it · Scroll or pinch to zoom"));
  layer.append(bar, stage, nodeList, foot);

  // --- Drawing ---

  function placeWorld(): void {
    world.setAttribute("transform", `translate(${fixed(drawnView.x)} ${fixed(drawnView.y)}) scale(${drawnView.k})`);
  }

  function place(g: SVGGElement, i: number): void {
    g.setAttribute("transform", `translate(${fixed(drawn[2 * i])} ${fixed(drawn[2 * i + 1])})`);
  }

  /** Puts the lit dot's and the hovered dot's elements where their dots are, made for them when they change. */
  function placeProxies(): void {
    if (litDot.at !== selected) {
      litDot.at = selected;
      if (selected >= 0) {
        const node = data.nodes[selected];
        litDot.tip.textContent = node.title;
        litDot.label.textContent = labelOf(node.title);
        if (!litDot.g.isConnected) dotGroup.append(litDot.g);
        canvas.setAttribute("aria-activedescendant", litDot.g.id);
      } else {
        litDot.g.remove();
        canvas.removeAttribute("aria-activedescendant");
      }
    }
    if (selected >= 0) {
      litDot.g.setAttribute("class", `nb-graph-node ${data.nodes[selected].kind} on${sim.pinned.has(selected) ? " pinned" : ""}`);
      place(litDot.g, selected);
    }
    const hover = hovered >= 0 && hovered !== selected && sim.active[hovered] === 1 ? hovered : -1;
    if (hoverDot.at !== hover) {
      hoverDot.at = hover;
      if (hover >= 0) {
        hoverDot.tip.textContent = data.nodes[hover].title;
        // Under the lit dot's element, which is drawn over every other dot.
        if (!hoverDot.g.isConnected) dotGroup.prepend(hoverDot.g);
      } else {
        hoverDot.g.remove();
      }
    }
    if (hover >= 0) place(hoverDot.g, hover);
  }

  /**
   * Paints the shown lines and the active dots but the lit one at the current
   * positions and view: at once (`here`, or without workers), or once the
   * workers have drawn the lines.
   */
  function paintAll(here = false): void {
    if (paintFrameId !== 0) cancelAnimationFrame(paintFrameId);
    paintFrameId = 0;
    if (busy) {
      wantPaint = true;
      return;
    }
    // The looks first, while the page's style is clean.
    const lines: LineRun[] = batches.map((batch) => {
      const ends = new Int32Array(batch.edges.length * 2);
      batch.edges.forEach((e, n) => {
        ends[2 * n] = data.edges[e].a;
        ends[2 * n + 1] = data.edges[e].b;
      });
      return { look: lineLookOf(lineLooks.get(`${batch.kind}${batch.dim ? " dim" : ""}`)!), ends };
    });
    const looks = new Map<string, DotLook>();
    for (const [key, sample] of dotSamples) looks.set(key, dotLookOf(sample.circle, sample.text));
    const dimOpacity = parseFloat(getComputedStyle(dimSample).opacity);
    const dots: DotMark[] = [];
    const { active, pinned } = sim;
    for (let i = 0; i < active.length; i++) {
      if (!active[i] || i === selected) continue;
      dots.push({ i, look: looks.get(`${data.nodes[i].kind}${pinned.has(i) ? " pinned" : ""}`)!, dim: dotDimmed(near, i), label: labels[i] });
    }
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    const pixelsWide = Math.round(width * ratio);
    const pixelsHigh = Math.round(height * ratio);
    if (paintLayer.width !== pixelsWide || paintLayer.height !== pixelsHigh) {
      paintLayer.width = pixelsWide;
      paintLayer.height = pixelsHigh;
    }
    const pen = paintLayer.getContext("2d");
    if (!pen) return;
    const [r, g, b] = channelsOf(getComputedStyle(layer).backgroundColor);
    // One pixel's bytes read as a number in the machine's own order, as the raster's words are.
    const ground = new Uint32Array(Uint8ClampedArray.from([r, g, b, 255]).buffer)[0];
    // The workers draw from a copy, as a drag may move a dot before they are done.
    const pos = painter && !here ? Float64Array.from(sim.pos) : sim.pos;
    const lineFrame: LineFrame = { ground, ratio, view, pos, lines };
    const whole: Frame = { ...lineFrame, width, height, dots, dimOpacity: Number.isFinite(dimOpacity) ? dimOpacity : 1 };
    const onPage = () => {
      if (raster?.width !== pixelsWide || raster.height !== pixelsHigh) {
        raster = pen.createImageData(Math.max(1, pixelsWide), Math.max(1, pixelsHigh));
        shade = newShade(raster.width, raster.height);
      }
      paintFrame(pen, raster, shade!, whole);
    };
    const shown = () => {
      drawn = pos;
      drawnView = whole.view;
      placeWorld();
      placeProxies();
      afterFrame();
    };
    if (!painter || here || pixelsWide < 1 || pixelsHigh < 1) {
      onPage();
      shown();
      return;
    }
    busy = true;
    frameSeen = false;
    if (seenId !== 0) cancelAnimationFrame(seenId);
    seenId = requestAnimationFrame(() => {
      seenId = 0;
      frameSeen = true;
    });
    painter.paint(lineFrame, pixelsWide, pixelsHigh, (bands) => {
      busy = false;
      if (closed) return;
      if (bands) {
        pen.setTransform(1, 0, 0, 1, 0, 0);
        for (const band of bands) pen.putImageData(new ImageData(band.data, pixelsWide, band.height), 0, band.top);
        paintDots(pen, whole);
      } else {
        // The workers failed: this frame and the rest are drawn here.
        painter = null;
        onPage();
      }
      shown();
    });
  }

  /** After a frame is on the canvas: the step taken or the paint asked for while it was drawn. */
  function afterFrame(): void {
    if (ahead) {
      // The step taken meanwhile is drawn at once, or at the next animation frame, and the next one taken while it is.
      wantPaint = false;
      if (!frameSeen) {
        if (frame === 0) frame = requestAnimationFrame(tickFrame);
        return;
      }
      ahead = false;
      paintAll();
      stepAhead();
    } else if (wantTick) {
      wantTick = false;
      wantPaint = false;
      run();
    } else if (wantPaint) {
      wantPaint = false;
      paintSoon();
    }
  }

  /** Paints at the next frame, once however many changes come before it; nothing is painted while nothing changes. */
  function paintSoon(): void {
    if (frame !== 0 || wantTick) return;
    if (busy) wantPaint = true;
    else if (paintFrameId === 0) paintFrameId = requestAnimationFrame(() => paintAll());
  }

  /** The light, the pins and the filters changed: the dimmed dots and the lines' batches follow. */
  function marksChanged(): void {
    near = neighbours(data, shown, selected);
    batches = lineBatches(data, shown, near, selected);
    placeProxies();
    markCurrentItem();
    paintSoon();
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
    const parts = [Lf(notes === 1 ? "%@ note" : "%@ notes", notes), Lf(snippets === 1 ? "%@ snippet" : "%@ snippets", snippets), Lf("Connections: %@", connections)];
    counts.textContent = notes + snippets === 0 ? "Nothing to map yet" : parts.join(" · ");
  }

  function fit(): void {
    const next = fitView(sim.pos, sim.active, canvas.clientWidth, canvas.clientHeight);
    if (next) view = next;
  }

  // --- Running ---

  /** One step of the simulation, the view fitted to it unless the person moved it; another is wanted unless it settled. */
  function takeStep(): void {
    const mean = sim.step();
    steps++;
    if (!userMoved) fit();
    if (keepRunning(mean, steps)) wantTick = true;
  }

  function tickFrame(): void {
    frame = 0;
    // One step a frame drawn: while the last one's lines are being drawn, this step waits for it.
    if (busy) {
      wantTick = true;
      return;
    }
    // A step taken while the last frame was drawn is drawn now; otherwise one is taken.
    if (ahead) ahead = false;
    else takeStep();
    paintAll();
    stepAhead();
  }

  /** While workers draw a frame, the next step is taken in a task of its own, so keys and the pointer come first. */
  function stepAhead(): void {
    if (!busy || !wantTick || ahead || aheadTask !== 0) return;
    aheadTask = window.setTimeout(() => {
      aheadTask = 0;
      if (closed || !busy || !wantTick || ahead) return;
      wantTick = false;
      takeStep();
      ahead = true;
    }, 0);
  }

  function run(): void {
    if (busy) wantTick = true;
    else if (frame === 0) frame = requestAnimationFrame(tickFrame);
  }

  function running(): boolean {
    return frame !== 0 || wantTick;
  }

  function restart(): void {
    const seen = visibility(data, filters);
    sim.active = seen.active;
    shown = seen.shown;
    sim.springs = springsOf(data, shown);
    order = titleOrder(data.nodes, sim.active, collator);
    if (selected >= 0 && !sim.active[selected]) selected = -1;
    writeNodeList();
    writeFoot();
    steps = 0;
    if (frame !== 0) cancelAnimationFrame(frame);
    frame = 0;
    run();
    marksChanged();
  }

  function close(): void {
    closed = true;
    clearTimeout(aheadTask);
    painter?.close();
    if (frame !== 0) cancelAnimationFrame(frame);
    if (paintFrameId !== 0) cancelAnimationFrame(paintFrameId);
    if (seenId !== 0) cancelAnimationFrame(seenId);
    frame = 0;
    paintFrameId = 0;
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
    marksChanged();
  }

  // --- Pointer ---

  let down: { id: number; x: number; y: number; moved: boolean } | null = null;

  function canvasPoint(e: MouseEvent): { x: number; y: number } {
    const box = canvas.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  }

  canvas.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    const at = canvasPoint(e);
    const i = dotAt(drawn, sim.active, drawnView, at.x, at.y, selected);
    pressed = i;
    selected = i;
    marksChanged();
    canvas.focus();
    canvas.setPointerCapture?.(e.pointerId);
    down = { id: e.pointerId, x: e.clientX, y: e.clientY, moved: false };
  });

  canvas.addEventListener("pointermove", (e) => {
    if (!down) {
      const at = canvasPoint(e);
      const over = dotAt(drawn, sim.active, drawnView, at.x, at.y, selected);
      if (over !== hovered) {
        hovered = over;
        placeProxies();
      }
      return;
    }
    if (e.pointerId !== down.id) return;
    const dx = e.clientX - down.x;
    const dy = e.clientY - down.y;
    if (dx === 0 && dy === 0) return;
    down.x = e.clientX;
    down.y = e.clientY;
    down.moved = true;
    userMoved = true;
    if (pressed >= 0) {
      const at = canvasPoint(e);
      const spot = worldPoint(drawnView, at.x, at.y);
      sim.pin(pressed, spot.x, spot.y);
      placeProxies();
      if (!running()) {
        steps = 0;
        run();
      }
      // The running simulation paints the dot where it was put at its next frame.
    } else {
      view = { ...view, x: view.x + dx, y: view.y + dy };
      paintSoon();
    }
  });

  canvas.addEventListener("pointerleave", () => {
    hovered = -1;
    placeProxies();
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
      paintSoon();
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
    } else if (isTab(e) && onCanvas && !e.ctrlKey && !e.altKey && !e.metaKey) {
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
    paintSoon();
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
    paintSoon();
  });

  host.append(layer);
  document.addEventListener("keydown", onKey, true);
  sizes.observe(canvas);
  restart();
  fit();
  // The first frame at once, while the workers start.
  paintAll(true);
  canvas.focus();
}
