// SPDX-License-Identifier: MIT
// The drawer's views and their loading: the one `load` that asks the host
// for a view's rows, the row records the rest of the drawer works on, the
// count beside the labels row, the empty states, the search field's
// reloading and the switching between views. Loads overlap (typing, host
// events and clicks each start one); a counter makes the newest one win
// whatever order the answers come in.
import { rpc } from "../kit/bridge";
import { clearSlot, copySlot, drawMarkedBar, failureText, paste, remove, restorePrevious, saveToSlot, slotKeysMenu } from "./grid/actions";
import { card, columns, markSelection } from "./grid/cards";
import { showWhole, showWindowed, type Entry } from "./grid/grid";
import { icon } from "../kit/icons";
import { L, Lf } from "../kit/l10n";
import { inRowOrder } from "./base/row-order";
import { slotElements } from "./slots/slots";
import { addToLabelMenu, renderChips } from "./chips";
import type { DrawerPage } from "./base/page";
import { openSheet } from "./settings/door";
import { paintToolbar, stackGuide } from "./toolbar";
import type { DrawHooks } from "./vault/vault";
import {
  choose,
  drawer,
  searchField,
  searchText,
  selectFirst,
  settings,
  type Label,
  type Row,
  type SlotState,
  type Stack,
  type VaultEntry,
  type View,
} from "./base/state";
import { note } from "../kit/toast";

/** The most rows a clip view asks for. */
export const kPageSize = 200;
const kStackPreviewChars = 400;
/** Typing reloads once per pause this long. */
const kSearchDelayMs = 60;
/** A search left this long is remembered among the recent searches. */
const kRememberDelayMs = 1500;
const kRememberMinChars = 2;
/** An unlocked Vault is drawn again when its grace ends: at least this long, plus a little. */
const kRelockMinSeconds = 5;
const kRelockExtraMs = 300;
/** A heading line of the Snippets view. */
const kHeadHeight = 28;
const kFeatureViews = ["frequent", "stack", "slots", "emoji", "vault"];
/** Views whose search stays with them; typing in any other searches the whole history. */
const kSearchingViews = new Set(["all", "snippets", "emoji", "frequent"]);

let searchTimer: ReturnType<typeof setTimeout> | undefined;
let rememberTimer: ReturnType<typeof setTimeout> | undefined;
let relockTimer: ReturnType<typeof setTimeout> | undefined;
/** The vault's cards, read the first time the vault view loads (a chunk of its own in the app). */
let vaultModule: typeof import("./vault/vault") | null = null;

async function loadVault(): Promise<void> {
  vaultModule ??= await import("./vault/vault");
}

function gridElement(): HTMLElement {
  return document.getElementById("grid") as HTMLElement;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function characters(value: string): number {
  let count = 0;
  for (const _ of value) count++;
  return count;
}

function firstCharacters(value: string, limit: number): string {
  if (value.length <= limit) return value;
  return Array.from(value.slice(0, 2 * limit)).slice(0, limit).join("");
}

function emptyRow(id: string): Row {
  return { id, ts: "", preview: "", pinned: false, type: "text", size: 0, chars: 0, source: "", copyCount: 0, labels: [] };
}

// --- Rows of each view ---

function stackRows(stack: Stack): Row[] {
  const now = new Date().toISOString();
  return list(stack.items).map((item, position) => {
    const record = isRecord(item) ? item : {};
    const whole = text(record.text);
    return {
      ...emptyRow(`stack-${position}`),
      ts: now,
      preview: firstCharacters(whole, kStackPreviewChars),
      type: text(record.type) || "text",
      size: whole.length,
      chars: characters(whole),
      copyCount: 1,
    };
  });
}

function slotRows(state: SlotState): Row[] {
  return list(state.slots).map((tile, i) => {
    const record = isRecord(tile) ? tile : {};
    const chars = typeof record.chars === "number" ? record.chars : 0;
    return {
      ...emptyRow(`slot:${typeof record.slot === "number" ? record.slot : i + 1}`),
      preview: text(record.preview),
      type: "slot",
      size: chars,
      chars,
    };
  });
}

function vaultRows(entries: VaultEntry[]): Row[] {
  const ordered = [...entries.filter((e) => e.kind === "card"), ...entries.filter((e) => e.kind === "secret")];
  return ordered.map((entry) => ({
    ...emptyRow(text(entry.id)),
    ts: text(entry.ts),
    preview: text(entry.title),
    type: entry.kind === "card" ? "card" : "vault",
    source: text(entry.source),
  }));
}

function snippetRows(sections: unknown): Row[] {
  const rows: Row[] = [];
  for (const section of list(sections)) {
    if (!isRecord(section)) continue;
    const group = text(section.group);
    for (const item of list(section.rows)) {
      if (!isRecord(item)) continue;
      const preview = text(item.preview);
      rows.push({
        ...emptyRow(text(item.id)),
        preview,
        type: "snippet",
        size: preview.length,
        chars: characters(preview),
        copyCount: typeof item.copyCount === "number" ? item.copyCount : 0,
        name: text(item.name),
        keyword: text(item.keyword),
        group,
      });
    }
  }
  return rows;
}

/** A row of the host's page, as given; a missing list reads as empty. */
function clipRows(answer: unknown): Row[] {
  return list(answer).filter(isRecord).map((record) => ({
    ...emptyRow(text(record.id)),
    ...(record as Partial<Row>),
    labels: list(record.labels).map(String),
  }));
}

// --- Loading ---

/**
 * Asks the host for the current view's rows, then draws. An answer a newer
 * load overtook is dropped, and so is one whose search text is no longer the
 * field's: typing on schedules the load that matches it.
 */
export async function load(): Promise<void> {
  const mine = ++drawer.loads;
  const view = drawer.view;
  const query = searchText();
  const current = () => mine === drawer.loads && searchText() === query;
  let rows: Row[];
  try {
    if (view === "stack") {
      const answer = await rpc<Stack>("stack");
      if (!current()) return;
      drawer.stack = isRecord(answer) ? answer : { collecting: false, items: [] };
      rows = stackRows(drawer.stack);
      drawer.total = rows.length;
    } else if (view === "slots") {
      const answer = await rpc<SlotState>("slots");
      if (!current()) return;
      drawer.slots = isRecord(answer) ? answer : null;
      rows = drawer.slots ? slotRows(drawer.slots) : [];
      drawer.total = rows.length;
    } else if (view === "vault") {
      const [status, entries] = await Promise.all([rpc<unknown>("vaultStatus"), rpc<unknown>("vaultItems"), loadVault()]);
      if (!current()) return;
      const kept = list(entries).filter(isRecord) as VaultEntry[];
      drawer.vault = { status: isRecord(status) ? status : {}, entries: kept };
      rows = vaultRows(kept);
      drawer.total = rows.length;
    } else if (view === "emoji") {
      let recents: string[] = [];
      const catalogue = import("./emoji/emoji");
      try {
        recents = list(await rpc<unknown>("emojiRecents")).filter((g): g is string => typeof g === "string");
      } catch {
        // No recents: the catalogue alone.
      }
      const { searchEmoji } = await catalogue;
      if (!current()) return;
      rows = searchEmoji(query, recents).map((emoji) => ({
        ...emptyRow(`emoji:${emoji.char}`),
        preview: emoji.char,
        type: "emoji",
        chars: 1,
        source: emoji.name,
      }));
      drawer.total = rows.length;
    } else if (view === "snippets") {
      const sections = await rpc<unknown>("snippets", { query });
      if (!current()) return;
      rows = snippetRows(sections);
      drawer.total = rows.length;
    } else {
      const labelId = view.startsWith("label:") ? view.slice("label:".length) : null;
      const params: Record<string, unknown> = { query, limit: kPageSize };
      if (labelId !== null) params.labelId = labelId;
      if (view === "frequent") params.frequent = true;
      // One round trip: each waits its turn on the shell's main thread, busiest while the drawer shows.
      const answer = await rpc<unknown>("drawerPage", params);
      if (!current()) return;
      const { rows: pageRows, count, labels } = isRecord(answer) ? answer : {};
      drawer.labels = list(labels)
        .filter(isRecord)
        .map((l) => ({ id: String(l.id), name: text(l.name), count: typeof l.count === "number" ? l.count : 0 }));
      if (labelId !== null && !drawer.labels.some((l) => l.id === labelId)) {
        // The label went (deleted elsewhere): show All instead.
        drawer.view = "all";
        selectFirst();
        return load();
      }
      const given = clipRows(pageRows);
      const waiting = drawer.pendingDelete?.id;
      rows = given.filter((row) => row.id !== waiting);
      const wasGiven = rows.length !== given.length;
      let total: number;
      if (view === "frequent") total = given.length - (wasGiven ? 1 : 0);
      else if (labelId !== null) total = (drawer.labels.find((l) => l.id === labelId)?.count ?? 0) - (wasGiven ? 1 : 0);
      else total = (typeof count === "number" ? count : 0) - (waiting !== undefined ? 1 : 0);
      drawer.total = Math.max(0, total);
    }
  } catch (failure) {
    // The rows on show stay; a refusal (a search too long) is said.
    if (current()) note(failureText(failure));
    return;
  }
  drawer.rows = rows;
  drawer.rowsOf = rowsKey(view, query);
  const chosenAt = drawer.chosen === null ? -1 : rows.findIndex((row) => row.id === drawer.chosen);
  drawer.selected = chosenAt >= 0 ? chosenAt : Math.max(0, Math.min(drawer.selected, rows.length - 1));
  render();
}

function rowsKey(view: View, query: string): string {
  return `${view}\n${query}`;
}

/** Whether the rows the page holds are the current view's and search's, as last loaded. */
export function rowsFit(): boolean {
  return drawer.rowsOf === rowsKey(drawer.view, searchText());
}

// --- Drawing ---

function setCount(words: string): void {
  const count = document.getElementById("count");
  if (count) count.textContent = words;
}

function showClear(): void {
  const clear = document.getElementById("clear");
  if (clear) clear.hidden = searchText() === "";
}

/**
 * An empty state: an icon, a heading and a line.
 * @param title @pageText
 * @param line @pageText
 */
function emptyBox(glyph: string, title: string, line: string): HTMLElement {
  const box = document.createElement("div");
  box.className = "empty";
  const picture = document.createElement("span");
  picture.dataset.icon = glyph;
  picture.insertAdjacentHTML("afterbegin", icon(glyph));
  const heading = document.createElement("div");
  heading.className = "empty-title";
  heading.textContent = title;
  const words = document.createElement("div");
  words.className = "empty-line";
  words.textContent = line;
  box.append(picture, heading, words);
  return box;
}

function emptyState(): HTMLElement {
  const view = drawer.view;
  const typed = searchText().trim();
  if (view === "stack") return stackGuide(drawer.stack.collecting, page);
  if (view === "snippets" && typed === "") {
    return emptyBox("sparkles", "No snippets yet", "Save text you type often, then paste it from here. Ctrl+N makes one.");
  }
  if (view === "emoji" && typed !== "") {
    return emptyBox("magnifier", Lf("No emoji match “%@”", typed), "Try a different term, or switch filters.");
  }
  if ((view === "all" || view === "snippets") && typed !== "") {
    return emptyBox("magnifier", Lf("No results for “%@”", typed), "Try a different term, or switch filters.");
  }
  if (view === "frequent") {
    return emptyBox("tray-full", "No frequent clips yet", "A clip you copy three times or more shows here, the most copied first.");
  }
  return emptyBox("tray-full", "Nothing here yet", "Clips you copy in this category appear here automatically.");
}

/**
 * The count beside the labels row.
 * @pageText
 */
function countWords(): string {
  const shown = drawer.rows.length;
  switch (drawer.view) {
    case "emoji":
      return Lf("%@ emoji", shown.toLocaleString("en-US"));
    case "stack":
      return Lf("%@ items", shown);
    case "snippets":
      return shown === 1 ? Lf("%@ snippet", shown) : Lf("%@ snippets", shown);
    default:
      return drawer.total === 0 ? "0 items" : Lf("%@ of %@", shown, drawer.total);
  }
}

/**
 * The count of the Slots view.
 * @pageText
 */
function slotsCount(state: SlotState): string {
  const filled = list(state.slots).filter((tile) => isRecord(tile) && typeof tile.preview === "string").length;
  return filled === 0 ? "9 slots" : Lf("%@ of 9 filled", filled);
}

/**
 * The count of the Vault view.
 * @pageText
 */
function vaultCount(status: Record<string, unknown>, entries: VaultEntry[]): string {
  if (status.setUp !== true) return "No password yet";
  const cards = entries.filter((e) => e.kind === "card").length;
  const secrets = entries.filter((e) => e.kind === "secret").length;
  return Lf("%@ %@ · %@ secrets", cards, L(cards === 1 ? "card" : "cards"), secrets);
}

function numberVar(name: string): number {
  return parseFloat(getComputedStyle(document.documentElement).getPropertyValue(name)) || 0;
}

/** The placeholder, the clear button and the selection, after every drawing. */
function finish(): void {
  const field = searchField();
  if (field) field.placeholder = drawer.view === "emoji" ? "Search emoji: try “heart”, “fire”, “cat”" : "Search clipboard";
  showClear();
  markSelection();
}

const syntheticHooks: DrawHooks = {
  select(index) {
    choose(index);
    markSelection();
  },
  reload() {
    void load();
  },
  note(message) {
    note(message);
  },
  openSettings() {
    void openSheet("privacy");
  },
};

/** Draws the current rows without asking the host. */
export function render(): void {
  const grid = gridElement();
  if (!grid) return;
  drawer.drawnOf = drawer.rowsOf;
  renderChips(drawer.labels, page);
  drawMarkedBar(page);
  const view = drawer.view;
  if (view === "slots" && drawer.slots) {
    grid.className = "grid slots";
    grid.style.gridTemplateColumns = "";
    showWhole(grid, []);
    grid.append(
      ...slotElements(drawer.slots, {
        selected: drawer.selected,
        select: syntheticHooks.select,
        copy: (slot) => void copySlot(slot),
        paste: (slot) => void paste(page, slot - 1),
        save: (slot) => void saveToSlot(page, slot),
        clear: (slot) => void clearSlot(page, slot),
        keysMenu: (anchor) => slotKeysMenu(page, anchor),
      }),
    );
    setCount(slotsCount(drawer.slots));
    finish();
    return;
  }
  if (view === "vault" && drawer.vault) {
    clearTimeout(relockTimer);
    const status = drawer.vault.status;
    if (status.unlocked === true) {
      const grace = typeof status.graceSeconds === "number" ? status.graceSeconds : 0;
      relockTimer = setTimeout(() => {
        if (drawer.view === "vault") void load();
      }, Math.max(kRelockMinSeconds, grace) * 1000 + kRelockExtraMs);
    }
    grid.className = "grid vault";
    grid.style.gridTemplateColumns = "";
    showWhole(grid, []);
    vaultModule?.drawVault(grid, drawer.vault, drawer.selected, syntheticHooks);
    setCount(vaultCount(status, drawer.vault.entries));
    finish();
    return;
  }

  const rowsLayout = settings.layoutMode === "rows";
  grid.className = `grid ${rowsLayout ? "rows" : "cards"}`;
  const columnCount = columns();
  grid.style.gridTemplateColumns = rowsLayout ? "" : `repeat(${columnCount}, minmax(0, 1fr))`;
  setCount(countWords());
  if (drawer.rows.length === 0) {
    showWhole(grid, [emptyState()]);
    finish();
    return;
  }
  const entries: Entry[] = [];
  const grouped = view === "snippets" && drawer.rows.some((row) => row.group);
  drawer.rows.forEach((row, index) => {
    if (grouped && (index === 0 || drawer.rows[index - 1].group !== row.group)) {
      entries.push(row.group ? { head: row.group, own: true } : { head: L("Your snippets"), own: false });
    }
    entries.push(index);
  });
  const scale = numberVar("--text-scale") || 1;
  const now = Date.now();
  showWindowed(
    grid,
    entries,
    {
      columns: columnCount,
      itemHeight: numberVar(rowsLayout ? "--row-h" : "--card-h") * scale,
      headHeight: kHeadHeight,
      gap: parseFloat(getComputedStyle(grid).rowGap) || 0,
      pad: numberVar("--gap"),
    },
    (entry) => {
      if (typeof entry === "number") return card(page, drawer.rows[entry], entry, now);
      const head = document.createElement("div");
      head.className = "grid-head";
      head.style.height = `${kHeadHeight}px`;
      if (entry.own) head.setAttribute("translate", "no");
      head.textContent = entry.head;
      return head;
    },
  );
  finish();
}

// --- Views ---

/** The views Ctrl+[ and Ctrl+] step through: All, then every feature and label view the row shows. */
export function views(): View[] {
  const keys = inRowOrder([...kFeatureViews, ...drawer.labels.map((label: Label) => `label:${label.id}`)], settings.chipOrder);
  return ["all", ...keys.filter((key) => key === drawer.view || !settings.hiddenTabs.includes(key))];
}

/** Switches to `view` (a hidden feature view is reached only while it is current) and loads it. */
export function switchView(view: View): void {
  if (!views().includes(view) && !view.startsWith("label:") && view !== "snippets") return;
  if ((view === "emoji") !== (drawer.view === "emoji")) {
    // The field searches names in Emoji and clips elsewhere.
    searchField().value = "";
    showClear();
  }
  drawer.view = view;
  selectFirst();
  void load();
}

/** The search field's input: reload once typing pauses, remember a search left long enough. */
export function onSearchInput(): void {
  selectFirst();
  if (!kSearchingViews.has(drawer.view)) drawer.view = "all";
  showClear();
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => void load(), kSearchDelayMs);
  clearTimeout(rememberTimer);
  rememberTimer = setTimeout(rememberSearch, kRememberDelayMs);
}

function rememberSearch(): void {
  rememberTimer = undefined;
  const query = searchText().trim();
  if (characters(query) >= kRememberMinChars) rpc("rememberSearch", { query }).catch(() => {});
}

/** A search still waiting to be remembered is remembered now, before the field is cleared. */
export function rememberWaitingSearch(): void {
  if (rememberTimer === undefined) return;
  clearTimeout(rememberTimer);
  rememberSearch();
}

/** Sets the search field's text (and its clear button) without a reload. */
export function setSearch(words: string): void {
  searchField().value = words;
  showClear();
}

// --- What the controls ask of the views ---

/** The views' operations as the controls, cards and action bar take them. */
export const page: DrawerPage = {
  switchView,
  load,
  render,
  paintToolbar: () => paintToolbar(page),
  actions: {
    changed: () => void load(),
    addToLabel: (row, anchor) => addToLabelMenu(page, row, anchor),
    remove: (row) => {
      const index = drawer.rows.findIndex((r) => r.id === row.id);
      if (index >= 0) void remove(page, index);
    },
    settings: () => void openSheet(),
    go: (view) => switchView(view),
    restore: () => void restorePrevious(),
    note,
  },
};
