// SPDX-License-Identifier: MIT
// Read-only panels over a text clip for developers: the Markdown preview
// (drawn from the host's blocks; links are shown, never followed, and
// nothing is loaded), View as table, the Regex tester (its matcher runs in
// a worker that the page ends when it takes too long) and the QR code.
import { contentOf } from "./content";
import { el, ownText } from "../../kit/dom";
import { markedRun, type Span } from "../../kit/markdown";
import { copyText, inApp, qrCode, rpc } from "../../kit/bridge";
import { L, Lf } from "../../kit/l10n";
import { closePanel, frame, onClose, own } from "../../kit/panel";
import type { ActionHooks, ActionRow } from "../base/actionhooks";
import type { RegexAsk, RegexReply } from "./regexworker";
import { stillHere } from "./place";
import { parseCSV } from "./shapes";
import { leftOutNote, shownPart } from "./shown";

/** The tester's sample is at most this many characters. */
export const REGEX_SAMPLE = 20000;
/** A match is stopped after this long. */
export const REGEX_DEADLINE_MS = 1000;
/** The pattern runs this long after the last keystroke. */
const kTypingMs = 120;

// --- Markdown preview ---

export type Block =
  | { kind: "heading"; level: number; spans: Span[] }
  | { kind: "text"; spans: Span[] }
  | { kind: "blank" }
  | { kind: "item"; depth: number; quote: number; marker: "bullet" | "number" | "task"; number?: string; checked?: boolean; spans: Span[] }
  | { kind: "quote"; depth: number; spans: Span[]; callout?: string }
  | { kind: "toggle"; spans: Span[] }
  | { kind: "code"; language: string; text: string }
  | { kind: "rule" }
  | { kind: "image"; alt: string; src: string }
  | { kind: "table"; rows: Span[][][] }
  | { kind: "properties"; items: { key: string; value: string }[] }
  | { kind: "toc"; headings: { level: number; title: string }[] }
  | { kind: "maths"; text: string };

/** A span as marked runs; a link or note reference is styled, never followed. */
export function spanNode(span: Span): Node {
  const node = markedRun(span);
  if (!(span.link || span.note)) return node;
  const link = document.createElement("span");
  link.className = "md-link";
  link.title = String(span.link ?? span.note);
  link.append(node);
  return link;
}

function spans(list: unknown, into: HTMLElement): HTMLElement {
  if (Array.isArray(list)) for (const s of list) if (s && typeof s === "object") into.append(spanNode(s as Span));
  return into;
}

/** The host's Markdown blocks as the notes reader draws them. */
export function drawBlocks(blocks: readonly Block[], page: HTMLElement): void {
  for (const block of blocks) {
    switch (block.kind) {
      case "heading":
        page.append(spans(block.spans, el(`h${Math.min(6, Math.max(1, Number(block.level) || 1))}` as "h1")));
        break;
      case "text":
        page.append(spans(block.spans, el("p")));
        break;
      case "blank":
        page.append(el("div", "md-gap"));
        break;
      case "item": {
        const item = el("div", "md-item");
        item.style.marginLeft = `${22 * (Number(block.depth) || 0) + 14 * (Number(block.quote) || 0)}px`;
        if (block.marker === "task") {
          const box = el("span", block.checked ? "md-check on" : "md-check", block.checked ? "✓" : "");
          item.append(box);
          if (block.checked) item.classList.add("done");
        } else {
          item.append(el("span", "md-marker", block.marker === "number" ? String(block.number ?? "1.") : "•"));
        }
        page.append(spans(block.spans, item));
        break;
      }
      case "quote": {
        const quote = el("blockquote", "md-quote");
        quote.style.marginLeft = `${14 * Math.max(0, (Number(block.depth) || 1) - 1)}px`;
        if (block.callout) {
          quote.classList.add(`callout-${String(block.callout).toLowerCase().replace(/[^a-z0-9-]/g, "")}`);
          quote.append(ownText("div", "md-callout", String(block.callout)));
        }
        page.append(spans(block.spans, quote));
        break;
      }
      case "toggle":
        page.append(spans(block.spans, el("p", "md-toggle")));
        break;
      case "code": {
        const card = el("div", "md-code");
        card.setAttribute("translate", "no");
        if (block.language) card.append(el("div", "md-code-language", String(block.language)));
        card.append(el("pre", "", String(block.text ?? "")));
        page.append(card);
        break;
      }
      case "maths":
        page.append(ownText("pre", "md-maths", String(block.text ?? "")));
        break;
      case "rule":
        page.append(el("hr"));
        break;
      case "image":
        if (block.alt) page.append(el("p", "md-alt", String(block.alt)));
        break;
      case "table": {
        const table = el("table", "md-table");
        (Array.isArray(block.rows) ? block.rows : []).forEach((cells, r) => {
          const line = el("tr");
          for (const cell of Array.isArray(cells) ? cells : []) line.append(spans(cell, el(r === 0 ? "th" : "td")));
          table.append(line);
        });
        page.append(table);
        break;
      }
      case "properties": {
        const list = el("dl", "md-properties");
        for (const p of Array.isArray(block.items) ? block.items : []) list.append(el("dt", "", String(p.key)), el("dd", "", String(p.value)));
        page.append(list);
        break;
      }
      case "toc":
        for (const h of Array.isArray(block.headings) ? block.headings : []) {
          const line = el("div", "md-toc", String(h.title));
          line.style.marginLeft = `${14 * Math.max(0, (Number(h.level) || 1) - 1)}px`;
          page.append(line);
        }
        break;
    }
  }
}

export async function openMarkdownPreview(row: ActionRow, hooks: ActionHooks): Promise<void> {
  closePanel();
  const here = stillHere();
  let reply: { blocks: Block[]; truncated: boolean } | null = null;
  try {
    const answer = await rpc<unknown>("markdownPreview", { id: row.id });
    if (answer && typeof answer === "object" && Array.isArray((answer as { blocks?: unknown }).blocks)) {
      reply = answer as { blocks: Block[]; truncated: boolean };
    }
  } catch {
    reply = null;
  }
  if (!here()) return;
  if (!reply) return hooks.note("Couldn't read that clip");
  const { box, body } = frame("Markdown preview");
  box.classList.add("markdown-panel");
  const page = el("div", "md-page");
  page.setAttribute("translate", "no");
  page.tabIndex = 0;
  drawBlocks(reply.blocks, page);
  if (reply.truncated) {
    const end = el("p", "md-truncated", "Preview shows the beginning of this clip only.");
    end.setAttribute("translate", "yes");
    page.append(end);
  }
  const copyMarkdown = el("button", "panel-button", "Copy markdown");
  copyMarkdown.type = "button";
  copyMarkdown.addEventListener("click", () => {
    void contentOf(row.id).then(async (text) => {
      if (text === null) return hooks.note("Couldn't read that clip");
      await copyText(text);
      copyMarkdown.textContent = L("Copied ✓");
    });
  });
  const copyPlain = el("button", "panel-button primary", "Copy plain text");
  copyPlain.type = "button";
  copyPlain.addEventListener("click", () => {
    copyPlain.disabled = true;
    void rpc<unknown>("markdownPlain", { id: row.id })
      .catch(() => null)
      .then(async (text) => {
        copyPlain.disabled = false;
        if (typeof text !== "string") return hooks.note("Couldn't read that clip");
        await copyText(text);
        copyPlain.textContent = L("Copied ✓");
      });
  });
  const foot = el("div", "fill-foot");
  const group = el("div", "panel-buttons");
  group.append(copyMarkdown, copyPlain);
  foot.append(el("span", "fill-hint", "Ctrl Return copies · Esc closes"), group);
  body.append(page, foot);
  own((press) => {
    if (press.key === "Enter" && press.ctrlKey) {
      press.preventDefault();
      copyPlain.click();
    }
  });
  page.focus();
}

// --- View as table ---

export async function openCsvTable(row: ActionRow, hooks: ActionHooks): Promise<void> {
  closePanel();
  const here = stillHere();
  const text = await contentOf(row.id);
  if (!here()) return;
  // A long clip's table is the rows of its beginning, up to the last whole line there.
  let part = text;
  if (text !== null) {
    const shown = shownPart(text);
    if (shown.left > 0) part = shown.text.slice(0, shown.text.lastIndexOf("\n") + 1) || shown.text;
  }
  const rows = part === null ? null : parseCSV(part);
  if (!rows) return hooks.note("That clip doesn't parse as a table");
  const { box, body } = frame("View as table");
  box.classList.add("table-panel");
  const scroller = el("div", "csv-scroll");
  scroller.tabIndex = 0;
  scroller.setAttribute("translate", "no");
  const table = el("table", "csv-table");
  const width = rows[0].length;
  const head = el("thead");
  const headRow = el("tr");
  for (const cell of rows[0]) headRow.append(el("th", "", cell));
  head.append(headRow);
  const tbody = el("tbody");
  for (const cells of rows.slice(1)) {
    const line = el("tr");
    for (let i = 0; i < width; i++) line.append(el("td", "", cells[i] ?? ""));
    tbody.append(line);
  }
  table.append(head, tbody);
  scroller.append(table);
  body.append(scroller);
  if (text !== null && part !== null && text.length > part.length) body.append(leftOutNote(text.length - part.length));
  own(() => {});
  scroller.focus();
}

// --- Regex tester ---

/** The text's first `limit` characters, never half a surrogate pair. */
export function firstChars(text: string, limit: number): string {
  let units = 0;
  let count = 0;
  for (const c of text) {
    if (count === limit) return text.slice(0, units);
    units += c.length;
    count++;
  }
  return text;
}

/** The worker's script beside the page's own bundles. */
function workerUrl(): URL {
  return new URL("regexworker.js", import.meta.url);
}

export async function openRegexTester(row: ActionRow, hooks: ActionHooks): Promise<void> {
  closePanel();
  const here = stillHere();
  const text = await contentOf(row.id);
  if (!here()) return;
  if (text === null) return hooks.note("Couldn't read that clip");
  const sample = firstChars(text, REGEX_SAMPLE);
  const { box, body } = frame("Regex tester");
  box.classList.add("regex-panel");
  const field = el("input", "fill-input regex-pattern");
  field.type = "text";
  field.placeholder = "Regular expression, e.g. \\d+|[A-Z]\\w+";
  field.setAttribute("aria-label", "Regular expression");
  field.spellcheck = false;
  field.autocomplete = "off";
  const line = el("div", "regex-line");
  const ignore = el("button", "regex-ignore");
  ignore.type = "button";
  ignore.setAttribute("role", "checkbox");
  ignore.setAttribute("aria-checked", "false");
  const tick = el("span", "regex-tick");
  ignore.append(tick, el("span", "", "Ignore case"));
  const status = el("span", "regex-status", "Type a pattern");
  status.setAttribute("aria-live", "polite");
  line.append(ignore, status);
  const shown = ownText("pre", "regex-sample", sample);
  shown.tabIndex = 0;
  body.append(field, line, shown);

  let ignoreCase = false;
  let generation = 0;
  let worker: Worker | null = null;
  let busy = false;
  let deadline: ReturnType<typeof setTimeout> | undefined;
  let typing: ReturnType<typeof setTimeout> | undefined;

  /** @param words @pageText */
  const say = (words: string, groups: string[] = []): void => {
    status.replaceChildren(L(words));
    if (groups.length > 0) status.append(ownText("span", "", "  ·  " + groups.join("  ")));
  };
  const mark = (ranges: [number, number][]): void => {
    shown.replaceChildren();
    let at = 0;
    for (const [start, end] of ranges) {
      if (end <= start || start < at) continue;
      shown.append(sample.slice(at, start), el("mark", "", sample.slice(start, end)));
      at = end;
    }
    shown.append(sample.slice(at));
  };
  const endWorker = (): void => {
    worker?.terminate();
    worker = null;
    busy = false;
    clearTimeout(deadline);
  };
  const run = (): void => {
    generation++;
    if (busy) endWorker();
    const pattern = field.value;
    if (pattern === "") {
      say("Type a pattern");
      mark([]);
      return;
    }
    if (!worker) {
      worker = new Worker(workerUrl(), { type: "module" });
      const mine = worker;
      worker.addEventListener("message", (event: MessageEvent<RegexReply>) => {
        if (mine !== worker || event.data.generation !== generation) return;
        busy = false;
        clearTimeout(deadline);
        const reply = event.data;
        if (reply.invalid) {
          say("Invalid pattern");
          mark([]);
          return;
        }
        const n = reply.ranges.length;
        say(n === 0 ? "No matches" : n === 1 ? "1 match" : Lf("%@ matches", n), reply.groups);
        mark(reply.ranges);
      });
    }
    busy = true;
    say("Finding matches");
    const asked = generation;
    clearTimeout(deadline);
    deadline = setTimeout(() => {
      if (busy && asked === generation) {
        endWorker();
        say("That pattern took too long, so it was stopped after 1 second");
        mark([]);
      }
    }, REGEX_DEADLINE_MS);
    const ask: RegexAsk = { generation, pattern, ignoreCase, sample };
    worker.postMessage(ask);
  };
  field.addEventListener("input", () => {
    clearTimeout(typing);
    typing = setTimeout(run, kTypingMs);
  });
  ignore.addEventListener("click", () => {
    ignoreCase = !ignoreCase;
    ignore.setAttribute("aria-checked", String(ignoreCase));
    tick.textContent = ignoreCase ? "✓" : "";
    run();
  });
  onClose(() => {
    clearTimeout(typing);
    endWorker();
  });
  own(() => {});
  field.focus();
}

// --- QR code ---

/** No longer text fits a QR Code at level M: 5,596 digits, the densest mode at the largest version. */
const kQrMostChars = 5596;

export async function openQrCode(row: ActionRow, hooks: ActionHooks): Promise<void> {
  closePanel();
  // Known too long from its count, a clip is neither read nor handed to the shell.
  if (row.chars > kQrMostChars) return hooks.note("Too long for a QR code. QR fits a short link or note");
  const here = stillHere();
  const text = await contentOf(row.id);
  if (!here()) return;
  if (text === null) return hooks.note("Couldn't read that clip");
  if (!inApp()) return hooks.note("QR codes show in the app, not in this preview.");
  const drawing = await qrCode(text);
  if (!here()) return;
  if (drawing === "preview") return hooks.note("QR codes show in the app, not in this preview.");
  if (!drawing) return hooks.note("Too long for a QR code. QR fits a short link or note");
  const { box, body } = frame("QR Code");
  box.classList.add("qr-panel");
  const card = el("div", "qr-card");
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  const size = Number(drawing.size) || 0;
  svg.setAttribute("viewBox", `-1 -1 ${size + 2} ${size + 2}`);
  svg.setAttribute("shape-rendering", "crispEdges");
  svg.setAttribute("role", "img");
  svg.setAttribute("aria-label", "QR Code");
  const path = document.createElementNS(ns, "path");
  path.setAttribute("d", String(drawing.path));
  path.setAttribute("fill", "#000");
  svg.append(path);
  card.append(svg);
  body.append(card, el("div", "qr-hint", "Scan with your phone"));
  own(() => {});
}
