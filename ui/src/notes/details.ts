// SPDX-License-Identifier: MIT
// What acts on the open note as a whole, and the making of notes: the
// favourite, icon and tags; the More menu (outline, graph, versions,
// export, print, delete with undo); New note, today's note and notes from a
// template. Each saves what is pending first and ends by drawing the list
// and opening or reloading the note it concerns.
import { openSnippetsView, rpc } from "../kit/bridge";
import { icon } from "../kit/icons";
import { Lf, language } from "../kit/l10n";
import { askText, showMenu, type MenuItem } from "../kit/menu";
import { closePanel, frame, own } from "../kit/panel";
import { play } from "../kit/sounds";
import { newDiagramPanel } from "./diagram/diagram";
import { drawRest } from "./base/blocks";
import { openGraph } from "./graph/graph";
import { shareSheet, sharedLinksSheet } from "./share/share";
import { frameTime, Latest, isDiagram, state, type Ops } from "./base/state";

/** How long after leaving the editor the print dialog opens, so the reader is drawn first. */
const kPrintDelayMs = 120;

function anchorOf(el: Element): DOMRect {
  return el.getBoundingClientRect();
}

/** Sends one change of the open note's details and reads the note again. */
export async function details(ops: Ops, change: { favorite?: boolean; icon?: string; tags?: string[] }): Promise<void> {
  if (change.favorite === true) play("pop");
  const note = state.current;
  if (!note) return;
  await ops.saver.saveNow();
  try {
    await rpc("noteDetails", { id: note.meta.id, ...change });
  } catch {
    ops.refused("The note could not be changed");
  }
  await ops.reload();
}

/** The icon prompt: Return with text sets it, Return on an empty field clears it; Esc and leaving keep it. */
export async function askIcon(ops: Ops, button: HTMLElement): Promise<void> {
  const note = state.current;
  if (!note) return;
  const answer = await askIconText(anchorOf(button), note.meta.icon ?? "");
  if (answer === null || state.current?.meta.id !== note.meta.id) return;
  await details(ops, { icon: answer });
}

/**
 * A one-line prompt that tells an empty Return (the empty text) from Esc or
 * a lost focus (null), which the kit's prompt answers alike.
 */
function askIconText(anchor: DOMRect, initial: string): Promise<string | null> {
  let emptyReturn = false;
  const watch = (e: KeyboardEvent) => {
    const field = e.target as HTMLInputElement | null;
    if (e.key === "Enter" && field instanceof HTMLInputElement && field.value.trim() === "") emptyReturn = true;
  };
  // On the window, ahead of the prompt's own key handling, which keeps the key to itself.
  globalThis.addEventListener("keydown", watch, true);
  return askText(anchor, "An emoji, or empty for none", initial).then((text) => {
    globalThis.removeEventListener("keydown", watch, true);
    if (text !== null) return text.trim();
    return emptyReturn ? "" : null;
  });
}

/** Every tag the list and the open note know, without `diagram`, once each, in code order. */
export function knownTags(listTags: readonly string[], noteTags: readonly string[]): string[] {
  const all = new Set([...listTags, ...noteTags].filter((t) => t.toLowerCase() !== "diagram"));
  return [...all].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function tagMenu(ops: Ops, button: HTMLElement): void {
  const note = state.current;
  if (!note) return;
  const has = new Set(note.meta.tags);
  const fromList = [...state.tags.map((t) => t.name), ...state.items.flatMap((i) => i.tags)];
  const tags = knownTags(fromList, note.meta.tags);
  const items: MenuItem[] = tags.map((tag) => ({
    label: tag,
    glyph: "tag",
    checked: has.has(tag),
    action: () => details(ops, { tags: has.has(tag) ? note.meta.tags.filter((t) => t !== tag) : [...note.meta.tags, tag] }),
  }));
  if (items.length > 0) items.push("separator");
  items.push({
    label: "New tag",
    glyph: "plus",
    action: async () => {
      const name = await askText(anchorOf(button), "Tag name");
      if (name && state.current?.meta.id === note.meta.id && !note.meta.tags.includes(name)) await details(ops, { tags: [...note.meta.tags, name] });
    },
  });
  showMenu(anchorOf(button), items, "Tags");
  // A tag's own name is the person's: kept out of the translation.
  document.querySelectorAll<HTMLElement>(".menu .menu-label").forEach((label, i) => {
    if (i < tags.length) label.translate = false;
  });
}

// --- The More menu ---

function outline(ops: Ops, button: HTMLElement): void {
  const headings = state.current?.headings ?? [];
  if (headings.length === 0) {
    ops.toast("This note has no headings");
    return;
  }
  showMenu(
    anchorOf(button),
    headings.map((h) => ({ label: "  ".repeat(Math.max(0, h.level - 1)) + h.title, action: () => ops.jumpTo(h.line) })),
    "Outline",
  );
}

interface Version {
  id: string;
  title: string;
  content: string;
  savedAt: number;
}

function savedAtText(ms: number): string {
  const when = new Date(ms);
  try {
    return when.toLocaleString(language() || undefined, { dateStyle: "medium", timeStyle: "short" });
  } catch {
    return when.toLocaleString();
  }
}

async function versions(ops: Ops): Promise<void> {
  const note = state.current;
  if (!note) return;
  await ops.saver.saveNow(true);
  let list: Version[] = [];
  try {
    const answer = await rpc<Version[]>("noteVersions", { id: note.meta.id });
    list = Array.isArray(answer) ? answer : [];
  } catch {
    ops.refused("The versions could not be read");
    return;
  }
  const { box, body } = frame("Versions");
  box.classList.add("nb-versions");
  const columns = document.createElement("div");
  columns.className = "nb-pick";
  const rows = document.createElement("div");
  rows.className = "nb-pick-list";
  rows.setAttribute("role", "listbox");
  const text = document.createElement("pre");
  text.className = "nb-pick-text";
  text.translate = false;
  columns.append(rows, text);
  const foot = document.createElement("div");
  foot.className = "nb-pick-foot";
  const hint = document.createElement("span");
  hint.textContent = "↑↓ move · Return restores · Esc closes";
  const restoreButton = document.createElement("button");
  restoreButton.type = "button";
  restoreButton.className = "sheet-button primary";
  restoreButton.textContent = "Restore this version";
  foot.append(hint, restoreButton);
  body.append(columns, foot);
  let lit = 0;
  const light = (index: number) => {
    lit = index;
    [...rows.children].forEach((row, i) => row.classList.toggle("lit", i === index));
    rows.children[index]?.scrollIntoView({ block: "nearest" });
    text.textContent = list[index]?.content ?? "";
  };
  if (list.length === 0) {
    const empty = document.createElement("p");
    empty.className = "nb-pick-empty";
    empty.textContent = "No versions yet. One is kept as you edit.";
    rows.append(empty);
  }
  list.forEach((version, i) => {
    const row = document.createElement("div");
    row.className = "nb-pick-row";
    row.setAttribute("role", "option");
    row.innerHTML = icon("clock");
    const when = document.createElement("span");
    when.className = "nb-pick-when";
    when.textContent = savedAtText(version.savedAt);
    when.translate = false;
    const title = document.createElement("span");
    title.className = "nb-pick-title";
    title.textContent = version.title;
    title.translate = false;
    row.append(when, title);
    row.addEventListener("click", () => light(i));
    rows.append(row);
  });
  if (list.length > 0) light(0);
  const restore = async () => {
    const version = list[lit];
    if (!version) return;
    closePanel();
    try {
      await rpc("noteSave", { id: note.meta.id, title: version.title, content: version.content, force: true });
    } catch {
      ops.refused("The version could not be restored");
      return;
    }
    await ops.open(note.meta.id);
    play("glass");
    ops.toast("Version restored");
  };
  restoreButton.addEventListener("click", () => void restore());
  own((e) => {
    if (list.length === 0) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      light((lit + (e.key === "ArrowDown" ? 1 : -1) + list.length) % list.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      void restore();
    }
  });
  box.tabIndex = -1;
  box.focus();
}

async function exportNote(ops: Ops, format: "md" | "html"): Promise<void> {
  const note = state.current;
  if (!note) return;
  await ops.saver.saveNow();
  try {
    const answer = await rpc<{ path?: string } | null>("noteExport", { id: note.meta.id, format });
    if (answer && typeof answer.path === "string") ops.toast(Lf("Saved to %@", answer.path));
  } catch {
    ops.refused("The note could not be exported");
  }
}

/** Print: back to reading first, then the page's print dialog. */
export async function printNote(ops: Ops): Promise<void> {
  if (state.editing) await ops.setEditing(false);
  setTimeout(() => {
    // The whole note goes on paper, not only the part drawn for the screen.
    const article = document.querySelector<HTMLElement>(".nb-note .nb-read");
    if (article) drawRest(article);
    globalThis.print();
  }, kPrintDelayMs);
}

async function deleteNote(ops: Ops): Promise<void> {
  const note = state.current;
  if (!note) return;
  await ops.saver.saveNow();
  const id = note.meta.id;
  const kept = { title: state.draft.title, content: state.draft.content, tags: [...note.meta.tags] };
  try {
    await rpc("noteDelete", { id });
  } catch {
    ops.refused("The note could not be deleted");
    return;
  }
  ops.closeNote();
  await ops.loadList();
  ops.toast("Note deleted", {
    title: "Undo",
    run: () => {
      void (async () => {
        // The deleted note itself comes back (same id, icon and versions), with the text as it was.
        let back: { id?: string } | null = null;
        try {
          back = await rpc<{ id?: string } | null>("noteSave", { id: null, ...kept, force: true, restore: id });
        } catch {
          back = null;
        }
        if (!back || typeof back.id !== "string") {
          ops.refused("The note could not be brought back");
          return;
        }
        await ops.loadList();
        await ops.open(back.id);
      })();
    },
  });
}

/** Saves what is on screen (so that copy goes up), then opens the note's Share Link sheet. */
async function shareNote(ops: Ops): Promise<void> {
  const note = state.current;
  if (!note) return;
  await ops.saver.saveNow(true);
  await shareSheet(note.meta.id, isDiagram(note), ops.toast, () => void ops.loadList());
}

/** The graph over the page, once what was typed is saved: a note picked there opens here, a snippet in the drawer. */
export async function showGraph(ops: Ops): Promise<void> {
  await ops.saver.saveNow();
  await openGraph(document.body, (node) => {
    if (node.kind === "snippet") {
      void openSnippetsView();
      return;
    }
    // The note first: the list, drawn again after it, may be thousands of cards.
    void (async () => {
      const began = performance.now();
      await ops.open(node.id);
      frameTime("opened from the graph", began);
      await ops.loadList();
    })().catch(() => {});
  });
}

export function moreMenu(ops: Ops, button: HTMLElement): void {
  if (!state.current) return;
  showMenu(anchorOf(button), [
    { label: "Outline", glyph: "rows", action: () => outline(ops, button) },
    { label: "Open Graph", glyph: "graph", action: () => showGraph(ops) },
    { label: "Versions", glyph: "clock", action: () => versions(ops) },
    "separator",
    { label: "Export as Markdown", glyph: "tray-arrow-up", action: () => exportNote(ops, "md") },
    { label: "Export as web page", glyph: "link", action: () => exportNote(ops, "html") },
    { label: "Print or save as PDF", glyph: "doc", keys: "Ctrl P", action: () => printNote(ops) },
    "separator",
    { label: "Share Link", glyph: "link", action: () => void shareNote(ops) },
    { label: "Shared Links", glyph: "link-circle", action: () => void sharedLinksSheet(ops.toast, (source) => void ops.open(source)) },
    "separator",
    { label: "Delete note", glyph: "trash", danger: true, action: () => deleteNote(ops) },
  ]);
}

// --- Making notes ---

export async function newNote(ops: Ops): Promise<void> {
  await ops.saver.saveNow();
  if (state.filter === "diagrams") {
    await newDiagramPanel(
      (id) => void ops.loadList().then(() => ops.open(id)),
      () => ops.refused("The diagram could not be made"),
    );
    return;
  }
  const tags = state.filter.startsWith("tag:") ? [state.filter.slice(4)] : [];
  let answer: { id?: string } | null = null;
  try {
    answer = await rpc<{ id?: string } | null>("noteSave", { id: null, title: "", content: "", tags, force: true });
  } catch {
    answer = null;
  }
  if (!answer || typeof answer.id !== "string") {
    ops.refused("The note could not be made");
    return;
  }
  await ops.loadList();
  await ops.open(answer.id, true);
  const title = document.querySelector<HTMLInputElement>(".nb-title");
  title?.focus();
  title?.select();
}

async function openDaily(ops: Ops, params: Record<string, unknown>): Promise<void> {
  type Daily = { id?: string; ask?: { count: number; from: string } } | null;
  let answer: Daily = null;
  try {
    answer = await rpc<Daily>("noteDaily", params);
  } catch {
    ops.refused("Today's note could not be opened");
    return;
  }
  if (answer?.ask) {
    askCarry(ops, answer.ask.count, answer.ask.from);
    return;
  }
  if (answer && typeof answer.id === "string") {
    state.filter = "all";
    await ops.loadList();
    await ops.open(answer.id);
  }
}

function askCarry(ops: Ops, count: number, from: string): void {
  const { box, body } = frame("Carry over open tasks?");
  box.classList.add("nb-carry");
  const line = document.createElement("p");
  line.textContent = count === 1 ? Lf("1 task is still open on %@.", from) : Lf("%@ tasks are still open on %@.", count, from);
  const buttons = document.createElement("div");
  buttons.className = "panel-buttons";
  const answer = (carry: boolean) => () => {
    closePanel();
    void openDaily(ops, { carry });
  };
  const later = document.createElement("button");
  later.type = "button";
  later.className = "sheet-button";
  later.textContent = "Not now";
  later.addEventListener("click", answer(false));
  const carry = document.createElement("button");
  carry.type = "button";
  carry.className = "sheet-button primary";
  carry.textContent = "Carry over";
  carry.addEventListener("click", answer(true));
  buttons.append(later, carry);
  body.append(line, buttons);
  own((e) => {
    if (e.key === "Enter" && document.activeElement !== later) {
      e.preventDefault();
      carry.click();
    }
  });
  carry.focus();
}

export async function today(ops: Ops): Promise<void> {
  await ops.saver.saveNow();
  await openDaily(ops, {});
}

interface Template {
  id: string;
  title: string;
  summary: string;
  origin: string;
  body: string;
}

export async function fromTemplate(ops: Ops): Promise<void> {
  await ops.saver.saveNow();
  const { box, body } = frame("New from template");
  box.classList.add("nb-templates");
  const search = document.createElement("input");
  search.type = "text";
  search.className = "nb-pick-search";
  search.placeholder = "Search templates";
  search.spellcheck = false;
  search.autocomplete = "off";
  const columns = document.createElement("div");
  columns.className = "nb-pick";
  const rows = document.createElement("div");
  rows.className = "nb-pick-list";
  rows.setAttribute("role", "listbox");
  const text = document.createElement("pre");
  text.className = "nb-pick-text";
  columns.append(rows, text);
  const foot = document.createElement("div");
  foot.className = "nb-pick-foot";
  foot.textContent = "↑↓ move · Return makes the note · Esc closes";
  body.append(search, columns, foot);
  let list: Template[] = [];
  let lit = 0;
  const asks = new Latest();
  const light = (index: number) => {
    lit = index;
    [...rows.children].forEach((row, i) => row.classList.toggle("lit", i === index));
    rows.children[index]?.scrollIntoView({ block: "nearest" });
    text.textContent = list[index]?.body ?? "";
  };
  const make = async (template: Template | undefined) => {
    if (!template) return;
    closePanel();
    let answer: { id?: string } | null = null;
    try {
      answer = await rpc<{ id?: string } | null>("noteFromTemplate", { id: template.id });
    } catch {
      answer = null;
    }
    if (!answer || typeof answer.id !== "string") {
      ops.refused("The note could not be made");
      return;
    }
    await ops.loadList();
    await ops.open(answer.id);
  };
  const ask = async () => {
    const ticket = asks.next();
    let answer: Template[] = [];
    try {
      const got = await rpc<Template[]>("noteTemplates", { query: search.value });
      answer = Array.isArray(got) ? got : [];
    } catch {
      return;
    }
    // An answer overtaken by a newer search is dropped.
    if (!asks.current(ticket)) return;
    list = answer;
    rows.replaceChildren();
    text.textContent = "";
    if (list.length === 0) {
      const empty = document.createElement("p");
      empty.className = "nb-pick-empty";
      empty.textContent = "No templates match";
      rows.append(empty);
      return;
    }
    list.forEach((template, i) => {
      const row = document.createElement("div");
      row.className = "nb-pick-row";
      row.setAttribute("role", "option");
      row.innerHTML = icon("note");
      const words = document.createElement("span");
      words.className = "nb-pick-words";
      words.translate = false;
      const title = document.createElement("span");
      title.className = "nb-pick-title";
      title.textContent = template.title;
      const summary = document.createElement("span");
      summary.className = "nb-pick-summary";
      summary.textContent = template.summary || template.origin;
      words.append(title, summary);
      row.append(words);
      row.addEventListener("click", () => void make(template));
      rows.append(row);
    });
    light(0);
  };
  search.addEventListener("input", () => void ask());
  own((e) => {
    if ((e.key === "ArrowDown" || e.key === "ArrowUp") && list.length > 0) {
      e.preventDefault();
      light((lit + (e.key === "ArrowDown" ? 1 : -1) + list.length) % list.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      void make(list[lit]);
    }
  });
  search.focus();
  await ask();
}

/** True when the open note is a Diagrams item. */
export function openIsDiagram(): boolean {
  return isDiagram(state.current);
}
