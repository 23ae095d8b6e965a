// SPDX-License-Identifier: MIT
// What the drawer's controls (labels row, toolbar, header, Paste Stack
// banner, cards, action bar) ask of the views that draw them. The views own
// these operations and hand them down as a parameter, so no control imports
// the views and nothing is looked up at run time.
import type { ActionHooks } from "./actionhooks";
import type { View } from "./state";

export interface DrawerPage {
  /** Switches to a view and loads it. */
  switchView(view: View): void;
  /** Loads the current view's rows; settles once they are drawn (or the load was dropped). */
  load(): Promise<void>;
  /** Draws the current rows again without asking the host. */
  render(): void;
  /** Paints the toolbar, the banner and the look. */
  paintToolbar(): void;
  /** What the action bar and its panels ask of the drawer. */
  actions: ActionHooks;
}
