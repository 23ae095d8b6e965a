// SPDX-License-Identifier: MIT
// The host's inline Markdown runs, as both the drawer's preview and the notes
// window draw them.

export interface Span {
  text: string;
  bold?: boolean;
  italic?: boolean;
  strike?: boolean;
  code?: boolean;
  highlight?: boolean;
  /** A web address. */
  link?: string;
  /** The title of a linked note. */
  note?: string;
}

/** The span's words inside its marks, innermost first; what a link does is each page's own. */
export function markedRun(span: Span): Node {
  let node: Node = document.createTextNode(String(span.text ?? ""));
  const wrap = (tag: keyof HTMLElementTagNameMap): void => {
    const outer = document.createElement(tag);
    outer.append(node);
    node = outer;
  };
  if (span.code) wrap("code");
  if (span.bold) wrap("strong");
  if (span.italic) wrap("em");
  if (span.strike) wrap("s");
  if (span.highlight) wrap("mark");
  return node;
}
