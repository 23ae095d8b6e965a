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

export class Saver {
  private hooks: SaverHooks | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  /** Resolves to whether the last save made so far reached the host. */
  private chain: Promise<boolean> = Promise.resolve(true);
  private inFlight = 0;
  /** An autosave is scheduled and has not started. */
  pending = false;

  configure(hooks: SaverHooks): void {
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
   */
  saveNow(force = false): Promise<boolean> {
    clearTimeout(this.timer);
    this.pending = false;
    const hooks = this.hooks;
    const note = hooks?.note();
    if (!hooks || !note) return this.chain;
    const draft = hooks.draft();
    if (!force && draft.title === note.title && draft.content === note.content) return this.chain;
    const id = note.id;
    this.inFlight++;
    this.chain = this.chain.then(async () => {
      try {
        const open = hooks.note();
        // The note was closed or replaced while earlier saves ran: its draft is gone.
        if (!open || open.id !== id) return true;
        const { title, content } = hooks.draft();
        const params: Record<string, unknown> = { id, title, content, force };
        if (typeof open.revision === "number") params.revision = open.revision;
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
