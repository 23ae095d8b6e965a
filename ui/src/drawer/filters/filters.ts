// SPDX-License-Identifier: MIT
// Search filters: operators written in the search field (`type:url`,
// `app:Slack`, `after:7d`, `has:email`), which the host reads out of the
// query. Typing one and choosing one are the same thing: this module only
// writes, toggles and keeps them. It holds the option tables, the token
// functions the suggestions and the openings share, and the filter panel
// under the funnel button with its Recent and Saved searches and the sort.
import { rpc } from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { L, Lf } from "../../kit/l10n";
import { hushTitle, keepTabInside } from "../../kit/menu";

export interface Option {
  /** @pageText */
  title: string;
  /** One or more tokens. */
  op: string;
  glyph: string;
}

export const TYPES: readonly Option[] = [
  { title: "Links", op: "type:url", glyph: "link" },
  { title: "Images", op: "type:image", glyph: "photo" },
  { title: "Files", op: "type:file", glyph: "doc" },
  { title: "Text", op: "type:text", glyph: "align-left" },
  { title: "JSON", op: "type:json", glyph: "curly" },
  { title: "Long", op: "type:long", glyph: "justify-left" },
];

export const DATES: readonly Option[] = [
  { title: "Today", op: "after:today", glyph: "calendar" },
  { title: "Yesterday", op: "after:yesterday before:today", glyph: "calendar" },
  { title: "This week", op: "after:7d", glyph: "calendar" },
  { title: "Last week", op: "after:14d before:7d", glyph: "calendar" },
  { title: "Last 30 days", op: "after:30d", glyph: "calendar" },
];

export const CONTAINS: readonly Option[] = [
  { title: "Link", op: "has:link", glyph: "link" },
  { title: "Email", op: "has:email", glyph: "envelope" },
  { title: "Phone", op: "has:phone", glyph: "phone" },
  { title: "Number", op: "has:number", glyph: "number" },
  { title: "Code", op: "has:code", glyph: "code" },
];

export const SORTS: readonly { id: string; /** @pageText */ title: string }[] = [
  { id: "newest", title: "Newest" },
  { id: "oldest", title: "Oldest" },
  { id: "mostCopied", title: "Most copied" },
  { id: "recentlyUsed", title: "Recently used" },
];

const kFilterToken = /^-?(type|app|has|after|before):/i;
const kRecentShown = 6;
const kEdgeGap = 8;
const kAnchorGap = 6;
const kMinHeight = 120;

// --- Token functions ---

/**
 * The tokens of a text, split at white space; `name:"a value"` is one token
 * even with spaces in the value.
 */
export function tokens(text: string): string[] {
  const out: string[] = [];
  let i = 0;
  while (i < text.length) {
    if (/\s/.test(text[i])) {
      i++;
      continue;
    }
    let end = i;
    while (end < text.length && !/\s/.test(text[end])) end++;
    const opening = text.slice(i, end).indexOf(':"');
    if (opening >= 0) {
      const closing = text.indexOf('"', i + opening + 2);
      if (closing >= 0) end = closing + 1;
    }
    out.push(text.slice(i, end));
    i = end;
  }
  return out;
}

/** True for a filter token (negated ones included). */
export function isFilter(token: string): boolean {
  return kFilterToken.test(token);
}

/** Only the filter tokens of a search, joined by single spaces. */
export function filtersOnly(query: string): string {
  return tokens(query).filter(isFilter).join(" ");
}

/** True when every token of `op` is among the query's tokens, without regard to case. */
export function filterOn(query: string, op: string): boolean {
  const have = new Set(tokens(query).map((t) => t.toLowerCase()));
  return tokens(op).every((t) => have.has(t.toLowerCase()));
}

/**
 * The query with `op` turned on or off. `others` are the ops of the other
 * options of an exclusive section: turning `op` on takes them off.
 */
export function toggleFilter(query: string, op: string, others: readonly string[] = []): string {
  const on = filterOn(query, op);
  const drop = new Set((on ? tokens(op) : others.flatMap(tokens)).map((t) => t.toLowerCase()));
  const kept = tokens(query).filter((t) => !drop.has(t.toLowerCase()));
  if (!on) kept.push(...tokens(op));
  return kept.join(" ");
}

/** `app:` and the name, quoted when it holds white space. */
export function appOp(name: string): string {
  return /\s/.test(name) ? `app:"${name}"` : `app:${name}`;
}

// --- The panel ---

interface Searches {
  recent: string[];
  saved: string[];
  sort: string;
}

interface Open {
  panel: HTMLElement;
  anchor: HTMLElement;
  search: HTMLInputElement;
  run: () => void;
  apps: string[];
  lists: Searches;
  keys: (e: KeyboardEvent) => void;
  press: (e: MouseEvent) => void;
  /** Gives the funnel its tooltip back. */
  speak: () => void;
}

let open: Open | null = null;
/** Opens that were started and not yet drawn: a close in between wins. */
let opening = 0;

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

function readSearches(value: unknown): Searches {
  const record = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const sort = typeof record.sort === "string" && SORTS.some((s) => s.id === record.sort) ? record.sort : "newest";
  return { recent: strings(record.recent), saved: strings(record.saved), sort };
}

export function filtersOpen(): boolean {
  return open !== null;
}

export function closeFilters(): void {
  opening++;
  if (!open) return;
  globalThis.removeEventListener("keydown", open.keys, true);
  globalThis.removeEventListener("mousedown", open.press, true);
  open.panel.remove();
  open.anchor.setAttribute("aria-expanded", "false");
  open.speak();
  open = null;
}

/** Opens the panel under the funnel button; called while open, it closes it. */
export async function openFilters(anchor: HTMLElement, search: HTMLInputElement, run: () => void): Promise<void> {
  if (open) {
    closeFilters();
    return;
  }
  const ticket = ++opening;
  const [apps, lists] = await Promise.all([
    rpc<unknown>("sources").then(strings, () => [] as string[]),
    rpc<unknown>("searches").then(readSearches, () => readSearches(null)),
  ]);
  if (ticket !== opening || open) return;
  const panel = document.createElement("div");
  panel.className = "filters filters-panel";
  panel.setAttribute("role", "dialog");
  panel.setAttribute("aria-label", "Search filters");
  const state: Open = {
    panel,
    anchor,
    search,
    run,
    apps,
    lists,
    keys: (e) => onKey(e),
    press: (e) => {
      const target = e.target as Node | null;
      if (target && (panel.contains(target) || anchor.contains(target))) return;
      closeFilters();
    },
    speak: hushTitle(anchor),
  };
  open = state;
  container().append(panel);
  draw();
  place();
  anchor.setAttribute("aria-expanded", "true");
  globalThis.addEventListener("keydown", state.keys, true);
  globalThis.addEventListener("mousedown", state.press, true);
  buttons()[0]?.focus();
}

function buttons(): HTMLButtonElement[] {
  return open ? Array.from(open.panel.querySelectorAll("button")) : [];
}

function container(): HTMLElement {
  return document.querySelector<HTMLElement>(".drawer") ?? document.body;
}

/** Under the funnel button, right edges aligned, kept inside the drawer; it scrolls past the drawer's foot. */
function place(): void {
  if (!open) return;
  const { panel, anchor } = open;
  const holder = container();
  const rect = holder.getBoundingClientRect();
  const originLeft = rect.left + holder.clientLeft;
  const originTop = rect.top + holder.clientTop;
  const box = anchor.getBoundingClientRect();
  const width = panel.offsetWidth;
  const left = Math.max(kEdgeGap, Math.min(box.right - originLeft - width, holder.clientWidth - kEdgeGap - width));
  const top = box.bottom - originTop + kAnchorGap;
  panel.style.left = `${left}px`;
  panel.style.top = `${top}px`;
  panel.style.maxHeight = `${Math.max(kMinHeight, holder.clientHeight - top - kEdgeGap)}px`;
}

function heading(title: string, glyph: string): HTMLElement {
  const head = document.createElement("div");
  head.className = "fhead";
  head.innerHTML = icon(glyph);
  const words = document.createElement("span");
  words.textContent = L(title);
  head.append(words);
  return head;
}

function chip(title: string, glyph: string | null, pressed: boolean | null, act: () => void): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "fchip";
  if (glyph) button.innerHTML = icon(glyph);
  const words = document.createElement("span");
  words.textContent = title;
  button.append(words);
  if (pressed !== null) button.setAttribute("aria-pressed", String(pressed));
  button.addEventListener("click", act);
  return button;
}

/** @param title @pageText */
function section(title: string, glyph: string, chips: HTMLElement[]): HTMLElement {
  const box = document.createElement("section");
  box.className = "fsection";
  const row = document.createElement("div");
  row.className = "frow";
  row.append(...chips);
  box.append(heading(title, glyph), row);
  return box;
}

/** Redraws the panel, giving the focus back to the button with `focusKey`. */
function draw(focusKey?: string): void {
  if (!open) return;
  const { panel, search, apps, lists } = open;
  const text = search.value;
  const optionChip = (option: Option, others: readonly Option[]) => {
    const button = chip(L(option.title), option.glyph, filterOn(text, option.op), () => {
      applyFilter(option.op, others.filter((o) => o !== option).map((o) => o.op));
    });
    button.dataset.key = `op:${option.op}`;
    return button;
  };
  const first = document.createElement("div");
  first.className = "fsurface";
  first.append(section("Type", "square-on-square", TYPES.map((o) => optionChip(o, []))));
  if (apps.length > 0) {
    const appChips = apps.map((name) => optionChip({ title: name, op: appOp(name), glyph: "" }, []));
    for (const button of appChips) button.setAttribute("translate", "no");
    first.append(section("App", "grid", appChips));
  }
  first.append(section("Date", "calendar", DATES.map((o) => optionChip(o, DATES))));
  first.append(section("Contains", "magnifier", CONTAINS.map((o) => optionChip(o, []))));

  const second = document.createElement("div");
  second.className = "fsurface";
  const recent = lists.recent.slice(0, kRecentShown);
  if (recent.length > 0) {
    const chips = recent.map((query) => {
      const button = chip(query, null, null, () => choose(query));
      button.setAttribute("translate", "no");
      return button;
    });
    second.append(section("Recent", "clock", chips));
  }
  const saved: HTMLElement[] = lists.saved.map((query) => {
    const pair = document.createElement("span");
    pair.className = "fsaved";
    const button = chip(query, null, null, () => choose(query));
    button.setAttribute("translate", "no");
    const forget = document.createElement("button");
    forget.type = "button";
    forget.className = "fforget";
    forget.innerHTML = icon("xmark");
    forget.title = Lf("Forget “%@”", query);
    forget.setAttribute("aria-label", Lf("Forget saved search %@", query));
    forget.dataset.key = `forget:${query}`;
    forget.addEventListener("click", () => change("forgetSearch", query, `forget:${query}`));
    pair.append(button, forget);
    return pair;
  });
  const trimmed = text.trim();
  if (trimmed !== "" && !lists.saved.includes(trimmed)) {
    const save = chip(L("Save this search"), "plus", null, () => change("saveSearch", trimmed, "save"));
    save.classList.add("fchip-save");
    save.dataset.key = "save";
    saved.push(save);
  }
  if (saved.length > 0) second.append(section("Saved", "star", saved));
  const sorts = SORTS.map((sort) => {
    const button = chip(L(sort.title), null, null, () => chooseSort(sort.id));
    button.setAttribute("role", "radio");
    button.setAttribute("aria-checked", String(sort.id === lists.sort));
    button.dataset.key = `sort:${sort.id}`;
    return button;
  });
  const sortSection = section("Sort", "arrow-up-down", sorts);
  sortSection.querySelector(".frow")?.setAttribute("role", "radiogroup");
  second.append(sortSection);
  panel.replaceChildren(first, second);
  if (focusKey !== undefined) {
    const again = buttons().find((b) => b.dataset.key === focusKey);
    (again ?? buttons()[0])?.focus();
  }
}

function applyFilter(op: string, others: string[]): void {
  if (!open) return;
  open.search.value = toggleFilter(open.search.value, op, others);
  open.run();
  draw(`op:${op}`);
}

function choose(query: string): void {
  if (!open) return;
  const { search, run } = open;
  search.value = query;
  run();
  closeFilters();
  search.focus();
}

async function change(method: "saveSearch" | "forgetSearch", query: string, focusKey: string): Promise<void> {
  const before = open;
  let saved: string[];
  try {
    saved = strings(await rpc<unknown>(method, { query }));
  } catch {
    return; // The panel stays as it was.
  }
  if (!open || open !== before) return;
  open.lists.saved = saved;
  draw(focusKey);
}

async function chooseSort(id: string): Promise<void> {
  const before = open;
  if (!before) return;
  try {
    await rpc("setSetting", { key: "searchSort", value: id });
  } catch {
    return; // The panel stays as it was.
  }
  if (open !== before) return;
  before.lists.sort = id;
  before.run();
  draw(`sort:${id}`);
}

function onKey(e: KeyboardEvent): void {
  if (!open) return;
  const list = buttons();
  const at = list.indexOf(document.activeElement as HTMLButtonElement);
  const step = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
  if (e.key === "Escape") {
    const search = open.search;
    closeFilters();
    search.focus();
  } else if (step !== 0 && list.length > 0) {
    const from = at >= 0 ? at : step > 0 ? -1 : 0;
    list[(from + step + list.length) % list.length].focus();
  } else if ((e.key === "Enter" || e.key === " ") && at >= 0) {
    list[at].click();
  } else {
    keepTabInside(open.panel, e);
    return;
  }
  e.preventDefault();
  e.stopPropagation();
}
