// SPDX-License-Identifier: MIT
// Where the drawer hands work to features that are not built yet: the
// header tip and walkthrough,
// the hover looks and the Customize panel, the labels row, the toolbar and
// Paste Stack banner, the action bar, the Slots and Vault drawings, the Vault's password dialog and
// the Settings sheet.
//
// Each function below is the seam the drawer calls at the moment its feature
// would act. Until the feature's own module takes its place, the seam does
// the least that keeps the drawer consistent (mostly nothing) and says so;
// none of them pretends the feature works.
import type { NavigationKey } from "./keymap";
import type { Label, Row, SlotState, VaultState } from "./state";


// --- Header tip, updates and the first-run walkthrough ---

/** Chooses and shows the header tip at an opening. Not built: no tip shows. */
export function paintHeaderTip(): void {}

/** Hides a tip that no longer applies. Not built: no tip shows. */
export function refreshHeaderTip(): void {}

/** Reads the update status for the header. Not built: no update is announced. */
export async function readUpdate(): Promise<void> {}

/** Fits the header tip into the header. Not built: no tip shows. */
export function fitHeaderTip(): void {}

/** Shows the first-run walkthrough. Not built: it closes at once, running `done`. */
export function openWelcome(_direct: boolean, _wayland: boolean, done: () => void): void {
  done();
}

// --- Hover looks and the Customize panel ---

/** Writes the hover look's rules. Not built: cards keep the style sheet's own hover. */
export function paintHover(_choices: Record<string, unknown>, _dark: boolean): void {}

/** Closes the Customize panel. Not built: there is none to close. */
export function closeCustomize(): void {}

// --- The labels row ---

/** Draws the labels row for the current view. Not built: the row stays empty. */
export function renderChips(_labels: readonly Label[]): void {}

/** Fades the labels row's edges. Not built: the row stays empty. */
export function fadeChipEdges(): void {}

/** The card's Add to label menu. Not built: nothing opens. */
export function addToLabelMenu(_row: Row, _anchor: DOMRect): void {}

// --- Toolbar, header and Paste Stack banner ---

/** Paints the toolbar's buttons and the Paste Stack banner. Not built: they keep their first look. */
export function paintToolbarControls(): void {}

/** Reads the Paste Next keys. Not built: nothing shows them. */
export async function readStackNextKeys(): Promise<void> {}

/** Shows or hides the resize grip. Not built: the grip stays as the page drew it. */
export function paintGrip(): void {}

/** The Stack view's guide. Not built: only its heading, without the steps or the collect button. */
export function stackGuide(collecting: boolean): HTMLElement {
  const box = document.createElement("div");
  box.className = "empty";
  const title = document.createElement("div");
  title.className = "empty-title";
  title.textContent = collecting ? "Collecting. Copy what you need." : "Paste several things, one after another";
  box.append(title);
  return box;
}

// --- The action bar ---

/** A quick action of a card's footer. */
export interface QuickAction {
  token: string;
  title: string;
  glyph: string;
  run(): void;
}

/** The quick actions a card's footer shows. Not built: none. */
export function footerActions(_row: Row): { shown: QuickAction[]; more: boolean } {
  return { shown: [], more: false };
}

/** Opens the action bar on a clip. Not built: nothing opens. */
export function openActions(_row: Row & { masked: boolean }, _anchor: DOMRect): void {}

// --- Clip panels ---

/** Compare of two marked clips, given the host's answer and how many are marked. Not built: nothing opens. */
export function openCompare(_compared: unknown, _marked: number): void {}

/** Peek at a clip. Not built: nothing opens. */
export function peekRow(_row: Row & { masked: boolean }): void {}

/** The emoji peek, with its paste and step actions. Not built: nothing opens. */
export function peekEmoji(_glyph: string, _name: string, _paste: () => void, _step: (key: NavigationKey) => void): void {}

/** Edit before paste. Not built: nothing opens. */
export function editBeforePaste(_row: Row): void {}

/** The quick-action switches and order, and what this session can do. Not built: kept nowhere. */
export function setQuickActionSwitches(_record: Record<string, unknown>): void {}
export function setQuickActionOrder(_order: unknown[]): void {}
export function setTypingWorks(_on: boolean): void {}
export function setSpellingWorks(_on: boolean): void {}

// --- The Slots and Vault drawings ---

/** What a Slots or Vault drawing may ask of the drawer. */
export interface SyntheticHooks {
  select(index: number): void;
  reload(): void;
  note(message: string): void;
}

/** Draws the nine slot tiles. Not built: the grid stays empty under the count. */
export function drawSlots(_grid: HTMLElement, _state: SlotState, _selected: number, _hooks: SyntheticHooks): void {}

/** Draws the Vault's status and entries. Not built: the grid stays empty under the count. */
export function drawVault(_grid: HTMLElement, _state: VaultState, _selected: number, _hooks: SyntheticHooks): void {}

/**
 * Asks for the Vault password, giving `reason`; true once the Vault opened.
 * Not built: the dialog never shows, so every ask counts as a cancel.
 * @param reason @pageText
 */
export async function askPassword(_reason: string): Promise<boolean> {
  return false;
}

/** Deletes a Vault entry with its confirm, then runs `done`. Not built: nothing is deleted. */
export async function deleteVaultEntry(_id: string, _done: () => void): Promise<void> {}

// --- Settings ---

/** Opens Settings on `page`, or on the page last shown. Not built: nothing opens. */
export async function openSettings(_page?: string): Promise<void> {}

/** Closes Settings. Not built: it never opens. */
export function closeSettings(): void {}

/** Whether Settings is open. Not built: never. */
export function settingsOpen(): boolean {
  return false;
}

/** Draws the open Settings again. Not built: nothing is open. */
export function redrawSettings(): void {}

/** Hands a routine offer's rule to the Rules page. Not built: it is dropped. */
export function draftRule(_rule: unknown): void {}
