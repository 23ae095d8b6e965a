// SPDX-License-Identifier: MIT
// Where the drawer hands work to features that are not built yet: the
// hover looks and the Customize panel and the picture actions.
//
// Each function below is the seam the drawer calls at the moment its feature
// would act. Until the feature's own module takes its place, the seam does
// the least that keeps the drawer consistent (mostly nothing) and says so;
// none of them pretends the feature works. A feature built since is
// re-exported here under its seam's name, so its callers keep one import.
import type { Anchor } from "../kit/menu";
import type { NavigationKey } from "./keymap";
import type { Label, Row } from "./state";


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

export { openSnippetEditor, snippetFilesMenu } from "./snippets";
export { openTemplates } from "./templates";

// --- The Vault drawing ---

/** What a Slots or Vault drawing may ask of the drawer. */
export interface SyntheticHooks {
  select(index: number): void;
  reload(): void;
  note(message: string): void;
  /** Opens Settings on its privacy page. */
  openSettings?(): void;
}

export { askPassword, deleteVaultEntry, drawVault } from "./vault";

// --- Settings ---

export { closeSheet as closeSettings, openSheet as openSettings, renderSheet as redrawSettings, sheetOpen as settingsOpen } from "./settings/sheet";

export { draftRule } from "./settings/rules";
