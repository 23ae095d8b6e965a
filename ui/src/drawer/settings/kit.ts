// SPDX-License-Identifier: MIT
// What the Settings pages draw with: group titles, switch, fixed and choice
// rows, notes and explanations, buttons; the dressing that gathers rows into
// cards with badges; and the info popovers that hold the explanations. A
// page hands its rows the sheet's redraw from its context, so a page never
// imports the sheet.
import { el } from "../../kit/dom";
import { rpc } from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { L, Lf } from "../../kit/l10n";

/** The host's settings record; a key never set may be absent or null. */
export type Settings = Record<string, unknown>;

/** What a page builder gets: the settings just read and the sheet's redraw. */
export interface PageContext {
  settings: Settings;
  redraw: () => void;
}

export type PageBuilder = (context: PageContext) => Promise<HTMLElement[]> | HTMLElement[];

/** A switch's state: unset reads as `fallback`, anything else is on only when exactly true. */
export function readSwitch(settings: Settings, key: string, fallback: boolean): boolean {
  const value = settings[key];
  return value === null || value === undefined ? fallback : value === true;
}

/** The pages' usual write: the host first, then the drawer hears of it. */
export async function writeSwitch(key: string, value: boolean): Promise<void> {
  await rpc("setSetting", { key, value });
  globalThis.dispatchEvent(new CustomEvent("setting-changed", { detail: { key, value } }));
}

/**
 * A group's caption line.
 * @param title @pageText
 */
export function groupTitle(title: string): HTMLElement {
  return el("div", "set-group-title", L(title));
}

/**
 * A status or empty-state line.
 * @param text @pageText
 */
export function setNote(text: string): HTMLElement {
  return el("p", "set-note", L(text));
}

/**
 * A section's explanation; the sheet moves it behind its group title's info button.
 * @param text @pageText
 */
export function setExplain(text: string): HTMLElement {
  return el("p", "set-explain", L(text));
}

/** Each row's label as written here, before translation: its badge is chosen by these words in any language. */
const written = new WeakMap<Element, string>();

/** A row's words: its label and detail lines (already translated). */
function rowText(label: string, details: readonly string[]): HTMLElement {
  const text = el("div", "set-text");
  text.append(el("div", "set-label", label));
  for (const line of details) if (line !== "") text.append(el("div", "set-detail", line));
  return text;
}

function detailLines(detail: string | readonly string[]): string[] {
  return (typeof detail === "string" ? [detail] : [...detail]).map((line) => L(line));
}

/**
 * A labelled row ending in `controls`.
 * @param label @pageText
 * @param detail @pageText
 */
export function plainRow(label: string, detail: string | readonly string[], controls: readonly Node[] = [], glyph?: string): HTMLElement {
  const row = el("div", "set-row");
  if (glyph) row.dataset.glyph = glyph;
  written.set(row, label);
  const end = el("div", "set-controls");
  end.append(...controls);
  row.append(rowText(L(label), detailLines(detail)), end);
  return row;
}

export interface ToggleOptions {
  disabled?: boolean;
  /** The badge's icon, when the row names its own. */
  glyph?: string;
}

/**
 * A switch row. A click runs `change` with the opposite state and then draws
 * the sheet again; a change that fails leaves the switch as it was drawn.
 * @param label @pageText
 * @param detail @pageText
 */
export function toggle(
  redraw: () => void,
  label: string,
  detail: string | readonly string[],
  on: boolean,
  change: (on: boolean) => Promise<unknown> | unknown,
  options: ToggleOptions = {},
): HTMLElement {
  const knob = document.createElement("button");
  knob.type = "button";
  knob.className = on ? "switch on" : "switch";
  knob.setAttribute("role", "switch");
  knob.setAttribute("aria-checked", String(on));
  knob.setAttribute("aria-label", L(label));
  knob.disabled = options.disabled ?? false;
  knob.addEventListener("click", async () => {
    try {
      await change(!on);
    } catch {
      return;
    }
    redraw();
  });
  return plainRow(label, detail, [knob], options.glyph);
}

/**
 * A protection that cannot be switched off.
 * @param label @pageText
 * @param detail @pageText
 */
export function always(label: string, detail: string | readonly string[]): HTMLElement {
  return plainRow(label, detail, [el("span", "set-pill", L("Always on"))]);
}

export interface Choice {
  value: string;
  /** @pageText */
  label: string;
}

/**
 * A row of segments, one marked; a pick runs `pick`, which writes and redraws itself.
 * @param label @pageText
 * @param caption @pageText
 */
export function choices(label: string, caption: string, options: readonly Choice[], current: string, pick: (value: string) => unknown): HTMLElement {
  const group = el("div", "segments");
  group.setAttribute("role", "radiogroup");
  group.setAttribute("aria-label", L(label));
  for (const option of options) {
    const segment = document.createElement("button");
    segment.type = "button";
    segment.className = option.value === current ? "segment on" : "segment";
    segment.setAttribute("role", "radio");
    segment.setAttribute("aria-checked", String(option.value === current));
    segment.textContent = L(option.label);
    segment.addEventListener("click", () => void pick(option.value));
    group.append(segment);
  }
  const row = plainRow(label, caption, [group]);
  row.classList.add("choice");
  return row;
}

/** Rows that belong to the row above. */
export function indentBox(...rows: HTMLElement[]): HTMLElement {
  const box = el("div", "set-indent");
  box.append(...rows);
  return box;
}

// --- Dressing ---

/** A row's badge by the words of its label; first match wins. */
export const ROW_GLYPHS: readonly { words: readonly string[]; glyph: string }[] = [
  { words: ["login"], glyph: "power" },
  { words: ["paste"], glyph: "paste" },
  { words: ["join", "merge"], glyph: "merge" },
  { words: ["keyword", "expand"], glyph: "keyboard" },
  { words: ["palette"], glyph: "grid" },
  { words: ["filter"], glyph: "funnel" },
  { words: ["pin"], glyph: "pin" },
  { words: ["search"], glyph: "magnifier" },
  { words: ["pause"], glyph: "pause" },
  { words: ["glass", "appearance", "theme", "look"], glyph: "circle-half" },
  { words: ["layout", "cards", "rows"], glyph: "rows" },
  { words: ["background", "tint"], glyph: "sparkles" },
  { words: ["secret", "password", "private", "sensitive", "mask"], glyph: "lock-fill" },
  { words: ["link"], glyph: "link" },
  { words: ["screen"], glyph: "eye" },
  { words: ["keep", "limit", "storage", "clips stored", "maximum"], glyph: "tray" },
  { words: ["restore"], glyph: "undo" },
  { words: ["backup"], glyph: "tray-down-fill" },
  { words: ["export"], glyph: "doc" },
  { words: ["shortcut", "hotkey", "open", "key"], glyph: "keyboard" },
  { words: ["slot"], glyph: "grid-3x3-fill" },
  { words: ["emoji"], glyph: "face-smiling" },
  { words: ["snippet"], glyph: "sparkles" },
  { words: ["rule"], glyph: "merge" },
];

/** The badge icon for a row label that names none itself. */
export function glyphFor(label: string, pageGlyph: string): string {
  const lower = label.toLowerCase();
  return ROW_GLYPHS.find((entry) => entry.words.some((word) => lower.includes(word)))?.glyph ?? pageGlyph;
}

const kRun = ".set-row, .set-indent, .set-confirm, .sitting";
const kAlone = ".day-chart, .heat-map, .storage-breakdown";

function badge(glyph: string): HTMLElement {
  const made = el("span", "set-badge");
  made.innerHTML = icon(glyph);
  return made;
}

/** Gathers the rows into cards, gives each its badge and puts its explanation behind an info button. */
export function dress(content: readonly HTMLElement[], pageGlyph: string): HTMLElement[] {
  closeInfo();
  const out: HTMLElement[] = [];
  let card: HTMLElement | null = null;
  for (const row of content) {
    if (row.matches(kRun)) {
      if (!card) {
        card = el("div", "set-card");
        out.push(card);
      }
      card.append(row);
    } else if (row.matches(kAlone)) {
      card = null;
      const alone = el("div", "set-card padded");
      alone.append(row);
      out.push(alone);
    } else {
      card = null;
      out.push(row);
    }
  }
  for (const row of out.flatMap((el) => (el.classList.contains("set-card") ? [...el.children] : []))) {
    if (!row.classList.contains("set-row")) continue;
    const labelEl = row.querySelector<HTMLElement>(".set-label");
    const label = labelEl?.textContent ?? "";
    const glyph = (row as HTMLElement).dataset.glyph ?? glyphFor(written.get(row) || label, pageGlyph);
    const heading = row.classList.contains("column") ? row.querySelector(".set-heading") : null;
    (heading ?? row).prepend(badge(glyph));
    const first = labelEl?.nextElementSibling;
    if (labelEl && first?.classList.contains("set-detail")) {
      labelEl.append(infoButton(label, first.textContent ?? ""));
      first.remove();
    }
  }
  return out;
}

// --- Info popovers ---

interface OpenInfo {
  button: HTMLButtonElement;
  popover: HTMLElement;
}

let openInfo: OpenInfo | null = null;

/** Whether an info popover is showing. */
export function infoOpen(): boolean {
  return openInfo !== null;
}

/** Closes the open info popover, if any. */
export function closeInfo(): void {
  if (!openInfo) return;
  openInfo.popover.remove();
  openInfo.button.setAttribute("aria-expanded", "false");
  openInfo = null;
}

/** Where a popover stands in its card, and whether it hangs above its button. */
export function placeInfo(
  card: { width: number; height: number },
  button: { left: number; top: number; bottom: number; width: number },
  popover: { width: number; height: number },
): { left: number; top: number; arrow: number; above: boolean } {
  const left = Math.max(12, Math.min(button.left - 14, card.width - popover.width - 12));
  let top = button.bottom + 8;
  const above = top + popover.height > card.height - 12;
  if (above) top = button.top - popover.height - 8;
  top = Math.max(12, top);
  return { left, top, arrow: Math.round(button.left - left + button.width / 2 - 5), above };
}

/** An info button that shows `text` under the bold `label` (both already translated). */
export function infoButton(label: string, text: string): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "info-button";
  button.innerHTML = icon("info");
  button.setAttribute("aria-label", Lf("About %@", label));
  button.setAttribute("aria-expanded", "false");
  button.addEventListener("click", (e) => {
    e.stopPropagation();
    const mine = openInfo?.button === button;
    closeInfo();
    if (mine) return;
    const card = button.closest(".sheet-card");
    if (!(card instanceof HTMLElement)) return;
    const popover = el("div", "info-popover");
    popover.setAttribute("role", "tooltip");
    popover.append(el("strong", "info-title", label), el("div", "info-text", text));
    card.append(popover);
    const c = card.getBoundingClientRect();
    const b = button.getBoundingClientRect();
    const spot = placeInfo(
      { width: c.width, height: c.height },
      { left: b.left - c.left, top: b.top - c.top, bottom: b.bottom - c.top, width: b.width },
      { width: popover.offsetWidth, height: popover.offsetHeight },
    );
    popover.style.left = `${spot.left}px`;
    popover.style.top = `${spot.top}px`;
    popover.style.setProperty("--arrow-x", `${spot.arrow}px`);
    popover.classList.toggle("above", spot.above);
    button.setAttribute("aria-expanded", "true");
    openInfo = { button, popover };
  });
  return button;
}

// Esc closes the popover alone, before any other handler of the page sees it;
// a press outside it and its button closes it too.
if (typeof window !== "undefined") {
  window.addEventListener(
    "keydown",
    (e) => {
      if (e.key !== "Escape" || !openInfo) return;
      e.stopImmediatePropagation();
      e.preventDefault();
      const { button } = openInfo;
      closeInfo();
      button.focus();
    },
    true,
  );
  window.addEventListener(
    "mousedown",
    (e) => {
      if (!openInfo) return;
      const target = e.target as Node | null;
      if (target && (openInfo.popover.contains(target) || openInfo.button.contains(target))) return;
      closeInfo();
    },
    true,
  );
}
