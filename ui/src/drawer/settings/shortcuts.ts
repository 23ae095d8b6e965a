// SPDX-License-Identifier: MIT
// The Shortcuts page of Settings: the global shortcuts with the keys in
// force, recording new keys, back to the default or off, what the shell
// could not register, and the clipboard slots' keys.
//
// While a row records, the shell lets go of every global shortcut, so the
// pressed keys reach the page. The shortcuts are paused exactly while a
// recording lasts: it also ends when the window loses the focus or hides,
// or the shell would stay without shortcuts until the page came back.
import { pauseHotkeys, rpc } from "../../kit/bridge";
import { sheetButton } from "../../kit/dom";
import { L, Lf } from "../../kit/l10n";
import { comboOf, keycaps } from "../../kit/shortcuts";
import { choices, groupTitle, plainRow, type Choice, type PageContext } from "./kit";

/** One shortcut as the host's `hotkeys` lists it. */
export interface Shortcut {
  action: string;
  title: string;
  detail: string;
  fallback: string;
  chosen: string | null;
  combo: string | null;
  problem: string | null;
}

const kTakenPrefix = "taken:";

/** The words for a problem the shell reported; none for `invalid` or anything unknown. */
export function problemWords(problem: string | null): string | null {
  if (problem === "altgr") return L("Off: on this keyboard AltGr with this key types a character, and the shortcut would take it away. Choose other keys to use it.");
  if (problem === "taken") return L("Off: another app already holds these keys. Choose other keys.");
  return null;
}

/** The words for a refused change: who holds the keys, or how to choose keys that work. */
export function refusalWords(message: string): string {
  if (message.startsWith(kTakenPrefix)) return Lf("%@ already uses these keys.", message.slice(kTakenPrefix.length));
  return L("Use Ctrl, Alt or the Windows key with a letter, a digit, an F key or Space.");
}

/** The slot row's line for the scheme in force. */
export function slotLine(keys: string | null, altGrClash: boolean): string {
  if (keys === "off" && altGrClash) return L("Off: on this keyboard Ctrl Alt with a digit types a character (AltGr).");
  if (keys === "off") return L("Off. Slots still paste from the Slots tab.");
  return L("Paste a slot with these keys and 1 to 9; save the clipboard into one with Ctrl Alt Shift and 1 to 9.");
}

/** A slot key: the slot it acts on, and whether it saves into it (else pastes it). */
export interface SlotKey {
  slot: number;
  save: boolean;
}

const kPasteModifiers: Readonly<Record<string, string>> = { ctrlAlt: "ctrl+alt", ctrlShift: "ctrl+shift" };

/** The slot key that `combo` is under the slot key scheme in force, or null. */
export function slotKeyOf(combo: string, scheme: string | null): SlotKey | null {
  const paste = scheme === null ? undefined : kPasteModifiers[scheme];
  const digit = /^(.*)\+([1-9])$/.exec(combo);
  if (paste === undefined || digit === null) return null;
  const slot = Number(digit[2]);
  if (digit[1] === paste) return { slot, save: false };
  if (digit[1] === "ctrl+alt+shift") return { slot, save: true };
  return null;
}

/** The words refusing a slot's keys for a shortcut. */
export function slotKeyWords(key: SlotKey): string {
  return key.save ? Lf("These keys save the clipboard to Slot %@. Choose other keys.", key.slot) : Lf("These keys paste Slot %@. Choose other keys.", key.slot);
}

const kSlotSchemes: readonly Choice[] = [
  { value: "ctrlAlt", label: "Ctrl Alt 1–9" },
  { value: "ctrlShift", label: "Ctrl Shift 1–9" },
  { value: "off", label: "Off" },
];

function shortcutsOf(answer: unknown): Shortcut[] {
  if (!Array.isArray(answer)) return [];
  const text = (v: unknown) => (typeof v === "string" ? v : null);
  return answer
    .filter((item): item is Record<string, unknown> => item !== null && typeof item === "object" && typeof item.action === "string")
    .map((item) => ({
      action: String(item.action),
      title: text(item.title) ?? String(item.action),
      detail: text(item.detail) ?? "",
      fallback: text(item.fallback) ?? "",
      chosen: text(item.chosen),
      combo: text(item.combo),
      problem: text(item.problem),
    }));
}

// --- Recording ---

/** The row recording keys, with the sheet's redraw its page was built with. */
let recording: { action: string; redraw: () => void } | null = null;
let refused: { action: string; words: string } | null = null;
/** The slot key scheme in force when the page was last drawn: its keys are the app's own. */
let slotScheme: string | null = null;
/** The pause requests in the order sent, each after the one before has been answered. */
let pauses: Promise<void> = Promise.resolve();

function pause(paused: boolean): Promise<void> {
  pauses = pauses.then(() => pauseHotkeys(paused)).catch(() => {});
  return pauses;
}

function onKey(e: KeyboardEvent): void {
  if (recording === null) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  const { action, redraw } = recording;
  if (e.key === "Escape") {
    stopRecording();
    redraw();
    return;
  }
  const combo = comboOf(e);
  if (combo === null) return;
  // The slot keys stay registered while recording: refused here, and the
  // recording goes on for other keys.
  const slot = slotKeyOf(combo, slotScheme);
  if (slot !== null) {
    refused = { action, words: slotKeyWords(slot) };
    redraw();
    return;
  }
  void change(action, combo, redraw);
}

function onBlur(): void {
  const redraw = recording?.redraw;
  stopRecording();
  redraw?.();
}

function onHidden(): void {
  if (document.visibilityState === "hidden") onBlur();
}

/** Ends a recording: the page stops listening and, when a row was recording, the shortcuts come back. */
export function stopRecording(): void {
  window.removeEventListener("keydown", onKey, true);
  window.removeEventListener("blur", onBlur);
  document.removeEventListener("visibilitychange", onHidden);
  if (recording === null) return;
  recording = null;
  void pause(false);
}

function startRecording(action: string, redraw: () => void): void {
  stopRecording();
  recording = { action, redraw };
  refused = null;
  void pause(true);
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("blur", onBlur);
  document.addEventListener("visibilitychange", onHidden);
  redraw();
}

/** Ends a recording and forgets the refused change's words (leaving the page, closing the sheet). */
export function leaveShortcuts(): void {
  stopRecording();
  refused = null;
}

/** Whether a row is recording, and which. */
export function recordingAction(): string | null {
  return recording?.action ?? null;
}

/**
 * Sends a change; the recording ends only once the host has answered, so
 * the shortcuts come back with the new keys rather than racing them.
 */
async function change(action: string, combo: string | null, redraw: () => void): Promise<void> {
  // Keys pressed while the answer is awaited are not a second change.
  window.removeEventListener("keydown", onKey, true);
  try {
    await rpc("setHotkey", { action, combo });
    refused = null;
  } catch (failure) {
    refused = { action, words: refusalWords(failure instanceof Error ? failure.message : String(failure)) };
  }
  stopRecording();
  redraw();
}

// --- The page ---

function keysOf(shortcut: Shortcut): HTMLElement {
  const keys = document.createElement("span");
  keys.className = "shortcut-keys";
  if (recording?.action === shortcut.action) {
    keys.classList.add("recording");
    keys.textContent = L("Press the keys");
  } else if (shortcut.combo !== null) {
    for (const word of keycaps(shortcut.combo)) {
      const cap = document.createElement("kbd");
      cap.className = "keycap";
      cap.textContent = word;
      keys.append(cap);
    }
  } else keys.textContent = L("Off");
  return keys;
}

function shortcutRow(shortcut: Shortcut, redraw: () => void): HTMLElement {
  const mine = recording?.action === shortcut.action;
  const controls: Node[] = [
    keysOf(shortcut),
    sheetButton(L(mine ? "Cancel" : "Change"), "small", () => {
      if (mine) {
        stopRecording();
        redraw();
      } else startRecording(shortcut.action, redraw);
    }),
  ];
  const reset = sheetButton(L("Reset"), "small", () => void change(shortcut.action, null, redraw));
  reset.disabled = shortcut.chosen === null;
  const off = sheetButton(L("Off"), "small", () => void change(shortcut.action, "off", redraw));
  off.disabled = shortcut.chosen === "off";
  controls.push(reset, off);
  const row = plainRow(shortcut.title, shortcut.detail, controls, "keyboard");
  row.classList.add("shortcut-row");
  row.dataset.action = shortcut.action;
  // A refusal just made says more than the last report's problem.
  const warning = (refused?.action === shortcut.action ? refused.words : null) ?? problemWords(shortcut.problem);
  if (warning !== null) {
    const line = document.createElement("div");
    line.className = "set-warning";
    line.setAttribute("role", "alert");
    line.textContent = warning;
    row.querySelector(".set-text")?.append(line);
  }
  return row;
}

export async function shortcutsPage({ redraw }: PageContext): Promise<HTMLElement[]> {
  const [list, slots] = await Promise.all([rpc<unknown>("hotkeys").catch(() => null), rpc<unknown>("slots").catch(() => null)]);
  const rows: HTMLElement[] = [groupTitle("Global shortcuts"), ...shortcutsOf(list).map((shortcut) => shortcutRow(shortcut, redraw))];
  const view = slots !== null && typeof slots === "object" ? (slots as { keys?: unknown; altGrClash?: unknown }) : null;
  const scheme = typeof view?.keys === "string" ? view.keys : null;
  slotScheme = scheme;
  rows.push(groupTitle("Clipboard slots"));
  rows.push(
    choices("Slot keys", slotLine(scheme, view?.altGrClash === true), kSlotSchemes, scheme ?? "", async (value) => {
      try {
        await rpc("setSetting", { key: "slotKeys", value });
      } catch {
        return;
      }
      redraw();
    }),
  );
  return rows;
}
