// SPDX-License-Identifier: MIT
// The diagram editor and the Start a diagram panel. The host owns a diagram:
// it keeps its shapes and lines, lays them out and answers every edit with a
// new drawing. The page shows that picture with a transparent box over each
// shape, so the person can select, drag, type into and edit shapes, and
// sends each edit as one `diagramOp`.
import { rpc } from "../../kit/bridge";
import { icon, paintIcons } from "../../kit/icons";
import { isTab, showMenu, type MenuItem } from "../../kit/menu";
import { closePanel, frame, onClose, own } from "../../kit/panel";
import type { PictureColors } from "../base/colors";
import type { DiagramNode, DiagramView } from "../base/types";
import { el } from "../../kit/dom";
import { Lf } from "../../kit/l10n";

export interface DiagramHooks {
  colors: () => PictureColors;
  /** @param message @pageText */
  note: (message: string) => void;
  /** After every applied edit, with the drawing it answered. */
  changed: (view: DiagramView) => void;
}

interface Named {
  id: string;
  /** @pageText */
  name: string;
}

const kShapes: Named[] = [
  { id: "rounded", name: "Rounded box" },
  { id: "box", name: "Box" },
  { id: "ellipse", name: "Ellipse" },
  { id: "diamond", name: "Decision" },
  { id: "parallelogram", name: "Input or output" },
  { id: "cylinder", name: "Database" },
  { id: "document", name: "Document" },
  { id: "hexagon", name: "Hexagon" },
  { id: "note", name: "Sticky note" },
  { id: "text", name: "Text" },
  { id: "cloud", name: "Cloud" },
  { id: "person", name: "Person" },
  { id: "container", name: "Container" },
  { id: "table", name: "Table" },
  { id: "chart", name: "Chart" },
];

const kColors: Named[] = [
  { id: "plain", name: "Plain" },
  { id: "accent", name: "Accent" },
  { id: "green", name: "Green" },
  { id: "amber", name: "Amber" },
  { id: "rose", name: "Rose" },
  { id: "slate", name: "Slate" },
];

const kLayouts: Named[] = [
  { id: "right", name: "Mind map, to the right" },
  { id: "down", name: "Tree, top to bottom" },
  { id: "balanced", name: "Balanced, both sides" },
];

const kLines: Named[] = [
  { id: "curved", name: "Curved lines" },
  { id: "elbow", name: "Elbow lines" },
  { id: "straight", name: "Straight lines" },
];

const kMinZoom = 0.25;
const kMaxZoom = 4;
const kZoomStep = 1.25;
/** How far the pointer goes before a press becomes a drag. */
const kDragPx = 3;
const kNudge = 10;
const kBigNudge = 40;
/** The scrolling area's inner width less this is what a diagram fits into. */
const kFitMarginPx = 40;
const kMinFit = 0.3;
const kMaxFit = 1.4;
const kStarterColumns = 3;

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** Pixels per diagram unit for a zoom, an inner width and a drawing's width. */
export function scaleFor(zoom: number, innerWidth: number, boxWidth: number): number {
  return zoom * clamp((innerWidth - kFitMarginPx) / Math.max(1, boxWidth), kMinFit, kMaxFit);
}

/**
 * Numbers the edits sent, so that an answer is drawn only when no later
 * edit's answer was drawn before it: an older drawing never replaces a
 * newer one.
 */
export class EditOrder {
  private sent = 0;
  private drawn = 0;
  next(): number {
    return ++this.sent;
  }
  /** True when the answer to edit `n` may be drawn; it then becomes the newest drawn. */
  take(n: number): boolean {
    if (n <= this.drawn) return false;
    this.drawn = n;
    return true;
  }
}

interface Answer {
  diagram?: DiagramView;
  select?: string;
}

interface TextField {
  id: string;
  field: HTMLTextAreaElement;
  done: boolean;
}

/** The editor element of Diagrams item `id`, first showing `first`. */
export function diagramEditor(id: string, first: DiagramView, hooks: DiagramHooks): HTMLElement {
  let view = first;
  let selected: string[] = [];
  let zoom = 1;
  let scale = 1;
  let typing: TextField | null = null;
  let redrawing = false;
  const order = new EditOrder();

  const root = el("div", "dg");
  const bar = el("div", "nb-format dg-bar");
  bar.setAttribute("role", "toolbar");
  bar.setAttribute("aria-label", "Diagram");
  const area = el("div", "dg-area");
  area.tabIndex = 0;
  const stage = el("div", "dg-stage");
  area.append(stage);
  const hint = el(
    "p",
    "dg-hint",
    "Click a shape to select it. Tab adds an idea under it, Return one beside it, F2 or a double-click types in it, Delete removes it.",
  );
  root.append(bar, area, hint);

  const first_ = (): string | undefined => selected[0];

  function selectOnly(ids: string[]): void {
    selected = ids;
    for (const box of stage.querySelectorAll<HTMLElement>(".dg-node")) box.classList.toggle("on", selected.includes(box.dataset.id ?? ""));
  }

  async function apply(op: Record<string, unknown>): Promise<void> {
    const n = order.next();
    let answer: Answer | null;
    try {
      answer = await rpc<Answer | null>("diagramOp", { id, op, colors: hooks.colors() });
    } catch {
      say("The diagram could not be changed");
      return;
    }
    if (!answer || !answer.diagram || !order.take(n)) return;
    view = answer.diagram;
    const ids = new Set(view.nodes.map((node) => node.id));
    selected = typeof answer.select === "string" ? [answer.select] : selected;
    selected = selected.filter((s) => ids.has(s));
    draw();
    hooks.changed(view);
    const kind = op.kind;
    if (typeof answer.select === "string" && (kind === "add" || kind === "child" || kind === "sibling")) editText(answer.select);
  }

  /** @param message @pageText */
  function say(message: string): void {
    hooks.note(message);
  }

  function needSelection(): boolean {
    if (selected.length > 0) return true;
    say("Select a shape first");
    return false;
  }

  // --- Drawing ---

  function draw(): void {
    redrawing = true;
    try {
      stage.replaceChildren();
      if (!view.picture) {
        stage.classList.add("empty");
        stage.style.width = "";
        stage.style.height = "";
        stage.append(el("p", "dg-empty", "This diagram has no shapes yet. Add one from the toolbar."));
        return;
      }
      stage.classList.remove("empty");
      scale = scaleFor(zoom, area.clientWidth, view.box.w);
      stage.style.width = `${view.box.w * scale}px`;
      stage.style.height = `${view.box.h * scale}px`;
      const picture = el("img", "dg-picture");
      picture.src = view.picture;
      picture.alt = "";
      picture.draggable = false;
      const layer = el("div", "dg-layer");
      for (const node of view.nodes) {
        const box = el("div", "dg-node");
        box.dataset.id = node.id;
        box.classList.toggle("on", selected.includes(node.id));
        place(box, node);
        box.title = node.text || node.shape;
        box.addEventListener("pointerdown", (press) => grab(press, node.id));
        box.addEventListener("dblclick", () => editText(node.id));
        layer.append(box);
      }
      stage.append(picture, layer);
      if (typing && !typing.done) {
        const node = view.nodes.find((n) => n.id === typing?.id);
        if (node) {
          layer.append(typing.field);
          fieldOver(typing.field, node);
          typing.field.focus();
        }
      }
    } finally {
      redrawing = false;
    }
  }

  function place(box: HTMLElement, node: DiagramNode): void {
    box.style.left = `${(node.x - view.box.x) * scale}px`;
    box.style.top = `${(node.y - view.box.y) * scale}px`;
    box.style.width = `${node.w * scale}px`;
    box.style.height = `${node.h * scale}px`;
  }

  function fieldOver(field: HTMLTextAreaElement, node: DiagramNode): void {
    field.style.left = `${(node.x - view.box.x) * scale}px`;
    field.style.top = `${(node.y - view.box.y) * scale}px`;
    field.style.width = `${node.w * scale}px`;
    field.style.minHeight = `${node.h * scale}px`;
  }

  // --- Pointing ---

  function grab(press: PointerEvent, nodeId: string): void {
    if (press.button !== 0) return;
    press.preventDefault();
    press.stopPropagation();
    area.focus({ preventScroll: true });
    if (press.ctrlKey || press.metaKey || press.shiftKey) {
      selectOnly(selected.includes(nodeId) ? selected.filter((s) => s !== nodeId) : [...selected, nodeId]);
      return;
    }
    if (!selected.includes(nodeId)) selectOnly([nodeId]);
    const startX = press.clientX;
    const startY = press.clientY;
    let dragging = false;
    const boxes = [...stage.querySelectorAll<HTMLElement>(".dg-node")].filter((b) => selected.includes(b.dataset.id ?? ""));
    const onMove = (move: PointerEvent): void => {
      const dx = move.clientX - startX;
      const dy = move.clientY - startY;
      if (!dragging && Math.hypot(dx, dy) < kDragPx) return;
      dragging = true;
      for (const b of boxes) b.style.transform = `translate(${dx}px, ${dy}px)`;
    };
    const onUp = (up: PointerEvent): void => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      if (!dragging) return;
      const dx = Math.round((up.clientX - startX) / scale);
      const dy = Math.round((up.clientY - startY) / scale);
      void apply({ kind: "move", ids: [...selected], dx, dy });
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  }

  area.addEventListener("pointerdown", (press) => {
    const target = press.target as HTMLElement;
    if (target.closest(".dg-node, .dg-text")) return;
    area.focus({ preventScroll: true });
    selectOnly([]);
  });

  // --- Typing into a shape ---

  function editText(nodeId: string): void {
    const node = view.nodes.find((n) => n.id === nodeId);
    const layer = stage.querySelector(".dg-layer");
    if (!node || !layer) return;
    if (typing && !typing.done) finish(typing, true);
    const field = el("textarea", "dg-text");
    field.value = node.text;
    field.spellcheck = false;
    const editing: TextField = { id: nodeId, field, done: false };
    typing = editing;
    fieldOver(field, node);
    field.addEventListener("keydown", (press) => {
      press.stopPropagation();
      if (press.key === "Enter" && !press.shiftKey) {
        press.preventDefault();
        finish(editing, true);
        area.focus({ preventScroll: true });
      } else if (press.key === "Escape") {
        press.preventDefault();
        finish(editing, false);
        area.focus({ preventScroll: true });
      }
    });
    field.addEventListener("keyup", (press) => press.stopPropagation());
    field.addEventListener("blur", () => {
      // A redraw moves the field and gives the focus straight back.
      if (redrawing) return;
      queueMicrotask(() => {
        if (!editing.done && document.activeElement !== field) finish(editing, true);
      });
    });
    layer.append(field);
    field.focus();
    field.select();
  }

  function finish(editing: TextField, keep: boolean): void {
    if (editing.done) return;
    editing.done = true;
    if (typing === editing) typing = null;
    const text = editing.field.value;
    editing.field.remove();
    const node = view.nodes.find((n) => n.id === editing.id);
    if (keep && node && text !== node.text) void apply({ kind: "text", id: editing.id, text });
  }

  // --- Zoom ---

  function setZoom(value: number): void {
    zoom = clamp(value, kMinZoom, kMaxZoom);
    draw();
  }

  // --- Toolbar ---

  /**
   * @param title @pageText
   * @param word @pageText
   */
  function toolButton(glyph: string, title: string, word: string | null, run: (button: HTMLButtonElement) => void): void {
    const button = el("button", "nb-format-button dg-tool");
    button.type = "button";
    button.title = title;
    button.setAttribute("aria-label", title);
    button.innerHTML = icon(glyph);
    if (word) button.append(word);
    // The focus stays where it was: a shape's text field, or the area.
    button.addEventListener("mousedown", (press) => press.preventDefault());
    button.addEventListener("click", () => run(button));
    bar.append(button);
  }

  /** @param title @pageText */
  function menuUnder(button: HTMLElement, items: MenuItem[], title: string): void {
    showMenu(button.getBoundingClientRect(), items, title);
  }

  const shapeItems = (pick: (shape: string) => void): MenuItem[] => kShapes.map((s) => ({ label: s.name, action: () => pick(s.id) }));

  toolButton("plus", "Add a shape", "Shape", (b) =>
    menuUnder(
      b,
      shapeItems((shape) => void apply(first_() ? { kind: "add", shape, from: first_() } : { kind: "add", shape })),
      "Add a shape",
    ),
  );
  toolButton("arrow-up-down", "Add an idea under it (Tab)", "Idea", () => {
    const at = first_();
    if (!at) say("Select a shape first");
    else void apply({ kind: "child", id: at });
  });
  toolButton("link", "Connect the two selected shapes", "Connect", () => {
    if (selected.length !== 2) say("Select two shapes with Ctrl click, then connect them");
    else void apply({ kind: "connect", from: selected[0], to: selected[1] });
  });
  toolButton("eyedropper", "Colour", null, (b) =>
    menuUnder(
      b,
      kColors.map((c) => ({
        label: c.name,
        action: () => {
          if (needSelection()) void apply({ kind: "color", ids: [...selected], color: c.id });
        },
      })),
      "Colour",
    ),
  );
  toolButton("square-on-square", "Change the shape", null, (b) =>
    menuUnder(
      b,
      shapeItems((shape) => {
        if (needSelection()) void apply({ kind: "shape", ids: [...selected], shape });
      }),
      "Shape",
    ),
  );
  toolButton("grid", "Layout and lines", null, (b) =>
    menuUnder(
      b,
      [
        ...kLayouts.map((l): MenuItem => ({ label: l.name, checked: view.layout === l.id, action: () => void apply({ kind: "layout", layout: l.id }) })),
        "separator",
        ...kLines.map((l): MenuItem => ({ label: l.name, checked: view.lines === l.id, action: () => void apply({ kind: "lines", lines: l.id }) })),
      ],
      "Layout",
    ),
  );
  toolButton("wand", "Tidy Up", "Tidy Up", () => void apply({ kind: "tidy" }));
  toolButton("trash", "Delete (Delete)", null, () => {
    if (selected.length > 0) void apply({ kind: "delete", ids: [...selected] });
  });
  toolButton("curly", "Mermaid", null, (b) =>
    menuUnder(b, [{ label: "Copy as Mermaid", glyph: "copy", action: () => void copyMermaid() }], "Mermaid"),
  );
  toolButton("tray-arrow-up", "Export", null, (b) =>
    menuUnder(
      b,
      [
        { label: "Export as SVG", glyph: "doc", action: () => void exportSvg() },
        { label: "Export as PNG", glyph: "photo", action: () => void exportPng() },
      ],
      "Export",
    ),
  );
  toolButton("magnifier", "Zoom", null, (b) =>
    menuUnder(
      b,
      [
        { label: "Zoom in", keys: "Ctrl =", action: () => setZoom(zoom * kZoomStep) },
        { label: "Zoom out", keys: "Ctrl -", action: () => setZoom(zoom / kZoomStep) },
        { label: "Fit", keys: "Ctrl 0", action: () => setZoom(1) },
      ],
      "Zoom",
    ),
  );

  async function copyMermaid(): Promise<void> {
    try {
      await navigator.clipboard.writeText(view.mermaid);
    } catch {
      // The web clipboard may be refused; the toast still says what was meant.
    }
    say("Mermaid copied");
  }

  async function exportSvg(): Promise<void> {
    let answer: { path?: unknown } | null = null;
    try {
      answer = await rpc<{ path?: unknown } | null>("diagramExport", { id });
    } catch {
      answer = null;
    }
    if (answer && typeof answer.path === "string") say(Lf("Saved to %@", answer.path));
    else say("The diagram could not be exported");
  }

  async function exportPng(): Promise<void> {
    if (!view.picture) return;
    const { w, h } = view.box;
    const picture = new Image();
    picture.src = view.picture;
    try {
      await picture.decode();
    } catch {
      // A picture that does not decode would make a blank file.
      say("The diagram could not be exported");
      return;
    }
    const canvas = el("canvas");
    canvas.width = Math.round(w * 2);
    canvas.height = Math.round(h * 2);
    const context = canvas.getContext("2d");
    if (!context) {
      say("The diagram could not be exported");
      return;
    }
    context.drawImage(picture, 0, 0, canvas.width, canvas.height);
    const data = canvas.toDataURL("image/png").replace(/^data:image\/png;base64,/, "");
    let answer: { path?: unknown } | null = null;
    try {
      answer = await rpc<{ path?: unknown } | null>("saveExport", { id, extension: "png", data });
    } catch {
      answer = null;
    }
    if (answer && typeof answer.path === "string") say(Lf("Saved to %@", answer.path));
    else say("The diagram could not be exported");
  }

  // --- Keys ---

  area.addEventListener("keydown", (press) => {
    if (press.target !== area) return;
    const ctrl = press.ctrlKey || press.metaKey;
    const at = first_();
    let handled = true;
    if (ctrl && (press.key === "=" || press.key === "+")) setZoom(zoom * kZoomStep);
    else if (ctrl && press.key === "-") setZoom(zoom / kZoomStep);
    else if (ctrl && press.key === "0") setZoom(1);
    else if (!at) handled = false;
    else if (ctrl && press.key.toLowerCase() === "d") void apply({ kind: "duplicate", ids: [...selected] });
    else if (ctrl || press.altKey) handled = false;
    else if (isTab(press) && !press.shiftKey) void apply({ kind: "child", id: at });
    else if (press.key === "Enter") void apply({ kind: "sibling", id: at });
    else if (press.key === "Delete" || press.key === "Backspace") void apply({ kind: "delete", ids: [...selected] });
    else if (press.key === "F2" || press.key === " ") editText(at);
    else if (press.key === "Escape") selectOnly([]);
    else if (press.key.startsWith("Arrow")) {
      const step = press.shiftKey ? kBigNudge : kNudge;
      const dx = press.key === "ArrowLeft" ? -step : press.key === "ArrowRight" ? step : 0;
      const dy = press.key === "ArrowUp" ? -step : press.key === "ArrowDown" ? step : 0;
      void apply({ kind: "move", ids: [...selected], dx, dy });
    } else handled = false;
    if (!handled) return;
    press.preventDefault();
    press.stopPropagation();
  });

  new ResizeObserver(() => draw()).observe(area);
  draw();
  paintIcons(root);
  return root;
}

interface Starter {
  id: string;
  title: string;
  summary: string;
}

/** Opens the Start a diagram panel; `made` gets the new diagram's id, `failed` a failure. */
export async function newDiagramPanel(made: (id: string) => void, failed: (reason: unknown) => void): Promise<void> {
  let starters: Starter[];
  try {
    starters = await rpc<Starter[]>("diagramStarters", {});
  } catch (reason) {
    failed(reason);
    return;
  }
  const { box, body } = frame("Start a diagram");
  box.classList.add("dg-new");
  const grid = el("div", "dg-starters");
  const tiles = starters.map((starter) => {
    const tile = el("button", "dg-starter");
    tile.type = "button";
    tile.append(el("span", "dg-starter-title", starter.title), el("span", "dg-starter-summary", starter.summary));
    tile.addEventListener("click", () => void make({ starter: starter.id }));
    grid.append(tile);
    return tile;
  });
  const text = el("textarea", "dg-source");
  text.rows = 5;
  text.placeholder = "Paste a list to make a map, one idea a line, indented under its parent. Or paste a Mermaid flowchart.";
  text.spellcheck = false;
  const buttons = el("div", "panel-buttons dg-new-buttons");
  const fromOutline = el("button", "button", "From outline");
  const fromMermaid = el("button", "button", "From Mermaid");
  fromOutline.type = "button";
  fromMermaid.type = "button";
  fromOutline.addEventListener("click", () => fromText("outline"));
  fromMermaid.addEventListener("click", () => fromText("mermaid"));
  buttons.append(fromOutline, fromMermaid);
  body.append(grid, text, buttons);

  let lit = 0;
  let settled = false;
  const light = (): void => tiles.forEach((tile, i) => tile.classList.toggle("lit", i === lit));
  light();
  onClose(() => {
    settled = true;
  });

  function fromText(kind: "outline" | "mermaid"): void {
    if (text.value.trim() === "") {
      text.focus();
      return;
    }
    void make({ [kind]: text.value });
  }

  async function make(params: Record<string, string>): Promise<void> {
    if (settled) return;
    settled = true;
    let answer: { id?: unknown } | null;
    try {
      answer = await rpc<{ id?: unknown } | null>("diagramNew", params);
    } catch (reason) {
      closePanel();
      failed(reason);
      return;
    }
    closePanel();
    // A text that cannot be read answers null: that is a failure too.
    if (answer && typeof answer.id === "string") made(answer.id);
    else failed(new Error("The diagram could not be made"));
  }

  own((press) => {
    if (document.activeElement === text || tiles.length === 0) return;
    const moves: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: kStarterColumns, ArrowUp: -kStarterColumns };
    if (press.key in moves) {
      press.preventDefault();
      lit = (((lit + moves[press.key]) % tiles.length) + tiles.length) % tiles.length;
      light();
    } else if (press.key === "Enter") {
      press.preventDefault();
      tiles[lit].click();
    }
  });
}
