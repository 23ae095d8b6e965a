// SPDX-License-Identifier: MIT
// Where the drawer hands work to features that are not built yet: the
// hover looks and the Customize panel, the picture actions, the snippet editor,
// the template library and snippet files, the emoji
// catalogue, the Slots and Vault drawings, the Vault's password dialog and
// the Rules page's drafts.
//
// Each function below is the seam the drawer calls at the moment its feature
// would act. Until the feature's own module takes its place, the seam does
// the least that keeps the drawer consistent (mostly nothing) and says so;
// none of them pretends the feature works. A feature built since is
// re-exported here under its seam's name, so its callers keep one import.
import type { Anchor } from "../kit/menu";
import type { NavigationKey } from "./keymap";
import type { Label, Row, SlotState, VaultState } from "./state";


// --- Header tip, updates and the first-run walkthrough ---

export { fitHeaderTip, paintHeaderTip, readUpdate, refreshHeaderTip } from "./header";
export { openWelcome } from "./welcome";

// --- Hover looks and the Customize panel ---

/** Writes the hover look's rules. Not built: cards keep the style sheet's own hover. */
export function paintHover(_choices: Record<string, unknown>, _dark: boolean): void {}

/** Opens the Customize panel, which changes one choice at a time through `customize`. Not built: nothing opens. */
export function openCustomize(_customize: (key: string, value: unknown) => void): void {}

/** Closes the Customize panel. Not built: there is none to close. */
export function closeCustomize(): void {}

// --- The labels row ---

export { addToLabelMenu, fadeChipEdges, renderChips } from "./chips";

// --- Toolbar, header and Paste Stack banner ---

export { paintGrip, paintToolbarControls, readStackNextKeys, stackGuide } from "./toolbar";

// --- Picture actions ---

/** A picture's quick action (Copy Text, Smart actions, Scan, Redact, Save). Not built: nothing happens. */
export function pictureAction(_token: string, _row: Row): void {}

// --- Snippets ---

/** Opens the snippet editor; `done` runs after a save. Not built: nothing opens. */
export function openSnippetEditor(_id: string | null, _done: () => void, _prefill?: { name: string; body: string }): void {}

/** The template library; `done` gets its message. Not built: nothing opens. */
export function openTemplates(_done: (message: string | null) => void): void {}

/** The snippet-files menu (import, export); `done` gets its message. Not built: nothing opens. */
export function snippetFilesMenu(_anchor: Anchor, _done: (message: string | null) => void): void {}

// --- The emoji catalogue ---

export interface Emoji {
  char: string;
  name: string;
}

/** The catalogue's entries for a search. Not built: with nothing typed, the recents alone (without names). */
export function searchEmoji(query: string, recents: readonly string[]): Emoji[] {
  return query.trim() === "" ? recents.map((char) => ({ char, name: "" })) : [];
}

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

export { closeSheet as closeSettings, openSheet as openSettings, renderSheet as redrawSettings, sheetOpen as settingsOpen } from "./settings/sheet";

/** Hands a routine offer's rule to the Rules page. Not built: it is dropped. */
export function draftRule(_rule: unknown): void {}
