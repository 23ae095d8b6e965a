// SPDX-License-Identifier: MIT
// Where the drawer hands work to features that live in modules of their own:
// each seam re-exports its feature's module under the seam's name, so the
// drawer's callers keep one import and no cycle runs through them.
import type { Anchor } from "../kit/menu";
import type { NavigationKey } from "./keymap";
import type { Label } from "./state";


// --- Header tip, updates and the first-run walkthrough ---

export { fitHeaderTip, paintHeaderTip, readUpdate, refreshHeaderTip } from "./header";
export { openWelcome } from "./welcome";

// --- Hover looks and the Customize panel ---

export { paintHover } from "../kit/hover";
export { closeCustomize, openCustomize } from "./customize";

// --- The labels row ---

export { addToLabelMenu, fadeChipEdges, renderChips } from "./chips";

// --- Toolbar, header and Paste Stack banner ---

export { paintGrip, paintToolbarControls, readStackNextKeys, stackGuide } from "./toolbar";

// --- Picture actions ---

export { pictureAction } from "./pictures";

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
