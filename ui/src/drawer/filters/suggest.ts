// SPDX-License-Identifier: MIT
// Search suggestions: as a word is typed in the search field, a list under
// it offers the filters the word could mean. Tab swaps the word for the
// chosen filter's operator and Tab again cycles through the others; Tab
// completes even with the list switched off.
import { icon } from "../../kit/icons";
import { L, Lf } from "../../kit/l10n";
import { isTab } from "../../kit/menu";
import { appOp, CONTAINS, DATES, filterOn, TYPES } from "./filters";

export type Kind = "Type" | "Date" | "App" | "Contains";

export interface Suggestion {
  kind: Kind;
  /** The words shown, in the current language. */
  label: string;
  op: string;
  glyph: string;
}

const kOperators = ["type:", "has:", "app:", "after:", "before:"];
const kMostShown = 6;
const kAppsFreshMs = 30_000;
const kFieldGap = 6;
const kMinWidth = 280;

/** The vocabulary for these application names, in order: types, dates, contents, applications. */
export function vocabulary(apps: readonly string[]): Suggestion[] {
  return [
    ...TYPES.map((o) => ({ kind: "Type" as const, label: L(o.title), op: o.op, glyph: o.glyph })),
    ...DATES.map((o) => ({ kind: "Date" as const, label: L(o.title), op: o.op, glyph: o.glyph })),
    ...CONTAINS.map((o) => ({ kind: "Contains" as const, label: Lf("Has %@", L(o.title)), op: o.op, glyph: o.glyph })),
    ...apps.map((name) => ({ kind: "App" as const, label: name, op: appOp(name), glyph: "grid" })),
  ];
}

/** The run of non-space characters at the end of the text; empty when it ends in white space. */
export function lastWord(query: string): string {
  const match = /\S+$/.exec(query);
  return match ? match[0] : "";
}

function opTokens(op: string): string[] {
  return op.split(/\s+(?=(?:[^"]*"[^"]*")*[^"]*$)/).filter((t) => t !== "");
}

/** What was typed to match against: the last word less any operator and opening quote. */
function needleOf(word: string): { operator: string | null; needle: string } {
  const lower = word.toLowerCase();
  const operator = kOperators.find((o) => lower.startsWith(o)) ?? null;
  if (operator === null) return { operator, needle: lower };
  const rest = lower.slice(operator.length);
  return { operator, needle: rest.startsWith('"') ? rest.slice(1) : rest };
}

/** The suggestions for the text's last word, at most six. */
export function suggestionsFor(query: string, all: readonly Suggestion[]): Suggestion[] {
  const raw = lastWord(query);
  if (raw === "") return [];
  const word = raw.toLowerCase();
  const before = query.slice(0, query.length - raw.length);
  const { operator, needle } = needleOf(raw);
  let pool: Suggestion[];
  if (operator !== null) {
    if (all.some((s) => opTokens(s.op).some((t) => t.toLowerCase() === word))) return [];
    pool = all.filter((s) => opTokens(s.op).some((t) => t.toLowerCase().startsWith(operator)));
  } else {
    if (word.includes(":")) return [];
    pool = [...all];
  }
  const value = (s: Suggestion) => s.op.slice(s.op.indexOf(":") + 1).replaceAll('"', "").toLowerCase();
  const labelStarts = (s: Suggestion) => s.label.toLowerCase().startsWith(needle);
  const kept = pool.filter((s) => {
    if (filterOn(before, s.op)) return false;
    if (needle === "") return true;
    const label = s.label.toLowerCase();
    return labelStarts(s) || label.split(/\s+/).some((w) => w.startsWith(needle)) || value(s).startsWith(needle);
  });
  const ordered = needle === "" ? kept : [...kept.filter(labelStarts), ...kept.filter((s) => !labelStarts(s))];
  return ordered.slice(0, kMostShown);
}

/** The text with its last word replaced by `op` and one space after it. */
export function applied(query: string, op: string): string {
  return `${query.slice(0, query.length - lastWord(query).length)}${op} `;
}

/** Where the typed text matches in a label: [start, end), or null when the whole label is bold. */
export function matchIn(label: string, word: string): [number, number] | null {
  const { needle } = needleOf(word);
  if (needle === "") return null;
  const lower = label.toLowerCase();
  if (lower.startsWith(needle)) return [0, needle.length];
  const found = /\S+/g;
  for (let m = found.exec(lower); m; m = found.exec(lower)) {
    if (m[0].startsWith(needle)) return [m.index, m.index + needle.length];
  }
  return null;
}

export interface SuggestOptions {
  /** Whether the list is shown (the setting `searchAutoSuggest`). */
  shown(): boolean;
  /** Whether the current view takes filters at all. */
  takesFilters(): boolean;
  /** The application names (the host's `sources`). */
  apps(): Promise<string[]>;
}

interface Cycle {
  start: string;
  candidates: Suggestion[];
  at: number;
  result: string;
}

/** Hooks the list to the field; answers an object whose `close` closes the list. */
export function attachSuggestions(search: HTMLInputElement, options: SuggestOptions): { close(): void } {
  let all = vocabulary([]);
  let fetchedAt = -Infinity;
  let fetching: Promise<void> | null = null;
  let rows: Suggestion[] = [];
  let highlighted = 0;
  let cycle: Cycle | null = null;
  let list: HTMLElement | null = null;
  let evaluation = 0;

  const refresh = (): Promise<void> => {
    const now = Date.now();
    if (now - fetchedAt < kAppsFreshMs) return fetching ?? Promise.resolve();
    fetchedAt = now;
    fetching = options
      .apps()
      .catch(() => [] as string[])
      .then((apps) => {
        all = vocabulary(apps);
      });
    return fetching;
  };

  const close = () => {
    list?.remove();
    list = null;
    rows = [];
    search.removeAttribute("aria-activedescendant");
    search.setAttribute("aria-expanded", "false");
  };

  const draw = () => {
    if (rows.length === 0) {
      close();
      return;
    }
    if (!list) {
      list = document.createElement("div");
      list.className = "suggest suggestions";
      list.setAttribute("role", "listbox");
      list.setAttribute("aria-label", "Filter suggestions");
      (document.querySelector(".drawer") ?? document.body).append(list);
    }
    const box = search.getBoundingClientRect();
    list.style.left = `${box.left}px`;
    list.style.top = `${box.bottom + kFieldGap}px`;
    list.style.minWidth = `${Math.max(kMinWidth, box.width)}px`;
    const word = lastWord(search.value);
    const items = rows.map((s, i) => {
      const row = document.createElement("div");
      row.className = "suggest-row";
      row.id = `suggest-${i}`;
      row.setAttribute("role", "option");
      row.setAttribute("aria-selected", String(i === highlighted));
      row.title = L(s.kind);
      row.innerHTML = icon(s.glyph);
      const label = document.createElement("span");
      label.className = "suggest-label";
      const match = matchIn(s.label, word);
      const bold = (text: string): (HTMLElement | string)[] => {
        if (text === "") return [];
        const b = document.createElement("b");
        b.textContent = text;
        return [b];
      };
      if (match === null) {
        label.append(...bold(s.label));
      } else {
        label.append(...bold(s.label.slice(0, match[0])), s.label.slice(match[0], match[1]), ...bold(s.label.slice(match[1])));
      }
      const op = document.createElement("span");
      op.className = "suggest-op";
      op.textContent = s.op;
      op.setAttribute("translate", "no");
      row.append(label, op);
      if (i === highlighted) {
        const cap = document.createElement("kbd");
        cap.textContent = "Tab";
        row.append(cap);
      }
      // A press keeps the focus in the field; a click applies the row.
      row.addEventListener("mousedown", (e) => e.preventDefault());
      row.addEventListener("mousemove", () => {
        if (highlighted !== i) {
          highlighted = i;
          draw();
        }
      });
      row.addEventListener("click", () => apply(search.value, s));
      return row;
    });
    const foot = document.createElement("div");
    foot.className = "suggest-foot";
    foot.textContent = L("↑↓ choose · Tab adds · esc closes");
    list.replaceChildren(...items, foot);
    search.setAttribute("aria-expanded", "true");
    search.setAttribute("aria-activedescendant", `suggest-${highlighted}`);
  };

  const apply = (from: string, s: Suggestion) => {
    const text = applied(from, s.op);
    search.value = text;
    search.setSelectionRange(text.length, text.length);
    close();
    search.dispatchEvent(new Event("input", { bubbles: true }));
  };

  const onInput = async () => {
    if (cycle && cycle.result !== search.value) cycle = null;
    const ticket = ++evaluation;
    // Kept fresh with the list off too: Tab completes from it.
    const fresh = refresh();
    if (!options.shown() || !options.takesFilters()) {
      close();
      return;
    }
    await fresh;
    if (ticket !== evaluation) return;
    rows = suggestionsFor(search.value, all);
    highlighted = 0;
    draw();
  };

  const onKey = (e: KeyboardEvent) => {
    const openList = list !== null && rows.length > 0;
    if (openList && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
      highlighted = (highlighted + (e.key === "ArrowDown" ? 1 : -1) + rows.length) % rows.length;
      draw();
    } else if (openList && e.key === "Escape") {
      close();
    } else if (openList && e.key === "Enter") {
      close();
      return; // The drawer's Return still pastes.
    } else if (isTab(e) && !e.ctrlKey && !e.altKey && !e.metaKey && options.takesFilters()) {
      if (cycle && cycle.result === search.value && cycle.candidates.length > 1) {
        const n = cycle.candidates.length;
        cycle.at = (cycle.at + (e.shiftKey ? -1 : 1) + n) % n;
        // The result is known before the field's input event asks for it.
        cycle.result = applied(cycle.start, cycle.candidates[cycle.at].op);
        apply(cycle.start, cycle.candidates[cycle.at]);
      } else {
        const candidates = openList ? rows : suggestionsFor(search.value, all);
        const caretAtEnd = search.selectionStart === search.value.length && search.selectionEnd === search.value.length;
        if (candidates.length === 0 || !caretAtEnd) return;
        const at = openList ? highlighted : 0;
        const start = search.value;
        cycle = { start, candidates: [...candidates], at, result: applied(start, candidates[at].op) };
        apply(start, candidates[at]);
      }
    } else {
      return;
    }
    e.preventDefault();
    e.stopImmediatePropagation();
  };

  search.addEventListener("input", () => void onInput());
  search.addEventListener("keydown", onKey);
  search.addEventListener("blur", close);
  // Tab completes with the list off: the vocabulary is made ready anyway.
  search.addEventListener("focus", () => void refresh());
  return { close };
}
