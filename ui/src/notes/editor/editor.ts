// SPDX-License-Identifier: MIT
// The note editor: a Markdown text area under a format bar, the Insert
// menu, the "[[" link typeahead and, side by side, the live preview. The
// editor only changes text; the host turns it into blocks.
import { rpc } from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { iconButton } from "../../kit/dom";
import { L, Lf, language } from "../../kit/l10n";
import { isTab, showMenu, type MenuAction, type MenuItem } from "../../kit/menu";
import { drawBlocks, visibleBlocks } from "../base/blocks";
import { pictureColors } from "../base/colors";
import { textEdit, type Saver } from "../base/saver";
import { frameTime, Latest, state, stepTime, type Ops } from "../base/state";
import {
  indentLine,
  insertBefore,
  insertBlock,
  linkQuery,
  outdentLine,
  pickLink,
  prefixLines,
  smartNewline,
  withNewChoice,
  wrapSelection,
  type Edit,
  type LinkChoice,
} from "./textops";
import { cutEnd, cutStart, partAround, UndoLog, type UndoMove } from "./textwindow";
import type { Block } from "../base/types";

const kPreviewDelayMs = 250;
/** A text longer than this is not spell checked, and not read whole on every key. */
const kLongTextChars = 200_000;
const kBlurCloseMs = 150;

/**
 * A text longer than `kLongTextChars` is edited through a part of it: the
 * browser lays out the whole of a text area's text again on every key, so
 * the text area holds about this much around the caret and the page keeps
 * the rest. The part moves with the caret and with scrolling.
 */
const kPartChars = 32_000;
/** A caret this near the part's edge, with more of the text beyond it, moves the part first. */
const kRoomChars = 8_000;
/** On a tall or wide text area, a part is at least this many screens of text, and the caret that far from its edge as many. */
const kPartScreens = 10;
const kRoomScreens = 2.5;

let area: HTMLTextAreaElement | null = null;

/** The text outside the text area while a long text is edited through a part of it. */
interface Part {
  area: HTMLTextAreaElement;
  /** The text before and after the text area's: the whole is always before + area.value + after. */
  before: string;
  after: string;
  /** The area's text when the last change was noted, to find the next one. */
  shown: string;
  undo: UndoLog;
  /** The selection in the whole text before the change on its way. */
  selectionBefore: [number, number];
  /** Lines before the area's and in the whole text, for the line count under it. */
  linesBefore: number;
  linesInside: number;
  linesAfter: number;
  lineCount: HTMLElement;
  /** About how many units of text fill the text area's height, as last measured. */
  screenChars: number;
  moving: boolean;
  /** An input method is composing: the text area must not change under it. */
  composing: boolean;
}
let part: Part | null = null;
/** Where the text area's changes are saved: the page's saver, handed over with the editor. */
let saver: Saver | null = null;
/** The live preview's column, with what its blocks may ask of the page. */
let live: { column: HTMLElement; ops: Ops } | null = null;
let previewTimer: ReturnType<typeof setTimeout> | undefined;
const previews = new Latest();
const linkAsks = new Latest();

interface Typeahead {
  box: HTMLElement;
  /** Where its "[[" starts in the whole text. */
  start: number;
  choices: LinkChoice[];
  lit: number;
}
let typeahead: Typeahead | null = null;

/** True while the link typeahead is open. */
export function typeaheadOpen(): boolean {
  return typeahead !== null;
}

function closeTypeahead(): void {
  typeahead?.box.remove();
  typeahead = null;
}

function current(): Edit {
  const a = area as HTMLTextAreaElement;
  return { text: a.value, start: a.selectionStart, end: a.selectionEnd };
}

/** Where the text area's text starts in the whole text. */
function base(): number {
  return part ? part.before.length : 0;
}

/** The whole text as it is now. */
function wholeText(): string {
  const a = area as HTMLTextAreaElement;
  return part ? part.before + a.value + part.after : a.value;
}

/** Reads the whole text when asked: the text area's own, or with a part, the text round it too. */
function draftSource(a: HTMLTextAreaElement): () => string {
  // The part itself, not the module's variable: a draft read after the editor is gone still reads its own text.
  const p = part;
  return p ? () => p.before + p.area.value + p.after : () => a.value;
}

/**
 * A change this far from the one waiting to be saved sends the waiting one
 * first: a save carries one stretch, and a stretch from the end of a long
 * text to its middle would carry megabytes for two keys.
 */
const kFarChars = 4096;
/** Where the last change to the text area left the caret; -1 before any. */
let lastChangeAt = -1;

/** Before the text area changes at `at` (in the area): a waiting save of a change far from it goes out now, as the text is. */
function beforeChange(at: number): void {
  const a = area;
  const where = base() + at;
  if (!a || !saver?.pending || lastChangeAt < 0 || Math.abs(where - lastChangeAt) <= kFarChars) return;
  void saver.saveNow(false, { title: state.draft.title, content: wholeText() });
}

/** The draft changed in the text area: save later and redraw the preview. */
function changed(): void {
  const a = area;
  if (!a || !saver) return;
  lastChangeAt = base() + a.selectionStart;
  state.draft.changedAt(draftSource(a));
  saver.schedule();
  schedulePreview();
}

/** The selection in the whole text. */
function selectionNow(): [number, number] {
  const a = area as HTMLTextAreaElement;
  return [base() + a.selectionStart, base() + a.selectionEnd];
}

function countLines(text: string, from = 0, to = text.length): number {
  let n = 0;
  for (let at = text.indexOf("\n", from); at >= 0 && at < to; at = text.indexOf("\n", at + 1)) n++;
  return n;
}

/** With a part: notes the change the text area just took in the undo log and the line count. */
function noteChange(kind: string): void {
  const p = part;
  if (!p) return;
  const now = p.area.value;
  const change = textEdit(p.shown, now);
  const removed = p.shown.slice(change.at, change.at + change.remove);
  p.shown = now;
  const after = selectionNow();
  p.undo.record({ at: p.before.length + change.at, removed, added: change.text, selectionBefore: p.selectionBefore, selectionAfter: after }, kind, performance.now());
  p.selectionBefore = after;
  if (removed.includes("\n") || change.text.includes("\n")) {
    p.linesInside += countLines(change.text) - countLines(removed);
    showLineCount(p);
  }
}

/** Sets the area's text and selection and hands the change on. Only the stretch that changed is written into the area. */
function apply(edit: Edit): void {
  if (!area) return;
  beforeChange(area.selectionStart);
  if (part) part.selectionBefore = selectionNow();
  const change = textEdit(area.value, edit.text);
  area.setRangeText(change.text, change.at, change.at + change.remove);
  area.setSelectionRange(edit.start, edit.end);
  area.focus();
  noteChange("format");
  changed();
}

// --- The part of a long text in the text area ---

function showLineCount(p: Part): void {
  const count = (n: number) => n.toLocaleString(language() || undefined);
  const first = p.linesBefore + 1;
  const last = p.linesBefore + p.linesInside + 1;
  const all = p.linesBefore + p.linesInside + p.linesAfter + 1;
  // Two texts, each known to the translation, so a change of language redraws both.
  p.lineCount.replaceChildren(L("Lines"), " ", Lf("%@ of %@", `${count(first)}–${count(last)}`, count(all)));
}

/** How much text a part holds, and how near its edge the caret may come. */
function partSize(p: Part): number {
  return Math.max(kPartChars, kPartScreens * p.screenChars);
}

function roomSize(p: Part): number {
  return Math.max(kRoomChars, kRoomScreens * p.screenChars);
}

/** Measures how much text fills the text area's height; read where its layout is fresh anyway. */
function measureScreen(p: Part): void {
  const a = p.area;
  if (a.scrollHeight > 0) p.screenChars = Math.ceil((a.clientHeight * a.textLength) / a.scrollHeight);
}

/**
 * Puts `start`..`end` of the whole text in the text area and selects
 * `selection` (whole-text offsets, inside the new part). Only what changes at
 * the two ends is written; with `keepView`, what was on screen stays where it
 * was (which costs a layout of the text area more: a caller that scrolls to
 * the caret itself goes without). `changedTo`, a whole text changed outside
 * the text area, is put in it afresh.
 */
function reframe(p: Part, start: number, end: number, selection: [number, number], keepView = true, changedTo?: string): void {
  const a = p.area;
  const old = a.value;
  const from = p.before.length;
  const to = from + old.length;
  const whole = changedTo ?? p.before + old + p.after;
  const direction = a.selectionDirection;
  const top = a.scrollTop;
  let moved = 0;
  p.moving = true;
  try {
    if (changedTo !== undefined || start >= to || end <= from) {
      a.value = whole.slice(start, end);
    } else {
      // The end first: it does not move what is above it.
      if (end < to) a.setRangeText("", end - from, old.length);
      else if (end > to) a.setRangeText(whole.slice(to, end), old.length, old.length);
      if (start !== from) {
        const height = keepView ? a.scrollHeight : 0;
        if (start > from) a.setRangeText("", 0, start - from);
        else a.setRangeText(whole.slice(start, from), 0, 0);
        if (keepView) moved = a.scrollHeight - height;
      }
    }
    p.before = whole.slice(0, start);
    p.after = whole.slice(end);
    p.shown = a.value;
    p.linesBefore = countLines(whole, 0, start);
    p.linesInside = countLines(whole, start, end);
    p.linesAfter = countLines(whole, end);
    a.setSelectionRange(selection[0] - start, selection[1] - start, direction);
    p.selectionBefore = selection;
    a.scrollTop = top + moved;
    measureScreen(p);
  } finally {
    p.moving = false;
  }
  showLineCount(p);
}

/**
 * Before a key acts, and after a click: a caret near an edge of the part with
 * more text beyond it gets a part around it, and a selection there a wider
 * part, so that no key or drag runs into the part's edge.
 */
function keepRoom(): void {
  const p = part;
  if (!p || p.moving || p.composing) return;
  const a = p.area;
  const length = a.textLength;
  const start = a.selectionStart;
  const end = a.selectionEnd;
  const room = roomSize(p);
  const nearTop = p.before.length > 0 && start < room;
  const nearBottom = p.after.length > 0 && length - end < room;
  const from = p.before.length;
  if (start === end) {
    if (!nearTop && !nearBottom && length <= 3 * partSize(p)) return;
    const whole = wholeText();
    const around = partAround(whole, from + start, from + start, partSize(p));
    reframe(p, around.start, around.end, [from + start, from + start]);
  } else if (nearTop || nearBottom) {
    const whole = wholeText();
    const wider = partAround(whole, from, from + length, partSize(p));
    reframe(p, nearTop ? wider.start : from, nearBottom ? wider.end : from + length, [from + start, from + end]);
  }
}

/**
 * Scrolled near an edge of the part with more text beyond it: the part moves
 * on by half its size, what is on screen staying where it is. A selection is
 * kept whole (the part widens instead); a lone caret left behind comes to the
 * part's nearest edge, as the caret of a text area cannot be outside it.
 */
function onScroll(): void {
  const p = part;
  if (!p || p.moving || p.composing) return;
  const a = p.area;
  const screen = a.clientHeight;
  if (screen <= 0) return;
  measureScreen(p);
  const forward = p.after.length > 0 && a.scrollTop + screen >= a.scrollHeight - 2 * screen;
  const backward = !forward && p.before.length > 0 && a.scrollTop <= 2 * screen;
  if (!forward && !backward) return;
  const whole = wholeText();
  const from = p.before.length;
  const edge = forward ? from + a.textLength : from;
  const around = partAround(whole, edge, edge, partSize(p));
  let { start, end } = around;
  const selected: [number, number] = [from + a.selectionStart, from + a.selectionEnd];
  if (selected[0] !== selected[1]) {
    start = Math.min(start, cutStart(whole, selected[0]));
    end = Math.max(end, cutEnd(whole, selected[1]));
  } else if (selected[0] < start) {
    selected[0] = selected[1] = start;
  } else if (selected[0] > end) {
    selected[0] = selected[1] = end;
  }
  reframe(p, start, end, selected);
}

/** Makes sure `from`..`to` of the whole text is in the text area. */
function bringIn(p: Part, from: number, to: number, selection: [number, number]): void {
  const start = p.before.length;
  if (from >= start && to <= start + p.area.textLength) return;
  const around = partAround(wholeText(), from, to, partSize(p));
  // The caller scrolls to the caret.
  reframe(p, around.start, around.end, selection, false);
}

/** Undoes or redoes one step of a long text, bringing its place into the text area first. */
function runMove(move: UndoMove | null): void {
  const p = part;
  if (!p || !move) return;
  const a = p.area;
  const selection: [number, number] = [base() + a.selectionStart, base() + a.selectionEnd];
  bringIn(p, Math.min(move.at, move.select[0]), Math.max(move.at + move.remove, move.select[1]), selection);
  const from = p.before.length;
  beforeChange(move.at - from);
  a.setRangeText(move.text, move.at - from, move.at - from + move.remove);
  const clamp = (at: number) => Math.max(0, Math.min(a.textLength, at - from));
  a.setSelectionRange(clamp(move.select[0]), clamp(move.select[1]));
  const removed = p.shown.slice(move.at - from, move.at - from + move.remove);
  p.linesInside += countLines(move.text) - countLines(removed);
  p.shown = a.value;
  p.selectionBefore = selectionNow();
  showLineCount(p);
  a.focus();
  revealCaret(a);
  changed();
}

/**
 * Pastes `text` over the selection of a long text in the text round the
 * part, the part then cut round the caret after it: the browser would lay
 * out all that was pasted in the text area (seconds for megabytes, every
 * window of the app frozen meanwhile).
 */
function pasteInto(p: Part, text: string): void {
  const a = p.area;
  // The text area would keep its line breaks as "\n": the text round it counts the same.
  const added = text.replace(/\r\n?/g, "\n");
  const [from, to] = selectionNow();
  beforeChange(a.selectionStart);
  const whole = wholeText();
  const next = whole.slice(0, from) + added + whole.slice(to);
  const caret = from + added.length;
  p.undo.record({ at: from, removed: whole.slice(from, to), added, selectionBefore: [from, to], selectionAfter: [caret, caret] }, "insertFromPaste", performance.now());
  // A paste no longer than two parts stays whole in the text area, as the browser's own paste would; a longer one leaves a part round the caret.
  const size = partSize(p);
  const around = partAround(next, added.length <= 2 * size ? from : caret, caret, size);
  reframe(p, around.start, around.end, [caret, caret], false, next);
  a.focus();
  revealCaret(a);
  changed();
}

/** Scrolls the text area so that its caret is in view, a third down, when it is not. */
function revealCaret(a: HTMLTextAreaElement): void {
  const y = caretPoint(a).y - a.getBoundingClientRect().top;
  const line = parseFloat(getComputedStyle(a).lineHeight) || 20;
  if (y < 0 || y > a.clientHeight - line) a.scrollTop = Math.max(0, a.scrollTop + y - a.clientHeight / 3);
}

/** Starts editing through a part: the text area holds all of the text now, and will hold the part round the caret. */
function startPart(a: HTMLTextAreaElement, lineCount: HTMLElement, shown: string): Part {
  const p: Part = {
    area: a,
    before: "",
    after: "",
    shown,
    undo: new UndoLog(),
    selectionBefore: [a.selectionStart, a.selectionEnd],
    linesBefore: 0,
    linesInside: 0,
    linesAfter: 0,
    lineCount,
    screenChars: 0,
    moving: false,
    composing: false,
  };
  lineCount.hidden = false;
  return p;
}

function schedulePreview(): void {
  if (!live || !live.column.isConnected) return;
  clearTimeout(previewTimer);
  previewTimer = setTimeout(() => void preview(), kPreviewDelayMs);
}

async function preview(): Promise<void> {
  const shown = live;
  if (!shown || !shown.column.isConnected) return;
  const column = shown.column;
  const ticket = previews.next();
  let blocks: Block[];
  try {
    blocks = await rpc<Block[]>("notePreview", { content: state.draft.content, colors: pictureColors() });
  } catch {
    return;
  }
  // Only the newest preview is drawn, and only into the column still on screen.
  if (!previews.current(ticket) || shown !== live || !Array.isArray(blocks)) return;
  const scroll = column.scrollTop;
  column.replaceChildren();
  drawBlocks(shown.ops, visibleBlocks(blocks), column, false, () => (column.scrollTop = scroll));
  column.scrollTop = scroll;
}

/** The format bar's buttons: title, what shows (a word or an icon), keys, and what it does. */
interface FormatButton {
  /** @pageText */
  title: string;
  word?: string;
  glyph?: string;
  keys?: string;
  run(edit: Edit): Edit;
}

const kTable = "| Column | Column |\n| --- | --- |\n|  |  |\n";

const kFormat: FormatButton[] = [
  { title: "Heading 1", word: "H1", run: (e) => prefixLines(e, () => "# ") },
  { title: "Heading 2", word: "H2", run: (e) => prefixLines(e, () => "## ") },
  { title: "Heading 3", word: "H3", run: (e) => prefixLines(e, () => "### ") },
  { title: "Bold", word: "B", keys: "Ctrl B", run: (e) => wrapSelection(e, "**", "**", "bold") },
  { title: "Italic", word: "I", keys: "Ctrl I", run: (e) => wrapSelection(e, "*", "*", "italic") },
  { title: "Strikethrough", word: "S", run: (e) => wrapSelection(e, "~~", "~~", "struck") },
  { title: "Highlight", word: "==", run: (e) => wrapSelection(e, "==", "==", "marked") },
  { title: "Inline code", glyph: "code", run: (e) => wrapSelection(e, "`", "`", "code") },
  { title: "Bulleted list", glyph: "justify-left", run: (e) => prefixLines(e, () => "- ") },
  { title: "Numbered list", glyph: "number", run: (e) => prefixLines(e, (i) => `${i + 1}. `) },
  { title: "Checklist", glyph: "checkmark", run: (e) => prefixLines(e, () => "- [ ] ") },
  { title: "Quote", glyph: "paperclip", run: (e) => prefixLines(e, () => "> ") },
  { title: "Code block", glyph: "curly", run: (e) => insertBlock(e, "```\n\n```\n", 4) },
  { title: "Link", glyph: "link", keys: "Ctrl K", run: (e) => wrapSelection(e, "[", "](https://)", "link text") },
  { title: "Link to a note", glyph: "note", run: (e) => wrapSelection(e, "[[", "]]", "") },
  { title: "Table", glyph: "grid", run: (e) => insertBlock(e, kTable, 2) },
  { title: "Divider", glyph: "rows", run: (e) => insertBlock(e, "---\n") },
];

/** Pressing `b` keeps the text area's focus and selection. */
function keepingFocus(b: HTMLButtonElement): HTMLButtonElement {
  b.addEventListener("mousedown", (e) => e.preventDefault());
  return b;
}

function todayText(): string {
  try {
    return new Date().toLocaleDateString(language() || undefined, { day: "numeric", month: "long", year: "numeric" });
  } catch {
    return new Date().toLocaleDateString(undefined, { day: "numeric", month: "long", year: "numeric" });
  }
}

async function openInsert(anchor: HTMLElement): Promise<void> {
  let templates: { forms?: { title: string; block: string }[]; buttons?: { title: string; block: string }[] } = {};
  try {
    templates = (await rpc<typeof templates>("noteBlockTemplates")) ?? {};
  } catch {
    // The ready-made blocks still serve.
  }
  const put = (block: string) => () => {
    if (area) apply(insertBlock(current(), `${block}\n`));
  };
  const items: MenuItem[] = [
    { label: "Callout", glyph: "lightbulb", action: put("> [!note] Title\n> Text") },
    { label: "Toggle", glyph: "chevron-right", action: put("<details>\n<summary>Title</summary>\n\nHidden text\n</details>") },
    { label: "Table of contents", glyph: "rows", action: put("[TOC]") },
    {
      label: "Chart",
      glyph: "chart",
      action: put("```chart\ntype: bar\ntitle: Chart\n| Label | Value |\n| --- | --- |\n| A | 3 |\n| B | 5 |\n```"),
    },
    { label: "Flowchart (Mermaid)", glyph: "grid", action: put("```mermaid\nflowchart LR\n  A[Start] --> B[Next step]\n```") },
    {
      label: "Today's date",
      glyph: "calendar",
      action: () => {
        if (area) apply(insertBefore(current(), todayText()));
      },
    },
  ];
  const forms = Array.isArray(templates.forms) ? templates.forms : [];
  const buttons = Array.isArray(templates.buttons) ? templates.buttons : [];
  if (forms.length > 0) items.push("separator", ...forms.map((f): MenuAction => ({ label: Lf("Form: %@", f.title), glyph: "note", action: put(f.block) })));
  if (buttons.length > 0) items.push("separator", ...buttons.map((b): MenuAction => ({ label: Lf("Button: %@", b.title), glyph: "plus", action: put(b.block) })));
  showMenu(anchor.getBoundingClientRect(), items);
}

function formatBar(): HTMLElement {
  const bar = document.createElement("div");
  bar.className = "nb-format";
  bar.setAttribute("role", "toolbar");
  bar.setAttribute("aria-label", "Format");
  for (const entry of kFormat) {
    const b = keepingFocus(iconButton("nb-format-button", entry.keys ? `${L(entry.title)} (${entry.keys})` : entry.title, entry.word ? undefined : entry.glyph ?? ""));
    if (entry.word) b.textContent = entry.word;
    b.addEventListener("click", () => {
      if (area) apply(entry.run(current()));
    });
    bar.append(b);
  }
  const insert = keepingFocus(iconButton("nb-format-button nb-insert", "Insert a block", "plus"));
  insert.append("Insert");
  insert.addEventListener("click", () => void openInsert(insert));
  bar.append(insert);
  return bar;
}

// --- The link typeahead ---

async function updateTypeahead(): Promise<void> {
  if (!area) return;
  // Only the end of the text can hold the open link: a long note costs no more per keystroke.
  const caret = area.selectionStart;
  const from = Math.max(0, caret - 64);
  const near = state.current ? linkQuery(area.value.slice(from, caret)) : null;
  const found = near ? { start: from + near.start, query: near.query } : null;
  if (!found) {
    linkAsks.next();
    closeTypeahead();
    return;
  }
  const ticket = linkAsks.next();
  let answered: LinkChoice[];
  try {
    answered = await rpc<LinkChoice[]>("noteLinkChoices", { query: found.query, id: state.current?.meta.id });
  } catch {
    return;
  }
  if (!linkAsks.current(ticket) || !area) return;
  const choices = withNewChoice(Array.isArray(answered) ? answered : [], found.query);
  closeTypeahead();
  if (choices.length === 0) return;
  const box = document.createElement("div");
  box.className = "menu nb-typeahead";
  box.setAttribute("role", "listbox");
  box.setAttribute("aria-label", "Link to a note");
  // Kept in the whole text's offsets: the text area's may move under the open box.
  typeahead = { box, start: base() + found.start, choices, lit: 0 };
  choices.forEach((choice, i) => {
    const row = document.createElement("div");
    row.className = "menu-item nb-typeahead-row";
    row.setAttribute("role", "option");
    row.innerHTML = icon(choice.id ? "note" : "plus");
    const words = document.createElement("span");
    if (choice.id) {
      words.textContent = choice.title;
      words.translate = false;
    } else {
      words.textContent = Lf('New note "%@"', choice.title);
    }
    row.append(words);
    row.addEventListener("mousedown", (e) => {
      e.preventDefault();
      pick(i);
    });
    box.append(row);
  });
  document.body.append(box);
  light(0);
  place(box);
}

function light(index: number): void {
  if (!typeahead) return;
  typeahead.lit = index;
  [...typeahead.box.children].forEach((row, i) => {
    row.classList.toggle("lit", i === index);
    row.setAttribute("aria-selected", String(i === index));
  });
}

function pick(index: number): void {
  if (!typeahead || !area) return;
  const choice = typeahead.choices[index];
  const start = typeahead.start - base();
  closeTypeahead();
  if (choice && start >= 0 && start <= area.selectionStart) apply(pickLink(current(), start, choice.title));
}

/** The caret's point in the window, measured with a hidden copy of the text area. */
function caretPoint(a: HTMLTextAreaElement): { x: number; y: number } {
  const style = getComputedStyle(a);
  const mirror = document.createElement("div");
  for (const p of [
    "font",
    "lineHeight",
    "letterSpacing",
    "padding",
    "borderWidth",
    "borderStyle",
    "boxSizing",
    "tabSize",
    "whiteSpace",
    "wordWrap",
    "overflowWrap",
  ] as const) {
    (mirror.style as unknown as Record<string, string>)[p] = (style as unknown as Record<string, string>)[p];
  }
  mirror.style.whiteSpace = "pre-wrap";
  mirror.style.position = "absolute";
  mirror.style.visibility = "hidden";
  mirror.style.width = `${a.offsetWidth}px`;
  mirror.textContent = a.value.slice(0, a.selectionStart);
  const mark = document.createElement("span");
  mark.textContent = "\u200b";
  mirror.append(mark);
  document.body.append(mirror);
  const box = a.getBoundingClientRect();
  const point = { x: box.left + mark.offsetLeft - a.scrollLeft, y: box.top + mark.offsetTop - a.scrollTop };
  mirror.remove();
  return point;
}

function place(box: HTMLElement): void {
  if (!area) return;
  const caret = caretPoint(area);
  const width = box.offsetWidth;
  const height = box.offsetHeight;
  const left = Math.max(8, Math.min(caret.x - 12, window.innerWidth - width - 8));
  let top = caret.y + 22;
  if (top + height > window.innerHeight - 8) top = caret.y - height - 6;
  box.style.position = "fixed";
  box.style.left = `${left}px`;
  box.style.top = `${top}px`;
}

function typeaheadKey(e: KeyboardEvent): boolean {
  if (!typeahead) return false;
  const count = typeahead.choices.length;
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    light((typeahead.lit + (e.key === "ArrowDown" ? 1 : -1) + count) % count);
  } else if (e.key === "Enter" || isTab(e)) {
    pick(typeahead.lit);
  } else if (e.key === "Escape") {
    closeTypeahead();
  } else {
    return false;
  }
  e.preventDefault();
  e.stopPropagation();
  return true;
}

/** Keys a long text's part answers itself: undo and redo over the whole text, select all, and the text's two ends. */
function partKey(e: KeyboardEvent, p: Part): boolean {
  if (e.isComposing || p.composing) return false;
  const ctrl = e.ctrlKey || e.metaKey;
  const letter = e.key.length === 1 ? e.key.toLowerCase() : "";
  if (ctrl && !e.altKey && (letter === "z" || letter === "y")) {
    e.preventDefault();
    runMove(letter === "z" && !e.shiftKey ? p.undo.undo() : p.undo.redo());
    return true;
  }
  if (ctrl && !e.altKey && !e.shiftKey && letter === "a") {
    // All of it, in the text area, so a copy or a cut takes the whole text.
    e.preventDefault();
    const length = wholeText().length;
    reframe(p, 0, length, [0, length], false);
    return true;
  }
  if (ctrl && !e.altKey && (e.key === "Home" || e.key === "End")) {
    const whole = wholeText();
    const from = p.before.length;
    const selected = selectionNow();
    if (e.shiftKey) {
      // The selection reaches to the text's end: the part widens to hold it; the key then selects.
      reframe(p, e.key === "Home" ? 0 : from, e.key === "Home" ? from + p.area.textLength : whole.length, selected, false);
    } else {
      const at = e.key === "Home" ? 0 : whole.length;
      const around = partAround(whole, at, at, partSize(p));
      reframe(p, around.start, around.end, [at, at], false);
    }
    // The key goes on: it takes the caret to the end of the text area, which is now the text's, and scrolls there.
    return false;
  }
  keepRoom();
  return false;
}

function onKey(e: KeyboardEvent): void {
  frameTime(`key ${e.code}`);
  if (!area || typeaheadKey(e)) return;
  if (part && partKey(e, part)) return;
  const ctrl = e.ctrlKey || e.metaKey;
  const letter = e.key.length === 1 ? e.key.toLowerCase() : "";
  let edit: Edit | null = null;
  if (ctrl && !e.altKey && letter === "b") edit = wrapSelection(current(), "**", "**", "bold");
  else if (ctrl && !e.altKey && letter === "i") edit = wrapSelection(current(), "*", "*", "italic");
  else if (ctrl && !e.altKey && letter === "k") edit = wrapSelection(current(), "[", "](https://)", "link text");
  else if (e.key === "Enter" && !e.shiftKey && !ctrl) edit = smartNewline(current());
  else if (isTab(e) && !ctrl && !e.altKey) edit = e.shiftKey ? outdentLine(current()) : indentLine(current());
  if (!edit) return;
  e.preventDefault();
  apply(edit);
}

function textArea(lineCount: HTMLElement, saver: Saver): HTMLTextAreaElement {
  const a = document.createElement("textarea");
  a.className = "nb-editor";
  // Spell checking a text of megabytes costs the page seconds a key; a note that long is checked no more.
  let long = state.draft.content.length > kLongTextChars;
  a.spellcheck = !long;
  a.placeholder = "Write in Markdown: # for a heading, - [ ] for a task, [[ to link a note";
  a.setAttribute("aria-label", "Note text");
  if (long) {
    // The text area keeps its line breaks as "\n" whatever it is given; the text round the part must count the same.
    const whole = state.draft.content.replace(/\r\n?/g, "\n");
    const p = (part = startPart(a, lineCount, ""));
    p.after = whole;
    reframe(p, 0, cutEnd(whole, partSize(p)), [0, 0]);
  } else {
    a.value = state.draft.content;
  }
  /** The text and selection before a paste or a drop into a short text, which may make it long. */
  let beforePaste: { text: string; selection: [number, number] } | null = null;
  a.addEventListener("input", (e) => {
    changed();
    const kind = (e as InputEvent).inputType;
    // What an input method composes is one step, noted when it ends.
    if (part && !part.composing) noteChange(kind);
    // A paste or a drop can make a short text long at once (the only ways to; one read each is fine).
    if (!long && (kind === "insertFromPaste" || kind === "insertFromDrop")) {
      long = a.value.length > kLongTextChars;
      a.spellcheck = !long;
      if (long && !part) {
        // From now on through a part; the paste is the first step its undo knows.
        const p = (part = startPart(a, lineCount, beforePaste?.text ?? a.value));
        if (beforePaste) p.selectionBefore = beforePaste.selection;
        state.draft.changedAt(draftSource(a));
        noteChange(kind);
      }
    }
    beforePaste = null;
    // A large paste or an undo may leave the part too wide, or the caret near its edge.
    if (part) keepRoom();
    // In a long text a plain letter typed cannot open a link's typeahead; reading the whole text for it on every key would cost more than the key.
    const data = (e as InputEvent).data;
    if (!long || typeahead || data === null || data === undefined || data.includes("[")) void updateTypeahead();
  });
  a.addEventListener("beforeinput", (e) => {
    const kind = e.inputType;
    if (part && (kind === "historyUndo" || kind === "historyRedo")) {
      // The browser's undo knows only the part it holds now: the page's own runs instead.
      e.preventDefault();
      runMove(kind === "historyUndo" ? part.undo.undo() : part.undo.redo());
      return;
    }
    if (part && !part.composing) part.selectionBefore = selectionNow();
    else if (!part && !long && (kind === "insertFromPaste" || kind === "insertFromDrop")) beforePaste = { text: a.value, selection: [a.selectionStart, a.selectionEnd] };
    beforeChange(a.selectionStart);
  });
  a.addEventListener("paste", (e) => {
    if (part?.composing) return;
    const began = performance.now();
    const text = e.clipboardData?.getData("text/plain") ?? "";
    if (text === "") return;
    const read = performance.now();
    // A paste into a long text, or one that makes a short text long, goes into the text round the part.
    if (!part && a.textLength - (a.selectionEnd - a.selectionStart) + text.length <= kLongTextChars) return;
    e.preventDefault();
    long = true;
    a.spellcheck = false;
    // From now on through a part; the paste is the first step its undo knows.
    pasteInto((part ??= startPart(a, lineCount, a.value)), text);
    void updateTypeahead();
    // The clipboard's read is the browser's; what follows it is this page's.
    stepTime("paste read", began, read);
    stepTime("paste made", read);
    frameTime("paste", began);
  });
  a.addEventListener("keydown", onKey);
  a.addEventListener("mouseup", () => keepRoom());
  a.addEventListener("compositionstart", () => {
    if (part) part.composing = true;
  });
  a.addEventListener("compositionend", () => {
    if (!part) return;
    part.composing = false;
    noteChange("insertCompositionText");
    keepRoom();
  });
  a.addEventListener("scroll", onScroll);
  a.addEventListener("blur", () => {
    setTimeout(() => {
      if (document.activeElement !== area) closeTypeahead();
    }, kBlurCloseMs);
    void saver.saveNow();
  });
  return a;
}

/** The editing box: the format bar over the text area, and under it, for a long text, which of its lines the text area holds. */
export function editor(saving: Saver): HTMLElement {
  closeTypeahead();
  const box = document.createElement("div");
  box.className = "nb-edit";
  part = null;
  saver = saving;
  const lineCount = document.createElement("div");
  lineCount.className = "nb-foot nb-part-lines";
  lineCount.hidden = true;
  area = textArea(lineCount, saving);
  lastChangeAt = -1;
  live = null;
  box.append(formatBar(), area, lineCount);
  return box;
}

/** The editing box beside the live preview, first drawn from the open note's blocks. */
export function split(ops: Ops): HTMLElement {
  const box = document.createElement("div");
  box.className = "nb-split";
  const editing = editor(ops.saver);
  const column = document.createElement("article");
  column.className = "nb-read nb-split-read";
  column.translate = false;
  drawBlocks(ops, visibleBlocks(state.current?.blocks ?? []), column, false);
  live = { column, ops };
  box.append(editing, column);
  return box;
}

/** Gives the text area the focus. */
export function focusEditor(): void {
  area?.focus();
}

/** Puts the caret at the start of `line` (from 0) and focuses the text area. */
export function caretToLine(line: number): void {
  if (!area) return;
  const text = wholeText();
  let at = 0;
  for (let i = 0; i < line; i++) {
    const next = text.indexOf("\n", at);
    if (next < 0) break;
    at = next + 1;
  }
  if (part) {
    const around = partAround(text, at, at, partSize(part));
    reframe(part, around.start, around.end, [at, at], false);
    area.focus();
    area.scrollTop = 0;
    revealCaret(area);
    return;
  }
  area.focus();
  area.setSelectionRange(at, at);
  // Scroll so the caret's line is in view.
  const lineHeight = parseFloat(getComputedStyle(area).lineHeight) || 20;
  area.scrollTop = Math.max(0, line * lineHeight - area.clientHeight / 3);
}

/** Forgets the text area when the note is drawn without it. */
export function dropEditor(): void {
  closeTypeahead();
  area = null;
  part = null;
  live = null;
  clearTimeout(previewTimer);
}

/** The live text area, for the page's own use. */
export function editorArea(): HTMLTextAreaElement | null {
  return area;
}
