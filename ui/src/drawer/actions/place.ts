// SPDX-License-Identifier: MIT
// Where the user is when an action on a clip asks something that takes a
// while (a clip at the capture limit takes seconds to read or check): its
// answer opens only while the user is still there. A result that opened
// over a later search, its Paste button focused, would take that search's
// Return and paste the old clip into the application in front.
import { drawer, searchText } from "../base/state";

/** Times the drawer was hidden: each showing is a new opening. */
let hidden = 0;
if (typeof document !== "undefined") {
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") hidden++;
  });
}

function place(): unknown[] {
  return [
    hidden,
    drawer.view,
    searchText(),
    // A row the user chose keeps its id through reloads; without one the first row is selected.
    drawer.chosen ?? drawer.selected,
    // The open panel, or none: another panel, or this one closed, is elsewhere.
    document.querySelector(".panel-shade"),
  ];
}

/** Notes this opening of the drawer; the answer says whether it is still the same (never hidden since). */
export function sameOpening(): () => boolean {
  const then = hidden;
  return () => hidden === then;
}

/**
 * Notes where the user is now; the answer says whether they are still there:
 * the same opening of the drawer, view, search, selected row and open panel.
 */
export function stillHere(): () => boolean {
  const then = place();
  return () => place().every((part, i) => part === then[i]);
}
