// SPDX-License-Identifier: MIT
// The notes window's state and the type of what the page lends its parts.
// The page module (page.ts) makes its operations and its saver and hands
// them to the reader, the editor and the menus as a parameter, so none of
// them imports the page.
import type { Saver } from "./saver";
import type { ListItem, Note } from "./types";

/**
 * The open note as typed. The editor's text is read out of the text area
 * only when someone asks for it (a save, the preview), never on each key:
 * with a text of megabytes each read is a copy of all of it.
 */
export class Draft {
  title = "";
  private text = "";
  private source: (() => string) | null = null;

  get content(): string {
    if (this.source) {
      this.text = this.source();
      this.source = null;
    }
    return this.text;
  }

  set content(text: string) {
    this.source = null;
    this.text = text;
  }

  /** Takes both at once. */
  set(title: string, content: string): void {
    this.title = title;
    this.content = content;
  }

  /** The text changed where `source` reads it; it is read when next asked for. */
  changedAt(source: () => string): void {
    this.source = source;
  }
}

export interface State {
  filter: string;
  sort: string;
  query: string;
  items: ListItem[];
  tags: { name: string; count: number }[];
  current: Note | null;
  editing: boolean;
  diagramsShown: boolean;
  sideBySide: boolean;
  draft: Draft;
}

export const state: State = {
  filter: "all",
  sort: "modified",
  query: "",
  items: [],
  tags: [],
  current: null,
  editing: false,
  diagramsShown: false,
  sideBySide: false,
  draft: new Draft(),
};

/** What the page lends its parts: the note's drawing and details take it as a parameter. */
export interface Ops {
  loadList(): Promise<void>;
  open(id: string, edit?: boolean): Promise<void>;
  reload(): Promise<void>;
  render(): void;
  setEditing(on: boolean): Promise<void>;
  jumpTo(line: number): void;
  /** Leaves the note open but drawn as the empty placeholder. */
  closeNote(): void;
  /** @param message @pageText */
  toast(message: string, action?: { /** @pageText */ title: string; run: () => void }): void;
  /** @param message @pageText */
  refused(message: string): void;
  /** The open note's autosave: every change to the note waits for it. */
  saver: Saver;
}

/** The revision the open note was read at, when the host gives one. */
function revisionParam(): { revision?: number } {
  const revision = state.current?.meta.revision;
  return typeof revision === "number" ? { revision } : {};
}

/** Params naming the open note and the revision it was read at, for requests that address its lines. */
export function noteParams(extra: Record<string, unknown>): Record<string, unknown> {
  return { id: state.current?.meta.id, ...revisionParam(), ...extra };
}

/** True when the open note is a Diagrams item (the key is there, even null). */
export function isDiagram(note: Note | null): boolean {
  return note !== null && "diagram" in note;
}

/** Numbers requests of one kind so that only the newest answer is used. */
export class Latest {
  private sent = 0;
  /** A ticket for a request about to go out. */
  next(): number {
    return ++this.sent;
  }
  /** True when no request was sent after the one holding `ticket`. */
  current(ticket: number): boolean {
    return ticket === this.sent;
  }
}

/**
 * Writes on the console, once the frame after now has been drawn, when `what`
 * began and when that frame came, in ms of the clock Date.now() reads. The
 * shell hands the page's console on only when asked to (bench/notes_webkit.cpp
 * times the window in WebKitGTK by it).
 */
export function frameTime(what: string, began = performance.now()): void {
  requestAnimationFrame(() => setTimeout(() => stepTime(what, began), 0));
}

/** Writes on the console, as frameTime does, when `what` began and when it ended (now, unless given). */
export function stepTime(what: string, began: number, ended = performance.now()): void {
  console.info(`[notes] ${what} ${(performance.timeOrigin + began).toFixed(1)} ${(performance.timeOrigin + ended).toFixed(1)}`);
}
