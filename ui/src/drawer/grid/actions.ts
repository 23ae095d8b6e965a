// SPDX-License-Identifier: MIT
// What the drawer does to its rows, whoever asks: a card's click or button,
// the marked bar, a key. Pasting and copying a row for every view, marks and
// the marked bar, Merge and Compare, deleting with an Undo window, and the
// slots' copy, save and clear. Messages go to the toast.
//
// The views draw the cards and the marked bar that call these actions, and
// the actions draw the rows again or ask the host for them again through the
// views' operations, which every caller passes in, so neither module imports
// the other.
import { copyClip, copyText, pasteClip, pasteText, rpc, saveSlot, type Used } from "../../kit/bridge";
import { L, Lf } from "../../kit/l10n";
import { showMenu, type Anchor, type MenuAction } from "../../kit/menu";
import { note, removeToast } from "../../kit/toast";
import { openCompare } from "../actions/panels";
import { sameOpening, stillHere } from "../actions/place";
import { kShownChars } from "../actions/shown";
import { useSnippet } from "../snippets/snippets";
import type { DrawerPage } from "../base/page";
import { drawer, isClipView, isSynthetic, type Row, type VaultEntry } from "../base/state";

/** A deleted clip can be brought back this long. */
export const kUndoMs = 6000;
/** After a copy that keeps the drawer open, the rows are asked again this much later. */
const kCopyReloadMs = 900;

let pendingTimer: ReturnType<typeof setTimeout> | undefined;

export function rowAt(index: number): Row | undefined {
  return index >= 0 ? drawer.rows[index] : undefined;
}

export function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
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
  return (row ? drawer.vault?.entries.find((e) => e.id === row.id) : undefined) ?? null;
}

async function fromVault(page: DrawerPage, index: number, paste: boolean): Promise<void> {
  // No row lit (an empty Vault): nothing to use, and nothing to say.
  const entry = vaultEntry(index);
  if (!entry) return;
  if (entry.elsewhere === true) {
    note("Sealed on another device. Only that device can open it.");
    return;
  }
  // Return on a card pastes its number.
  const card = entry.kind === "card";
  const options = card ? { paste, field: "number", what: "card" as const } : { paste, what: "secret" as const };
  const { useVault } = await import("../vault/vault");
  if ((await useVault(entry.id, options, note)) && !paste) page.load();
}

export function pasteFromVault(page: DrawerPage, index: number): Promise<void> {
  return fromVault(page, index, true);
}

export function copyFromVault(page: DrawerPage, index: number): Promise<void> {
  return fromVault(page, index, false);
}

/** The longest "Pasting…" stays, should the paste never end. */
const kPastingMs = 60_000;

/** The opening of the drawer a paste on its way was asked in, or null. */
let pastingIn: (() => boolean) | null = null;

/** How many characters the paste of the row at `index` (or of the marked clips) puts in. */
function pastedChars(index: number): number {
  if (drawer.marks.length === 0) return rowAt(index)?.chars ?? 0;
  return drawer.rows.filter((r) => drawer.marks.includes(r.id)).reduce((sum, r) => sum + r.chars, 0);
}

/** Pastes the row at `index` into the application in front (the shell hides the drawer first). */
export async function paste(page: DrawerPage, index: number): Promise<void> {
  // One paste at a time: a long clip takes seconds to reach the shell, and a
  // Return pressed meanwhile would paste again. A paste that never ends holds
  // only this opening of the drawer.
  if (pastingIn?.()) return;
  const view = drawer.view;
  try {
    if (view === "vault") {
      await pasteFromVault(page, index);
      return;
    }
    const row = rowAt(index);
    const synthetic = isSynthetic(view);
    if (row?.type === "snippet" && drawer.marks.length === 0 && !synthetic) {
      await useSnippet(row.id, note, pasteText);
      return;
    }
  } catch (failure) {
    note(failureText(failure));
    return;
  }
  const opening = sameOpening();
  pastingIn = opening;
  const long = !isSynthetic(view) && pastedChars(index) > kShownChars;
  if (long) note("Pasting…", { ms: kPastingMs });
  let failed = false;
  try {
    if (drawer.marks.length > 0 && !isSynthetic(view)) {
      const ids = [...drawer.marks];
      drawer.marks = [];
      page.render();
      const joined = await rpc<unknown>("useMany", { ids });
      // Closed meanwhile: the user no longer wants it in the application in front.
      if (isRecord(joined) && typeof joined.text === "string" && opening()) await pasteText(joined.text);
      return;
    }
    const used = await clipAt(index);
    if (used) {
      if (opening()) await pasteClip(used);
      return;
    }
    if (view === "slots") note(Lf("Slot %@ is empty", index + 1));
    else if (rowAt(index)?.type === "image") note("This picture is not on this computer");
  } catch (failure) {
    failed = true;
    note(failureText(failure));
  } finally {
    if (pastingIn === opening) pastingIn = null;
    if (long && !failed) removeToast();
  }
}

/** Ctrl+Return: puts the row on the clipboard and keeps the drawer open. */
export async function copyOnly(page: DrawerPage, index: number): Promise<void> {
  try {
    if (drawer.view === "vault") {
      await copyFromVault(page, index);
      return;
    }
    const used = await clipAt(index);
    if (!used) return;
    await copyClip(used);
    note("Copied");
    setTimeout(() => page.load(), kCopyReloadMs);
  } catch (failure) {
    note(failureText(failure));
  }
}

// --- Marks ---

/** Marks the clip at `index`, or takes its mark away. */
export function toggleMark(page: DrawerPage, index: number): void {
  const row = rowAt(index);
  if (isSynthetic(drawer.view) || !row) return;
  drawer.marks = drawer.marks.includes(row.id) ? drawer.marks.filter((id) => id !== row.id) : [...drawer.marks, row.id];
  page.render();
}

export function clearMarks(page: DrawerPage): void {
  drawer.marks = [];
  page.render();
}

/** Joins the marked clips in the order marked and copies them. */
export async function mergeMarked(page: DrawerPage): Promise<void> {
  if (drawer.marks.length === 0) return;
  const ids = [...drawer.marks];
  drawer.marks = [];
  page.render();
  try {
    const joined = await rpc<unknown>("useMany", { ids });
    if (isRecord(joined) && typeof joined.text === "string") {
      await copyText(joined.text);
      note(Lf("Merged %@ clips and copied them", ids.length));
    }
  } catch (failure) {
    note(failureText(failure));
  }
  page.load();
}

/** Compares the first two marked clips. */
export async function compareMarked(): Promise<void> {
  if (drawer.marks.length < 2) {
    note("Mark two clips with Ctrl M, then compare them");
    return;
  }
  const marked = drawer.marks.length;
  const here = stillHere();
  try {
    const compared = await rpc<unknown>("compare", { ids: drawer.marks.slice(0, 2) });
    if (here()) openCompare(compared, marked);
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

/** The bar of marked clips, drawn with every redraw: there while marks exist in a clip view, shown while no panel is open. */
export function drawMarkedBar(page: DrawerPage): void {
  const frame = document.querySelector(".drawer") ?? document.body;
  let bar = frame.querySelector<HTMLElement>(":scope > .marked-bar");
  const count = drawer.marks.length;
  // While a panel is open the style sheet hides the bar, so it comes back
  // with the marks as they are when the panel closes, however it closes.
  if (count === 0 || isSynthetic(drawer.view)) {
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
  const parts: HTMLElement[] = [counted, barButton(L("Merge"), "Ctrl ⏎", () => void mergeMarked(page), "merge")];
  if (count >= 2) parts.push(barButton(L("Compare ① ②"), "Ctrl Shift X", () => void compareMarked(), "compare"));
  parts.push(barButton(L("Clear"), "esc", () => clearMarks(page), "clear"));
  bar.replaceChildren(...parts);
}

// --- Delete with Undo ---

/** Deletes the row at `index`: a clip waits out its Undo window first. */
export async function remove(page: DrawerPage, index: number): Promise<void> {
  const view = drawer.view;
  if (view === "vault") {
    const row = rowAt(index);
    if (!row) return;
    // Read with the vault view, which lists the row.
    const { deleteVaultEntry } = await import("../vault/vault");
    await deleteVaultEntry(row.id, () => page.load());
    return;
  }
  if (view === "slots") {
    const slot = drawer.slots?.slots[index];
    if (slot && typeof slot.preview === "string") await clearSlot(page, index + 1);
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
  page.render();
  note("Deleted. Press Ctrl Z to undo", { ms: kUndoMs, action: "Undo", run: () => undoDelete(page) });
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
export function undoDelete(page: DrawerPage): void {
  if (!drawer.pendingDelete) return;
  clearTimeout(pendingTimer);
  drawer.pendingDelete = null;
  page.load();
  note("Restored");
}

// --- Slots ---

function keptSlots(page: DrawerPage, answer: unknown): void {
  if (isRecord(answer)) drawer.slots = answer as unknown as typeof drawer.slots;
  page.render();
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

export async function saveToSlot(page: DrawerPage, slot: number): Promise<void> {
  try {
    keptSlots(page, await saveSlot(slot));
    note(Lf("Saved to Slot %@", slot));
  } catch (failure) {
    note(slotRefusal(failureText(failure), slot));
  }
}

export async function clearSlot(page: DrawerPage, slot: number): Promise<void> {
  try {
    keptSlots(page, await rpc<unknown>("slotClear", { slot }));
    note(Lf("Slot %@ cleared", slot));
  } catch (failure) {
    note(failureText(failure));
  }
}

/** The menu of slot keys, at the keys button. */
export function slotKeysMenu(page: DrawerPage, anchor: Anchor): void {
  const current = drawer.slots?.keys;
  /** @param words @pageText */
  const choice = (id: string, words: string): MenuAction => ({
    label: words,
    checked: id === current,
    action: () =>
      rpc("setSetting", { key: "slotKeys", value: id })
        .then(() => page.load())
        .catch((failure) => note(failureText(failure))),
  });
  showMenu(anchor, [choice("ctrlAlt", "Ctrl Alt 1–9"), choice("ctrlShift", "Ctrl Shift 1–9"), choice("off", "Off")], "Slot keys");
}

// --- Restore ---

/** A restored text is shown by this many characters at the most. */
const kRestoreShownChars = 24;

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
