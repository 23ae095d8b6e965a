// SPDX-License-Identifier: MIT
// The notes window's frame: the sidebar of filters and tags, the list of
// notes, and the open note with its head, tags, body and foot; saving,
// toasts, keys and host events. Everything a note holds is the host's: the
// page asks for the list and for one note cut into blocks, and hands every
// change back.
import { notesClose, notesSaving, onHostEvent, onNotesClosing, rpc, type HostEvent } from "../kit/bridge";
import { icon, paintIcons } from "../kit/icons";
import { Lf, language, startL10n } from "../kit/l10n";
import { hostSettings, paintWindowLook } from "../kit/look";
import { closeMenu, menuOpen, showMenu } from "../kit/menu";
import { panelOpen } from "../kit/panel";
import { play, refreshSounds } from "../kit/sounds";
import { note as showToast } from "../kit/toast";
import { drawRest, reader, readingOf, type HeldReading } from "./base/blocks";
import { pictureColors } from "./base/colors";
import { askIcon, details, fromTemplate, moreMenu, newNote, printNote, showGraph, tagMenu, today } from "./details";
import { diagramEditor } from "./diagram/diagram";
import { caretToLine, dropEditor, editor, focusEditor, split, typeaheadOpen } from "./editor/editor";
import { Saver } from "./base/saver";
import { frameTime, isDiagram, Latest, state, stepTime, type Ops } from "./base/state";
import type { DiagramView, ListItem, Note, NoteAnswer, NotesList } from "./base/types";
import { el, iconButton, ownText } from "../kit/dom";

const kSearchDelayMs = 150;
const kToastMs = 2400;
const kToastActionMs = 6000;
const kSideBySideKey = "notes.sideBySide";

interface Filter {
  id: string;
  /** @pageText */
  title: string;
  glyph: string;
}

const kFilters: Filter[] = [
  { id: "all", title: "All Notes", glyph: "note" },
  { id: "favorites", title: "Favorites", glyph: "star" },
  { id: "daily", title: "Daily", glyph: "calendar" },
  { id: "tasks", title: "Open tasks", glyph: "checkmark" },
  { id: "diagrams", title: "Diagrams", glyph: "grid" },
];

interface Sort {
  id: string;
  /** @pageText */
  title: string;
}

const kSorts: Sort[] = [
  { id: "modified", title: "Last edited" },
  { id: "created", title: "Newest first" },
  { id: "oldest", title: "Oldest first" },
  { id: "title", title: "Title A to Z" },
  { id: "titleDescending", title: "Title Z to A" },
];

const lists = new Latest();
const opens = new Latest();
let searchTimer: ReturnType<typeof setTimeout> | undefined;

function $(selector: string): HTMLElement {
  return document.querySelector(selector) as HTMLElement;
}

/** A toolbar button's classes, lit when `on`. */
function toolClass(on: boolean): string {
  return on ? "icon-button nb-tool on" : "icon-button nb-tool";
}

// --- Local storage ---

function readSideBySide(): boolean {
  try {
    return globalThis.localStorage?.getItem(kSideBySideKey) === "1";
  } catch {
    return false;
  }
}

function writeSideBySide(on: boolean): void {
  try {
    globalThis.localStorage?.setItem(kSideBySideKey, on ? "1" : "0");
  } catch {
    // Storage refused: the choice lasts for this window only.
  }
}

// --- Toasts ---

/**
 * Shows a toast, replacing any on screen; with an action it stays longer.
 * @param message @pageText
 */
function toast(message: string, action?: { /** @pageText */ title: string; run: () => void }): void {
  showToast(message, action ? { ms: kToastActionMs, action: action.title, run: action.run } : { ms: kToastMs });
  document.querySelector(".toast")?.classList.add("nb-toast");
}

/** @param message @pageText */
function refused(message: string): void {
  play("beep");
  toast(message);
}

// --- Times ---

/** The edit time of a card or the foot: the time today, the day this year, else the day and year. */
export function editTime(ms: number, now = new Date(), locale = language()): string {
  const when = new Date(ms);
  const options: Intl.DateTimeFormatOptions =
    when.toDateString() === now.toDateString()
      ? { hour: "2-digit", minute: "2-digit" }
      : when.getFullYear() === now.getFullYear()
        ? { day: "numeric", month: "short" }
        : { day: "numeric", month: "short", year: "numeric" };
  try {
    return when.toLocaleString(locale || undefined, options);
  } catch {
    return when.toLocaleString(undefined, options);
  }
}

// --- The list ---

function filterTitle(): string {
  if (state.filter.startsWith("tag:")) return state.filter.slice(4);
  return kFilters.find((f) => f.id === state.filter)?.title ?? "All Notes";
}

/** @param name @pageText */
function sideRow(glyph: string, name: HTMLElement | string, count: number, on: boolean, choose: () => void): HTMLButtonElement {
  const row = el("button", "nb-side-row");
  row.type = "button";
  row.classList.toggle("on", on);
  row.innerHTML = icon(glyph);
  row.append(typeof name === "string" ? el("span", "nb-side-name", name) : name, el("span", "nb-side-count", String(count)));
  row.addEventListener("click", choose);
  return row;
}

function chooseFilter(filter: string): void {
  state.filter = filter;
  void loadList();
}

function drawSidebar(list: NotesList): void {
  const filters = $(".nb-filters");
  filters.replaceChildren(
    ...kFilters
      .filter((f) => f.id !== "diagrams" || state.diagramsShown)
      .map((f) => sideRow(f.glyph, f.title, Number(list.counts?.[f.id] ?? 0), state.filter === f.id, () => chooseFilter(f.id))),
  );
  const tags = $(".nb-tags");
  const rows = (list.tags ?? []).map((tag) =>
    sideRow("tag", ownText("span", "nb-side-name nb-tag", tag.name), tag.count, state.filter === `tag:${tag.name}`, () => chooseFilter(`tag:${tag.name}`)),
  );
  tags.replaceChildren(...(rows.length > 0 ? rows : [el("p", "nb-side-empty", "Tags you give notes show here.")]));
  const title = $(".nb-list-title");
  title.replaceChildren(state.filter.startsWith("tag:") ? ownText("span", "", filterTitle()) : filterTitle());
  const newButton = $(".nb-new");
  newButton.innerHTML = icon("plus");
  newButton.append(state.filter === "diagrams" ? "New diagram" : "New note");
  $(".nb-from-template").hidden = state.filter === "diagrams";
}

function card(item: ListItem): HTMLElement {
  const made = el("div", "nb-card");
  made.setAttribute("role", "option");
  made.dataset.id = item.id;
  const selected = state.current?.meta.id === item.id;
  made.classList.toggle("selected", selected);
  made.setAttribute("aria-selected", String(selected));
  const head = el("div", "nb-card-head");
  if (item.pinned) head.append(Object.assign(el("span", "nb-card-pin"), { innerHTML: icon("pin-fill") }));
  const title = el("span", "nb-card-title", (item.icon ? `${item.icon} ` : "") + (item.title || ""));
  title.translate = false;
  head.append(title);
  if (item.favorite) head.append(Object.assign(el("span", "nb-card-star"), { innerHTML: icon("star") }));
  made.append(head);
  if (item.preview) {
    const preview = el("div", "nb-card-preview", item.preview);
    preview.translate = false;
    made.append(preview);
  }
  const meta = el("div", "nb-card-meta");
  const when = el("span", "nb-card-when", editTime(item.modifiedAt));
  when.translate = false;
  meta.append(when);
  if (item.tasks) meta.append(el("span", "nb-card-tasks", item.tasks));
  for (const tag of (item.tags ?? []).slice(0, 3)) {
    const chip = el("span", "nb-card-tag", tag);
    chip.translate = false;
    meta.append(chip);
  }
  made.append(meta);
  made.addEventListener("click", () => void open(item.id));
  return made;
}

function drawCards(): void {
  const list = $(".nb-list");
  if (state.items.length === 0) {
    const empty = el(
      "p",
      "nb-list-empty",
      state.query.trim() !== ""
        ? "No notes match."
        : state.filter === "all"
          ? "No notes yet. Press Ctrl N to write one."
          : state.filter === "diagrams"
            ? "No diagrams yet. Press Ctrl N to start one."
            : "Nothing here yet.",
    );
    list.replaceChildren(empty);
    return;
  }
  list.replaceChildren(...state.items.map(card));
}

function markSelected(): void {
  const id = state.current?.meta.id;
  document.querySelectorAll<HTMLElement>(".nb-card").forEach((c) => {
    const on = c.dataset.id === id;
    c.classList.toggle("selected", on);
    c.setAttribute("aria-selected", String(on));
  });
}

/** Asks the host for the list and draws the sidebar and the cards; an answer overtaken by a newer request is dropped. */
export async function loadList(): Promise<void> {
  const ticket = lists.next();
  const asked = performance.now();
  const list = await rpc<NotesList>("notesList", { query: state.query, filter: state.filter, sort: state.sort });
  if (!lists.current(ticket) || !list || typeof list !== "object") return;
  state.diagramsShown = list.diagrams === true;
  if (typeof list.sort === "string") state.sort = list.sort;
  state.items = Array.isArray(list.items) ? list.items : [];
  state.tags = Array.isArray(list.tags) ? list.tags : [];
  drawSidebar(list);
  $(".nb-list-count").textContent = String(state.items.length);
  drawCards();
  stepTime("list drawn", asked);
}

function sortMenu(button: HTMLElement): void {
  showMenu(
    button.getBoundingClientRect(),
    kSorts.map((s) => ({
      label: s.title,
      checked: state.sort === s.id,
      action: async () => {
        state.sort = s.id;
        await rpc("notesList", { sort: s.id }).catch(() => {});
        await loadList();
      },
    })),
    "Sort by",
  );
}

// --- The open note ---

function placeholder(): void {
  dropEditor();
  const pane = $(".nb-note");
  const box = el("div", "nb-placeholder");
  box.innerHTML = icon("note");
  box.append(el("div", "nb-placeholder-title", "No note open"), el("div", "nb-placeholder-hint", "Pick a note, or press Ctrl N for a new one and Ctrl D for today."));
  pane.replaceChildren(box);
}

/** Opens note `id`, in the editor when `edit`. */
export async function open(id: string, edit = false): Promise<void> {
  await saver.saveNow();
  const ticket = opens.next();
  let note: Note | null;
  try {
    note = await rpc<Note | null>("noteGet", { id, colors: pictureColors() });
  } catch {
    refused("The note could not be opened");
    return;
  }
  if (!opens.current(ticket)) return;
  if (note) note.blocksAt = note.meta.revision;
  if (note && isDiagram(note) && !state.diagramsShown) {
    toast("Diagrams do not open in this window for now");
    return;
  }
  if (!note) {
    state.current = null;
    state.editing = false;
    placeholder();
    await loadList();
    return;
  }
  state.current = note;
  state.draft.set(note.meta.title, note.content);
  state.editing = edit;
  render();
  markSelected();
}

/**
 * Reads `note` again. The page says what it holds (the text as last saved,
 * the blocks as last read), so a note of megabytes read again after its own
 * edits comes without its text and with only the blocks those edits changed.
 */
async function readAgain(note: Note): Promise<Note | null> {
  const colors = pictureColors();
  const revision = note.meta.revision;
  const held: HeldReading | null =
    typeof revision === "number" && typeof note.blocksAt === "number" && !isDiagram(note)
      ? { content: note.content, contentAt: revision, blocks: note.blocks ?? [], blocksAt: note.blocksAt }
      : null;
  try {
    const params = held ? { id: note.meta.id, colors, blocksAt: held.blocksAt, contentAt: held.contentAt } : { id: note.meta.id, colors };
    const answer = await rpc<NoteAnswer | null>("noteGet", params);
    if (!answer) return null;
    const fresh = readingOf(answer, held);
    if (fresh) return fresh;
    // The answer needs more than the page held: read whole.
    const whole = await rpc<Note | null>("noteGet", { id: note.meta.id, colors });
    if (whole) whole.blocksAt = whole.meta.revision;
    return whole;
  } catch {
    return null;
  }
}

/**
 * Reads the open note again and draws it, then the list. With `idleOnly`
 * (after a host event) the answer replaces the note only when, as it
 * arrives, nobody is editing and no save is scheduled or on its way.
 */
export async function reload(idleOnly = false): Promise<void> {
  const note = state.current;
  if (note) {
    const ticket = opens.next();
    const asked = performance.now();
    const fresh = await readAgain(note);
    stepTime("read again", asked);
    const idle = !state.editing && !saver.busy();
    if (opens.current(ticket) && fresh && state.current?.meta.id === note.meta.id && (!idleOnly || idle)) {
      state.current = fresh;
      if (!state.editing) state.draft.set(fresh.meta.title, fresh.content);
      const drawing = performance.now();
      render();
      stepTime("drawn again", drawing);
    }
  }
  await loadList();
}

function head(note: Note): HTMLElement {
  const bar = el("div", "nb-head");
  const noteIcon = iconButton("nb-icon", "Note icon", note.meta.icon ? undefined : "note");
  if (note.meta.icon) noteIcon.append(ownText("span", "", note.meta.icon));
  noteIcon.addEventListener("click", () => void askIcon(ops, noteIcon));
  const title = el("input", "nb-title");
  title.type = "text";
  title.placeholder = "Title";
  title.setAttribute("aria-label", "Note title");
  title.value = state.draft.title;
  title.addEventListener("input", () => {
    state.draft.title = title.value;
    saver.schedule();
  });
  title.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    if (state.editing) focusEditor();
    else void setEditing(true);
  });
  const tools = el("div", "nb-tools");
  if (!isDiagram(note)) {
    const edit = el("button", "nb-edit-button");
    edit.type = "button";
    edit.classList.toggle("on", state.editing);
    edit.innerHTML = icon(state.editing ? "checkmark" : "pencil");
    edit.append(state.editing ? "Done" : "Edit");
    edit.title = state.editing ? "Done (Esc)" : "Edit (Ctrl E)";
    edit.addEventListener("click", () => void setEditing(!state.editing));
    const side = iconButton(toolClass(state.editing && state.sideBySide), "Side by side", "rectangle-split");
    side.addEventListener("click", () => toggleSideBySide());
    tools.append(edit, side);
  }
  const star = iconButton(toolClass(note.meta.isFavorite), note.meta.isFavorite ? "Remove from Favorites" : "Add to Favorites", "star");
  star.addEventListener("click", () => void details(ops, { favorite: !note.meta.isFavorite }));
  const pin = iconButton(toolClass(note.meta.pinned), note.meta.pinned ? "Unpin" : "Pin to the top", note.meta.pinned ? "pin-fill" : "pin");
  pin.addEventListener("click", () => {
    void (async () => {
      await saver.saveNow();
      await rpc("notePin", { id: note.meta.id, on: !note.meta.pinned }).catch(() => refused("The note could not be changed"));
      await reload();
    })();
  });
  const tags = iconButton(toolClass(false), "Tags", "tag");
  tags.addEventListener("click", () => tagMenu(ops, tags));
  const more = iconButton(toolClass(false), "More", "ellipsis-circle");
  more.classList.add("nb-more");
  more.addEventListener("click", () => moreMenu(ops, more));
  tools.append(star, pin, tags, more);
  bar.append(noteIcon, title, tools);
  return bar;
}

function tagRow(note: Note): HTMLElement | null {
  const shown = note.meta.tags.filter((t) => t.toLowerCase() !== "diagram");
  if (shown.length === 0) return null;
  const row = el("div", "nb-tag-row");
  for (const tag of shown) {
    const chip = el("span", "nb-tag-chip");
    chip.append(ownText("span", "nb-tag", tag));
    const remove = iconButton(toolClass(false), Lf("Remove %@", tag), "xmark");
    remove.classList.add("nb-tag-remove");
    remove.addEventListener("click", () => void details(ops, { tags: note.meta.tags.filter((t) => t !== tag) }));
    chip.append(remove);
    row.append(chip);
  }
  return row;
}

function foot(note: Note): HTMLElement {
  const total = (note.tasks?.open ?? 0) + (note.tasks?.done ?? 0);
  /** @pageText */
  const parts: string[] = [
    note.words === 1 ? Lf("%@ word", note.words) : Lf("%@ words", note.words),
    Lf("%@ characters", note.characters),
    total > 0 ? Lf("%@ of %@ tasks done", note.tasks.done, total) : "",
    Lf("Edited %@", editTime(note.meta.modified)),
  ];
  return el("div", "nb-foot", parts.filter((p) => p !== "").join("  ·  "));
}

/** Draws the open note: head, tags, body and foot. */
/** Keeps the open note's drawing current, so that a redraw of the note shows the newest one. */
function diagramChanged(note: Note, view: DiagramView): void {
  if (state.current === note) note.diagram = view;
  void loadList().catch(() => {});
}

export function render(): void {
  const note = state.current;
  if (!note) {
    placeholder();
    return;
  }
  dropEditor();
  const pane = $(".nb-note");
  const parts: HTMLElement[] = [head(note)];
  const tags = tagRow(note);
  if (tags) parts.push(tags);
  const body = el("div", "nb-body");
  if (isDiagram(note)) {
    if (note.diagram === null || note.diagram === undefined) body.append(el("p", "nb-diagram-missing", "This diagram could not be read."));
    else body.append(diagramEditor(note.meta.id, note.diagram, { colors: pictureColors, note: toast, changed: (view) => diagramChanged(note, view) }));
    body.classList.add("nb-diagram-body");
    parts.push(body);
  } else {
    body.append(state.editing ? (state.sideBySide ? split(ops) : editor(saver)) : reader(ops, note));
    parts.push(body, foot(note));
  }
  pane.replaceChildren(...parts);
  paintIcons(pane);
}

export async function setEditing(on: boolean): Promise<void> {
  if (!state.current) return;
  if (on) {
    state.editing = true;
    render();
    focusEditor();
    return;
  }
  const began = performance.now();
  state.editing = false;
  // A refused save keeps the editor, so what was typed stays on screen for the next try.
  if (!(await saver.saveNow(true))) {
    state.editing = true;
    render();
    focusEditor();
    return;
  }
  stepTime("left the editor, saved", began);
  await reload();
  frameTime("left the editor", began);
}

function toggleSideBySide(): void {
  state.sideBySide = !(state.editing && state.sideBySide);
  writeSideBySide(state.sideBySide);
  if (!state.editing) {
    void setEditing(true);
    return;
  }
  render();
  focusEditor();
}

function jumpTo(line: number): void {
  if (state.editing) {
    caretToLine(line);
    return;
  }
  const article = document.querySelector<HTMLElement>(".nb-note .nb-read");
  let carriers = [...document.querySelectorAll<HTMLElement>(".nb-note .nb-read > [data-line]")];
  // A line past what is drawn so far: the rest of the note is drawn first.
  if (article && carriers.length > 0 && Number(carriers[carriers.length - 1].dataset.line) < line) {
    drawRest(article);
    carriers = [...document.querySelectorAll<HTMLElement>(".nb-note .nb-read > [data-line]")];
  }
  let target: HTMLElement | undefined;
  for (const c of carriers) if (Number(c.dataset.line) <= line) target = c;
  (target ?? carriers[0])?.scrollIntoView({ behavior: "smooth", block: "start" });
}

function closeNote(): void {
  state.current = null;
  state.editing = false;
  state.draft.set("", "");
  placeholder();
}

async function openPending(): Promise<boolean> {
  let id: unknown = null;
  try {
    id = await rpc("noteTakePending");
  } catch {
    id = null;
  }
  if (typeof id !== "string" || id === "") return false;
  state.filter = "all";
  await loadList();
  await open(id);
  return true;
}

async function moveInList(step: number): Promise<void> {
  if (state.items.length === 0) return;
  const at = state.items.findIndex((i) => i.id === state.current?.meta.id);
  const next = Math.max(0, Math.min(state.items.length - 1, at + step));
  const id = state.items[next].id;
  await open(id);
  document.querySelector(`.nb-card[data-id="${CSS.escape(id)}"]`)?.scrollIntoView({ block: "nearest" });
}

// --- Keys and events ---

function onKey(e: KeyboardEvent): void {
  if (e.defaultPrevented || panelOpen()) return;
  const ctrl = e.ctrlKey || e.metaKey;
  const letter = e.key.length === 1 ? e.key.toLowerCase() : "";
  const run = (work: () => unknown) => {
    e.preventDefault();
    void Promise.resolve(work()).catch(() => {});
  };
  if (ctrl && !e.altKey && !e.shiftKey) {
    if (letter === "n") return run(() => newNote(ops));
    if (letter === "d") return run(() => today(ops));
    if (letter === "f") {
      const search = document.querySelector<HTMLInputElement>(".nb-search input");
      return run(() => {
        search?.focus();
        search?.select();
      });
    }
    if (letter === "e") return run(() => setEditing(!state.editing));
    if (letter === "s") {
      return run(async () => {
        if (!(await saver.saveNow(true))) return;
        play("pop");
        toast("Saved");
      });
    }
    if (letter === "p") return run(() => printNote(ops));
  }
  if (e.key === "Escape" && state.editing && !typeaheadOpen()) {
    closeMenu();
    return run(() => setEditing(false));
  }
  if ((e.key === "ArrowDown" || e.key === "ArrowUp") && document.activeElement === $(".nb-list") && !menuOpen()) {
    return run(() => moveInList(e.key === "ArrowDown" ? 1 : -1));
  }
}

async function paintLook(): Promise<void> {
  await paintWindowLook(await hostSettings());
}

/** The times shown follow the language too: the list and the open note's foot are drawn again. */
async function changeLanguage(choice: string): Promise<void> {
  await startL10n(choice);
  const shown = document.querySelector(".nb-foot");
  if (shown && state.current) shown.replaceWith(foot(state.current));
  await loadList().catch(() => {});
}

function onEvent(event: HostEvent): void {
  if (event.event === "lookChanged") void paintLook().catch(() => {});
  else if (event.event === "languageChanged") void changeLanguage(typeof event.language === "string" ? event.language : "");
  if (event.event === "notesChanged") void openPending();
  if (event.event === "notesChanged" || event.event === "clipsChanged") {
    // A note being typed in keeps its text: it is read again only when the answer finds the page idle.
    if (!state.editing && !saver.busy() && !isDiagram(state.current)) void reload(true).catch(() => {});
    else void loadList().catch(() => {});
  }
}

function wireFrame(): void {
  const search = document.querySelector<HTMLInputElement>(".nb-search input");
  search?.addEventListener("input", () => {
    state.query = search.value;
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => void loadList().catch(() => {}), kSearchDelayMs);
  });
  search?.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowDown") return;
    e.preventDefault();
    $(".nb-list").focus();
    void moveInList(1);
  });
  const sort = $(".nb-sort");
  sort.addEventListener("click", () => sortMenu(sort));
  $(".nb-new").addEventListener("click", () => void newNote(ops));
  $(".nb-from-template").addEventListener("click", () => void fromTemplate(ops));
  $(".nb-open-graph").addEventListener("click", () => void showGraph(ops).catch(() => {}));
  document.addEventListener("keydown", onKey);
  globalThis.addEventListener("focus", () => void openPending());
  globalThis.addEventListener("beforeunload", () => void saver.saveNow());
  // The shell holds the window's close, and a quit, until what was typed has reached the host.
  for (const kind of ["keydown", "keyup", "input"]) document.addEventListener(kind, () => keysSeen++, true);
  onNotesClosing(() => void closing());
}

/** Key presses, releases and inputs the page has been given so far. */
let keysSeen = 0;

/**
 * Keys typed just before the window was closed or the app was told to quit
 * may still wait for the page: the browser hands it the next key only once
 * it has dealt with the one before, so a page busy drawing a long note gets
 * them late and one by one. The page saves once a spell this long has passed
 * with no key coming in, the spell ending only after the tasks that were
 * waiting behind the page's own work have run.
 */
const kCloseQuietMs = 200;
/** How often the page tells the shell it is still saving, well within the shell's silence limit. */
const kSavingSignMs = 500;

/**
 * Resolves once the tasks queued before it have run, keys among them: a
 * message, which a browser does not hold back in a hidden window as it
 * holds back timers (to a second in WebKitGTK), so a closing window's wait
 * stays short.
 */
function queuedTasksRun(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Resolves once no key has come in for a spell of kCloseQuietMs and what was queued behind it. */
async function keysStopped(): Promise<void> {
  for (;;) {
    const seen = keysSeen;
    await new Promise((r) => setTimeout(r, kCloseQuietMs));
    // A timer that came due while the page was busy may run before a key that waited as long.
    await queuedTasksRun();
    await queuedTasksRun();
    if (keysSeen === seen) return;
  }
}

/** Saves what was typed: what is there at once, then again once the keys stop, until none came meanwhile. */
async function flushBeforeClose(): Promise<void> {
  await saver.saveNow().catch(() => {});
  for (;;) {
    await keysStopped();
    const before = keysSeen;
    await saver.saveNow().catch(() => {});
    if (keysSeen === before) return;
  }
}

/** The flush under way for a closing window or a quit, or null. */
let flushing: Promise<void> | null = null;

/**
 * The shell holds the window's close, or the quit, for the page: it says at
 * once and then every kSavingSignMs that it is still saving, and that it has
 * saved when it has. The shell waits only so long for a page that says nothing.
 */
async function closing(): Promise<void> {
  void notesSaving();
  if (!flushing) {
    const signs = setInterval(() => void notesSaving(), kSavingSignMs);
    flushing = flushBeforeClose().finally(() => {
      clearInterval(signs);
      flushing = null;
    });
  }
  await flushing;
  await notesClose();
}

/**
 * A save the host refused. When another writer saved the note since the page
 * read it, the host refuses every save made from the old reading; the draft
 * then becomes a note of its own, which the page goes on editing, so no typed
 * word is lost and the other writer's text stays as it is. Any other refusal
 * leaves the draft as it is for the next try.
 */
async function saveRefused(sent: { id: string; title: string; content: string }): Promise<void> {
  const note = state.current;
  const held = note?.meta.revision;
  let fresh: Note | null = null;
  try {
    fresh = await rpc<Note | null>("noteGet", { id: sent.id, colors: pictureColors() });
  } catch {
    fresh = null;
  }
  const changedElsewhere = note !== null && note.meta.id === sent.id && !isDiagram(note) && fresh !== null && typeof held === "number" && fresh.meta.revision !== held;
  if (!changedElsewhere) {
    refused("The note could not be saved");
    return;
  }
  let copy: Note | null = null;
  try {
    const made = await rpc<{ id: string }>("noteSave", {
      id: null,
      title: `${state.draft.title.trim() || note.meta.title} (your copy)`,
      content: state.draft.content,
      tags: note.meta.tags,
      force: true,
    });
    copy = await rpc<Note | null>("noteGet", { id: made.id, colors: pictureColors() });
    if (copy) copy.blocksAt = copy.meta.revision;
  } catch {
    copy = null;
  }
  if (!copy) {
    refused("The note could not be saved");
    return;
  }
  // Keys typed while the copy was made are in the draft still: the next save takes them to the copy.
  const typedSince = state.draft.content !== copy.content;
  state.current = copy;
  state.draft.title = copy.meta.title;
  render();
  if (state.editing) focusEditor();
  refused("This note was changed elsewhere. Your text is kept in a copy.");
  if (typedSince) saver.schedule();
  void loadList().catch(() => {});
}

/** The open note's autosave: it reads the note and the draft from the page's state and sends through the host. */
const saver = new Saver({
  note: () =>
    state.current ? { id: state.current.meta.id, title: state.current.meta.title, content: state.current.content, revision: state.current.meta.revision } : null,
  draft: () => state.draft,
  send: async (params) => {
    const sent = performance.now();
    try {
      return await rpc("noteSave", params);
    } finally {
      stepTime("save answered", sent);
    }
  },
  saved: (id, title, content, answer) => {
    const note = state.current;
    if (!note || note.meta.id !== id) return;
    note.content = content;
    if (title.trim() !== "") note.meta.title = title.trim();
    const revision = (answer as { revision?: unknown } | null)?.revision;
    if (typeof revision === "number") note.meta.revision = revision;
  },
  failed: (_error, sent) => saveRefused(sent),
});

/** What the page lends the note's drawing and details. */
const ops: Ops = {
  loadList,
  open,
  reload: () => reload(),
  render,
  setEditing,
  jumpTo,
  closeNote,
  toast,
  refused,
  saver,
};

/** Starts the page; whatever happens, the shell is told it is ready last. */
export async function startNotes(ready: () => Promise<void>): Promise<void> {
  try {
    state.sideBySide = readSideBySide();
    paintIcons();
    let record: Record<string, unknown> = {};
    try {
      record = await hostSettings();
    } catch {
      // A failed settings read counts as an empty record: the system's language is used.
    }
    await startL10n(typeof record.appLanguage === "string" ? record.appLanguage : "");
    await refreshSounds(async () => record);
    window.addEventListener("focus", () => void refreshSounds());
    onHostEvent(onEvent);
    wireFrame();
    await paintLook();
    await loadList();
    if (await openPending()) return;
    if (state.items.length > 0) await open(state.items[0].id);
    else placeholder();
  } finally {
    // Last, even after a failure: the shell shows the window only then.
    void ready();
  }
}
