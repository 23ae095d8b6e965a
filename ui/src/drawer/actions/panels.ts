// SPDX-License-Identifier: MIT
// The panels and one-step actions on a text clip or any clip: Peek,
// Transform, Edit before paste, Compare, Copy Color As, the smart actions,
// Fix spelling, typing out, opening a clip's file or link, and Make a chart.
// A clip's own text always goes in as text, never as markup, and is marked
// not to be translated.
import { button, el, ownText } from "../../kit/dom";
import { contentOf } from "./content";
import {
  copyClip,
  copyText,
  fixSpelling,
  openClipFile,
  openNotes,
  openUrl,
  pasteClip,
  pasteText,
  picturePreviewUrl,
  pictureUrl,
  rpc,
  typeOut,
} from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { typeOf } from "../../kit/kinds";
import { L, Lf } from "../../kit/l10n";
import { closePanel, frame, own } from "../../kit/panel";
import type { ActionHooks, ActionRow } from "../base/actionhooks";
import { appIcon } from "../base/appicons";
import { formatsOf, hexOf, inkOn, parseColour, swatch, type ClipColor } from "./color";
import { jsonFragment } from "./jsonview";
import type { NavigationKey } from "../base/keymap";
import { stillHere } from "./place";
import { leftOutNote, shownPart } from "./shown";

async function used(id: string, text?: string): Promise<{ text: string; picture?: string; files?: string[] } | null> {
  try {
    const answer = await rpc<unknown>("use", text === undefined ? { id } : { id, text });
    if (answer === null || typeof answer !== "object" || typeof (answer as { text?: unknown }).text !== "string") return null;
    const a = answer as { text: string; picture?: unknown; files?: unknown };
    const out: { text: string; picture?: string; files?: string[] } = { text: a.text };
    if (typeof a.picture === "string") out.picture = a.picture;
    if (Array.isArray(a.files)) out.files = a.files.map(String);
    return out;
  } catch {
    return null;
  }
}

async function pasteUsed(id: string, text?: string): Promise<void> {
  const clip = await used(id, text);
  if (clip) await pasteClip(clip).catch(() => {});
}

/** How long Copied marks stay. */
const kCopiedMs = 800;

/** @param words @pageText */
function copiedMark(target: HTMLElement, words: string): void {
  target.textContent = L("Copied ✓");
  setTimeout(() => {
    target.textContent = L(words);
  }, kCopiedMs);
}

// --- Peek ---

interface Fact {
  label: string;
  value: string;
}
interface LinkParts {
  host: string;
  path: string;
  secure: boolean;
  params: { key: string; value: string; tracking: boolean }[];
}
interface PeekView {
  text: string;
  facts: Fact[];
  link: LinkParts | null;
  pretty: string | null;
  pictureText?: string;
}

const kHiddenWhenMasked = new Set(["Reading time", "JSON", "Top level", "Depth", "Site", "Secure", "Parameters"]);
/** @pageText */
const kTiles = ["Characters", "Words", "Lines"];
/** A link lists this many parameters. */
const kParams = 14;
/** Longer pretty JSON is drawn plain. */
const kColouredJson = 40000;
/** The details column shows while the drawer is at least this wide. */
const kDetailsFrom = 808;

function asPeek(value: unknown): PeekView | null {
  if (value === null || typeof value !== "object") return null;
  const v = value as Partial<PeekView>;
  return {
    text: typeof v.text === "string" ? v.text : "",
    facts: Array.isArray(v.facts) ? v.facts.filter((f) => f && typeof f.label === "string").map((f) => ({ label: f.label, value: String(f.value) })) : [],
    link: v.link && typeof v.link === "object" ? v.link : null,
    pretty: typeof v.pretty === "string" ? v.pretty : null,
    pictureText: typeof v.pictureText === "string" ? v.pictureText : undefined,
  };
}

function peekKeys(press: KeyboardEvent, enter: () => void, step?: (key: NavigationKey) => void): void {
  if (press.key === "Enter") {
    press.preventDefault();
    enter();
  } else if (press.key === " " || (press.ctrlKey && press.key.toLowerCase() === "y")) {
    press.preventDefault();
    closePanel();
  } else if (step && !press.ctrlKey && !press.altKey && !press.metaKey) {
    const keys: Record<string, NavigationKey> = {
      ArrowLeft: "ArrowLeft",
      ArrowRight: "ArrowRight",
      ArrowUp: "ArrowUp",
      ArrowDown: "ArrowDown",
      PageUp: "PageUp",
      PageDown: "PageDown",
      Home: "Home",
      End: "End",
    } as Record<string, NavigationKey>;
    if (Object.hasOwn(keys, press.key)) {
      press.preventDefault();
      step(keys[press.key]);
    }
  }
}

function peekFrame(title: string): { box: HTMLElement; body: HTMLElement } {
  const made = frame(title);
  made.box.classList.add("peek");
  const head = made.box.querySelector(".panel-head");
  head?.append(el("span", "panel-head-hint", "space to close"));
  return made;
}

function firstFileName(row: ActionRow, text: string): string {
  const first = row.files?.[0] ?? text.split("\n")[0] ?? "";
  const name = first.split(/[\\/]/).pop() ?? "";
  return name === "" ? first : name;
}

/** Peek at a clip: the whole clip, and beside it what the host knows of it. */
export async function openPeek(row: ActionRow, step?: (key: NavigationKey) => void): Promise<void> {
  const here = stillHere();
  let view: PeekView | null = null;
  try {
    view = asPeek(await rpc<unknown>("peek", { id: row.id }));
  } catch {
    view = null;
  }
  let text = view?.text ?? null;
  if (text === null) {
    text = await contentOf(row.id);
    if (text === null && !view) return;
  }
  if (!here()) return;
  const body = text ?? "";
  const kind = typeOf(row.type).name;
  const { box, body: panel } = peekFrame(row.source ? L(kind) + " · " + row.source : kind);
  panel.classList.add("peek-body");
  const clip = el("div", "peek-clip");
  panel.append(clip);
  const masked = row.masked === true;
  // A colour is written in at most 80 characters; a longer text is not spread into characters to find out.
  const colour = !masked && !view?.link && body.length <= 400 && [...body.trim()].length <= 80 ? parseColour(body.trim()) : null;

  if (row.type === "image") {
    const plate = el("div", "peek-plate");
    const picture = el("img", "peek-picture");
    picture.draggable = false;
    picture.alt = "";
    // The preview: a picture of 8192 x 8192 would cost the web view a quarter of a gigabyte.
    picture.src = picturePreviewUrl(row.id);
    picture.addEventListener("error", () => plate.replaceChildren(el("div", "peek-missing", "This picture is not on this computer")));
    plate.append(picture);
    clip.append(plate);
  } else if (row.type === "file" && row.thumb) {
    const picture = el("img", "peek-thumb");
    picture.draggable = false;
    picture.alt = "";
    picture.src = pictureUrl(row.id);
    clip.append(picture, ownText("div", "peek-file", firstFileName(row, body)));
  } else if (masked) {
    clip.append(el("div", "peek-text masked", "••••••••  (sensitive: reveal the clip to see it)"));
  } else if (view?.link) {
    const link = view.link;
    const top = el("div", "peek-host");
    top.insertAdjacentHTML("afterbegin", icon(link.secure ? "lock-fill" : "lock-open"));
    top.append(ownText("span", "", link.host));
    clip.append(top, ownText("div", "peek-path", link.path));
    if (link.params.length > 0) {
      clip.append(el("div", "peek-heading", "Query parameters"));
      for (const p of link.params.slice(0, kParams)) {
        const line = el("div", "peek-param");
        line.append(ownText("span", "param-key", p.key), "  =  ", ownText("span", "param-value", p.value));
        if (p.tracking) line.append(el("span", "param-tracking", "tracking"));
        clip.append(line);
      }
      if (link.params.length > kParams) clip.append(el("div", "peek-more", Lf("and %@ more", link.params.length - kParams)));
    }
    const address = shownPart(body.trim());
    clip.append(el("div", "peek-heading", "Full address"), ownText("div", "peek-address", address.text));
    if (address.left > 0) clip.append(leftOutNote(address.left));
  } else if (colour) {
    clip.append(swatch(colour, "swatch peek-swatch"));
    const list = el("div", "peek-notations");
    for (const n of formatsOf(colour)) {
      const line = el("div", "peek-notation");
      const copy = el("button", "icon-button");
      copy.type = "button";
      copy.title = Lf("Copy %@", n.name);
      copy.insertAdjacentHTML("afterbegin", icon("copy"));
      copy.addEventListener("click", () => {
        void copyText(n.value);
        window.dispatchEvent(new CustomEvent("drawer-note", { detail: Lf("Copied %@", n.name) }));
      });
      line.append(el("span", "notation-name", n.name), ownText("span", "notation-value", n.value), copy);
      list.append(line);
    }
    clip.append(list);
  } else {
    const block = el("pre", "peek-text");
    block.setAttribute("translate", "no");
    block.tabIndex = 0;
    if (row.type === "json" || view?.pretty) block.classList.add("mono");
    const shown = shownPart(view?.pretty ?? body);
    if (view?.pretty && view.pretty.length <= kColouredJson) block.append(jsonFragment(view.pretty));
    else block.textContent = shown.text;
    clip.append(block);
    if (shown.left > 0) clip.append(leftOutNote(shown.left));
  }

  if (view && (document.querySelector(".drawer")?.clientWidth ?? window.innerWidth) >= kDetailsFrom) {
    panel.append(detailsColumn(row, view, masked));
  }
  own((press) => peekKeys(press, () => (closePanel(), void pasteUsed(row.id)), step));
  box.focus();
}

function detailsColumn(row: ActionRow, view: PeekView, masked: boolean): HTMLElement {
  const column = el("div", "peek-details");
  const facts = view.facts.filter((f) => !(masked && kHiddenWhenMasked.has(f.label)));
  const fact = (label: string) => facts.find((f) => f.label === label);
  const from = fact("From")?.value;
  const who = el("div", "peek-who");
  const known = from ? appIcon(from, () => {}) : null;
  if (known) {
    const picture = el("img", "peek-app");
    picture.src = known;
    picture.alt = "";
    who.append(picture);
  } else {
    who.insertAdjacentHTML("afterbegin", icon("clipboard"));
  }
  who.append(from ? ownText("span", "peek-from", from) : el("span", "peek-from", "Clipboard"));
  column.append(who);
  const copied = fact("Copied");
  if (copied) {
    const when = el("div", "peek-when", copied.value.split("\n")[0]);
    // The host's count words are English; the row says how often it was copied.
    when.title = `${copied.value.split("\n")[0]}, ${row.copyCount === 1 ? L("once") : Lf("%@ times", row.copyCount)}`;
    column.append(when);
  }
  const type = fact("Type");
  if (type) column.append(el("span", "badge", type.value));
  const tiles = el("div", "peek-tiles");
  for (const label of kTiles) {
    const tile = fact(label);
    if (!tile || masked) continue;
    const box = el("div", "peek-tile");
    box.append(el("strong", "", tile.value), el("span", "", label));
    tiles.append(box);
  }
  if (tiles.childElementCount > 0) column.append(tiles);
  for (const f of facts) {
    if (["From", "Copied", "Type", ...kTiles].includes(f.label)) continue;
    const line = el("div", "peek-fact");
    // A site is the user's; other values are numbers or the host's words ("Valid", "Yes"), or a reading time ("2 min") read by its key.
    const minutes = /^(\d+) min$/.exec(f.value);
    const value = f.label === "Site" ? f.value : minutes ? Lf("%@ min", minutes[1]) : L(f.value);
    line.title = value;
    line.append(el("span", "fact-label", f.label), ownText("span", "fact-value", value.replace(/\n/g, " ")));
    column.append(line);
  }
  if (view.pictureText) {
    column.append(el("div", "peek-heading", "Text in this image"));
    column.append(ownText("div", "peek-picture-text", view.pictureText.split("\n").slice(0, 10).join("\n")));
  }
  const buttons = el("div", "peek-buttons");
  buttons.append(button("Paste", () => (closePanel(), void pasteUsed(row.id)), "primary"));
  const more = el("div", "peek-buttons-more");
  more.append(
    button("Copy", () => {
      closePanel();
      void used(row.id).then((clip) => clip && copyClipAs(clip));
    }),
  );
  if (view.link && !masked) more.append(button("Open link", () => (closePanel(), void openUrl(view.text.trim()))));
  buttons.append(more);
  column.append(buttons);
  return column;
}

async function copyClipAs(clip: { text: string; picture?: string; files?: string[] }): Promise<void> {
  await copyClip(clip).catch(() => {});
}

/** Peek at an emoji of the Emoji tab. */
export function openEmojiPeek(char: string, name: string, pasteIt: () => void, step?: (key: NavigationKey) => void): void {
  const { box, body } = peekFrame(name ? Lf("Emoji · %@", name) : "Emoji");
  body.append(ownText("div", "peek-emoji", char));
  own((press) => peekKeys(press, () => (closePanel(), pasteIt()), step));
  box.focus();
}

// --- Transform ---

/** Transform: every transform of the host, previewed on the clip, then pasted, copied or kept. */
export async function openTransform(row: ActionRow, hooks: ActionHooks): Promise<void> {
  const here = stillHere();
  let titles: string[] = [];
  try {
    const answer = await rpc<unknown>("transforms", {});
    titles = Array.isArray(answer) ? answer.map(String) : [];
  } catch {
    titles = [];
  }
  if (!here()) return;
  const { box, body } = frame("Transform");
  box.classList.add("transform-panel");
  box.querySelector(".panel-head")?.append(el("span", "panel-head-hint", "↑↓ choose · Return paste · Esc close"));
  const columns = el("div", "transform-columns");
  const left = el("div", "transform-left");
  const field = el("input", "fill-input");
  field.placeholder = "Filter";
  field.setAttribute("aria-label", "Filter transforms");
  field.spellcheck = false;
  const list = el("div", "transform-list");
  left.append(field, list);
  const result = el("pre", "transform-result");
  result.setAttribute("aria-live", "polite");
  columns.append(left, result);
  // A long output takes seconds to reach the host: the panel says at once
  // that it works and takes no other choice meanwhile; closed or left by
  // then, it stays as the user left it.
  let replacing = false;
  const working = el("div", "panel-status", "Working…");
  working.setAttribute("role", "status");
  const replace = button("Replace clip", () => {
    if (output === null || replacing) return;
    replacing = true;
    field.readOnly = true;
    enable();
    foot.prepend(working);
    const here = stillHere();
    void rpc("replaceClipText", { id: row.id, text: output }).then(
      () => {
        const still = here();
        if (still) closePanel();
        hooks.changed();
        if (still) hooks.note("Clip replaced");
      },
      () => {
        if (here()) closePanel();
      },
    );
  });
  const copy = button("Copy", () => {
    if (output === null) return;
    closePanel();
    void copyText(output);
    hooks.note("Copied the result");
  });
  const paste = button("Paste", () => {
    if (output === null) return;
    const text = output;
    closePanel();
    void pasteUsed(row.id, text);
  }, "primary");
  const foot = el("div", "fill-foot");
  const group = el("div", "panel-buttons");
  group.append(replace, copy, paste);
  foot.append(group);
  body.append(columns, foot);

  let hits = titles;
  let lit = 0;
  let output: string | null = null;
  let request = 0;
  const enable = (): void => {
    for (const b of [replace, copy, paste]) b.disabled = output === null || replacing;
    result.classList.toggle("dim", output === null);
  };
  const preview = async (): Promise<void> => {
    const mine = ++request;
    output = null;
    enable();
    if (hits.length === 0) {
      result.removeAttribute("translate");
      result.textContent = L("No transform matches.");
      return;
    }
    let answer: unknown = null;
    try {
      answer = await rpc<unknown>("transform", { id: row.id, title: hits[lit] });
    } catch {
      answer = null;
    }
    if (mine !== request) return;
    if (typeof answer === "string") {
      output = answer;
      const shown = shownPart(answer);
      result.setAttribute("translate", "no");
      result.textContent = shown.text;
      if (shown.left > 0) result.append(leftOutNote(shown.left));
    } else {
      result.removeAttribute("translate");
      result.textContent = L("This transform has nothing to change here.");
    }
    enable();
  };
  // The lit title is the list's one tab stop, and a title that takes the focus is lit:
  // the focus and the light never sit on two titles, and Return pastes the one both are on.
  const mark = (): void => {
    const items = [...list.children] as HTMLElement[];
    items.forEach((item, i) => {
      item.classList.toggle("on", i === lit);
      item.setAttribute("aria-selected", String(i === lit));
      item.tabIndex = i === lit ? 0 : -1;
    });
    const item = items[lit];
    if (item && list.contains(document.activeElement) && document.activeElement !== item) item.focus();
    item?.scrollIntoView?.({ block: "nearest" });
  };
  const light = (index: number): void => {
    if (index === lit || replacing) return;
    lit = index;
    mark();
    void preview();
  };
  const drawList = (): void => {
    list.replaceChildren();
    if (hits.length === 0) {
      list.append(el("div", "transform-none", "No matches"));
      return;
    }
    hits.forEach((title, index) => {
      const item = el("button", "transform-title", title);
      item.type = "button";
      item.setAttribute("role", "option");
      item.setAttribute("translate", "no");
      item.addEventListener("focus", () => light(index));
      item.addEventListener("click", () => light(index));
      list.append(item);
    });
    mark();
  };
  list.setAttribute("role", "listbox");
  field.addEventListener("input", () => {
    const query = field.value.trim().toLowerCase();
    hits = titles.filter((t) => t.toLowerCase().includes(query));
    lit = 0;
    drawList();
    void preview();
  });
  own((press) => {
    if (replacing) return;
    if ((press.key === "ArrowDown" || press.key === "ArrowUp") && hits.length > 0) {
      press.preventDefault();
      light((lit + (press.key === "ArrowDown" ? 1 : hits.length - 1)) % hits.length);
    } else if (press.key === "Enter" && output !== null) {
      press.preventDefault();
      (press.ctrlKey ? copy : paste).click();
    }
  });
  enable();
  drawList();
  void preview();
  field.focus();
}

// --- Edit before paste ---

/** Edit before paste: the clip's text to change, then pasted; the history keeps the clip as it was. */
export async function openEditor(row: ActionRow): Promise<void> {
  const here = stillHere();
  let text: string;
  try {
    const answer = await rpc<unknown>("content", { id: row.id });
    text = typeof answer === "string" ? answer : "";
  } catch {
    return;
  }
  if (!here()) return;
  const { box, body } = frame("Edit before paste");
  box.classList.add("editor-panel");
  const area = el("textarea", "fill-input editor-text");
  area.spellcheck = false;
  // The beginning is edited; what is left out is pasted after it unchanged.
  const shown = shownPart(text);
  const rest = text.slice(shown.text.length);
  area.value = shown.text;
  area.setAttribute("translate", "no");
  body.append(area);
  if (shown.left > 0) body.append(leftOutNote(shown.left));
  body.append(el("div", "fill-hint", "Ctrl+Return pastes. Esc cancels."));
  own((press) => {
    if (press.key === "Enter" && press.ctrlKey) {
      press.preventDefault();
      const edited = area.value + rest;
      closePanel();
      void pasteUsed(row.id, edited);
    }
  });
  area.focus();
  area.setSelectionRange(0, 0);
}

// --- Compare ---

interface Compared {
  /** The rows the host sends: the comparison's beginning. */
  lines: { kind: string; text: string }[] | null;
  json: boolean;
  /** How many characters of the comparison's rows the host left out. */
  left?: number;
}

/** Compare of the first two marked clips, given the host's answer. */
export function openCompare(compared: unknown, marked: number): void {
  const { box, body } = frame("Compare");
  box.classList.add("compare-panel");
  if (marked > 2) body.append(el("div", "compare-count", Lf("%@ marked, comparing ① and ②", marked)));
  const reply = compared !== null && typeof compared === "object" ? (compared as Compared) : null;
  body.append(
    el("div", "compare-legend", L("− first marked clip   ·   + second marked clip") + (reply?.json ? L("   ·   JSON compared by its data") : "")),
  );
  const out = el("div", "compare-lines");
  if (!reply) out.append(el("div", "", "Those clips can't be read."));
  else if (!Array.isArray(reply.lines)) out.append(el("div", "", "These clips are too long to compare line by line."));
  else if (!reply.lines.some((l) => l.kind === "removed" || l.kind === "added") && !(Number(reply.left) > 0)) {
    out.append(el("div", "", "The two clips are the same."));
  } else {
    for (const line of reply.lines) {
      const sign = line.kind === "removed" ? "−" : line.kind === "added" ? "+" : " ";
      out.append(ownText("div", `diff-line ${line.kind}`, sign + " " + line.text));
    }
    if (Number(reply.left) > 0) out.append(leftOutNote(Number(reply.left)));
  }
  body.append(out);
  own(() => {});
}

// --- Copy Color As and the smart actions ---

/** Copy Color As: every notation of the colour, one to copy. */
export function copyColorAs(colour: ClipColor, hooks: ActionHooks): void {
  const { box, body } = frame("Copy Color As");
  box.classList.add("color-panel");
  box.querySelector(".panel-head")?.append(el("span", "panel-head-hint", "↑↓ choose · Return copy · Esc close"));
  const dark = document.documentElement.dataset.appearance === "dark";
  const chip = swatch(colour, "swatch color-swatch");
  chip.style.color = inkOn(colour, dark);
  chip.textContent = hexOf(colour);
  const rows = el("div", "color-rows");
  const notations = formatsOf(colour);
  let lit = 0;
  const items: HTMLElement[] = [];
  const copyRow = (index: number): void => {
    const value = notations[index].value;
    void copyText(value);
    closePanel();
    hooks.note(Lf("Copied %@", value));
  };
  const mark = (): void => items.forEach((item, i) => item.classList.toggle("on", i === lit));
  notations.forEach((n, index) => {
    const item = el("button", "color-row");
    item.type = "button";
    item.insertAdjacentHTML("beforeend", icon("copy"));
    item.prepend(el("span", "notation-name", n.name), ownText("span", "notation-value", n.value));
    item.addEventListener("mousemove", () => ((lit = index), mark()));
    // Tab lights the row it reaches; Return and Space then copy that row (the panel frame presses it).
    item.addEventListener("focus", () => ((lit = index), mark()));
    item.addEventListener("click", () => copyRow(index));
    items.push(item);
    rows.append(item);
  });
  const layout = el("div", "color-layout");
  layout.append(chip, rows);
  body.append(layout);
  mark();
  own((press) => {
    if (press.key === "ArrowDown" || press.key === "ArrowUp") {
      press.preventDefault();
      lit = (lit + (press.key === "ArrowDown" ? 1 : items.length - 1)) % items.length;
      mark();
      if (rows.contains(document.activeElement)) items[lit].focus();
    } else if (press.key === "Enter") {
      press.preventDefault();
      copyRow(lit);
    }
  });
}

/**
 * The result panel: a text to copy or paste.
 * @param title @pageText
 */
export function resultPanel(title: string, text: string): void {
  const { box, body } = frame(title);
  box.classList.add("result-panel");
  const area = el("textarea", "fill-input result-text");
  area.readOnly = true;
  area.spellcheck = false;
  const shown = shownPart(text);
  area.value = shown.text;
  area.setAttribute("translate", "no");
  area.rows = Math.min(6, shown.text.split("\n", 6).length + 1);
  const copy = button("Copy", () => {
    void copyText(text);
    copiedMark(copy, "Copy");
  });
  const paste = button("Paste", () => (closePanel(), void pasteText(text, false)), "primary");
  const foot = el("div", "fill-foot");
  const group = el("div", "panel-buttons");
  group.append(copy, paste);
  foot.append(el("span", "fill-hint", "Ctrl Return copies · Esc closes"), group);
  body.append(area);
  if (shown.left > 0) body.append(leftOutNote(shown.left));
  body.append(foot);
  own((press) => {
    if (press.key === "Enter" && press.ctrlKey) {
      press.preventDefault();
      copy.click();
    }
  });
  paste.focus();
}

/** The smart action of a prose clip with a smart finding. */
export function runSmart(row: ActionRow, finding: { kind: string; result: string }, hooks: ActionHooks): void {
  if (finding.kind === "timestamp") {
    resultPanel("Timestamp converted", finding.result);
  } else if (finding.kind === "calculate") {
    const { box, body } = frame("Calculate");
    box.classList.add("calculate-panel");
    const sum = el("button", "panel-button primary calc-result", "= " + finding.result);
    sum.type = "button";
    sum.title = L("Copy");
    sum.setAttribute("translate", "no");
    sum.addEventListener("click", () => {
      void copyText(finding.result);
      sum.textContent = L("Copied ✓");
      setTimeout(() => (sum.textContent = "= " + finding.result), kCopiedMs);
    });
    body.append(ownText("div", "calc-question", row.preview.trim()), sum);
    own(() => {});
    sum.focus();
  } else {
    closePanel();
    void copyText(finding.result);
    hooks.note(Lf("Copied %@", finding.result));
  }
}

// --- Fix spelling, typing, files and links, charts ---

/**
 * Fix spelling: a long clip takes seconds to read and check, so a panel says
 * at once that it is working; Escape closes it, and its answer is dropped.
 */
export async function fixSpellingOf(row: ActionRow, hooks: ActionHooks): Promise<void> {
  const { box, body } = frame("Fix spelling");
  box.classList.add("result-panel");
  const status = el("div", "panel-status", "Working…");
  status.setAttribute("role", "status");
  body.append(status);
  own(() => {});
  const here = stillHere();
  const text = await contentOf(row.id);
  if (!here()) return;
  if (text === null) return (closePanel(), hooks.note("Couldn't read that clip"));
  const fixed = await fixSpelling(text);
  if (!here()) return;
  closePanel();
  if (fixed === "preview") hooks.note("Spelling is checked in the app, not in this preview.");
  else if (fixed === false) hooks.note("Couldn't check the spelling");
  else if (fixed === null) hooks.note("No spelling issues found");
  else resultPanel("Spelling fixed", fixed);
}

/** Texts longer than this ask before they are typed. */
const kTypeAtOnce = 2000;

/** The whole characters of `text`, counted without spreading it (a clip may hold millions). */
function charCount(text: string): number {
  let pairs = 0;
  for (let i = 1; i < text.length; i++) {
    const low = text.charCodeAt(i);
    const high = text.charCodeAt(i - 1);
    if (low >= 0xdc00 && low <= 0xdfff && high >= 0xd800 && high <= 0xdbff) {
      pairs++;
      i++;
    }
  }
  return text.length - pairs;
}

export async function typeOutClip(row: ActionRow, hooks: ActionHooks): Promise<void> {
  closePanel();
  const here = stillHere();
  const text = await contentOf(row.id);
  if (!here()) return;
  if (text === null) return hooks.note("Couldn't read that clip");
  const type = async (): Promise<void> => {
    closePanel();
    const done = await typeOut(text);
    if (done === "preview") hooks.note("Typing works in the app, not in this preview.");
    else if (!done) hooks.note("Couldn't type that");
  };
  const count = charCount(text);
  if (count <= kTypeAtOnce) return type();
  const { box, body } = frame(Lf("Type %@ characters?", count));
  box.classList.add("ask-panel");
  body.append(el("div", "", "Quillfern will type this clip into the app behind it, one keystroke at a time. Press Esc while it types to stop."));
  const cancel = button("Cancel", () => closePanel());
  const go = button("Type it", () => void type(), "primary");
  const group = el("div", "panel-buttons");
  group.append(cancel, go);
  body.append(group);
  own((press) => {
    if (press.key === "Enter" && document.activeElement !== cancel) {
      press.preventDefault();
      go.click();
    }
  });
  go.focus();
}

export async function openFileOf(row: ActionRow, reveal: boolean, hooks: ActionHooks): Promise<void> {
  closePanel();
  const here = stillHere();
  const text = await contentOf(row.id);
  if (text === null || !here()) return;
  const path = text.split("\n").map((l) => l.trim()).find((l) => l !== "");
  if (!path) return hooks.note("Couldn't open that");
  const done = await openClipFile(row.id, path, reveal);
  if (done === "preview") hooks.note("Files open in the app, not in this preview.");
  else if (!done) hooks.note("Couldn't open that");
}

/** Whether a text may be opened as a link: only the two web schemes, written in lower case. */
export function openableLink(text: string): boolean {
  return text.startsWith("https://") || text.startsWith("http://");
}

export async function openLinkOf(row: ActionRow): Promise<void> {
  closePanel();
  const here = stillHere();
  const text = (await contentOf(row.id))?.trim();
  if (text && openableLink(text) && here()) await openUrl(text).catch(() => {});
}

export async function makeChart(row: ActionRow, hooks: ActionHooks): Promise<void> {
  closePanel();
  const here = stillHere();
  let made: unknown = null;
  try {
    made = await rpc<unknown>("chartFromClip", { id: row.id });
  } catch {
    made = null;
  }
  if (!here()) return;
  if (made && typeof made === "object" && typeof (made as { id?: unknown }).id === "string") await openNotes().catch(() => {});
  else hooks.note("This clip has no numbers to chart");
}
