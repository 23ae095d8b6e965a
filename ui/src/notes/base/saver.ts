// SPDX-License-Identifier: MIT
// Autosave for the open note. Saves go out one at a time, each after the
// one before has been answered (the chain), so the host sees them in the
// order they were made; each takes the draft as it is when it goes out.

export interface SaveNote {
  id: string;
  title: string;
  content: string;
  revision?: number;
}

/** What the saver reads the note from and sends it through: handed to it when it is made. */
export interface SaverHooks {
  /** The open note as last read or saved, or null. */
  note(): SaveNote | null;
  draft(): { title: string; content: string };
  /** Sends one `noteSave`. */
  send(params: Record<string, unknown>): Promise<unknown>;
  /** A save of note `id` was answered: the note now holds what was sent. */
  saved(id: string, title: string, content: string, answer: unknown): void;
  /** A save of note `id` was refused; the draft is still the page's. Awaited before the next save goes out. */
  failed(error: unknown, sent: { id: string; title: string; content: string }): void | Promise<void>;
}

/** How long typing may pause before the draft is saved. */
export const kSaveDelayMs = 600;

/** One stretch of a text replaced: `remove` UTF-16 units at `at` give way to `text`. */
export interface TextEdit {
  at: number;
  remove: number;
  text: string;
}

/** Stretches compared at once while looking for the first and last difference: native compares, few of them. */
const kStretch = 1 << 16;

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

/** How many units `a` and `b` share at their start: whole stretches first, then within the stretch that differs. */
function sharedStart(a: string, b: string, most: number): number {
  let at = 0;
  while (at + kStretch <= most && a.slice(at, at + kStretch) === b.slice(at, at + kStretch)) at += kStretch;
  let lo = at;
  let hi = Math.min(most, at + kStretch);
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (a.slice(at, mid) === b.slice(at, mid)) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** How many units `a` and `b` share at their end, `most` at most. */
function sharedEnd(a: string, b: string, most: number): number {
  let n = 0;
  while (n + kStretch <= most && a.slice(a.length - n - kStretch, a.length - n) === b.slice(b.length - n - kStretch, b.length - n)) n += kStretch;
  let lo = n;
  let hi = Math.min(most, n + kStretch);
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (a.slice(a.length - mid, a.length - n) === b.slice(b.length - mid, b.length - n)) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/**
 * The one stretch that turns `before` into `after`, found with a few native
 * compares instead of a loop over every character; never splits a surrogate
 * pair, so the host can count it in code points.
 */
export function textEdit(before: string, after: string): TextEdit {
  let start = sharedStart(before, after, Math.min(before.length, after.length));
  if (start > 0 && isHighSurrogate(before.charCodeAt(start - 1))) start--;
  let end = sharedEnd(before, after, Math.min(before.length, after.length) - start);
  if (end > 0 && isLowSurrogate(before.charCodeAt(before.length - end))) end--;
  return { at: start, remove: before.length - start - end, text: after.slice(start, after.length - end) };
}

export class Saver {
  private readonly hooks: SaverHooks;
  private timer: ReturnType<typeof setTimeout> | undefined;
  /** Resolves to whether the last save made so far reached the host. */
  private chain: Promise<boolean> = Promise.resolve(true);
  private inFlight = 0;
  /** An autosave is scheduled and has not started. */
  pending = false;

  constructor(hooks: SaverHooks) {
    this.hooks = hooks;
  }

  /** True while a save is scheduled or on its way to the host. */
  busy(): boolean {
    return this.pending || this.inFlight > 0;
  }

  /** Restarts the autosave timer. */
  schedule(): void {
    clearTimeout(this.timer);
    this.pending = true;
    this.timer = setTimeout(() => void this.saveNow(), kSaveDelayMs);
  }

  /**
   * Saves the draft when it differs from the note (always with `force`);
   * resolves when every save made so far has ended, to false when the last
   * of them was refused, so a caller never reports a refused save as saved.
   * With `as`, saves that draft (as it was when asked) instead of the draft
   * as it is when the save goes out.
   */
  saveNow(force = false, as?: { title: string; content: string }): Promise<boolean> {
    clearTimeout(this.timer);
    this.pending = false;
    const hooks = this.hooks;
    const note = hooks.note();
    if (!note) return this.chain;
    const draft = as ?? hooks.draft();
    if (!force && draft.title === note.title && draft.content === note.content) return this.chain;
    const id = note.id;
    this.inFlight++;
    this.chain = this.chain.then(async () => {
      try {
        const open = hooks.note();
        // The note was closed or replaced while earlier saves ran: its draft is gone.
        if (!open || open.id !== id) return true;
        const { title, content } = as ?? hooks.draft();
        const params: Record<string, unknown> = { id, title, force };
        // Made from a known revision, only what changed goes: a note of megabytes is not sent whole for a key.
        if (typeof open.revision === "number") {
          params.revision = open.revision;
          params.edit = textEdit(open.content, content);
        } else {
          params.content = content;
        }
        let answer: unknown;
        try {
          answer = await hooks.send(params);
        } catch (error) {
          await Promise.resolve(hooks.failed(error, { id, title, content })).catch(() => {});
          return false;
        }
        hooks.saved(id, title, content, answer);
        return true;
      } finally {
        this.inFlight--;
      }
    });
    return this.chain;
  }
}
