// SPDX-License-Identifier: MIT
// What the host hands the notes window: the list, a note, and the note cut
// into blocks. Line numbers count the note's Markdown lines from 0;
// positions in a text count UTF-16 code units.
import type { Span } from "../../kit/markdown";

export type { Span };

export interface CodeSpan {
  start: number;
  end: number;
  tone: "comment" | "string" | "number" | "keyword" | "key";
}

export interface FormField {
  label: string;
  kind: string;
  options: string[];
  required: boolean;
}

export interface Form {
  title: string;
  intro: string[];
  fields: FormField[];
}

export interface Block {
  kind: string;
  line: number;
  level?: number;
  /** Inline spans; a code block's are its `CodeSpan`s. */
  spans?: Span[] | CodeSpan[];
  depth?: number;
  quote?: number;
  marker?: "bullet" | "number" | "task";
  number?: string;
  checked?: boolean;
  callout?: string;
  fold?: "open" | "closed";
  open?: boolean;
  language?: string;
  text?: string;
  form?: Form | null;
  button?: string;
  picture?: string;
  alt?: string;
  src?: string;
  rows?: Span[][][];
  cells?: string[][];
  lines?: number[];
  items?: { key: string; value: string }[];
  headings?: { level: number; title: string; line: number }[];
  target?: string;
  title?: string;
  id?: string | null;
  message?: string | null;
  blocks?: Block[];
}

export interface ListItem {
  id: string;
  title: string;
  icon: string;
  preview: string;
  modifiedAt: number;
  favorite: boolean;
  pinned: boolean;
  tags: string[];
  tasks: string | null;
}

export interface NotesList {
  items: ListItem[];
  tags: { name: string; count: number }[];
  counts: Record<string, number>;
  sort: string;
  diagrams?: boolean;
}

export interface Heading {
  level: number;
  title: string;
  line: number;
}

export interface NoteMeta {
  id: string;
  title: string;
  tags: string[];
  isFavorite: boolean;
  icon: string;
  pinned: boolean;
  created: number;
  modified: number;
  /** The host's count of the note's changes; a save names the one it was made from. */
  revision?: number;
}

export interface Note {
  meta: NoteMeta;
  content: string;
  /** Present only for a Diagrams item: its drawing, or null when the host cannot read it. */
  diagram?: DiagramView | null;
  blocks: Block[];
  headings: Heading[];
  links: {
    linksTo: { title: string; id: string | null }[];
    linkedFrom: { id: string; title: string }[];
    mentionedIn: { id: string; title: string }[];
  };
  words: number;
  characters: number;
  tasks: { open: number; done: number };
  /** The page's own: the revision the blocks were cut at (the text may be newer, saved since). */
  blocksAt?: number;
}

/** Blocks [at, at + remove) give way to `blocks`; the ones after move `shift` lines; every table of contents lists `toc` when it comes. */
export interface BlockEdit {
  at: number;
  remove: number;
  blocks: Block[];
  shift: number;
  toc?: Heading[];
}

/**
 * A note read again from a reading the page holds (`noteGet` with
 * `blocksAt` and `contentAt`): the text only when it is not the page's, the
 * blocks whole or as the changes to the page's, in order.
 */
export type NoteAnswer = Omit<Note, "content" | "blocks"> & { content?: string; blocks?: Block[]; blockEdits?: BlockEdit[] };

/** A shape of a Diagrams item, its box in diagram units. */
export interface DiagramNode {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
  text: string;
  shape: string;
  color: string;
  folded: boolean;
}

/** A Diagrams item as the host last drew it: its picture and the shapes and lines on it. */
export interface DiagramView {
  picture: string | null;
  box: { x: number; y: number; w: number; h: number };
  nodes: DiagramNode[];
  edges: { id: string; from: string; to: string; label: string }[];
  layout: string;
  lines: string;
  mermaid: string;
}
