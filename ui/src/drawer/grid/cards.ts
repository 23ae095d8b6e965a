// SPDX-License-Identifier: MIT
// Each row of a drawer view drawn as a card in a grid of columns, or as a
// full-width row: its top line, its preview by kind of clip, its facts, its
// buttons, and what a click, a right-click, a double-click and a drag do.
//
// A clip's own content (its text, file names, the application's name, a
// snippet's name) is always put in as text, never as markup, and marked not
// to be translated; the words around it are the page's and are translated
// as they are drawn.
import { el, iconButton, ownText } from "../../kit/dom";
import { Lf } from "../../kit/l10n";
import { paste, remove, toggleMark } from "./actions";
import { appIcon } from "../base/appicons";
import { dragOutFile, picturePreviewUrl, rpc } from "../../kit/bridge";
import { colourOf, hexOf, rgbOf, swatch } from "../actions/color";
import { drawnElements, revealRow } from "./grid";
import { icon, paintIcons } from "../../kit/icons";
import { jsonFragment, prettyJSON } from "../actions/jsonview";
import { typeOf } from "../../kit/kinds";
import { footerActions, openActions } from "../actions/actionbar";
import type { DrawerPage } from "../base/page";
import { choose, drawer, isClipView, isSynthetic, searchText, settings, type Row } from "../base/state";

/** The gap between cards and the narrowest card, by density. */
const kGeometry: Record<string, { gap: number; narrowest: number }> = {
  relaxed: { gap: 14, narrowest: 240 },
  comfortable: { gap: 10, narrowest: 220 },
  compact: { gap: 5, narrowest: 200 },
};
const kMaxColumns = 6;
/** How far a picture or file card must be pulled before it is dragged out. */
const kDragStartPx = 8;
const kFactsJoin = "  ·  ";
const kRowFactsJoin = " · ";
const kFilesListed = 3;
const kBadgedRows = 9;

// --- Columns ---

function geometry(density: string): { gap: number; narrowest: number } {
  return Object.hasOwn(kGeometry, density) ? kGeometry[density] : kGeometry.relaxed;
}

/** How many columns fit a grid `width` wide (its inner width, padding included) at `density`. */
export function columnsFor(width: number, density: string): number {
  const { gap, narrowest } = geometry(density);
  const fit = Math.floor((width - 2 * gap + gap) / (narrowest + gap));
  return Math.min(kMaxColumns, Math.max(1, fit));
}

/** How many columns fit the grid now. */
export function fittingColumns(): number {
  const grid = document.getElementById("grid");
  return columnsFor(grid?.clientWidth ?? 0, settings.density);
}

/** How many columns are used: 1 for rows, else the chosen number where it fits, else as many as fit. */
export function columnsUsed(layoutMode: string, chosen: unknown, fitting: number): number {
  if (layoutMode === "rows") return 1;
  const wanted = typeof chosen === "number" ? chosen : typeof chosen === "string" && /^\d+$/.test(chosen) ? Number(chosen) : NaN;
  return Number.isInteger(wanted) && wanted > 0 ? Math.min(wanted, fitting) : fitting;
}

export function columns(): number {
  return columnsUsed(settings.layoutMode, settings.drawerColumns, fittingColumns());
}

// --- Words ---

/** The search words a text is marked with: longer than one character, no filters, no negations. */
function markedWords(query: string): string[] {
  return query.split(/\s+/).filter((word) => word.length > 1 && !word.includes(":") && !word.startsWith("-"));
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\"]/g, "\\$&");
}

/** The text cut into runs, each marked when it matches one of the query's words (case ignored). */
export function highlightParts(text: string, query: string): { text: string; marked: boolean }[] {
  const words = markedWords(query);
  if (words.length === 0 || text === "") return text === "" ? [] : [{ text, marked: false }];
  const pattern = new RegExp(words.map(escapeRegExp).join("|"), "gi");
  const parts: { text: string; marked: boolean }[] = [];
  let at = 0;
  for (const m of text.matchAll(pattern)) {
    if (m.index > at) parts.push({ text: text.slice(at, m.index), marked: false });
    parts.push({ text: m[0], marked: true });
    at = m.index + m[0].length;
  }
  if (at < text.length) parts.push({ text: text.slice(at), marked: false });
  return parts;
}

/** The text with the query's words in `mark` elements. */
export function highlight(text: string, query: string): DocumentFragment {
  const fragment = document.createDocumentFragment();
  for (const part of highlightParts(text, query)) {
    if (!part.marked) {
      fragment.append(document.createTextNode(part.text));
      continue;
    }
    const mark = document.createElement("mark");
    mark.textContent = part.text;
    fragment.append(mark);
  }
  return fragment;
}

/**
 * The age of a copy in words.
 * @pageText
 */
export function ago(iso: string, now: number): string {
  const at = Date.parse(iso);
  const seconds = Number.isNaN(at) ? 0 : Math.max(0, Math.round((now - at) / 1000));
  if (seconds < 60) return "just now";
  if (seconds < 3600) return Lf("%@m ago", Math.floor(seconds / 60));
  if (seconds < 86_400) return Lf("%@h ago", Math.floor(seconds / 3600));
  return Lf("%@d ago", Math.floor(seconds / 86_400));
}

/** The letter that stands for an application until its icon comes. */
export function appInitial(source: string): string {
  let name = source.replace(/\.exe$/i, "");
  const dot = name.lastIndexOf(".");
  if (dot >= 0) name = name.slice(dot + 1);
  const first = [...name][0];
  return first === undefined ? "" : first.toUpperCase();
}

/**
 * How much a clip holds, in words.
 * @pageText
 */
function amountOf(row: Row): string {
  if (row.type === "image") {
    const size = /^\[Image\] (\d+)x(\d+)$/.exec(row.preview);
    return size ? `${size[1]} × ${size[2]}` : "Picture";
  }
  if (row.type === "file") {
    const count = row.files?.length ?? 1;
    return count === 1 ? "1 file" : Lf("%@ files", count);
  }
  return Lf("%@ chars", row.chars);
}

/**
 * A snippet's use count.
 * @pageText
 */
function usedTimes(count: number): string {
  return Lf("used %@×", count);
}

/**
 * A clip's copy count.
 * @pageText
 */
function copiedTimes(count: number): string {
  return `${count}×`;
}

/**
 * "and 2 more".
 * @pageText
 */
function andMore(count: number): string {
  return Lf("and %@ more", count);
}

/**
 * A number key's badge.
 * @pageText
 */
function ctrlKey(number: number): string {
  return Lf("Ctrl %@", number);
}

// --- Building ---

function iconSpan(name: string, className = ""): HTMLSpanElement {
  const span = el("span", className);
  span.dataset.icon = name;
  span.insertAdjacentHTML("afterbegin", icon(name));
  return span;
}

/** A masked clip the user has not revealed. */
export function isMasked(row: Row): boolean {
  return row.sensitive === true && !drawer.revealed.has(row.id);
}

function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const name = path.slice(cut + 1);
  return name === "" ? path : name;
}

function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut <= 0 ? "" : path.slice(0, cut);
}

function filesOf(row: Row): string[] {
  return row.files && row.files.length > 0 ? row.files : [row.preview];
}

function pictureElement(id: string, onMissing?: () => void): HTMLImageElement {
  const img = el("img");
  img.alt = "";
  img.loading = "lazy";
  img.decoding = "async";
  img.draggable = false;
  if (onMissing) img.addEventListener("error", onMissing, { once: true });
  img.src = picturePreviewUrl(id);
  return img;
}

function previewOf(row: Row, masked: boolean, query: string, rowsLayout: boolean): HTMLElement {
  if (masked) {
    const box = el("div", "preview masked-preview");
    const words = el("span");
    words.textContent = "Sensitive";
    box.append(iconSpan("lock-fill"), words);
    return box;
  }
  if (row.type === "image") {
    const box = el("div", "preview picture");
    box.append(
      pictureElement(row.id, () => {
        box.classList.add("missing");
        box.textContent = "Picture not on this computer";
      }),
    );
    return box;
  }
  if (row.type === "file" && row.thumb) {
    const paths = filesOf(row);
    const box = el("div", "preview picture file-thumb");
    const name = ownText("span", "file-thumb-name", baseName(paths[0]));
    name.title = paths.join("\n");
    box.append(pictureElement(row.id), name);
    if (paths.length > 1) {
      const more = el("span", "file-thumb-more");
      more.textContent = andMore(paths.length - 1);
      box.append(more);
    }
    return box;
  }
  if (row.type === "file") {
    const paths = filesOf(row);
    const box = el("div", "preview files");
    for (const path of paths.slice(0, kFilesListed)) {
      const line = el("div", "file-line");
      line.setAttribute("translate", "no");
      line.title = path;
      line.append(iconSpan("doc"), ownText("span", "file-name", baseName(path)), ownText("span", "file-folder", folderOf(path)));
      box.append(line);
    }
    if (paths.length > kFilesListed) {
      const more = el("div", "file-more");
      more.textContent = andMore(paths.length - kFilesListed);
      box.append(more);
    }
    return box;
  }
  const colour = colourOf(row.type, row.preview);
  if (colour && !rowsLayout) {
    const box = el("div", "preview colour");
    const words = el("div", "colour-words");
    words.append(ownText("span", "colour-hex", hexOf(colour)), ownText("span", "colour-rgb", rgbOf(colour)));
    box.append(swatch(colour), words);
    return box;
  }
  const box = el("div", "preview");
  box.setAttribute("translate", "no");
  if (row.type === "json") {
    box.classList.add("mono");
    box.append(jsonFragment(prettyJSON(row.preview), (text) => highlight(text, query)));
  } else {
    if (row.type === "url") box.classList.add("link");
    // Right-to-left text (Hebrew, Arabic) runs from its own side.
    box.dir = "auto";
    box.append(highlight(row.preview, query));
  }
  return box;
}

function factsOf(row: Row, now: number, rowsLayout: boolean, kindName: string): HTMLElement {
  const meta = el("div", "meta");
  // Shown only on a hovered or selected pinned card; its icon is drawn then (paintCard).
  const pinnedMark = el("span", "pinned-mark");
  pinnedMark.dataset.icon = "pin-fill";
  meta.append(pinnedMark);
  const parts: HTMLElement[] = [];
  /** @param text @pageText */
  const words = (text: string, className = "") => {
    const span = el("span", className);
    span.textContent = text;
    parts.push(span);
  };
  if (row.name !== undefined) {
    if (row.keyword) parts.push(ownText("span", "keyword", row.keyword));
    else words("No keyword");
    if (row.copyCount > 0) words(usedTimes(row.copyCount));
  } else if (rowsLayout) {
    words(kindName);
    words(ago(row.ts, now), "age");
    words(amountOf(row));
  } else {
    words(amountOf(row));
    words(ago(row.ts, now), "age");
  }
  const join = rowsLayout && row.name === undefined ? kRowFactsJoin : kFactsJoin;
  parts.forEach((part, i) => {
    if (i > 0) meta.append(join);
    meta.append(part);
  });
  if (row.name === undefined && row.copyCount > 1) {
    const badge = el("span", "badge");
    const count = el("span");
    count.textContent = copiedTimes(row.copyCount);
    badge.append(iconSpan("arrow-circlepath"), count);
    meta.append(badge);
  }
  return meta;
}

/** A card button. @param title @pageText */
function cardButton(glyph: string, title: string, run: (event: MouseEvent) => void, className = ""): HTMLButtonElement {
  const made = iconButton(className, title);
  // Its icon is drawn when the card first needs it (paintCard).
  made.dataset.icon = glyph;
  made.addEventListener("click", (event) => {
    // A button's click is not the card's.
    event.stopPropagation();
    run(event);
  });
  made.addEventListener("dblclick", (event) => event.stopPropagation());
  return made;
}

function select(index: number): void {
  choose(index);
  markSelection();
}

function buttonsOf(page: DrawerPage, row: Row, index: number, masked: boolean, card: HTMLElement): HTMLElement {
  const box = el("div", "card-buttons");
  if (masked) {
    box.append(
      cardButton("eye", "Reveal sensitive content", () => {
        drawer.revealed.add(row.id);
        page.render();
      }, "reveal"),
    );
  }
  const quick = masked ? { shown: [], more: false } : footerActions(row, page.actions);
  if (quick.more) {
    box.append(
      cardButton("ellipsis-circle", "More actions (Ctrl K)", (event) => {
        select(index);
        openActions({ ...row, masked }, page.actions, (event.currentTarget as HTMLElement).getBoundingClientRect());
      }),
    );
  }
  for (const action of [...quick.shown].reverse()) {
    box.append(
      cardButton(action.glyph, action.title, () => {
        select(index);
        action.run();
      }, "quick"),
    );
  }
  if (settings.pinToTop) {
    const pin = row.pinned
      ? cardButton("pin-fill", "Unpin", () => void rpc("pin", { id: row.id, on: false }).catch(() => {}), "on")
      : cardButton("pin", "Pin", () => void rpc("pin", { id: row.id, on: true }).catch(() => {}));
    box.append(pin);
  }
  box.append(
    cardButton("tag", "Add to label", (event) => page.actions.addToLabel(row, (event.currentTarget as HTMLElement).getBoundingClientRect())),
    cardButton("trash", "Delete (Ctrl ⌫)", () => remove(page, index)),
  );
  card.style.setProperty("--footer-buttons", String(box.childElementCount));
  return box;
}

function topLineOf(page: DrawerPage, row: Row, index: number, kind: { name: string; rgb: string; dark: string }): HTMLElement {
  const top = el("div", "card-top");
  const type = el("span", "type");
  type.textContent = kind.name;
  type.style.setProperty("--type", kind.rgb);
  type.style.setProperty("--type-dark", kind.dark);
  top.append(type);
  const marked = drawer.marks.indexOf(row.id);
  if (marked >= 0) {
    const mark = el("span", "mark");
    mark.textContent = String(marked + 1);
    top.append(mark);
  }
  if (settings.numberBadges && index < kBadgedRows && !isSynthetic(drawer.view)) {
    const badge = el("span", "num-badge");
    badge.textContent = ctrlKey(index + 1);
    top.append(badge);
  }
  if (row.burn) {
    const flame = iconSpan("flame-fill", "burn-mark");
    flame.title = "Burns after you paste it once";
    top.append(flame);
  }
  const initial = appInitial(row.source);
  if (initial !== "") {
    const app = el("span", "app");
    app.setAttribute("translate", "no");
    app.title = row.source;
    const picture = appIcon(row.source, () => page.render());
    if (picture) {
      app.classList.add("has-icon");
      const img = el("img");
      img.alt = "";
      img.draggable = false;
      img.src = picture;
      app.append(img);
    }
    app.append(ownText("span", "initial", initial));
    top.append(app);
  }
  return top;
}

/** The element of one row. */
export function card(page: DrawerPage, row: Row, index: number, now: number): HTMLElement {
  if (row.type === "emoji") return emojiCard(page, row, index);
  const masked = isMasked(row);
  const rowsLayout = settings.layoutMode === "rows";
  const colour = masked ? null : colourOf(row.type, row.preview);
  const kind = typeOf(colour ? "color" : row.type);
  const view = drawer.view;
  const query = view === "all" || view === "snippets" ? searchText() : "";

  const made = el("div", "card");
  made.setAttribute("role", "option");
  made.dataset.index = String(index);
  const selected = index === drawer.selected;
  made.classList.toggle("selected", selected);
  made.setAttribute("aria-selected", String(selected));
  if (row.pinned) made.classList.add("pinned");
  if (drawer.marks.includes(row.id)) made.classList.add("marked");
  if (masked) made.classList.add("masked");

  const body = el("div", "row-body");
  body.append(previewOf(row, masked, query, rowsLayout));
  if (row.name !== undefined) {
    const name = el("div", "snippet-name");
    name.setAttribute("translate", "no");
    name.append(highlight(row.name, searchText()));
    body.append(name);
  }
  body.append(factsOf(row, now, rowsLayout, kind.name));
  made.append(topLineOf(page, row, index, kind), body);
  if (isClipView(view)) made.append(buttonsOf(page, row, index, masked, made));

  made.addEventListener("click", (event) => {
    choose(index);
    if (event.ctrlKey || event.metaKey) toggleMark(page, index);
    markSelection();
  });
  made.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    select(index);
    if (!isSynthetic(drawer.view)) openActions({ ...row, masked }, page.actions, made.getBoundingClientRect());
  });
  made.addEventListener("dblclick", () => paste(page, index));
  dragOut(made, row, masked);
  watchShownParts();
  if (selected || masked || settings.alwaysShowCardActions) paintCard(made);
  return made;
}

// A card's buttons and pinned mark show only while it is hovered or selected,
// and most cards are never hovered: their inline icons (SVG elements, five or
// six a card) are drawn when the card first needs them.
// The style sheet gives both an animation that changes nothing, so that they
// say when they show, whatever showed them: a pointer, or a card drawn,
// scrolled or slid in under a resting one, which no mouse event tells.
const painted = new WeakSet<HTMLElement>();
let watching = false;

function paintCard(card: HTMLElement): void {
  if (painted.has(card)) return;
  painted.add(card);
  paintIcons(card);
}

function watchShownParts(): void {
  if (watching) return;
  watching = true;
  document.addEventListener("animationstart", (event) => {
    if (event.animationName !== "card-part-shown") return;
    const card = (event.target as Element).closest<HTMLElement>(".card");
    if (card) paintCard(card);
  }, { capture: true });
}

/** An emoji's card: one big glyph, its name as its label and tooltip. */
function emojiCard(page: DrawerPage, row: Row, index: number): HTMLElement {
  const made = el("div", "card emoji-card");
  // Its name is the Unicode character name, data to search by, not the app's words.
  made.setAttribute("translate", "no");
  made.setAttribute("role", "option");
  made.dataset.index = String(index);
  const selected = index === drawer.selected;
  made.classList.toggle("selected", selected);
  made.setAttribute("aria-selected", String(selected));
  if (row.source) {
    made.setAttribute("aria-label", row.source);
    made.title = row.source;
  }
  made.append(ownText("span", "emoji-glyph", row.preview));
  if (settings.numberBadges && index < kBadgedRows) {
    const badge = el("span", "num-badge");
    badge.textContent = ctrlKey(index + 1);
    made.append(badge);
  }
  made.addEventListener("click", () => select(index));
  made.addEventListener("dblclick", () => paste(page, index));
  return made;
}

/** Marks the selected card and scrolls it into view only as far as needed. */
export function markSelection(): void {
  // Slot tiles and Vault rows are drawn whole, outside the windowed grid's bookkeeping.
  const whole = [...document.querySelectorAll<HTMLElement>(".grid.slots > .slot-tile, .grid.vault > .vault-row")];
  for (const el of [...drawnElements(), ...whole]) {
    if (!el.classList.contains("card")) continue;
    const selected = el.dataset.index === String(drawer.selected);
    el.classList.toggle("selected", selected);
    el.setAttribute("aria-selected", String(selected));
    if (selected) paintCard(el);
  }
  revealRow(drawer.selected);
  whole.find((el) => el.classList.contains("selected"))?.scrollIntoView({ block: "nearest" });
}

/** Makes a card draggable into other applications: a picture or file as itself, anything else as its text. */
export function dragOut(made: HTMLElement, row: Row, masked: boolean): void {
  if (masked || isSynthetic(drawer.view)) return;
  if (row.type === "image" || row.type === "file") {
    made.addEventListener("pointerdown", (press) => {
      if (press.button !== 0 || press.ctrlKey || press.metaKey || press.shiftKey) return;
      if ((press.target as Element).closest("button")) return;
      const watch = (move: PointerEvent) => {
        if (Math.hypot(move.clientX - press.clientX, move.clientY - press.clientY) < kDragStartPx) return;
        stop();
        const first = row.type === "file" ? filesOf(row)[0] : null;
        void dragOutFile(row.id, row.type === "image" ? "image" : "file", first);
      };
      const stop = () => {
        globalThis.removeEventListener("pointermove", watch);
        globalThis.removeEventListener("pointerup", stop);
      };
      globalThis.addEventListener("pointermove", watch);
      globalThis.addEventListener("pointerup", stop);
    });
    return;
  }
  made.draggable = true;
  let whole: string | null = null;
  made.addEventListener("pointerdown", (press) => {
    if (press.button !== 0) return;
    // A snippet's id names no clip: it is dragged as its preview.
    if (row.name !== undefined) return;
    rpc<unknown>("content", { id: row.id })
      .then((text) => {
        if (typeof text === "string") whole = text;
      })
      .catch(() => {});
  });
  made.addEventListener("dragstart", (event) => {
    event.dataTransfer?.setData("text/plain", whole ?? row.preview);
    if (event.dataTransfer) event.dataTransfer.effectAllowed = "copy";
  });
}
