// SPDX-License-Identifier: MIT
// The template library: the host's ready-made snippets by category and
// searchable, the lit template's text beside the list; choosing one adds it
// as a snippet of the user's own.
import { el } from "../../kit/dom";
import { rpc } from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { L, Lf } from "../../kit/l10n";
import { closePanel, frame, own } from "../../kit/panel";

/** A template as the host lists it. */
export interface TemplateRow {
  id: string;
  title: string;
  summary: string;
  keyword: string;
  origin: string;
  body: string;
}

export interface CategoryRow {
  id: string;
  title: string;
  summary: string;
  count: number;
}

/** One section of the library: a title and either templates or categories. */
export interface Section {
  title: string;
  rows?: TemplateRow[];
  categories?: CategoryRow[];
}

/** A line of the list: the way back, a category, or a template. */
type Line = { kind: "back" } | { kind: "category"; category: CategoryRow } | { kind: "template"; template: TemplateRow };

const kMaxWidth = 820;
const kMaxHeight = 520;
const kDrawerMargin = 24;

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function text(record: Record<string, unknown>, key: string): string {
  return typeof record[key] === "string" ? (record[key] as string) : "";
}

/** The host's sections, each row kept only when it is well formed. */
export function readSections(value: unknown): Section[] {
  if (!Array.isArray(value)) return [];
  const sections: Section[] = [];
  for (const item of value) {
    if (!isRecord(item)) continue;
    const section: Section = { title: text(item, "title") };
    if (Array.isArray(item.rows)) {
      section.rows = item.rows.filter(isRecord).filter((r) => typeof r.id === "string").map((r) => ({
        id: r.id as string,
        title: text(r, "title"),
        summary: text(r, "summary"),
        keyword: text(r, "keyword"),
        origin: text(r, "origin"),
        body: text(r, "body"),
      }));
    } else if (Array.isArray(item.categories)) {
      section.categories = item.categories.filter(isRecord).filter((c) => typeof c.id === "string").map((c) => ({
        id: c.id as string,
        title: text(c, "title"),
        summary: text(c, "summary"),
        count: typeof c.count === "number" ? c.count : 0,
      }));
    }
    sections.push(section);
  }
  return sections;
}

/**
 * The message after adding a template.
 * @pageText
 */
export function addedText(added: unknown): string {
  if (!isRecord(added) || typeof added.name !== "string") return "Could not add that snippet";
  const keyword = typeof added.keyword === "string" ? added.keyword : "";
  return keyword !== "" ? Lf("Snippet “%@” added with the keyword %@", added.name, keyword) : Lf("Snippet “%@” added", added.name);
}

/** Opens the template library; `added` gets the message to show after an add. */
export function openTemplates(added: (message: string) => void): void {
  const { box, body } = frame("Template library");
  box.classList.add("templates");
  const drawerBox = (document.querySelector(".drawer") ?? document.body).getBoundingClientRect();
  box.style.width = `${Math.min(kMaxWidth, drawerBox.width - kDrawerMargin)}px`;
  box.style.height = `${Math.min(kMaxHeight, drawerBox.height - kDrawerMargin)}px`;
  box.style.maxWidth = "none";
  box.style.maxHeight = "none";

  const search = el("input", "fill-input templates-search");
  search.type = "search";
  search.placeholder = "Search templates";
  search.setAttribute("aria-label", "Search templates");
  search.spellcheck = false;
  const panes = el("div", "templates-panes");
  const list = el("div", "templates-list");
  list.setAttribute("role", "listbox");
  const detail = el("pre", "templates-detail");
  detail.translate = false;
  panes.append(list, detail);
  const foot = el("div", "fill-hint templates-foot");
  foot.textContent = "↑↓ move · Return adds · Esc closes";
  body.append(search, panes, foot);

  let category: CategoryRow | null = null;
  let lines: Line[] = [];
  let lit = 0;
  let request = 0;
  let adding = false;

  const showLit = () => {
    list.querySelectorAll(".templates-row").forEach((row, index) => {
      row.classList.toggle("lit", index === lit);
      if (index === lit) row.setAttribute("aria-selected", "true");
      else row.removeAttribute("aria-selected");
    });
    list.querySelectorAll(".templates-row")[lit]?.scrollIntoView({ block: "nearest" });
    const line = lines[lit];
    // The preview is a text block the page translation leaves alone: a category's summary is the app's words.
    detail.textContent = line?.kind === "template" ? line.template.body : line?.kind === "category" ? L(line.category.summary) : "";
    detail.translate = line?.kind !== "category";
  };

  const add = async (template: TemplateRow) => {
    if (adding) return;
    adding = true;
    let answer: unknown = null;
    try {
      answer = await rpc<unknown>("addSnippetTemplate", { id: template.id });
    } catch {
      answer = null;
    }
    closePanel();
    added(addedText(answer));
  };

  const choose = (index: number) => {
    const line = lines[index];
    if (!line) return;
    if (line.kind === "back") enter(null);
    else if (line.kind === "category") enter(line.category);
    else void add(line.template);
  };

  const rowOf = (line: Line, index: number): HTMLElement => {
    const row = el("div", `templates-row ${line.kind}`);
    row.setAttribute("role", "option");
    const glyph = el("span", "templates-glyph");
    const words = el("span", "templates-words");
    const title = el("span", "templates-title");
    const sub = el("span", "templates-sub");
    let side: HTMLElement | null = null;
    if (line.kind === "back") {
      glyph.innerHTML = icon("chevron-compact-left");
      title.textContent = "All templates";
    } else if (line.kind === "category") {
      glyph.innerHTML = icon("folder");
      title.textContent = line.category.title;
      sub.textContent = line.category.summary;
      side = el("span", "templates-side", String(line.category.count));
    } else {
      glyph.innerHTML = icon("text-quote");
      title.textContent = line.template.title;
      sub.textContent = line.template.summary || line.template.origin;
      if (line.template.keyword) {
        side = el("span", "templates-side keycap", line.template.keyword);
        side.translate = false;
      }
    }
    words.append(title);
    if (sub.textContent) words.append(sub);
    row.append(glyph, words);
    if (side) row.append(side);
    row.addEventListener("mousemove", () => {
      if (line.kind !== "template" || lit === index) return;
      lit = index;
      showLit();
    });
    row.addEventListener("click", () => choose(index));
    return row;
  };

  const draw = async () => {
    const mine = ++request;
    let sections: Section[];
    try {
      sections = readSections(await rpc<unknown>("snippetTemplates", { query: search.value, category: category?.id ?? null }));
    } catch {
      sections = [];
    }
    if (mine !== request) return; // a newer drawing was asked for
    lines = [];
    list.replaceChildren();
    if (category && search.value.trim() === "") {
      lines.push({ kind: "back" });
      list.append(rowOf(lines[0], 0));
    }
    for (const section of sections) {
      const rows: Line[] = [
        ...(section.categories ?? []).map((c): Line => ({ kind: "category", category: c })),
        ...(section.rows ?? []).map((t): Line => ({ kind: "template", template: t })),
      ];
      if (rows.length === 0) continue;
      const head = el("div", "templates-head", section.title);
      list.append(head);
      for (const line of rows) {
        lines.push(line);
        list.append(rowOf(line, lines.length - 1));
      }
    }
    if (lines.length === 0) {
      const none = el("div", "templates-none");
      none.textContent = "No templates match";
      list.append(none);
    }
    lit = Math.max(0, Math.min(lit, lines.length - 1));
    showLit();
  };

  const enter = (next: CategoryRow | null) => {
    category = next;
    lit = 0;
    void draw();
  };

  search.addEventListener("input", () => {
    lit = 0;
    void draw();
  });
  own((press) => {
    if (press.key === "ArrowDown" || press.key === "ArrowUp") {
      press.preventDefault();
      if (lines.length === 0) return;
      lit = (lit + (press.key === "ArrowDown" ? 1 : -1) + lines.length) % lines.length;
      showLit();
    } else if (press.key === "Enter") {
      press.preventDefault();
      choose(lit);
    } else if (press.key === "Backspace" && search.value === "" && category) {
      press.preventDefault();
      enter(null);
    }
  });
  void draw();
  search.focus();
}
