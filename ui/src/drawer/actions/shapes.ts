// SPDX-License-Identifier: MIT
// Shape tests on a clip's one-line preview (they run for every card shown,
// so they are plain scans): whether it reads as Markdown, a table or numbers
// worth a chart, and the reader of delimited text behind View as table.
// No page elements here.

/** View as table reads at most this many lines. */
export const TABLE_ROWS = 500;

const kHeading = /^#{1,6} \S/;
const kBullet = /^[-*+] \S/;
const kNumbered = /^[0-9]+\. \S/;
const kInline = [/\*\*[^*\n]+\*\*/, /`[^`\n]+`/, /\[[^\]\n]+\]\([^)\n]+\)/, /~~[^~\n]+~~/];

function stripBlanks(line: string): string {
  return line.replace(/^[ \t]+|[ \t]+$/g, "");
}

/** Whether the text reads as Markdown: a heading or fence, two block marks, or two kinds of inline marks. */
export function looksLikeMarkdown(text: string): boolean {
  if ([...text].length < 12) return false;
  if (kHeading.test(text) || text.includes("```")) return true;
  let marks = 0;
  for (const raw of text.split("\n").slice(0, 200)) {
    const line = stripBlanks(raw);
    if (kHeading.test(line) || kBullet.test(line) || kNumbered.test(line) || line.startsWith("> ")) marks++;
    else if (line.length >= 2 && line.startsWith("|") && line.endsWith("|")) marks++;
  }
  if (marks >= 2) return true;
  return kInline.filter((mark) => mark.test(text)).length >= 2;
}

/** Whether the text holds three or more delimiters (comma, tab, semicolon) in any mix. */
export function mightTable(text: string): boolean {
  let count = 0;
  for (const c of text) if ((c === "," || c === "\t" || c === ";") && ++count >= 3) return true;
  return false;
}

// A number: sign, currency, digits, grouped parts, a unit; never running on
// into a letter or digit of any script (the regex gives back parts until it
// does not).
const kNumber = /^[-+]?[$€£¥₹]?[0-9]+(?:[.,][0-9]+)*(?:\s?(?:%|bn|k|m|b))?(?![\p{L}\p{N}])/iu;
const kLetterOrNumber = /[\p{L}\p{N}]/u;

/** Whether the text holds two or more numbers that stand alone (so "Q1" is none). */
export function mightChart(text: string): boolean {
  if (!/\p{N}/u.test(text)) return false;
  const chars = [...text];
  let found = 0;
  let i = 0;
  while (i < chars.length) {
    const before = i === 0 ? "" : chars[i - 1];
    const free = i === 0 || (!kLetterOrNumber.test(before) && before !== "." && before !== ",");
    if (free) {
      const m = kNumber.exec(chars.slice(i).join(""));
      if (m) {
        if (++found >= 2) return true;
        i += [...m[0]].length;
        // The character after a token is what the next one starts behind.
        continue;
      }
    }
    i++;
  }
  return false;
}

function splitFields(line: string, delimiter: string): string[] {
  const fields: string[] = [];
  let field = "";
  let quoted = false;
  let inQuotes = false;
  const finish = (): void => {
    fields.push(quoted ? field : stripBlanks(field));
    field = "";
    quoted = false;
  };
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === '"') {
      if (inQuotes && line[i + 1] === '"') {
        field += '"';
        i++;
      } else {
        inQuotes = !inQuotes;
        if (inQuotes) quoted = true;
      }
    } else if (c === delimiter && !inQuotes) {
      finish();
    } else {
      field += c;
    }
  }
  finish();
  return fields;
}

/** The rows of a delimited text (comma, tab or semicolon), or null when it is no table. */
export function parseCSV(text: string): string[][] | null {
  const lines = text
    .split("\n")
    .map((line) => (line.endsWith("\r") ? line.slice(0, -1) : line))
    .filter((line) => line !== "");
  if (lines.length < 2) return null;
  const counts = [",", "\t", ";"].map((d) => ({ d, n: lines[0].split(d).length - 1 }));
  const best = counts.reduce((a, b) => (b.n > a.n ? b : a));
  if (best.n === 0) return null;
  const rows = lines.slice(0, TABLE_ROWS).map((line) => splitFields(line, best.d));
  const columns = rows[0].length;
  const fitting = rows.slice(1).filter((row) => row.length === columns).length;
  if (columns < 2 || fitting < Math.floor((rows.length - 1) / 2)) return null;
  return rows;
}
