// SPDX-License-Identifier: MIT
// The action bar (Ctrl K, a right-click, a card's More button): every action
// on one clip as chips in sections, filtered by typing and run by Return;
// and the quick actions a card's footer shows. Which quick actions a clip
// gets depends on its kind, its preview's shape, the user's switches and
// what this session can do; their order is the user's (see order.ts), and
// dragging a chip in the bar changes it.
import { el } from "../../kit/dom";
import { copyClip, copyText, pasteClip, rpc } from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { L, Lf } from "../../kit/l10n";
import { closePanel, frame, own } from "../../kit/panel";
import { isTab } from "../../kit/menu";
import { colourOf } from "./color";
export type { ActionHooks, ActionRow } from "../base/actionhooks";
import { applyOrder, dropSlot, reorder } from "./order";
import {
  copyColorAs,
  fixSpellingOf,
  makeChart,
  openFileOf,
  openLinkOf,
  openEditor,
  openTransform,
  runSmart,
  typeOutClip,
} from "./panels";
import { pictureAction } from "./pictures";
import { looksLikeMarkdown, mightChart, mightTable } from "./shapes";
import { kShownChars } from "./shown";
import type { ActionHooks, ActionRow } from "../base/actionhooks";

export interface Action {
  /** @pageText */
  group: string;
  /** @pageText */
  title: string;
  glyph: string;
  run(): void;
  /** @pageText */
  detail?: string;
}

export interface QuickAction extends Action {
  token: string;
}

const switches: Record<string, unknown> = {};
let typingWorks = true;
let spellingWorks = true;
let savedOrder: string[] = [];

/** Merges the quick-action switches (settings beginning with `qa`) into the ones kept. */
export function setQuickActionSwitches(record: Record<string, unknown>): void {
  for (const [key, value] of Object.entries(record)) if (key.startsWith("qa")) switches[key] = value;
}
export function setTypingWorks(on: boolean): void {
  typingWorks = on;
}
export function setSpellingWorks(on: boolean): void {
  spellingWorks = on;
}
export function setQuickActionOrder(order: unknown): void {
  savedOrder = Array.isArray(order) ? order.filter((t): t is string => typeof t === "string") : [];
}
/** The QR, Markdown, Regex and table panels, read the first time one opens (a chunk of their own in the app). */
function devPanels(): Promise<typeof import("./devpanels")> {
  return import("./devpanels");
}

function on(key: string): boolean {
  return switches[key] !== false;
}

const kProse = new Set(["text", "long", "json", "snippet"]);
interface SmartEntry {
  /** @pageText */
  title: string;
  glyph: string;
}
const kSmart: Record<string, SmartEntry> = {
  timestamp: { title: "Convert timestamp", glyph: "clock" },
  calculate: { title: "Calculate", glyph: "function" },
  clean: { title: "Copy cleaned", glyph: "wand" },
};

/** The quick actions a clip gets, in the user's order; `compact` leaves out the bar-only ones. */
export function quickActions(row: ActionRow, hooks: ActionHooks, compact: boolean): QuickAction[] {
  const prose = kProse.has(row.type);
  const picture = row.type === "image";
  const file = row.type === "file";
  const textual = !picture && !file;
  const preview = row.preview;
  const out: QuickAction[] = [];
  /** @param title @pageText */
  const add = (token: string, title: string, glyph: string, run: () => void, barOnly = false): void => {
    if (!(compact && barOnly)) out.push({ group: "Quick actions", token, title, glyph, run });
  };
  if (file) add("openFile", "Open File", "arrow-up-forward", () => void openFileOf(row, false, hooks));
  if (file && on("qaRevealFinder")) add("revealInFinder", "Show in folder", "folder", () => void openFileOf(row, true, hooks));
  if (on("qaSmart")) {
    const colour = colourOf(row.type, preview);
    const smart = row.smart ? kSmart[row.smart.kind] : undefined;
    if (colour) add("smart", "Copy Color As", "eyedropper", () => copyColorAs(colour, hooks));
    else if (prose && smart && row.smart) {
      const finding = row.smart;
      add("smart", smart.title, smart.glyph, () => runSmart(row, finding, hooks));
    }
  }
  if (prose && on("qaFixSpelling") && spellingWorks) add("fixSpelling", "Fix spelling", "abc-dotted", () => void fixSpellingOf(row, hooks));
  if (prose && on("qaQRCode")) add("qrCode", "QR Code", "qrcode-make", () => void devPanels().then((panels) => panels.openQrCode(row, hooks)));
  if (textual && on("qaTransform")) add("transform", "Transform", "wand-stars", () => void openTransform(row, hooks), true);
  if (textual && on("qaEdit")) add("editClip", "Edit before paste", "pencil", () => void openEditor(row), true);
  if (prose && on("qaMarkdown") && looksLikeMarkdown(preview))
    add("markdownPreview", "Markdown preview", "doc-richtext", () => void devPanels().then((panels) => panels.openMarkdownPreview(row, hooks)), true);
  if (prose && on("qaRegexTester")) add("regexTest", "Regex tester", "asterisk-circle", () => void devPanels().then((panels) => panels.openRegexTester(row, hooks)), true);
  if (prose && on("qaCSVViewer") && mightTable(preview)) add("csvTable", "View as table", "tablecells", () => void devPanels().then((panels) => panels.openCsvTable(row, hooks)), true);
  if (["text", "long", "json"].includes(row.type) && on("qaChart") && mightChart(preview))
    add("chart", "Make a chart", "chart", () => void makeChart(row, hooks), true);
  if (prose && on("qaTypeOut") && typingWorks) add("typeOut", "Type instead of paste", "keyboard", () => void typeOutClip(row, hooks), true);
  if (row.type === "url" && on("qaOpenLink")) add("openLink", "Open Link", "link", () => void openLinkOf(row));
  if (picture) {
    /** @param title @pageText */
    const pic = (token: string, title: string, glyph: string, key?: string): void => {
      if (!key || on(key)) add(token, title, glyph, () => pictureAction(token, row, hooks));
    };
    pic("extractText", "Copy Text", "text-viewfinder", "qaExtractText");
    pic("scanImage", "Smart actions", "text-magnifier");
    pic("decodeQR", "Scan QR / barcode", "qrcode", "qaDecodeQR");
    pic("redact", "Redact", "eye-slash", "qaRedact");
    pic("saveImageAs", "Save to Pictures", "square-arrow-down", "qaSaveImage");
  }
  add("burn", row.burn ? "Keep after paste" : "Burn after paste", "flame", () => void setBurn(row, hooks), true);
  return applyOrder(out, savedOrder);
}

async function setBurn(row: ActionRow, hooks: ActionHooks): Promise<void> {
  closePanel();
  try {
    await rpc("setBurn", { id: row.id, on: !row.burn });
  } catch {
    // Nothing changed; the card still says what is true.
  }
  hooks.changed();
}

/** How many quick actions fit in a card's footer. */
const kFooterLimit = 2;

/** The quick actions a card's footer shows, and whether it needs a More button. */
export function footerActions(row: ActionRow, hooks: ActionHooks): { shown: QuickAction[]; more: boolean } {
  if (row.masked) return { shown: [], more: false };
  const list = quickActions(row, hooks, true);
  return list.length > kFooterLimit ? { shown: list.slice(0, 1), more: true } : { shown: list, more: false };
}

function isUsed(value: unknown): value is { text: string; picture?: string; files?: string[] } {
  return value !== null && typeof value === "object" && typeof (value as { text?: unknown }).text === "string";
}

/** The clip as what it is (text, picture, files), or null when it is gone. */
export async function usedOf(id: string, text?: string): Promise<{ text: string; picture?: string; files?: string[] } | null> {
  try {
    const answer = await rpc<unknown>("use", text === undefined ? { id } : { id, text });
    if (!isUsed(answer)) return null;
    const used: { text: string; picture?: string; files?: string[] } = { text: answer.text };
    if (typeof answer.picture === "string") used.picture = answer.picture;
    if (Array.isArray(answer.files)) used.files = answer.files.map(String);
    return used;
  } catch {
    return null;
  }
}

/** The longest "Copying…" stays, should the copy never end. */
const kCopyingMs = 60_000;

/** Pastes the clip (or `text` in its place) into the application in front. */
export async function pasteRow(id: string, text?: string): Promise<void> {
  const used = await usedOf(id, text);
  if (used) await pasteClip(used);
}

/** Every entry of the bar for a clip, in its sections. */
export function barEntries(row: ActionRow, hooks: ActionHooks, anchor: DOMRect): (Action | QuickAction)[] {
  const entries: (Action | QuickAction)[] = [
    { group: "Paste Items", title: "Paste", glyph: "paste", run: () => (closePanel(), void pasteRow(row.id)) },
    {
      group: "Paste Items",
      title: "Copy",
      glyph: "copy",
      run: () => {
        closePanel();
        // A clip longer than a panel draws takes seconds to reach the clipboard: say so until it has.
        const long = row.chars > kShownChars;
        if (long) hooks.note("Copying…", { ms: kCopyingMs });
        void usedOf(row.id).then(async (used) => {
          const copied = used !== null && (await copyClip(used).then(() => true, () => false));
          if (long) hooks.note(copied ? "Copied" : used === null ? "Couldn't read that clip" : "Couldn't put it on the clipboard. Try again");
          hooks.changed();
        });
      },
    },
  ];
  if (row.type === "file") {
    entries.push({
      group: "Paste Items",
      title: "Copy paths as text",
      glyph: "doc",
      run: () => {
        closePanel();
        void rpc<unknown>("content", { id: row.id })
          .then(async (paths) => {
            if (typeof paths === "string" && paths !== "") {
              await copyText(paths);
              hooks.note("Paths copied");
            }
          })
          .catch(() => {});
      },
    });
  }
  entries.push(...quickActions(row, hooks, false));
  entries.push(
    { group: "Manage", title: "Add to label", glyph: "tag", run: () => (closePanel(), hooks.addToLabel(row, anchor)) },
    { group: "Manage", title: "Delete", glyph: "trash", run: () => (closePanel(), hooks.remove(row)) },
  );
  const source = row.source;
  if (source) {
    entries.push({
      group: "Manage",
      title: Lf("Don't capture from %@", source),
      glyph: "pause-circle",
      run: () => {
        closePanel();
        void excludeSource(source, hooks);
      },
    });
  }
  entries.push(
    { group: "More actions", title: "Open Settings", glyph: "gear", run: () => (closePanel(), hooks.settings()) },
    { group: "More actions", title: "Go to Snippets", glyph: "sparkles", run: () => (closePanel(), hooks.go("snippets")) },
    { group: "More actions", title: "Go to Emoji", glyph: "face-smiling", run: () => (closePanel(), hooks.go("emoji")) },
    { group: "More actions", title: "Clipboard undo", glyph: "undo", run: () => (closePanel(), hooks.restore()) },
  );
  return entries;
}

async function excludeSource(source: string, hooks: ActionHooks): Promise<void> {
  try {
    const names = await rpc<unknown>("excludedApps", {});
    const list = Array.isArray(names) ? names.map(String) : [];
    await rpc("setExcludedApps", { names: [...list, source] });
    hooks.note(Lf("Copies from %@ are not saved now", source));
  } catch {
    // The list stays as it was; nothing to say.
  }
}

/** The bar's subject line: the preview on one line, its first 48 characters. */
export function subjectOf(row: ActionRow): string {
  if (row.masked) return "a sensitive clip";
  const line = row.preview.replace(/\s+/g, " ").trim();
  return line === "" ? "the selected clip" : [...line].slice(0, 48).join("");
}

/** A drag starts once the pointer has moved this far. */
const kDragPixels = 5;

/** Opens the action bar on the clip; `anchor` places the label menu of Add to label. */
export function openActions(row: ActionRow, hooks: ActionHooks, anchor: DOMRect = new DOMRect()): void {
  const { box, body } = frame("Actions");
  box.classList.add("action-bar");
  const field = el("input", "bar-filter");
  field.type = "text";
  field.placeholder = "Type to filter actions";
  field.setAttribute("aria-label", "Filter actions");
  field.spellcheck = false;
  const area = el("div", "bar-sections");
  area.setAttribute("role", "listbox");
  const foot = el("div", "bar-foot");
  const subject = el("span", "bar-subject");
  const forWords = el("span", "");
  forWords.textContent = "For: ";
  const what = el("span", "");
  what.textContent = subjectOf(row);
  if (!row.masked && what.textContent !== "the selected clip") what.setAttribute("translate", "no");
  subject.append(forWords, what);
  const hint = el("span", "bar-hint");
  hint.textContent = "Return runs · Esc closes";
  foot.append(subject, hint);
  body.append(field, area);
  box.append(foot);

  const entries = barEntries(row, hooks, anchor);
  let shown: (Action | QuickAction)[] = entries;
  let lit = 0;
  let chips: HTMLElement[] = [];
  let suppressClick = false;

  const draw = (): void => {
    const query = field.value.trim().toLowerCase();
    shown = entries.filter((e) => e.title.toLowerCase().includes(query));
    area.replaceChildren();
    chips = [];
    if (shown.length === 0) {
      const none = el("span", "bar-chip inert");
      none.insertAdjacentHTML("afterbegin", icon("magnifier"));
      none.append(L("No matches"));
      area.append(none);
      return;
    }
    lit = Math.max(0, Math.min(lit, shown.length - 1));
    let group = "";
    let rowBox: HTMLElement | null = null;
    shown.forEach((entry, index) => {
      if (entry.group !== group || !rowBox) {
        group = entry.group;
        const heading = el("div", "bar-heading");
        heading.textContent = group;
        rowBox = el("div", "bar-row");
        area.append(heading, rowBox);
      }
      const chip = el("button", "bar-chip");
      chip.type = "button";
      chip.setAttribute("role", "option");
      chip.insertAdjacentHTML("afterbegin", icon(entry.glyph));
      const words = el("span", "");
      words.textContent = entry.title;
      chip.append(words);
      if (entry.detail) chip.title = entry.detail;
      if (index === lit) {
        chip.classList.add("on");
        chip.setAttribute("aria-selected", "true");
      }
      chip.addEventListener("mousemove", () => {
        if (lit !== index) {
          lit = index;
          mark();
        }
      });
      chip.addEventListener("click", () => {
        if (suppressClick) {
          suppressClick = false;
          return;
        }
        entry.run();
      });
      if ("token" in entry) chip.addEventListener("pointerdown", (press) => startDrag(press, chip, entry));
      rowBox.append(chip);
      chips.push(chip);
    });
    chips[lit]?.scrollIntoView?.({ block: "nearest" });
  };
  const mark = (): void => {
    chips.forEach((chip, index) => {
      chip.classList.toggle("on", index === lit);
      if (index === lit) chip.setAttribute("aria-selected", "true");
      else chip.removeAttribute("aria-selected");
    });
    chips[lit]?.scrollIntoView?.({ block: "nearest" });
  };

  const startDrag = (press: PointerEvent, chip: HTMLElement, entry: QuickAction): void => {
    if (press.button !== 0 || field.value !== "") return;
    const section = shown.filter((e): e is QuickAction => "token" in e);
    const sectionChips = chips.filter((_, i) => "token" in shown[i]);
    const slots = sectionChips.map((c) => {
      const r = c.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    const from = section.indexOf(entry);
    let dragging = false;
    const moveWith = (move: PointerEvent): void => {
      if (move.pointerId !== press.pointerId) return;
      const dx = move.clientX - press.clientX;
      const dy = move.clientY - press.clientY;
      if (!dragging && Math.hypot(dx, dy) >= kDragPixels) {
        dragging = true;
        chip.classList.add("dragging");
      }
      if (dragging) chip.style.transform = `translate(${dx}px, ${dy}px)`;
    };
    const end = (done: PointerEvent, cancelled: boolean): void => {
      if (done.pointerId !== press.pointerId) return;
      window.removeEventListener("pointermove", moveWith);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      chip.classList.remove("dragging");
      chip.style.transform = "";
      if (!dragging) return;
      suppressClick = true;
      const to = dropSlot(slots, { x: done.clientX, y: done.clientY });
      if (cancelled || to === from) return;
      void saveOrder(reorder(savedOrder, section.map((e) => e.token), from, to), row, hooks, anchor);
    };
    const up = (e: PointerEvent): void => end(e, false);
    const cancel = (e: PointerEvent): void => end(e, true);
    window.addEventListener("pointermove", moveWith);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
  };

  field.addEventListener("input", () => {
    lit = 0;
    draw();
  });
  own((press) => {
    if (press.key === "Enter") {
      press.preventDefault();
      shown[lit]?.run();
      return;
    }
    if (shown.length === 0) return;
    const inField = document.activeElement === field;
    const forward = press.key === "ArrowRight" || (isTab(press) && !press.shiftKey);
    const back = press.key === "ArrowLeft" || (isTab(press) && press.shiftKey);
    if (forward) {
      if (press.key === "ArrowRight" && inField && (field.selectionStart ?? 0) < field.value.length) return;
      press.preventDefault();
      lit = (lit + 1) % shown.length;
      mark();
    } else if (back) {
      if (press.key === "ArrowLeft" && inField && (field.selectionStart ?? 0) > 0) return;
      press.preventDefault();
      lit = (lit - 1 + shown.length) % shown.length;
      mark();
    } else if (press.key === "ArrowDown" || press.key === "ArrowUp") {
      press.preventDefault();
      const down = press.key === "ArrowDown";
      const here = chips[lit].getBoundingClientRect();
      let best = -1;
      let bestScore = Infinity;
      chips.forEach((chip, index) => {
        const r = chip.getBoundingClientRect();
        const gap = down ? r.top - here.top : here.top - r.top;
        if (gap < 4) return;
        const score = gap * 1000 + Math.abs(r.left + r.width / 2 - (here.left + here.width / 2));
        if (score < bestScore) {
          bestScore = score;
          best = index;
        }
      });
      if (best >= 0) {
        lit = best;
        mark();
      }
    }
  });
  draw();
  field.focus();
}

async function saveOrder(order: string[], row: ActionRow, hooks: ActionHooks, anchor: DOMRect): Promise<void> {
  savedOrder = order;
  try {
    const stored = await rpc<unknown>("setQuickActionOrder", { order });
    if (Array.isArray(stored)) setQuickActionOrder(stored);
  } catch {
    // The page keeps its own order.
  }
  openActions(row, hooks, anchor);
  hooks.changed();
}
