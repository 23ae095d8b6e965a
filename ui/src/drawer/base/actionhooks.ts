// SPDX-License-Identifier: MIT
// The clip record and the drawer's hooks that the action bar and its panels
// share, apart from both so neither imports the other.
import type { NoteOptions } from "../../kit/toast";
import type { Row } from "./state";

/** A clip as the bar sees it: the drawer's row, with whether its card hides it. */
export type ActionRow = Row & { masked?: boolean };

/** What the drawer lends the bar and its panels. */
export interface ActionHooks {
  changed(): void;
  addToLabel(row: ActionRow, anchor: DOMRect): void;
  remove(row: ActionRow): void;
  settings(): void;
  go(view: "snippets" | "emoji"): void;
  restore(): void;
  /** @param message @pageText */
  note(message: string, options?: NoteOptions): void;
}
