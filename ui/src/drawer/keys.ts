// SPDX-License-Identifier: MIT
// What the drawer does with the keyboard: the key map's actions, moving the
// selection, the Paste Stack's moves, restoring the clipboard, the keyboard
// shortcuts popover, and the road from Return to the application in front
// for every view (through the row actions). Messages go to the toast.
import { hidePicker, rpc } from "../kit/bridge";
import { L, Lf } from "../kit/l10n";
import { keepTabInside, menuOpen, showKeys, showMenu, type KeysRow } from "../kit/menu";
import { panelOpen } from "../kit/panel";
import { keycaps } from "../kit/shortcuts";
import { slotKeys } from "./slots/slots";
import { note } from "../kit/toast";
import {
  clearMarks,
  compareMarked,
  copyOnly,
  copySlot,
  failureText,
  mergeMarked,
  paste,
  remove,
  restorePrevious,
  rowAt,
  saveToSlot,
  toggleMark,
  undoDelete,
} from "./grid/actions";
import { columns, isMasked, markSelection } from "./grid/cards";
import { filtersOpen } from "./filters/filters";
import { keyAction, type KeyAction, type KeyContext, type NavigationKey } from "./base/keymap";
import { closeSheet, openSheet, sheetOpen } from "./settings/door";
import { openActions } from "./actions/actionbar";
import { openEditor, openEmojiPeek, openPeek } from "./actions/panels";
import { openSnippetEditor } from "./snippets/snippets";
import { choose, drawer, isSynthetic, searchField, searchText, selectFirst, type Row } from "./base/state";
import { load, page, setSearch, switchView, views } from "./views";


function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The selected card's box, or the grid's, for a pop-up to hang from. */
function selectedAnchor(): DOMRect {
  const card = document.querySelector<HTMLElement>(`#grid .card[data-index="${drawer.selected}"]`);
  return (card ?? (document.getElementById("grid") as HTMLElement)).getBoundingClientRect();
}

// --- Selection ---

/** Moves the selection by `by` rows, kept inside the rows; nothing when there are none. */
export function move(by: number): void {
  if (drawer.rows.length === 0) return;
  choose(Math.max(0, Math.min(drawer.rows.length - 1, drawer.selected + by)));
}

/** How many rows one line of the current view holds. */
function rowWidth(): number {
  if (drawer.view === "slots") return 3;
  if (drawer.view === "vault") return 1;
  return columns();
}

/** Moves the selection by an arrow, page, Home or End key; the caret leaves the search field. */
export function navigate(key: NavigationKey): void {
  const width = rowWidth();
  switch (key) {
    case "Home":
      move(-drawer.rows.length);
      break;
    case "End":
      move(drawer.rows.length);
      break;
    case "ArrowLeft":
      move(-1);
      break;
    case "ArrowRight":
      move(1);
      break;
    case "ArrowUp":
      move(-width);
      break;
    case "ArrowDown":
      move(width);
      break;
    case "PageUp":
      move(-3 * width);
      break;
    case "PageDown":
      move(3 * width);
      break;
  }
  markSelection();
  // The caret leaves the search field; and a card, Vault row or one of their
  // buttons that a click focused gives the focus up, so that only the
  // selected row looks lit.
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && (focused === searchField() || document.getElementById("grid")?.contains(focused))) focused.blur();
}

// --- Paste Stack ---

export async function moveStackRow(by: number): Promise<void> {
  const to = drawer.selected + by;
  if (to < 0 || to >= drawer.rows.length) return;
  try {
    const answer = await rpc<unknown>("stackMove", { from: drawer.selected, to });
    if (answer !== null && answer !== undefined) {
      choose(to);
      markSelection();
    }
  } catch (failure) {
    note(failureText(failure));
  }
}

async function stackRemove(): Promise<void> {
  try {
    await rpc("stackRemove", { position: drawer.selected });
  } catch (failure) {
    note(failureText(failure));
  }
}

// --- Restore and the shortcuts popover ---

/** The popover's rows, given the host's `hotkeys` and `slots` answers. */
export function shortcutRows(hotkeys: unknown, slots: unknown): KeysRow[] {
  const rows: KeysRow[] = [
    { keys: "Return", what: L("Paste") },
    { keys: "Ctrl Return", what: L("Copy, keep the drawer open") },
    { keys: "Ctrl 1–9", what: L("Paste the first nine") },
    { keys: "Ctrl K", what: L("Actions") },
    { keys: "Ctrl Y", what: L("Peek") },
    { keys: "Ctrl E", what: L("Edit before paste") },
    { keys: "Ctrl M", what: L("Mark for a multi-paste") },
    { keys: "Ctrl Shift X", what: L("Compare the first two marked") },
    { keys: "Ctrl ⌫", what: L("Delete") },
    { keys: "Ctrl Z", what: L("Undo a delete") },
    { keys: "Ctrl [ ]", what: L("Previous or next view") },
    { keys: "Ctrl N", what: L("New snippet") },
  ];
  for (const shortcut of Array.isArray(hotkeys) ? hotkeys : []) {
    if (!isRecord(shortcut) || typeof shortcut.combo !== "string" || shortcut.combo === "off" || shortcut.combo === "") continue;
    rows.push({ keys: keycaps(shortcut.combo).join(" "), what: L(typeof shortcut.title === "string" ? shortcut.title : "") });
  }
  const keys = slotKeys(isRecord(slots) ? slots.keys : null);
  if (keys) {
    rows.push({ keys: `${keys.paste} 1–9`, what: L("Paste a saved slot") });
    rows.push({ keys: `${keys.save} 1–9`, what: L("Save clipboard to a slot") });
  }
  rows.push({ keys: "Esc", what: L("Clear, then close") });
  return rows;
}

/** The keyboard shortcuts popover, at the header's info button. */
export async function showShortcuts(): Promise<void> {
  const [hotkeys, slots] = await Promise.all([rpc<unknown>("hotkeys").catch(() => null), rpc<unknown>("slots").catch(() => null)]);
  const button = document.getElementById("shortcuts");
  const anchor = (button ?? document.body).getBoundingClientRect();
  showKeys(anchor, "Keyboard shortcuts", shortcutRows(hotkeys, slots));
}

// --- The keys ---

/** Peeks at the selected row: an emoji's own peek in the Emoji view, else the clip's. */
export function peekSelected(): void {
  const row = rowAt(drawer.selected);
  if (!row) return;
  if (drawer.view === "emoji") {
    openEmojiPeek(row.preview, row.source, () => void paste(page, drawer.selected), (key) => {
      navigate(key);
      peekSelected();
    });
    return;
  }
  if (!isSynthetic(drawer.view)) {
    void openPeek({ ...row, masked: isMasked(row) }, (key) => {
      navigate(key);
      peekSelected();
    });
  }
}

function escape(): void {
  if (drawer.marks.length > 0) {
    clearMarks(page);
  } else if (searchText() !== "") {
    setSearch("");
    selectFirst();
    void load();
  } else {
    hidePicker().catch(() => {});
  }
}

/** The next or previous view in the cycle, wrapping; from a view outside it, the one after All or the last. */
export function steppedView(order: readonly string[], current: string, by: -1 | 1): string {
  const at = order.indexOf(current);
  if (at < 0) return by > 0 ? order[Math.min(1, order.length - 1)] : order[order.length - 1];
  return order[(at + by + order.length) % order.length];
}

function deleteSnippetMenu(row: Row): void {
  showMenu(selectedAnchor(), [
    {
      label: Lf("Delete “%@”", row.name || L("snippet")),
      danger: true,
      action: () =>
        rpc("deleteSnippet", { id: row.id })
          .then(() => load())
          .catch((failure) => note(failureText(failure))),
    },
    { label: "Cancel", action: () => {} },
  ]);
}

function keyContext(): KeyContext {
  const field = searchField();
  const row = rowAt(drawer.selected);
  return {
    settingsOpen: sheetOpen(),
    view: drawer.view,
    synthetic: isSynthetic(drawer.view),
    searchEmpty: searchText() === "",
    searchFocused: field !== null && document.activeElement === field,
    selected: row !== undefined,
    selectedIsSnippet: row?.type === "snippet",
    marks: drawer.marks.length,
    deletePending: drawer.pendingDelete !== null,
  };
}

function act(action: KeyAction): void {
  const index = drawer.selected;
  const row = rowAt(index);
  switch (action.do) {
    case "closeSettings":
      closeSheet();
      searchField()?.focus();
      return;
    case "leaveToSettings":
    case "focusSearch":
      return;
    case "moveStackRow":
      void moveStackRow(action.by);
      return;
    case "stackRemove":
      void stackRemove();
      return;
    case "navigate":
      navigate(action.key);
      return;
    case "saveToSlot":
      void saveToSlot(page, index + 1);
      return;
    case "copySlot":
      void copySlot(index + 1);
      return;
    case "mergeMarked":
      void mergeMarked(page);
      return;
    case "copyOnly":
      void copyOnly(page, index);
      return;
    case "paste":
      void paste(page, index);
      return;
    case "escape":
      escape();
      return;
    case "pasteRow":
      void paste(page, action.index);
      return;
    case "actions":
      if (row) openActions({ ...row, masked: isMasked(row) }, page.actions, selectedAnchor());
      return;
    case "showShortcuts":
      void showShortcuts();
      return;
    case "peek":
      peekSelected();
      return;
    case "newSnippet":
      void openSnippetEditor(null, () => (drawer.view === "snippets" ? void load() : switchView("snippets")));
      return;
    case "editSnippet":
      if (row) void openSnippetEditor(row.id, () => void load());
      return;
    case "editBeforePaste":
      if (row) void openEditor(row);
      return;
    case "toggleMark":
      toggleMark(page, index);
      return;
    case "deleteSnippet":
      if (row) deleteSnippetMenu(row);
      return;
    case "remove":
      void remove(page, index);
      return;
    case "undoDelete":
      undoDelete(page);
      return;
    case "compareMarked":
      void compareMarked();
      return;
    case "stepView":
      switchView(steppedView(views(), drawer.view, action.by));
      return;
    case "openSettings":
      void openSheet();
      return;
  }
}

/**
 * The page's one key listener; the pop-ups that own the keys while open come
 * first. The suggestion list stops only the keys it takes, on the field, so
 * every other key still reaches the drawer while it shows.
 */
export function onKey(press: KeyboardEvent): void {
  if (press.defaultPrevented || press.isComposing) return;
  if (menuOpen() || panelOpen() || filtersOpen()) return;
  const action = keyAction(press, keyContext());
  if (!action) return;
  if (action.do === "focusSearch") {
    // Not stopped: the key goes on into the field and types there.
    searchField()?.focus();
    return;
  }
  if (action.do === "leaveToSettings") {
    // The sheet covers the drawer: Tab goes round inside it, never to the cards behind.
    const sheet = document.getElementById("sheet");
    if (sheet) keepTabInside(sheet, press);
    return;
  }
  press.preventDefault();
  act(action);
}

export function wireKeys(): void {
  globalThis.addEventListener("keydown", onKey);
  document.getElementById("shortcuts")?.addEventListener("click", () => void showShortcuts());
  document.getElementById("restore")?.addEventListener("click", () => void restorePrevious());
}
