// SPDX-License-Identifier: MIT
// The pages in one of 16 languages. English is written in the page scripts
// and documents themselves; every other language has one table,
// `l10n/<code>.json`, from English text to translation. Rather than asking
// every piece of code to translate what it writes, the page is translated
// while it is drawn: every text and every `title`, `placeholder`,
// `aria-label` and `alt` that lands in the page is looked up, now and
// whenever it changes. A key holding `%@` is a pattern: each `%@` stands for
// one value, and a translation may reorder them with `%1$@`, `%2$@`, ...
// A pattern is only ever used by its key, through `Lf`: matched against a
// text on show, "%@ snippets" would also take "Your snippets" for a count.
// What the user wrote sits under `translate="no"` and is never touched.

export interface Language {
  code: string;
  /** The name shown in the language menu. */
  name: string;
}

/** The language choices, in menu order; the first follows the system. */
export const LANGUAGES: readonly Language[] = [
  { code: "", name: "System" },
  { code: "en", name: "English" },
  { code: "de", name: "Deutsch" },
  { code: "es", name: "Español" },
  { code: "fr", name: "Français" },
  { code: "it", name: "Italiano" },
  { code: "ja", name: "日本語" },
  { code: "ko", name: "한국어" },
  { code: "nl", name: "Nederlands" },
  { code: "pl", name: "Polski" },
  { code: "pt-BR", name: "Português (Brasil)" },
  { code: "ru", name: "Русский" },
  { code: "sv", name: "Svenska" },
  { code: "tr", name: "Türkçe" },
  { code: "uk", name: "Українська" },
  { code: "zh-Hans", name: "简体中文" },
  { code: "zh-Hant", name: "繁體中文" },
];

const kSupported = new Set(LANGUAGES.map((l) => l.code).filter((code) => code !== ""));
/** A quote mark before a value makes it a name that stays as written. */
const kQuoteMarks = ["“", "'", "‘", "«", "„", '"'];
const kDot = "·";
const kWatchedAttributes = ["title", "placeholder", "aria-label", "alt"];
/** Elements whose text is never changed (their own attributes still are). */
const kTextSkipped = new Set(["SCRIPT", "STYLE", "TEXTAREA", "CODE", "PRE"]);
const kLetter = /\p{L}/u;

// --- Resolving the language ---

/** The system's preferred languages, in order. */
function systemLanguages(): string[] {
  const nav = globalThis.navigator;
  if (!nav) return [];
  if (nav.languages && nav.languages.length > 0) return [...nav.languages];
  return nav.language ? [nav.language] : [];
}

/** The language a choice means: a supported code itself, else the system's first supported one, else `en`. */
export function resolveLanguage(choice: string, preferred: readonly string[] = systemLanguages()): string {
  if (kSupported.has(choice)) return choice;
  for (const raw of preferred) {
    const tag = raw.toLowerCase();
    if (tag.startsWith("zh")) return /hant|tw|hk|mo/.test(tag) ? "zh-Hant" : "zh-Hans";
    if (tag.startsWith("pt")) return "pt-BR";
    const base = tag.split("-")[0];
    if (kSupported.has(base)) return base;
  }
  return "en";
}

// --- Tables and lookup ---

let currentCode = "en";
let loadedTable: Record<string, string> = {};
let exact = new Map<string, string>();

/** Makes `table` the one looked up, key by key. */
export function loadTable(table: Record<string, string>): void {
  loadedTable = table;
  exact = new Map(Object.entries(table));
}

/** Fills `%@` (in order) and `%n$@` (the n-th, from 1) with values; a missing value fills as nothing. */
export function fill(translation: string, values: readonly string[]): string {
  let next = 0;
  return translation.replace(/%(?:(\d+)\$)?@/g, (_whole, number: string | undefined) => {
    if (number === undefined) return values[next++] ?? "";
    return values[Number(number) - 1] ?? "";
  });
}

/** The translation of the whole `text` by its key, or undefined. */
function lookup(text: string): string | undefined {
  return exact.get(text);
}

// --- Where a translation came from ---

/**
 * Page scripts write what `L` and `Lf` return into the page, so a text may
 * arrive already translated. Each result is remembered with what it was made
 * from, and the page translation takes that as the text's English: the next
 * switch of language translates it again from its source, never from a
 * translation. Bounded: only the time between a write and its translation
 * needs it (and results a page keeps for a while before writing them).
 */
type Origin = { key: string } | { pattern: string; values: (string | Origin)[] };

const kOriginsKept = 4000;
const origins = new Map<string, Origin>();
/** The results that differ from their English: the ones looked for inside a longer text. */
const foreign = new Map<string, Origin>();
/** CJK scripts write words without blanks, so a result may sit right against other letters. */
const kUnspaced = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u;

/**
 * The results made since the page last changed, per result in the order
 * made. Two English texts may share one translation ("Link" and "Links" in
 * Japanese); pages write what they translate in the order they translate it,
 * so the first node to show a shared result takes the first English made.
 */
let pending = new Map<string, Origin[]>();
let pendingCount = 0;
const kPendingKept = 5000;

function remember(result: string, origin: Origin): void {
  if (!kLetter.test(result)) return;
  if (pendingCount >= kPendingKept) forgetPending();
  const queue = pending.get(result);
  if (queue) queue.push(origin);
  else pending.set(result, [origin]);
  pendingCount++;
  origins.delete(result);
  origins.set(result, origin);
  if (origins.size > kOriginsKept) origins.delete(origins.keys().next().value as string);
  foreign.delete(result);
  if (currentCode !== "en" && result !== englishOfOrigin(origin)) {
    foreign.set(result, origin);
    if (foreign.size > kOriginsKept) foreign.delete(foreign.keys().next().value as string);
  }
}

function forgetPending(): void {
  pending = new Map();
  pendingCount = 0;
}

/** Where a result came from: the first of its kind still waiting to be shown, else the last made. */
function originOf(result: string, latest = false): Origin | undefined {
  const queue = pending.get(result);
  if (queue && queue.length > 0) {
    pendingCount--;
    const origin = latest ? queue.pop() : queue.shift();
    if (queue.length === 0) pending.delete(result);
    return origin;
  }
  return origins.get(result);
}

function englishOfOrigin(origin: Origin): string {
  if ("key" in origin) return origin.key;
  return fill(origin.pattern, origin.values.map((value) => (typeof value === "string" ? value : englishOfOrigin(value))));
}

/** An origin in the current language (without remembering it again). */
function renderOrigin(origin: Origin): string {
  if ("key" in origin) return currentCode === "en" ? origin.key : translate(origin.key);
  const translation = currentCode === "en" ? origin.pattern : exact.get(origin.pattern) ?? origin.pattern;
  return fill(translation, origin.values.map((value) => (typeof value === "string" ? value : renderOrigin(value))));
}

function translate(text: string): string {
  const trimmed = text.trim();
  if (trimmed !== text && trimmed !== "") {
    const start = text.indexOf(trimmed);
    return text.slice(0, start) + translate(trimmed) + text.slice(start + trimmed.length);
  }
  const whole = lookup(text);
  if (whole !== undefined) return whole;
  if (!text.includes(kDot)) return text;
  // "27 chars · just now": each part between middle dots on its own, separators kept.
  return text
    .split(/(\s*·\s*)/)
    .map((part, i) => {
      if (i % 2 === 1 || part.trim() === "") return part;
      const trimmed = part.trim();
      const translated = lookup(trimmed);
      return translated === undefined ? part : part.replace(trimmed, () => translated);
    })
    .join("");
}

/**
 * One string in the current language; English when there is no translation.
 * A piece of a sentence written with its blanks (`L(" of the ")`) is looked
 * up trimmed, as the keys are, and keeps its blanks.
 */
export function L(text: string): string {
  const result = translate(text);
  const trimmed = text.trim();
  if (trimmed !== "") remember(result.trim(), { key: trimmed });
  return result;
}

/**
 * A pattern in the current language with its values filled in; the values
 * are not translated. A value that is itself a result of `L` or `Lf` (not a
 * quoted name) is translated again with the pattern when the language changes.
 */
export function Lf(pattern: string, ...values: unknown[]): string {
  const texts = values.map((value) => String(value));
  const result = fill(exact.get(pattern) ?? pattern, texts);
  const pieces = pattern.split("%@");
  const sources = texts.map((value, i) => {
    const quoted = kQuoteMarks.some((mark) => (pieces[i] ?? "").endsWith(mark));
    // A value made by `L` just now is used here, not shown on its own.
    return (!quoted && originOf(value, true)) || value;
  });
  remember(result.trim(), { pattern: pattern.trim(), values: sources });
  return result;
}

/** The current language code (for date and number formatting). */
export function language(): string {
  return currentCode;
}

/** The table last loaded, whole (empty for English): what the shell gets with `set_language`. */
export function languageTable(): Record<string, string> {
  return loadedTable;
}

// --- Translating the page ---

/** A text's English: plain English, or what a translation was made from, in order. */
type Piece = string | Origin;

interface Written {
  english: Piece[];
  /** Cut around translations found inside it: its whole English, when that has a translation, wins. */
  cut?: boolean;
  written: string;
}

const textMemory = new WeakMap<Text, Written>();
const attributeMemory = new WeakMap<Element, Map<string, Written>>();
let watcher: MutationObserver | null = null;
let loadCounter = 0;

/**
 * The English of a text the page shows: its remembered English when what is
 * shown is what we wrote; else the source of a result of `L` or `Lf` (whole,
 * or joined with other text); else the text itself, new English.
 */
function englishOf(shown: string, memory: Written | undefined): Omit<Written, "written"> {
  if (memory && memory.written === shown) return memory;
  const trimmed = shown.trim();
  const start = shown.indexOf(trimmed);
  const around = (middle: Piece[]): Piece[] => [shown.slice(0, start), ...middle, shown.slice(start + trimmed.length)].filter((piece) => piece !== "");
  const origin = originOf(trimmed);
  if (origin) return { english: around([origin]) };
  if (!kLetter.test(trimmed) || (currentCode !== "en" && lookup(trimmed) !== undefined)) return { english: [shown] };
  const pieces = piecesOf(trimmed);
  return pieces.length === 1 ? { english: [shown] } : { english: around(pieces), cut: true };
}

/**
 * A text cut around the results of `L` and `Lf` it holds ("カード (3)",
 * "Bold (Ctrl B)"): the translations made in any language, and what was made
 * in this task; longer ones are found first.
 */
function piecesOf(text: string): Piece[] {
  let pieces: Piece[] = [text];
  const recent = [...pending].map(([result, queue]): [string, Origin] => [result, queue[queue.length - 1]]);
  const found = [...foreign, ...recent].filter(([result]) => result.length >= 2 && text.includes(result));
  found.sort((a, b) => b[0].length - a[0].length);
  for (const [result, origin] of found) {
    pieces = pieces.flatMap((piece) => (typeof piece === "string" ? cutAt(piece, result, origin) : [piece]));
  }
  return pieces;
}

/** `text` with each whole-word `result` in it replaced by its origin. */
function cutAt(text: string, result: string, origin: Origin): Piece[] {
  const out: Piece[] = [];
  let from = 0;
  for (let at = text.indexOf(result); at >= 0; at = text.indexOf(result, at + 1)) {
    const before = text[at - 1] ?? "";
    const after = text[at + result.length] ?? "";
    // Inside another word it is part of that word, unless the script needs no blanks.
    const joined = (edge: string, neighbour: string) => kLetter.test(neighbour) && !kUnspaced.test(edge) && !kUnspaced.test(neighbour);
    if (at < from || joined(result[0], before) || joined(result[result.length - 1], after)) continue;
    if (at > from) out.push(text.slice(from, at));
    out.push(origin);
    from = at + result.length;
  }
  if (from < text.length) out.push(text.slice(from));
  return out;
}

/** The translation of a whole text inside its own leading and trailing blanks, or null to leave it. */
function translated(english: string): string | null {
  const trimmed = english.trim();
  if (trimmed === "" || !kLetter.test(trimmed)) return null;
  const result = currentCode === "en" ? trimmed : translate(trimmed);
  const start = english.indexOf(trimmed);
  return english.slice(0, start) + result + english.slice(start + trimmed.length);
}

/** The English in the current language, or null when there is nothing to translate. */
function render({ english, cut }: Omit<Written, "written">): string | null {
  if (english.length === 1 && typeof english[0] === "string") return translated(english[0]);
  if (cut && currentCode !== "en") {
    const whole = english.map((piece) => (typeof piece === "string" ? piece : englishOfOrigin(piece))).join("");
    if (lookup(whole.trim()) !== undefined) return translated(whole);
  }
  return english.map((piece) => (typeof piece === "string" ? translated(piece) ?? piece : renderOrigin(piece))).join("");
}

function translateText(node: Text): void {
  const english = englishOf(node.data, textMemory.get(node));
  const out = render(english);
  if (out === null) {
    textMemory.delete(node);
    return;
  }
  textMemory.set(node, { ...english, written: out });
  if (node.data !== out) node.data = out;
}

function translateAttribute(el: Element, name: string): void {
  const shown = el.getAttribute(name);
  let memory = attributeMemory.get(el);
  if (shown === null || shown.trim() === "") {
    memory?.delete(name);
    return;
  }
  const english = englishOf(shown, memory?.get(name));
  const out = render(english);
  if (out === null) return;
  if (!memory) attributeMemory.set(el, (memory = new Map()));
  memory.set(name, { ...english, written: out });
  if (shown !== out) el.setAttribute(name, out);
}

interface Skip {
  /** `translate="no"` decides: nothing here is touched. */
  all: boolean;
  /** Inside a field, code or script: texts are left, attributes still translated. */
  text: boolean;
}

function ownSkip(el: Element, outer: Skip): Skip {
  const marked = el.getAttribute("translate");
  const all = marked === null ? outer.all : marked === "no";
  const text = outer.text || kTextSkipped.has(el.tagName.toUpperCase()) || el.getAttribute("contenteditable") === "true";
  return { all, text };
}

/** The skip state that holds inside `el`, from its ancestors and itself. */
function skipAt(el: Element | null): Skip {
  const chain: Element[] = [];
  for (let at = el; at; at = at.parentElement) chain.unshift(at);
  return chain.reduce<Skip>((skip, at) => ownSkip(at, skip), { all: false, text: false });
}

function walk(node: Node, outer: Skip): void {
  // Inside a field or code nothing is walked: neither texts nor the attributes of what it holds.
  if (outer.text) return;
  if (node.nodeType === Node.TEXT_NODE) {
    if (!outer.all) translateText(node as Text);
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  const el = node as Element;
  const skip = ownSkip(el, outer);
  if (!skip.all) for (const name of kWatchedAttributes) translateAttribute(el, name);
  if (skip.all && !el.querySelector("[translate]")) return;
  for (const child of el.childNodes) walk(child, skip);
}

/** Translates a subtree: its root's attributes, then everything below in document order. */
function translateSubtree(node: Node): void {
  walk(node, skipAt(node.parentElement));
}

function onChanges(records: MutationRecord[]): void {
  try {
    changed(records);
  } finally {
    // What was made and not shown by now is not what a later change shows.
    forgetPending();
  }
}

function changed(records: MutationRecord[]): void {
  for (const record of records) {
    if (record.type === "childList") {
      for (const added of record.addedNodes) if (added.isConnected) translateSubtree(added);
    } else if (record.type === "characterData") {
      const node = record.target as Text;
      const skip = skipAt(node.parentElement);
      if (!skip.all && !skip.text && node.isConnected) translateText(node);
    } else if (record.type === "attributes" && record.attributeName) {
      const el = record.target as Element;
      if (!skipAt(el).all && !skipAt(el.parentElement).text) translateAttribute(el, record.attributeName);
    }
  }
}

async function fetchTable(code: string): Promise<Record<string, string>> {
  try {
    const response = await globalThis.fetch(new URL(`l10n/${code}.json`, document.baseURI));
    if (!response.ok) return {};
    const body: unknown = await response.json();
    if (body === null || typeof body !== "object" || Array.isArray(body)) return {};
    return Object.fromEntries(Object.entries(body).filter(([, value]) => typeof value === "string")) as Record<string, string>;
  } catch {
    return {};
  }
}

/**
 * Loads the language a choice means (`''` for the system's), translates the
 * page from its English and keeps translating it as it changes; answers the
 * resolved code. A table that does not load leaves the words English, but
 * `language()` still reports the code. A later call wins over an earlier one
 * still loading.
 */
export async function startL10n(choice: string): Promise<string> {
  const code = resolveLanguage(choice);
  const mine = ++loadCounter;
  const table = code === "en" ? {} : await fetchTable(code);
  if (mine !== loadCounter) return code;
  currentCode = code;
  document.documentElement.lang = code;
  loadTable(table);
  if (document.body) translateSubtree(document.body);
  forgetPending();
  if (!watcher && document.body) {
    watcher = new MutationObserver(onChanges);
    watcher.observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: kWatchedAttributes,
    });
  }
  return code;
}
