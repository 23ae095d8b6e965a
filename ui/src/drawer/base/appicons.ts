// SPDX-License-Identifier: MIT
// The icon of the application a copy came from, asked of the shell once per
// name for the page's life. Until it comes (or when there is none) the card
// shows the application's initial.
import { appIconOf } from "../../kit/bridge";

/** Icons drawn together: a grid of cards of one application redraws once. */
const kRedrawDelayMs = 60;

const known = new Map<string, string | null>();
const waiting = new Set<() => void>();
let redrawTimer: ReturnType<typeof setTimeout> | undefined;

function iconArrived(name: string, picture: string | null): void {
  if (picture === null) return; // the initial stays
  known.set(name, picture);
  clearTimeout(redrawTimer);
  redrawTimer = setTimeout(() => {
    const callbacks = [...waiting];
    waiting.clear();
    for (const redraw of callbacks) redraw();
  }, kRedrawDelayMs);
}

/** The application's icon (a data URL) when known, else null; `redraw` runs once when it arrives. */
export function appIcon(name: string, redraw: () => void): string | null {
  if (known.has(name)) return known.get(name) ?? null;
  known.set(name, null);
  waiting.add(redraw);
  void appIconOf(name).then((picture) => iconArrived(name, picture));
  return null;
}
