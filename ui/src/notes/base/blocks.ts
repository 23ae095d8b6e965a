// SPDX-License-Identifier: MIT
// Draws a note from the blocks the host cut it into. The page never parses
// Markdown here: every text is written as text (never as markup), and every
// change a block offers goes back to the host naming the note and the line,
// after which the note is read again.
import { copyText, openUrl, pageInterface, readClipboard, rpc } from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { noteParams, state, type Ops } from "./state";
import type { Block, CodeSpan, Form, FormField, Note, NoteAnswer, Span } from "./types";
import { el, iconButton, ownText } from "../../kit/dom";
import { markedRun } from "../../kit/markdown";
import { Lf } from "../../kit/l10n";

const kTones: Record<string, string> = { comment: "tk-com", string: "tk-str", number: "tk-num", keyword: "tk-kw", key: "tk-key" };
const kWebAddress = /^https?:\/\//i;
const kTickCell = /^\[([ xX])\]/;

// --- Rules without a page ---

/**
 * The blocks the reader shows: a closed folding quote hides the quotes
 * without a fold after it, up to the next block that is not a quote.
 */
export function visibleBlocks(blocks: readonly Block[]): Block[] {
  let hidden = false;
  const shown: Block[] = [];
  for (const block of blocks) {
    if (block.kind !== "quote") hidden = false;
    else if (block.fold) hidden = block.fold === "closed";
    else if (hidden) continue;
    shown.push(block);
  }
  return shown;
}

/** What the page held of a note when it asked for it again: the text at revision `contentAt`, the blocks cut at `blocksAt`. */
export interface HeldReading {
  content: string;
  contentAt: number;
  blocks: readonly Block[];
  blocksAt: number;
}

/**
 * The note an answer to `noteGet` makes with what the page held: the text
 * it left out is the page's, and the changes to the blocks are made to the
 * page's, in order (the blocks after each moved, their rows too). Null when
 * the answer needs what the page did not hold: it is then read whole.
 */
export function readingOf(answer: NoteAnswer, held: HeldReading | null): Note | null {
  const { blockEdits, ...rest } = answer;
  let content = answer.content;
  if (content === undefined) {
    if (!held || answer.meta.revision !== held.contentAt) return null;
    content = held.content;
  }
  let blocks = answer.blocks;
  if (blockEdits) {
    if (!held) return null;
    // Copied once, so that what the page held stays as it was; each change then moves the copies.
    let made = held.blocks.map((b) => ({ ...b, ...(b.lines ? { lines: [...b.lines] } : {}) }));
    for (const edit of blockEdits) {
      if (edit.at + edit.remove > made.length) return null;
      made = made.slice(0, edit.at).concat(edit.blocks, made.slice(edit.at + edit.remove));
      if (edit.shift !== 0) {
        for (let k = edit.at + edit.blocks.length; k < made.length; k++) {
          const b = made[k];
          b.line += edit.shift;
          if (b.lines) b.lines = b.lines.map((l) => l + edit.shift);
        }
      }
      const toc = edit.toc;
      if (toc) for (const b of made) if (b.kind === "toc") b.headings = toc;
    }
    blocks = made;
  }
  if (!blocks) return null;
  return { ...rest, content, blocks, blocksAt: answer.meta.revision };
}

/** A table cell written as a task ("[ ]", "[x]" or "[X]" first): its state and the words after the box. */
export function tickCell(raw: string): { checked: boolean; rest: string } | null {
  const m = kTickCell.exec(raw);
  return m ? { checked: m[1] !== " ", rest: raw.slice(3).trim() } : null;
}

/** What a form field holds, as the page reads it off its inputs. */
export interface FieldValue {
  text?: string;
  ticked?: string[];
  checked?: boolean;
  stars?: number;
}

/** A form field's answer as the host is sent it. */
export function formAnswer(field: FormField, value: FieldValue): string {
  switch (field.kind) {
    case "multi":
      return (value.ticked ?? []).join(", ");
    case "checkbox":
      return value.checked ? "Yes" : "No";
    case "rating":
      return "★".repeat(Math.max(0, Math.min(5, value.stars ?? 0)));
    default:
      return value.text ?? "";
  }
}

/** Indent of a list item: 22 px per list level, 14 px per quote level. */
export function itemIndent(block: Pick<Block, "depth" | "quote">): number {
  return 22 * (block.depth ?? 0) + 14 * (block.quote ?? 0);
}

// --- Host requests ---

/** Saves what is pending, sends one request about the open note, then reads it and the list again. */
async function change(ops: Ops, method: string, params: Record<string, unknown>): Promise<unknown> {
  await ops.saver.saveNow();
  if (!state.current) return undefined;
  try {
    return await rpc(method, noteParams(params));
  } catch (error) {
    ops.refused(error instanceof Error && error.message ? error.message : "The note could not be changed");
    return undefined;
  } finally {
    await ops.reload();
  }
}

function flip(ops: Ops, params: Record<string, unknown>): void {
  void change(ops, "noteFlip", params);
}

/** Opens the note a link names, making it when none has that title. */
export async function followLink(ops: Ops, title: string): Promise<void> {
  await ops.saver.saveNow();
  let answer: { id?: string } | null = null;
  try {
    answer = await rpc<{ id?: string } | null>("noteOpenLink", { title });
  } catch {
    ops.refused("The note could not be opened");
    return;
  }
  await ops.loadList();
  if (answer && typeof answer.id === "string") await ops.open(answer.id);
}

// --- Drawing ---

/** Writes inline spans into `into`. */
export function drawSpans(ops: Ops, spans: readonly Span[] | undefined, into: HTMLElement): void {
  for (const span of spans ?? []) {
    let node = markedRun(span);
    if (typeof span.note === "string") {
      const link = el("a", "nb-note-link");
      link.href = "#";
      const title = span.note;
      link.addEventListener("click", (e) => {
        e.preventDefault();
        void followLink(ops, title);
      });
      link.append(node);
      node = link;
    } else if (typeof span.link === "string") {
      const link = el("a", "nb-web-link");
      link.href = "#";
      link.title = span.link;
      const address = span.link;
      link.addEventListener("click", (e) => {
        e.preventDefault();
        if (kWebAddress.test(address)) void openUrl(address).catch(() => {});
      });
      link.append(node);
      node = link;
    }
    into.append(node);
  }
}

function foldButton(ops: Ops, open: boolean, line: number): HTMLButtonElement {
  const button = iconButton("icon-button nb-fold", open ? "Fold" : "Unfold", open ? "chevron-down" : "chevron-right");
  button.addEventListener("click", () => flip(ops, { toggle: line }));
  return button;
}

/** @param title @pageText */
function tickBox(checked: boolean, title: string, press: () => void): HTMLButtonElement {
  const box = iconButton(checked ? "nb-check on" : "nb-check", title, checked ? "checkmark" : undefined);
  box.setAttribute("aria-pressed", String(checked));
  box.addEventListener("click", press);
  return box;
}

function codeCard(ops: Ops, block: Block): HTMLElement {
  const card = el("div", "nb-code");
  const top = el("div", "nb-code-top");
  top.append(block.language ? ownText("span", "nb-code-lang", block.language) : el("span", "nb-code-lang", "Code"));
  const copy = iconButton("icon-button nb-code-copy", "Copy the code", "copy");
  const text = block.text ?? "";
  copy.addEventListener("click", () => {
    void copyText(text).catch(() => {});
    ops.toast("Code copied");
  });
  top.append(copy);
  const pre = el("pre");
  const code = el("code");
  let at = 0;
  for (const span of (block.spans ?? []) as CodeSpan[]) {
    if (span.start < at || span.end < span.start) continue;
    code.append(text.slice(at, span.start));
    code.append(el("span", kTones[span.tone] ?? "", text.slice(span.start, span.end)));
    at = span.end;
  }
  code.append(text.slice(at));
  pre.append(code);
  card.append(top, pre);
  return card;
}

function fieldInput(field: FormField, index: number): { input: HTMLElement; read(): FieldValue } {
  const id = `nb-field-${index}-${Math.random().toString(36).slice(2, 8)}`;
  switch (field.kind) {
    case "long": {
      const area = el("textarea", "nb-form-input");
      area.rows = 3;
      area.id = id;
      return { input: area, read: () => ({ text: area.value }) };
    }
    case "choice": {
      const select = el("select", "nb-form-input");
      select.id = id;
      select.append(el("option", "", ""));
      for (const option of field.options) {
        const made = el("option", "", option);
        made.value = option;
        select.append(made);
      }
      select.translate = false;
      return { input: select, read: () => ({ text: select.value }) };
    }
    case "multi": {
      const box = el("div", "nb-form-choices");
      const ticks: [HTMLInputElement, string][] = [];
      for (const option of field.options) {
        const label = el("label", "nb-form-choice");
        const tick = el("input");
        tick.type = "checkbox";
        label.append(tick, ownText("span", "", option));
        ticks.push([tick, option]);
        box.append(label);
      }
      return { input: box, read: () => ({ ticked: ticks.filter(([t]) => t.checked).map(([, o]) => o) }) };
    }
    case "checkbox": {
      const tick = el("input");
      tick.type = "checkbox";
      tick.id = id;
      return { input: tick, read: () => ({ checked: tick.checked }) };
    }
    case "rating": {
      const box = el("div", "nb-form-rating");
      let stars = 0;
      const buttons: HTMLButtonElement[] = [];
      for (let n = 1; n <= 5; n++) {
        const star = el("button", "nb-star", "★");
        star.type = "button";
        star.title = Lf("%@ of 5", n);
        star.addEventListener("click", () => {
          stars = n;
          buttons.forEach((b, i) => b.classList.toggle("on", i < n));
        });
        buttons.push(star);
        box.append(star);
      }
      return { input: box, read: () => ({ stars }) };
    }
    default: {
      const line = el("input", "nb-form-input");
      const types: Record<string, string> = { number: "number", date: "date", email: "email", url: "url", phone: "tel" };
      line.type = types[field.kind] ?? "text";
      line.id = id;
      return { input: line, read: () => ({ text: line.value }) };
    }
  }
}

function formCard(ops: Ops, block: Block, form: Form, own: boolean): HTMLElement {
  const card = el("form", "nb-form");
  card.append(form.title ? ownText("span", "nb-form-title", form.title) : el("div", "nb-form-title", "Form"));
  for (const paragraph of form.intro ?? []) card.append(ownText("span", "nb-form-intro", paragraph));
  const readers: (() => string)[] = [];
  form.fields.forEach((field, i) => {
    const row = el("div", "nb-form-row");
    const { input, read } = fieldInput(field, i);
    const label = el("label", "nb-form-label");
    label.append(ownText("span", "", field.label));
    if (field.required) label.append(" *");
    if (input.id) label.htmlFor = input.id;
    row.append(label, input);
    card.append(row);
    readers.push(() => formAnswer(field, read()));
  });
  const problem = el("p", "nb-form-problem");
  problem.setAttribute("role", "alert");
  const submit = el("button", "sheet-button primary", "Submit");
  submit.type = "submit";
  card.append(problem, submit);
  card.addEventListener("submit", (e) => {
    e.preventDefault();
    if (!own) return;
    const answers = readers.map((read) => read());
    void (async () => {
      await ops.saver.saveNow();
      if (!state.current) return;
      let answer: { problem?: string; ok?: boolean } | null = null;
      try {
        answer = await rpc<{ problem?: string; ok?: boolean } | null>("noteSubmitForm", noteParams({ line: block.line, answers }));
      } catch (error) {
        problem.textContent = error instanceof Error ? error.message : String(error);
        return;
      }
      if (answer && typeof answer.problem === "string") {
        problem.textContent = answer.problem;
        return;
      }
      ops.toast("Answers added to the table");
      await ops.reload();
    })();
  });
  return card;
}

function buttonBlock(ops: Ops, block: Block): HTMLElement {
  const button = el("button", "sheet-button primary nb-button-block");
  button.type = "button";
  button.innerHTML = icon("plus");
  button.append(ownText("span", "", block.button ?? ""));
  button.addEventListener("click", () => {
    void (async () => {
      await ops.saver.saveNow();
      const clipboard = await readClipboard().catch(() => "");
      await change(ops, "notePressButton", { line: block.line, clipboard });
    })();
  });
  return button;
}

/** The address of a note's own picture, through the shell's scheme (or the preview server). */
function notePictureUrl(name: string): string {
  const shell = pageInterface();
  if (shell) return shell.convertFileSrc(`notepic-${name}`, "qfitem");
  return `/note-images/${encodeURIComponent(name)}`;
}

function notePicture(block: Block): HTMLElement {
  const figure = el("figure", "nb-picture");
  const src = block.src ?? "";
  const name = src.slice(src.lastIndexOf("/") + 1);
  const alt = block.alt ?? "";
  const image = el("img");
  image.alt = alt;
  image.addEventListener("error", () => {
    figure.replaceChildren(el("figcaption", "", Lf("Picture not on this computer: %@", alt || name)));
  });
  image.src = notePictureUrl(name);
  figure.append(image);
  return figure;
}

function table(ops: Ops, block: Block): HTMLElement {
  const wrap = el("div", "nb-table-wrap");
  const grid = el("table", "nb-table");
  (block.rows ?? []).forEach((row, r) => {
    const tr = el("tr");
    row.forEach((spans, c) => {
      const cell = el(r === 0 ? "th" : "td");
      const tick = r > 0 ? tickCell(block.cells?.[r]?.[c] ?? "") : null;
      if (tick) {
        const rowLine = block.lines?.[r] ?? block.line;
        cell.append(tickBox(tick.checked, tick.checked ? "Done" : "Not done", () => flip(ops, { cell: [rowLine, c] })));
        cell.append(" " + tick.rest);
      } else {
        drawSpans(ops, spans, cell);
      }
      tr.append(cell);
    });
    grid.append(tr);
  });
  wrap.append(grid);
  return wrap;
}

function blockElement(ops: Ops, block: Block, own: boolean): HTMLElement {
  switch (block.kind) {
    case "heading": {
      const level = Math.max(1, Math.min(6, block.level ?? 1));
      const h = el(`h${level}` as "h1", "nb-h");
      drawSpans(ops, block.spans as Span[], h);
      return h;
    }
    case "blank":
      return el("div", "nb-gap");
    case "item": {
      const row = el("div", "nb-item");
      row.style.marginLeft = `${itemIndent(block)}px`;
      if (block.marker === "task") {
        if (block.checked) row.classList.add("done");
        const line = block.line;
        row.append(tickBox(block.checked === true, block.checked ? "Mark not done" : "Mark done", () => flip(ops, { task: line })));
      } else {
        row.append(el("span", "nb-marker", block.marker === "number" ? block.number || "1." : "•"));
      }
      const words = el("span", "nb-item-text");
      drawSpans(ops, block.spans as Span[], words);
      row.append(words);
      return row;
    }
    case "quote": {
      const quote = el("blockquote", "nb-quote");
      quote.style.marginLeft = `${14 * Math.max(0, (block.depth ?? 1) - 1)}px`;
      if (block.callout) quote.classList.add("callout", block.callout.toLowerCase());
      if (block.fold) {
        quote.classList.add("fold");
        quote.append(foldButton(ops, block.fold === "open", block.line));
      }
      if (block.callout) quote.append(ownText("span", "nb-callout-kind", block.callout));
      const words = el("span", "nb-quote-text");
      drawSpans(ops, block.spans as Span[], words);
      quote.append(words);
      return quote;
    }
    case "toggle": {
      const row = el("div", "nb-toggle");
      row.append(foldButton(ops, block.open === true, block.line));
      const summary = el("strong");
      drawSpans(ops, block.spans as Span[], summary);
      row.append(summary);
      return row;
    }
    case "code": {
      if (typeof block.picture === "string") {
        const chart = block.language === "chart";
        const figure = el("figure", chart ? "nb-figure chart" : "nb-figure");
        const image = el("img");
        image.src = block.picture;
        image.alt = chart ? "Chart" : "Diagram";
        figure.append(image);
        return figure;
      }
      if (block.form) return formCard(ops, block, block.form, own);
      if (block.button !== undefined) return buttonBlock(ops, block);
      return codeCard(ops, block);
    }
    case "maths":
      return el("pre", "nb-maths", block.text ?? "");
    case "rule":
      return el("hr");
    case "image":
      return notePicture(block);
    case "table":
      return table(ops, block);
    case "properties": {
      const list = el("dl", "nb-props");
      list.translate = false;
      for (const item of block.items ?? []) list.append(el("dt", "", item.key), el("dd", "", item.value));
      return list;
    }
    case "embed": {
      const box = el("div", "nb-embed");
      const head = el("button", "nb-embed-head");
      head.type = "button";
      head.title = Lf("Open %@", block.target ?? "");
      head.innerHTML = icon("note");
      head.append(ownText("span", "", block.title ?? block.target ?? ""));
      const target = block.target ?? "";
      head.addEventListener("click", () => void followLink(ops, target));
      box.append(head);
      if (block.message) box.append(el("p", "nb-embed-message", block.message));
      else {
        const body = el("div", "nb-embed-body");
        drawBlocks(ops, visibleBlocks(block.blocks ?? []), body, false);
        box.append(body);
      }
      return box;
    }
    case "toc": {
      const list = el("nav", "nb-toc");
      for (const heading of block.headings ?? []) {
        const link = el("a", "nb-toc-link", heading.title);
        link.href = "#";
        link.style.marginLeft = `${14 * Math.max(0, heading.level - 1)}px`;
        link.addEventListener("click", (e) => {
          e.preventDefault();
          ops.jumpTo(heading.line);
        });
        list.append(link);
      }
      return list;
    }
    default: {
      const p = el("p", "nb-p");
      drawSpans(ops, block.spans as Span[], p);
      return p;
    }
  }
}

/** Blocks drawn at once; a longer note draws the rest in slices, so a huge one never holds the window. */
const kSliceBlocks = 400;
/** How far below the view the drawn blocks reach before the drawing waits for the person to scroll. */
const kDrawnAheadPx = 3000;
/** The drawing each target is doing; a newer drawing into it ends the older one's slices. */
const drawings = new WeakMap<HTMLElement, number>();
let drawingCount = 0;
/** What draws the rest of a target's blocks at once, while some wait for the person to scroll. */
const unfinished = new WeakMap<HTMLElement, () => void>();

/** Draws every block still waiting in `target` (before printing, or to reach a line). */
export function drawRest(target: HTMLElement): void {
  unfinished.get(target)?.();
}

/**
 * Draws `blocks` into `target`, in order; with `own`, each element carries
 * its block's line. `drawn` runs once the last block is in. Slices go in
 * one after another while the drawn part ends within a few screens below
 * the view; past that the rest waits until its start is scrolled into view,
 * so a note of megabytes costs the page only what can be seen.
 */
export function drawBlocks(ops: Ops, blocks: readonly Block[], target: HTMLElement, own: boolean, drawn?: () => void): void {
  const drawing = ++drawingCount;
  drawings.set(target, drawing);
  // What follows the blocks (the hint, the links box) stays after them.
  const end = document.createElement("span");
  end.className = "nb-blocks-end";
  target.append(end);
  let next = 0;
  let watcher: IntersectionObserver | null = null;
  const current = () => drawings.get(target) === drawing && (next === 0 || target.isConnected);
  const slice = () => {
    const made = document.createDocumentFragment();
    for (const block of blocks.slice(next, next + kSliceBlocks)) {
      const element = blockElement(ops, block, own);
      if (own) element.dataset.line = String(block.line);
      made.append(element);
    }
    target.insertBefore(made, end);
    next += kSliceBlocks;
  };
  const finish = () => {
    watcher?.disconnect();
    watcher = null;
    unfinished.delete(target);
    end.remove();
    drawn?.();
  };
  const more = () => {
    watcher?.disconnect();
    watcher = null;
    if (!current()) return;
    slice();
    if (next >= blocks.length) return finish();
    // Not on screen yet (drawn before it is placed): go on as soon as it is.
    const box = end.getBoundingClientRect();
    if (!target.isConnected || box.top < globalThis.innerHeight + kDrawnAheadPx) {
      setTimeout(more, 0);
      return;
    }
    watcher = new IntersectionObserver((seen) => {
      if (seen.some((entry) => entry.isIntersecting)) more();
    });
    watcher.observe(end);
  };
  unfinished.set(target, () => {
    watcher?.disconnect();
    watcher = null;
    if (drawings.get(target) !== drawing) return;
    while (next < blocks.length) slice();
    finish();
  });
  more();
}

function linksBox(ops: Ops, note: Note): HTMLElement | null {
  /** @pageText */
  const titles = ["Links to", "Linked from", "Mentioned in"];
  const groups: [string, { title: string; id: string | null }[]][] = [
    [titles[0], note.links?.linksTo ?? []],
    [titles[1], note.links?.linkedFrom ?? []],
    [titles[2], note.links?.mentionedIn ?? []],
  ];
  if (groups.every(([, entries]) => entries.length === 0)) return null;
  const box = el("div", "nb-links");
  box.translate = true;
  for (const [title, entries] of groups) {
    if (entries.length === 0) continue;
    const group = el("div", "nb-links-group");
    group.append(el("div", "nb-links-title", title));
    const chips = el("div", "nb-links-chips");
    for (const entry of entries) {
      const chip = el("button", "nb-link-chip");
      chip.type = "button";
      chip.innerHTML = icon("link");
      chip.append(ownText("span", "", entry.title));
      const id = entry.id;
      if (id) {
        chip.title = Lf("Open %@", entry.title);
        chip.addEventListener("click", () => void (ops.saver.saveNow().then(() => ops.open(id))));
      } else {
        chip.classList.add("missing");
        chip.title = Lf('Make "%@"', entry.title);
        chip.addEventListener("click", () => void followLink(ops, entry.title));
      }
      chips.append(chip);
    }
    group.append(chips);
    box.append(group);
  }
  return box;
}

/** The open note's reader: its blocks, the empty-note hint and its links. */
export function reader(ops: Ops, note: Note): HTMLElement {
  const article = el("article", "nb-read");
  article.tabIndex = 0;
  article.translate = false;
  const blocks = note.blocks ?? [];
  drawBlocks(ops, visibleBlocks(blocks), article, true);
  if (blocks.every((b) => b.kind === "blank")) {
    const hint = el("p", "nb-empty-hint", "Empty note. Double-click or press Ctrl E to write.");
    hint.translate = true;
    article.append(hint);
  }
  const links = linksBox(ops, note);
  if (links) article.append(links);
  article.addEventListener("dblclick", (e) => {
    const target = e.target as Element | null;
    if (target?.closest("button, a, input, select, textarea, label")) return;
    const carrier = target?.closest<HTMLElement>("[data-line]");
    const line = carrier ? Number(carrier.dataset.line) || 0 : 0;
    void ops.setEditing(true).then(() => ops.jumpTo(line));
  });
  return article;
}
