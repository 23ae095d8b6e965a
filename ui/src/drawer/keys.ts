// SPDX-License-Identifier: MIT
// What the drawer does with the keyboard and with the selected or marked
// rows: the key map's actions, moving the selection, marks and the marked
// bar, Merge and Compare, deleting with an Undo window, the keyboard
// shortcuts popover, and the road from Return to the application in front
// for every view. Messages go to the toast.
import { copyClip, copyText, hidePicker, pasteClip, pasteText, rpc, saveSlot, type Used } from "../kit/bridge";
import { columns, isMasked, markSelection } from "./cards";
import { keyAction, type KeyAction, type KeyContext, type NavigationKey } from "./keymap";
import { L, Lf } from "../kit/l10n";
import { filtersOpen } from "./filters";
import { menuOpen, showKeys, showMenu, type Anchor, type KeysRow, type MenuAction } from "../kit/menu";
import {
  closeSettings,
  deleteVaultEntry,
  editBeforePaste,
  openActions,
  openCompare,
  openSettings,
  openSnippetEditor,
  peekEmoji,
  peekRow,
  settingsOpen,
} from "./seams";
import { panelOpen } from "../kit/panel";
import { useSnippet } from "./snippets";
import { useVault } from "./vault";
import { keycaps } from "../kit/shortcuts";
import { drawer, isClipView, isSynthetic, searchField, searchText, type Row, type VaultEntry } from "./state";
import { suggestionsOpen } from "./suggest";
import { note } from "../kit/toast";
import { load, render, setSearch, switchView, views } from "./views";

/** A deleted clip can be brought back this long. */
export const kUndoMs = 6000;
/** After a copy that keeps the drawer open, the rows are asked again this much later. */
const kCopyReloadMs = 900;
const kRestoreShownChars = 24;

let pendingTimer: ReturnType<typeof setTimeout> | undefined;

function rowAt(index: number): Row | undefined {
  return index >= 0 ? drawer.rows[index] : undefined;
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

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
  drawer.selected = Math.max(0, Math.min(drawer.rows.length - 1, drawer.selected + by));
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
  const field = searchField();
  if (field && document.activeElement === field) field.blur();
}

// --- What a row puts on the clipboard, and pasting it ---

/** What the row at `index` puts on the clipboard, or null when it has nothing (gone, empty). */
export async function clipAt(index: number): Promise<Used | null> {
  const view = drawer.view;
  if (view === "stack") {
    const answer = await rpc<unknown>("stackTake", { position: index });
    return isRecord(answer) && typeof answer.text === "string" ? { text: answer.text } : null;
  }
  if (view === "slots") {
    const answer = await rpc<unknown>("slotText", { slot: index + 1 });
    return typeof answer === "string" ? { text: answer } : null;
  }
  const row = rowAt(index);
  if (!row) return null;
  if (view === "emoji") {
    const glyph = row.preview;
    rpc("useEmoji", { char: glyph }).catch(() => {});
    return { text: glyph };
  }
  const answer = await rpc<unknown>("use", { id: row.id });
  if (!isRecord(answer) || typeof answer.text !== "string") return null;
  const used: Used = { text: answer.text };
  if (typeof answer.picture === "string") used.picture = answer.picture;
  if (Array.isArray(answer.files)) used.files = answer.files.map(String);
  return used;
}

function vaultEntry(index: number): VaultEntry | null {
  const row = rowAt(index);
  const entry = row ? drawer.vault?.entries.find((e) => e.id === row.id) : undefined;
  return entry && entry.elsewhere !== true ? entry : null;
}

async function fromVault(index: number, paste: boolean): Promise<void> {
  const entry = vaultEntry(index);
  if (!entry) {
    note("Sealed on another device. Only that device can open it.");
    return;
  }
  // Return on a card pastes its number.
  const card = entry.kind === "card";
  const options = card ? { paste, field: "number", what: "card" as const } : { paste, what: "secret" as const };
  if ((await useVault(entry.id, options, note)) && !paste) void load();
}

export function pasteFromVault(index: number): Promise<void> {
  return fromVault(index, true);
}

export function copyFromVault(index: number): Promise<void> {
  return fromVault(index, false);
}

/** Pastes the row at `index` into the application in front (the shell hides the drawer first). */
export async function paste(index: number): Promise<void> {
  const view = drawer.view;
  try {
    if (view === "vault") {
      await pasteFromVault(index);
      return;
    }
    const row = rowAt(index);
    const synthetic = isSynthetic(view);
    if (row?.type === "snippet" && drawer.marks.length === 0 && !synthetic) {
      await useSnippet(row.id, note, pasteText);
      return;
    }
    if (drawer.marks.length > 0 && !synthetic) {
      const ids = [...drawer.marks];
      drawer.marks = [];
      render();
      const joined = await rpc<unknown>("useMany", { ids });
      if (isRecord(joined) && typeof joined.text === "string") await pasteText(joined.text);
      return;
    }
    const used = await clipAt(index);
    if (used) {
      await pasteClip(used);
      return;
    }
    if (view === "slots") note(Lf("Slot %@ is empty", index + 1));
    else if (row?.type === "image") note("This picture is not on this computer");
  } catch (failure) {
    note(failureText(failure));
  }
}

/** Ctrl+Return: puts the row on the clipboard and keeps the drawer open. */
export async function copyOnly(index: number): Promise<void> {
  try {
    if (drawer.view === "vault") {
      await copyFromVault(index);
      return;
    }
    const used = await clipAt(index);
    if (!used) return;
    await copyClip(used);
    note("Copied");
    setTimeout(() => void load(), kCopyReloadMs);
  } catch (failure) {
    note(failureText(failure));
  }
}

// --- Marks ---

/** Marks the clip at `index`, or takes its mark away. */
export function toggleMark(index: number): void {
  const row = rowAt(index);
  if (isSynthetic(drawer.view) || !row) return;
  drawer.marks = drawer.marks.includes(row.id) ? drawer.marks.filter((id) => id !== row.id) : [...drawer.marks, row.id];
  render();
}

export function clearMarks(): void {
  drawer.marks = [];
  render();
}

/** Joins the marked clips in the order marked and copies them. */
export async function mergeMarked(): Promise<void> {
  if (drawer.marks.length === 0) return;
  const ids = [...drawer.marks];
  drawer.marks = [];
  render();
  try {
    const joined = await rpc<unknown>("useMany", { ids });
    if (isRecord(joined) && typeof joined.text === "string") {
      await copyText(joined.text);
      note(Lf("Merged %@ clips and copied them", ids.length));
    }
  } catch (failure) {
    note(failureText(failure));
  }
  void load();
}

/** Compares the first two marked clips. */
export async function compareMarked(): Promise<void> {
  if (drawer.marks.length < 2) {
    note("Mark two clips with Ctrl M, then compare them");
    return;
  }
  const marked = drawer.marks.length;
  try {
    const compared = await rpc<unknown>("compare", { ids: drawer.marks.slice(0, 2) });
    openCompare(compared, marked);
  } catch (failure) {
    note(failureText(failure));
  }
}

function barButton(words: string, caps: string, run: () => void, className: string): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = `marked-bar-button ${className}`;
  const label = document.createElement("span");
  label.textContent = words;
  const keys = document.createElement("kbd");
  keys.className = "keycap";
  keys.textContent = caps;
  button.append(label, keys);
  button.addEventListener("click", run);
  return button;
}

/** The bar of marked clips, drawn with every redraw: there while marks exist in a clip view and no panel is open. */
export function drawMarkedBar(): void {
  const frame = document.querySelector(".drawer") ?? document.body;
  let bar = frame.querySelector<HTMLElement>(":scope > .marked-bar");
  const count = drawer.marks.length;
  if (count === 0 || isSynthetic(drawer.view) || panelOpen()) {
    bar?.remove();
    return;
  }
  if (!bar) {
    // Made once while marks last, so its rise plays once and not at every redraw.
    bar = document.createElement("div");
    bar.className = "marked-bar";
    bar.setAttribute("role", "toolbar");
    frame.append(bar);
  }
  bar.setAttribute("aria-label", Lf("%@ marked", count));
  const counted = document.createElement("span");
  counted.className = "marked-count";
  counted.textContent = Lf("%@ marked", count);
  const parts: HTMLElement[] = [counted, barButton(L("Merge"), "Ctrl ⏎", () => void mergeMarked(), "merge")];
  if (count >= 2) parts.push(barButton(L("Compare ① ②"), "Ctrl Shift X", () => void compareMarked(), "compare"));
  parts.push(barButton(L("Clear"), "esc", clearMarks, "clear"));
  bar.replaceChildren(...parts);
}

// --- Delete with Undo ---

/** Deletes the row at `index`: a clip waits out its Undo window first. */
export async function remove(index: number): Promise<void> {
  const view = drawer.view;
  if (view === "vault") {
    const row = rowAt(index);
    if (row) await deleteVaultEntry(row.id, () => void load());
    return;
  }
  if (view === "slots") {
    const slot = drawer.slots?.slots[index];
    if (slot && typeof slot.preview === "string") await clearSlot(index + 1);
    return;
  }
  const row = rowAt(index);
  if (!isClipView(view) || !row) return;
  commitDelete();
  drawer.pendingDelete = { id: row.id };
  pendingTimer = setTimeout(commitDelete, kUndoMs);
  drawer.rows = drawer.rows.filter((_, i) => i !== index);
  drawer.marks = drawer.marks.filter((id) => id !== row.id);
  drawer.total = Math.max(0, drawer.total - 1);
  drawer.selected = Math.max(0, Math.min(drawer.selected, drawer.rows.length - 1));
  render();
  note("Deleted. Press Ctrl Z to undo", { ms: kUndoMs, action: "Undo", run: undoDelete });
}

/** Deletes for good the clip waiting out its Undo, if one is. */
export function commitDelete(): void {
  const pending = drawer.pendingDelete;
  if (!pending) return;
  clearTimeout(pendingTimer);
  drawer.pendingDelete = null;
  // A failed delete leaves the clip in the history; the next load shows it again.
  rpc("delete", { ids: [pending.id], byHand: true }).catch(() => {});
}

/** Brings back the clip waiting out its Undo: it was never deleted, so a reload shows it. */
export function undoDelete(): void {
  if (!drawer.pendingDelete) return;
  clearTimeout(pendingTimer);
  drawer.pendingDelete = null;
  void load();
  note("Restored");
}

// --- Paste Stack ---

export async function moveStackRow(by: number): Promise<void> {
  const to = drawer.selected + by;
  if (to < 0 || to >= drawer.rows.length) return;
  try {
    const answer = await rpc<unknown>("stackMove", { from: drawer.selected, to });
    if (answer !== null && answer !== undefined) {
      drawer.selected = to;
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

// --- Slots ---

function keptSlots(answer: unknown): void {
  if (isRecord(answer)) drawer.slots = answer as unknown as typeof drawer.slots;
  render();
}

export async function copySlot(slot: number): Promise<void> {
  try {
    const text = await rpc<unknown>("slotText", { slot });
    if (typeof text !== "string") return;
    await copyText(text);
    note(Lf("Slot %@ copied", slot));
  } catch (failure) {
    note(failureText(failure));
  }
}

/** The words for a refusal of `save_slot`. */
export function slotRefusal(message: string, slot: number): string {
  switch (message) {
    case "empty_clipboard":
      return Lf("Copy some text first, then save it to Slot %@", slot);
    case "private_copy":
      return L("That copy is marked private, so it is not saved to a slot");
    case "too_long":
      return L("That copy is too long for a slot");
    default:
      return message;
  }
}

export async function saveToSlot(slot: number): Promise<void> {
  try {
    keptSlots(await saveSlot(slot));
    note(Lf("Saved to Slot %@", slot));
  } catch (failure) {
    note(slotRefusal(failureText(failure), slot));
  }
}

export async function clearSlot(slot: number): Promise<void> {
  try {
    keptSlots(await rpc<unknown>("slotClear", { slot }));
    note(Lf("Slot %@ cleared", slot));
  } catch (failure) {
    note(failureText(failure));
  }
}

/** The menu of slot keys, at the keys button. */
export function slotKeysMenu(anchor: Anchor): void {
  const current = drawer.slots?.keys;
  /** @param words @pageText */
  const choice = (id: string, words: string): MenuAction => ({
    label: words,
    checked: id === current,
    action: () =>
      rpc("setSetting", { key: "slotKeys", value: id })
        .then(() => load())
        .catch((failure) => note(failureText(failure))),
  });
  showMenu(anchor, [choice("ctrlAlt", "Ctrl Alt 1–9"), choice("ctrlShift", "Ctrl Shift 1–9"), choice("off", "Off")], "Slot keys");
}

// --- Restore and the shortcuts popover ---

/** The words a restored text is shown by: one line, white space runs as one space, its start only. */
export function restoredWords(text: string): string {
  return Array.from(text.replace(/\s+/g, " ").trim()).slice(0, kRestoreShownChars).join("");
}

/** Puts the clipboard from before the current copy back. */
export async function restorePrevious(): Promise<void> {
  try {
    const text = await rpc<unknown>("previous");
    if (typeof text !== "string") {
      note("Nothing to restore");
      return;
    }
    await copyText(text);
    note(Lf("Clipboard ← %@", restoredWords(text)));
  } catch (failure) {
    note(failureText(failure));
  }
}

/** The paste and save keys of each slot key choice. */
function slotKeys(choice: unknown): { paste: string; save: string } | null {
  if (choice === "ctrlAlt") return { paste: "Ctrl Alt", save: "Ctrl Alt Shift" };
  if (choice === "ctrlShift") return { paste: "Ctrl Shift", save: "Ctrl Alt Shift" };
  return null;
}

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
    peekEmoji(row.preview, row.source, () => void paste(drawer.selected), (key) => {
      navigate(key);
      peekSelected();
    });
    return;
  }
  if (!isSynthetic(drawer.view)) peekRow({ ...row, masked: isMasked(row) });
}

function escape(): void {
  if (drawer.marks.length > 0) {
    clearMarks();
  } else if (searchText() !== "") {
    setSearch("");
    drawer.selected = 0;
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
    settingsOpen: settingsOpen(),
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
      closeSettings();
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
      void saveToSlot(index + 1);
      return;
    case "copySlot":
      void copySlot(index + 1);
      return;
    case "mergeMarked":
      void mergeMarked();
      return;
    case "copyOnly":
      void copyOnly(index);
      return;
    case "paste":
      void paste(index);
      return;
    case "escape":
      escape();
      return;
    case "pasteRow":
      void paste(action.index);
      return;
    case "actions":
      if (row) openActions({ ...row, masked: isMasked(row) }, selectedAnchor());
      return;
    case "showShortcuts":
      void showShortcuts();
      return;
    case "peek":
      peekSelected();
      return;
    case "newSnippet":
      openSnippetEditor(null, () => (drawer.view === "snippets" ? void load() : switchView("snippets")));
      return;
    case "editSnippet":
      if (row) openSnippetEditor(row.id, () => void load());
      return;
    case "editBeforePaste":
      if (row) editBeforePaste(row);
      return;
    case "toggleMark":
      toggleMark(index);
      return;
    case "deleteSnippet":
      if (row) deleteSnippetMenu(row);
      return;
    case "remove":
      void remove(index);
      return;
    case "undoDelete":
      undoDelete();
      return;
    case "compareMarked":
      void compareMarked();
      return;
    case "stepView":
      switchView(steppedView(views(), drawer.view, action.by));
      return;
    case "openSettings":
      void openSettings();
      return;
  }
}

/** The page's one key listener; the pop-ups that own the keys while open come first. */
export function onKey(press: KeyboardEvent): void {
  if (press.defaultPrevented || press.isComposing) return;
  if (menuOpen() || panelOpen() || filtersOpen() || suggestionsOpen()) return;
  const action = keyAction(press, keyContext());
  if (!action) return;
  if (action.do === "focusSearch") {
    // Not stopped: the key goes on into the field and types there.
    searchField()?.focus();
    return;
  }
  if (action.do === "leaveToSettings") return;
  press.preventDefault();
  act(action);
}

export function wireKeys(): void {
  globalThis.addEventListener("keydown", onKey);
  document.getElementById("shortcuts")?.addEventListener("click", () => void showShortcuts());
}
