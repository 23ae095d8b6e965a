// SPDX-License-Identifier: MIT
// What lets a text of megabytes be edited through a text area that holds
// only a part of it: where to cut that part (at line ends, never inside a
// surrogate pair), and an undo log kept in offsets of the whole text, since
// the browser's own undo forgets everything each time the part is refilled.

/** How far a cut may move to reach a line end before it cuts inside the line. */
const kReachChars = 16_384;

function splitsPair(text: string, at: number): boolean {
  if (at <= 0 || at >= text.length) return false;
  const high = text.charCodeAt(at - 1);
  const low = text.charCodeAt(at);
  return high >= 0xd800 && high <= 0xdbff && low >= 0xdc00 && low <= 0xdfff;
}

/** A start for a part of `text` at or before `at`: the start of its line when that is near, else `at` itself. */
export function cutStart(text: string, at: number): number {
  if (at <= 0) return 0;
  const point = Math.min(at, text.length);
  const lineStart = text.lastIndexOf("\n", point - 1) + 1;
  if (point - lineStart <= kReachChars) return lineStart;
  return splitsPair(text, point) ? point - 1 : point;
}

/** An end for a part of `text` at or after `at`: the end of its line (before the line break) when that is near, else `at` itself. */
export function cutEnd(text: string, at: number): number {
  if (at >= text.length) return text.length;
  const point = Math.max(at, 0);
  const next = text.indexOf("\n", point);
  const lineEnd = next < 0 ? text.length : next;
  if (lineEnd - point <= kReachChars) return lineEnd;
  return splitsPair(text, point) ? point + 1 : point;
}

/** The part of `text` to show around `from`..`to`: about `size` units, more when the two lie further apart. */
export function partAround(text: string, from: number, to: number, size: number): { start: number; end: number } {
  const half = Math.floor(size / 2);
  return { start: cutStart(text, from - half), end: cutEnd(text, to + half) };
}

/** One change to the whole text: `removed` at `at` gave way to `added`; the selections before and after it. */
export interface UndoStep {
  at: number;
  removed: string;
  added: string;
  selectionBefore: [number, number];
  selectionAfter: [number, number];
}

/** What to do to the text to undo or redo a step: replace `remove` units at `at` with `text`, then select. */
export interface UndoMove {
  at: number;
  remove: number;
  text: string;
  select: [number, number];
}

interface Kept extends UndoStep {
  kind: string;
  time: number;
}

/** Keys typed within this pause of each other undo together, as one word does in a text area. */
const kJoinMs = 1000;
const kMostSteps = 500;

/** Undo and redo over the whole text, in its offsets. */
export class UndoLog {
  private done: Kept[] = [];
  private undone: Kept[] = [];

  /**
   * Notes one change. Letters typed one after another, and deletions backward
   * one after another, join the step before them, as the browser's own undo
   * groups them; anything else starts a new step and ends what could be redone.
   */
  record(step: UndoStep, kind: string, time: number): void {
    if (step.removed === "" && step.added === "") return;
    this.undone = [];
    const last = this.done[this.done.length - 1];
    if (last && last.kind === kind && time - last.time <= kJoinMs) {
      if (kind === "insertText" && last.removed === "" && step.removed === "" && last.at + last.added.length === step.at && !step.added.includes("\n")) {
        last.added += step.added;
        last.selectionAfter = step.selectionAfter;
        last.time = time;
        return;
      }
      if (kind === "deleteContentBackward" && last.added === "" && step.added === "" && step.at + step.removed.length === last.at) {
        last.at = step.at;
        last.removed = step.removed + last.removed;
        last.selectionAfter = step.selectionAfter;
        last.time = time;
        return;
      }
    }
    this.done.push({ ...step, kind, time });
    if (this.done.length > kMostSteps) this.done.shift();
  }

  /** The move that undoes the last step, or null when there is none. */
  undo(): UndoMove | null {
    const step = this.done.pop();
    if (!step) return null;
    // Undone or redone, a step is whole: nothing typed after joins it.
    step.time = -Infinity;
    this.undone.push(step);
    return { at: step.at, remove: step.added.length, text: step.removed, select: step.selectionBefore };
  }

  /** The move that redoes the step undone last, or null when there is none. */
  redo(): UndoMove | null {
    const step = this.undone.pop();
    if (!step) return null;
    this.done.push(step);
    return { at: step.at, remove: step.removed.length, text: step.added, select: step.selectionAfter };
  }
}
