// SPDX-License-Identifier: MIT
// The editor's text operations. Each takes the text area's text and
// selection and answers the whole new text with the selection to set, so
// they run (and are tested) without a page. Positions are UTF-16 offsets, as
// the text area's are.

export interface Edit {
  text: string;
  start: number;
  end: number;
}

/** A line's one leading marker: a heading mark, a list dash with or without a task box, a number, a quote. */
const kLeadingMarker = /^(?:#{1,6} |[-*+] \[[ xX]\] |[-*+] |\d+[.)] |> )/;
/** What the smart newline carries on: indent, then the marker's parts. */
const kListStart = /^(\s*)(?:([-*+]) \[([ xX])\] |([-*+]) |(\d+)([.)]) |(> ))/;
/** "[[" and up to 60 characters without brackets or line breaks, at the caret. */
const kLinkQuery = /\[\[([^[\]\n\r]{0,60})$/;

/** The position after the last line break before `at`, or 0. */
export function lineStart(text: string, at: number): number {
  return text.lastIndexOf("\n", at - 1) + 1;
}

function lineEnd(text: string, at: number): number {
  const next = text.indexOf("\n", at);
  return next < 0 ? text.length : next;
}

/** Puts `left` and `right` round the selection (or `fallback` when none) and selects what they wrap. */
export function wrapSelection(edit: Edit, left: string, right = left, fallback = ""): Edit {
  const chosen = edit.start === edit.end ? fallback : edit.text.slice(edit.start, edit.end);
  const text = edit.text.slice(0, edit.start) + left + chosen + right + edit.text.slice(edit.end);
  const start = edit.start + left.length;
  return { text, start, end: start + chosen.length };
}

/** Gives every line the selection touches the prefix for its index, after taking off one marker it had. */
export function prefixLines(edit: Edit, prefix: (index: number) => string): Edit {
  const from = lineStart(edit.text, edit.start);
  const to = lineEnd(edit.text, Math.max(edit.end, edit.start));
  const lines = edit.text
    .slice(from, to)
    .split("\n")
    .map((line, i) => prefix(i) + line.replace(kLeadingMarker, ""));
  const changed = lines.join("\n");
  return { text: edit.text.slice(0, from) + changed + edit.text.slice(to), start: from, end: from + changed.length };
}

/**
 * Puts `block` at the caret: in place of a blank line start when the caret
 * ends its line, else on a new line after the caret with the rest of the
 * line after it. The caret goes to the block's start plus `caret`.
 */
export function insertBlock(edit: Edit, block: string, caret = block.length): Edit {
  const at = edit.start;
  const from = lineStart(edit.text, at);
  const endsLine = at === edit.text.length || edit.text[at] === "\n";
  if (edit.text.slice(from, at).trim() === "" && endsLine) {
    const text = edit.text.slice(0, from) + block + edit.text.slice(at);
    return { text, start: from + caret, end: from + caret };
  }
  const text = edit.text.slice(0, at) + "\n" + block + edit.text.slice(at);
  return { text, start: at + 1 + caret, end: at + 1 + caret };
}

/** Puts `words` in front of the selection, which stays selected after them. */
export function insertBefore(edit: Edit, words: string): Edit {
  const text = edit.text.slice(0, edit.start) + words + edit.text.slice(edit.start);
  return { text, start: edit.start + words.length, end: edit.end + words.length };
}

/**
 * Return on a list, task, numbered or quote line: the next line with the
 * next marker, or, on a line holding only its marker, the end of the list.
 * Null when it does not apply (a selection, or no marker before the caret).
 */
export function smartNewline(edit: Edit): Edit | null {
  if (edit.start !== edit.end) return null;
  const at = edit.start;
  const from = lineStart(edit.text, at);
  const before = edit.text.slice(from, at);
  const m = kListStart.exec(before);
  if (!m) return null;
  if (before.trim() === m[0].trim()) {
    return { text: edit.text.slice(0, from) + edit.text.slice(at), start: from, end: from };
  }
  const indent = m[1];
  let marker: string;
  if (m[2] !== undefined) marker = `${m[2]} [ ] `;
  else if (m[4] !== undefined) marker = `${m[4]} `;
  else if (m[5] !== undefined) marker = `${Number(m[5]) + 1}${m[6]} `;
  else marker = "> ";
  const added = "\n" + indent + marker;
  const text = edit.text.slice(0, at) + added + edit.text.slice(at);
  return { text, start: at + added.length, end: at + added.length };
}

/** Tab: two spaces at the start of the caret's line. */
export function indentLine(edit: Edit): Edit {
  const from = lineStart(edit.text, edit.start);
  return { text: edit.text.slice(0, from) + "  " + edit.text.slice(from), start: edit.start + 2, end: edit.end + 2 };
}

/** Shift Tab: two leading spaces, or else one leading tab, off the caret's line. */
export function outdentLine(edit: Edit): Edit {
  const from = lineStart(edit.text, edit.start);
  const cut = edit.text.startsWith("  ", from) ? 2 : edit.text[from] === "\t" ? 1 : 0;
  const back = (at: number) => Math.max(from, at - cut);
  return { text: edit.text.slice(0, from) + edit.text.slice(from + cut), start: back(edit.start), end: back(edit.end) };
}

/** The open link under the caret: where its "[[" starts and what follows it; null when there is none. */
export function linkQuery(textBeforeCaret: string): { start: number; query: string } | null {
  const m = kLinkQuery.exec(textBeforeCaret);
  return m ? { start: m.index, query: m[1] } : null;
}

export interface LinkChoice {
  /** Empty for a note that does not exist yet. */
  id: string;
  title: string;
}

/** The host's choices, plus a new note named by the query when no choice has that title (any case). */
export function withNewChoice(choices: readonly LinkChoice[], query: string): LinkChoice[] {
  const wanted = query.trim();
  const all = [...choices];
  if (wanted !== "" && !all.some((c) => c.title.toLowerCase() === wanted.toLowerCase())) all.push({ id: "", title: wanted });
  return all;
}

/** Replaces the text from the "[[" at `start` to the caret with the whole link, dropping a "]]" right after the caret. */
export function pickLink(edit: Edit, start: number, title: string): Edit {
  let after = edit.text.slice(edit.start);
  if (after.startsWith("]]")) after = after.slice(2);
  const link = `[[${title}]]`;
  const caret = start + link.length;
  return { text: edit.text.slice(0, start) + link + after, start: caret, end: caret };
}
