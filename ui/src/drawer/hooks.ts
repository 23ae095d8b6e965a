// SPDX-License-Identifier: MIT
// What the drawer's fixed controls (labels row, toolbar, header, Paste Stack
// banner) ask of the rest of the drawer. The views and start-up modules, and
// the seams of features built elsewhere, import the controls; the controls
// reach them back through these hooks, which the page's start-up sets once.
import type { Anchor } from "../kit/menu";
import type { Row, View } from "./state";

export interface DrawerHooks {
  /** Switches to a view and loads it. */
  switchView(view: View): void;
  /** Loads the current view's rows. */
  load(): void;
  /** Draws the current rows again without asking the host. */
  render(): void;
  /** Paints the toolbar, the banner and the look. */
  paintToolbar(): void;
  /** Opens Settings on a page, or on the page last shown. */
  openSettings(page?: string): void;
  /** The action bar on a clip. */
  openActions(row: Row & { masked: boolean }, anchor: DOMRect): void;
  /** Whether a row's card is masked. */
  isMasked(row: Row): boolean;
  /** The snippet editor on a new snippet; `done` after a save. */
  openSnippetEditor(id: string | null, done: () => void): void;
  /** The template library; `done` with its message. */
  openTemplates(done: (message: string | null) => void): void;
  /** The snippet-files menu at the anchor; `done` with its message. */
  snippetFilesMenu(anchor: Anchor, done: (message: string | null) => void): void;
  /** The Customize panel under its button, given the customisation function. */
  openCustomize(anchor: HTMLElement, customize: (key: string, value: unknown) => void): void;
}

const nothing = () => {};

export const hooks: DrawerHooks = {
  switchView: nothing,
  load: nothing,
  render: nothing,
  paintToolbar: nothing,
  openSettings: nothing,
  openActions: nothing,
  isMasked: () => false,
  openSnippetEditor: nothing,
  openTemplates: nothing,
  snippetFilesMenu: nothing,
  openCustomize: nothing,
};

export function setDrawerHooks(given: Partial<DrawerHooks>): void {
  Object.assign(hooks, given);
}
