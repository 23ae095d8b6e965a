// SPDX-License-Identifier: MIT
// The note editor: a Markdown text area under a format bar, the Insert
// menu, the "[[" link typeahead and, side by side, the live preview. The
// editor only changes text; the host turns it into blocks.
import { rpc } from "../kit/bridge";
import { icon } from "../kit/icons";
import { L, language } from "../kit/l10n";
import { isTab, showMenu, type MenuAction, type MenuItem } from "../kit/menu";
import { drawBlocks, visibleBlocks } from "./blocks";
import { pictureColors } from "./colors";
import { textEdit, type Saver } from "./saver";
import { Latest, state, type Ops } from "./state";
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
import type { Block } from "./types";

const kPreviewDelayMs = 250;
/** A text longer than this is not spell checked, and not read whole on every key. */
const kLongTextChars = 200_000;
const kBlurCloseMs = 150;

let area: HTMLTextAreaElement | null = null;
/** Where the text area's changes are saved: the page's saver, handed over with the editor. */
let saver: Saver | null = null;
/** The live preview's column, with what its blocks may ask of the page. */
let live: { column: HTMLElement; ops: Ops } | null = null;
let previewTimer: ReturnType<typeof setTimeout> | undefined;
const previews = new Latest();
const linkAsks = new Latest();

interface Typeahead {
  box: HTMLElement;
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

/**
 * A change this far from the one waiting to be saved sends the waiting one
 * first: a save carries one stretch, and a stretch from the end of a long
 * text to its middle would carry megabytes for two keys.
 */
const kFarChars = 4096;
/** Where the last change to the text area left the caret; -1 before any. */
let lastChangeAt = -1;

/** Before the text area changes at `at`: a waiting save of a change far from it goes out now, as the text is. */
function beforeChange(at: number): void {
  const a = area;
  if (!a || !saver?.pending || lastChangeAt < 0 || Math.abs(at - lastChangeAt) <= kFarChars) return;
  void saver.saveNow(false, { title: state.draft.title, content: a.value });
}

/** The draft changed in the text area: save later and redraw the preview. */
function changed(): void {
  const a = area;
  if (!a || !saver) return;
  lastChangeAt = a.selectionStart;
  state.draft.changedAt(() => a.value);
  saver.schedule();
  schedulePreview();
}

/** Sets the area's text and selection and hands the change on. Only the stretch that changed is written into the area. */
function apply(edit: Edit): void {
  if (!area) return;
  beforeChange(area.selectionStart);
  const change = textEdit(area.value, edit.text);
  area.setRangeText(change.text, change.at, change.at + change.remove);
  area.setSelectionRange(edit.start, edit.end);
  area.focus();
  changed();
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

/** @param title @pageText */
function button(className: string, title: string): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = className;
  b.title = title;
  b.setAttribute("aria-label", title);
  // Pressing keeps the text area's focus and selection.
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
  if (forms.length > 0) items.push("separator", ...forms.map((f): MenuAction => ({ label: `Form: ${f.title}`, glyph: "note", action: put(f.block) })));
  if (buttons.length > 0) items.push("separator", ...buttons.map((b): MenuAction => ({ label: `Button: ${b.title}`, glyph: "plus", action: put(b.block) })));
  showMenu(anchor.getBoundingClientRect(), items);
}

function formatBar(): HTMLElement {
  const bar = document.createElement("div");
  bar.className = "nb-format";
  bar.setAttribute("role", "toolbar");
  bar.setAttribute("aria-label", "Format");
  for (const entry of kFormat) {
    const b = button("nb-format-button", entry.keys ? `${L(entry.title)} (${entry.keys})` : entry.title);
    if (entry.word) b.textContent = entry.word;
    else b.innerHTML = icon(entry.glyph ?? "");
    b.addEventListener("click", () => {
      if (area) apply(entry.run(current()));
    });
    bar.append(b);
  }
  const insert = button("nb-format-button nb-insert", "Insert a block");
  insert.innerHTML = icon("plus");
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
  typeahead = { box, start: found.start, choices, lit: 0 };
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
      words.textContent = `New note "${choice.title}"`;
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
  const start = typeahead.start;
  closeTypeahead();
  if (choice) apply(pickLink(current(), start, choice.title));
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

function onKey(e: KeyboardEvent): void {
  if (!area || typeaheadKey(e)) return;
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

function textArea(saver: Saver): HTMLTextAreaElement {
  const a = document.createElement("textarea");
  a.className = "nb-editor";
  // Spell checking a text of megabytes costs the page seconds a key; a note that long is checked no more.
  let long = state.draft.content.length > kLongTextChars;
  a.spellcheck = !long;
  a.placeholder = "Write in Markdown: # for a heading, - [ ] for a task, [[ to link a note";
  a.setAttribute("aria-label", "Note text");
  a.value = state.draft.content;
  a.addEventListener("input", (e) => {
    changed();
    // A paste or a drop can make a short text long at once (the only ways to; one read each is fine).
    const kind = (e as InputEvent).inputType;
    if (!long && (kind === "insertFromPaste" || kind === "insertFromDrop")) {
      long = a.value.length > kLongTextChars;
      a.spellcheck = !long;
    }
    // In a long text a plain letter typed cannot open a link's typeahead; reading the whole text for it on every key would cost more than the key.
    const data = (e as InputEvent).data;
    if (!long || typeahead || data === null || data === undefined || data.includes("[")) void updateTypeahead();
  });
  a.addEventListener("beforeinput", () => beforeChange(a.selectionStart));
  a.addEventListener("keydown", onKey);
  a.addEventListener("blur", () => {
    setTimeout(() => {
      if (document.activeElement !== area) closeTypeahead();
    }, kBlurCloseMs);
    void saver.saveNow();
  });
  return a;
}

/** The editing box: the format bar over the text area. */
export function editor(saving: Saver): HTMLElement {
  closeTypeahead();
  const box = document.createElement("div");
  box.className = "nb-edit";
  saver = saving;
  area = textArea(saving);
  lastChangeAt = -1;
  live = null;
  box.append(formatBar(), area);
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
  let at = 0;
  for (let i = 0; i < line; i++) {
    const next = area.value.indexOf("\n", at);
    if (next < 0) break;
    at = next + 1;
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
  live = null;
  clearTimeout(previewTimer);
}

/** The live text area, for the page's own use. */
export function editorArea(): HTMLTextAreaElement | null {
  return area;
}
