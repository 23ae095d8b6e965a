// SPDX-License-Identifier: MIT
// The words of the capture pause: the time left, the pause menu's status
// line and the pause button's tooltip.
import { L, Lf } from "../kit/l10n";

export interface PausePreset {
  /** @pageText */
  label: string;
  minutes: number;
}

/** The pause menu's timed choices. */
export const PAUSE_PRESETS: readonly PausePreset[] = [
  { label: "Pause for 15m", minutes: 15 },
  { label: "Pause for 30m", minutes: 30 },
  { label: "Pause for 1h", minutes: 60 },
  { label: "Pause for 3h", minutes: 180 },
  { label: "Pause for 8h", minutes: 480 },
];

function secondsLeft(until: string, now: Date): number {
  const end = Date.parse(until);
  if (Number.isNaN(end)) return 0;
  return Math.max(0, (end - now.getTime()) / 1000);
}

/** The time left of a timed pause: never "in 0m", even when the end has passed. */
export function remainingText(until: string, now: Date): string {
  const left = secondsLeft(until, now);
  if (left >= 3600) {
    const hours = Math.floor(left / 3600);
    const minutes = Math.floor((left - hours * 3600) / 60);
    return minutes === 0 ? Lf("in %@h", hours) : Lf("in %@h %@m", hours, minutes);
  }
  return Lf("in %@m", Math.max(1, Math.ceil(left / 60)));
}

/** The pause menu's status line. */
export function pauseStatus(until: string | null, now: Date): string {
  return until === null ? L("Capture paused") : Lf("Paused · resumes %@", remainingText(until, now));
}

/** The pause button's tooltip. */
export function pauseTitle(paused: boolean, until: string | null, now: Date): string {
  if (!paused) return L("Pause capturing new copies");
  if (until === null) return L("Capture paused. Click to resume");
  return Lf("Capture paused · resumes %@ · click to resume", remainingText(until, now));
}
