// SPDX-License-Identifier: MIT
// The Customize panel under the search field's sliders button: layout,
// card appearance, text size and the toolbar. Every choice applies at once
// through the drawer's `change`; the theme, backdrop and tint stay in
// Settings, one click away.
import { icon } from "../kit/icons";
import { L } from "../kit/l10n";
import { hushTitle, keepTabInside } from "../kit/menu";

export interface CustomizeHooks {
  /** The current values of the customisation keys. */
  current(): Record<string, unknown>;
  /** Saves and applies one change. */
  change(key: string, value: unknown): void;
  /** The widest column count that fits now. */
  maxColumns(): number;
  /** Opens Settings on its look page. */
  openLook(): void;
}

interface Option {
  value: string | number;
  /** @pageText */
  label: string;
}

interface ChoiceRow {
  key: string;
  /** @pageText */
  label: string;
  options: readonly Option[];
}

interface SwitchRow {
  key: string;
  /** @pageText */
  label: string;
  /** @pageText */
  tip: string;
}

export const CUSTOMIZATION_DEFAULTS: Readonly<Record<string, unknown>> = {
  layoutMode: "cards",
  drawerColumns: "auto",
  density: "relaxed",
  cardCorners: 14,
  numberBadges: false,
  alwaysShowCardActions: false,
  textSize: "regular",
  showToolbar: true,
};

/** The four text sizes with their scales. */
export const TEXT_SIZES: readonly (Option & { scale: number })[] = [
  { value: "compact", label: "Compact", scale: 0.92 },
  { value: "regular", label: "Default", scale: 1 },
  { value: "large", label: "Large", scale: 1.12 },
  { value: "xlarge", label: "Extra large", scale: 1.25 },
];

const kLayout: ChoiceRow = { key: "layoutMode", label: "View", options: [{ value: "cards", label: "Cards" }, { value: "rows", label: "Rows" }] };
const kColumns: ChoiceRow = {
  key: "drawerColumns",
  label: "Columns",
  options: [{ value: "auto", label: "Auto" }, ...[1, 2, 3, 4, 5, 6].map((n) => ({ value: n, label: String(n) }))],
};
const kDensity: ChoiceRow = {
  key: "density",
  label: "Density",
  options: [
    { value: "relaxed", label: "Relaxed" },
    { value: "comfortable", label: "Comfortable" },
    { value: "compact", label: "Compact" },
  ],
};
const kCorners: ChoiceRow = {
  key: "cardCorners",
  label: "Corners",
  options: [{ value: 0, label: "Square" }, ...[6, 10, 14, 18].map((n) => ({ value: n, label: String(n) }))],
};
const kTextSize: ChoiceRow = { key: "textSize", label: "Text size", options: TEXT_SIZES };
const kBadges: SwitchRow = { key: "numberBadges", label: "Number badges", tip: "Show Ctrl 1 to Ctrl 9 on the first nine clips, the keys that paste them." };
const kActions: SwitchRow = { key: "alwaysShowCardActions", label: "Always show quick actions", tip: "Keep each clip’s action icons visible, not just on hover." };
const kToolbar: SwitchRow = { key: "showToolbar", label: "Show the toolbar", tip: "The row of buttons beside the search field." };

interface Group {
  glyph: string;
  /** @pageText */
  title: string;
  rows: readonly (ChoiceRow | SwitchRow)[];
}

const kGroups: readonly Group[] = [
  { glyph: "grid", title: "Layout", rows: [kLayout, kColumns, kDensity] },
  { glyph: "sliders", title: "Card appearance", rows: [kCorners, kBadges, kActions] },
  { glyph: "align-left", title: "Typography", rows: [kTextSize] },
  { glyph: "bolt", title: "Toolbar", rows: [kToolbar] },
];

/** Whether a column choice can be picked: in rows only Auto; in cards a number up to what fits. */
export function columnEnabled(layoutMode: unknown, value: string | number, fitting: number): boolean {
  if (value === "auto") return true;
  return layoutMode !== "rows" && typeof value === "number" && value <= fitting;
}

/** The changes Reset sends: one per key whose current value differs from its default. */
export function resetChanges(current: Record<string, unknown>): [string, unknown][] {
  return Object.entries(CUSTOMIZATION_DEFAULTS).filter(([key, value]) => current[key] !== value);
}

/** Where the panel stands inside the drawer: 6 px under the anchor, right edges flush, 8 px inside both sides. */
export function placeCustomize(
  drawer: { width: number; height: number },
  anchor: { right: number; bottom: number },
  panelWidth: number,
): { left: number; top: number; width: number; maxHeight: number } {
  const width = Math.min(panelWidth, 420, drawer.width - 16);
  const left = Math.max(8, Math.min(anchor.right - width, drawer.width - 8 - width));
  const top = anchor.bottom + 6;
  return { left, top, width, maxHeight: Math.max(120, drawer.height - top - 8) };
}

interface Open {
  panel: HTMLElement;
  anchor: HTMLElement;
  hooks: CustomizeHooks;
  /** Gives the button its tooltip back. */
  speak: () => void;
}

let open: Open | null = null;

/** Whether the panel is open. */
export function customizeOpen(): boolean {
  return open !== null;
}

/** Closes the panel, if open. */
export function closeCustomize(): void {
  if (!open) return;
  open.panel.remove();
  open.speak();
  open = null;
  document.removeEventListener("keydown", onKey, true);
  document.removeEventListener("mousedown", onPress, true);
}

function same(a: unknown, b: string | number): boolean {
  return a === b || (typeof b === "number" && typeof a === "string" && a === String(b));
}

function choiceRow(row: ChoiceRow, values: Record<string, unknown>, hooks: CustomizeHooks): HTMLElement {
  const line = document.createElement("div");
  line.className = "set-row";
  const label = document.createElement("div");
  label.className = "set-label";
  label.textContent = L(row.label);
  const segments = document.createElement("div");
  segments.className = "segments";
  segments.setAttribute("role", "radiogroup");
  segments.setAttribute("aria-label", L(row.label));
  const fitting = row.key === "drawerColumns" ? hooks.maxColumns() : 0;
  for (const option of row.options) {
    const on = same(values[row.key], option.value);
    const button = document.createElement("button");
    button.type = "button";
    button.className = on ? "segment on" : "segment";
    button.setAttribute("role", "radio");
    button.setAttribute("aria-checked", String(on));
    button.dataset.key = `${row.key}:${option.value}`;
    button.textContent = L(option.label);
    if (row.key === "drawerColumns") button.disabled = !columnEnabled(values.layoutMode, option.value, fitting);
    button.addEventListener("click", () => changed(row.key, option.value));
    segments.append(button);
  }
  line.append(label, segments);
  return line;
}

function switchRow(row: SwitchRow, values: Record<string, unknown>): HTMLElement {
  const on = values[row.key] === true;
  const line = document.createElement("div");
  line.className = "set-row";
  line.title = L(row.tip);
  const label = document.createElement("div");
  label.className = "set-label";
  label.textContent = L(row.label);
  const knob = document.createElement("button");
  knob.type = "button";
  knob.className = on ? "switch on" : "switch";
  knob.setAttribute("role", "switch");
  knob.setAttribute("aria-checked", String(on));
  knob.setAttribute("aria-label", L(row.label));
  knob.dataset.key = row.key;
  knob.addEventListener("click", () => changed(row.key, !on));
  line.append(label, knob);
  return line;
}

function fill(): void {
  if (!open) return;
  const { panel, hooks } = open;
  const focused = (document.activeElement as HTMLElement | null)?.dataset?.key;
  const values = hooks.current();
  panel.replaceChildren();
  for (const group of kGroups) {
    const head = document.createElement("div");
    head.className = "filters-title";
    head.innerHTML = icon(group.glyph);
    head.append(document.createTextNode(L(group.title)));
    panel.append(head);
    for (const row of group.rows) panel.append("options" in row ? choiceRow(row, values, hooks) : switchRow(row, values));
  }
  const foot = document.createElement("div");
  foot.className = "customize-foot";
  const look = document.createElement("button");
  look.type = "button";
  look.className = "sheet-button small";
  look.textContent = L("Background and theme");
  look.addEventListener("click", () => {
    const { hooks: given } = open!;
    closeCustomize();
    given.openLook();
  });
  const reset = document.createElement("button");
  reset.type = "button";
  reset.className = "sheet-button small";
  reset.textContent = L("Reset");
  reset.addEventListener("click", () => {
    if (!open) return;
    for (const [key, value] of resetChanges(open.hooks.current())) open.hooks.change(key, value);
    fill();
  });
  foot.append(look, reset);
  panel.append(foot);
  if (focused) panel.querySelector<HTMLElement>(`[data-key="${CSS.escape(focused)}"]`)?.focus();
}

function changed(key: string, value: unknown): void {
  if (!open) return;
  open.hooks.change(key, value);
  fill();
}

function buttons(): HTMLButtonElement[] {
  return open ? [...open.panel.querySelectorAll<HTMLButtonElement>("button:not(:disabled)")] : [];
}

// Taken before the page's own handlers while the panel is open.
function onKey(e: KeyboardEvent): void {
  if (!open) return;
  const moves: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
  if (e.key === "Escape") {
    const anchor = open.anchor;
    closeCustomize();
    anchor.focus();
  } else if (e.key in moves) {
    const all = buttons();
    if (all.length === 0) return;
    const at = all.indexOf(document.activeElement as HTMLButtonElement);
    const next = at < 0 ? 0 : (at + moves[e.key] + all.length) % all.length;
    all[next].focus();
  } else if (e.key === "Enter" || e.key === " ") {
    const active = document.activeElement;
    if (active instanceof HTMLButtonElement && open.panel.contains(active)) active.click();
  } else {
    keepTabInside(open.panel, e);
    return;
  }
  e.preventDefault();
  e.stopImmediatePropagation();
}

function onPress(e: MouseEvent): void {
  if (!open) return;
  const target = e.target as Element | null;
  if (target && (open.panel.contains(target) || target.closest?.('[data-opens="customize"]'))) return;
  closeCustomize();
}

/** Opens the panel under `anchor`, or closes it when it is open. */
export function openCustomize(anchor: HTMLElement, hooks: CustomizeHooks): void {
  if (open) {
    closeCustomize();
    return;
  }
  const drawer = document.querySelector<HTMLElement>(".drawer");
  if (!drawer) return;
  const panel = document.createElement("div");
  panel.className = "customize";
  panel.setAttribute("role", "dialog");
  panel.setAttribute("aria-label", L("Customize drawer"));
  drawer.append(panel);
  open = { panel, anchor, hooks, speak: hushTitle(anchor) };
  fill();
  const d = drawer.getBoundingClientRect();
  const a = anchor.getBoundingClientRect();
  const spot = placeCustomize({ width: d.width, height: d.height }, { right: a.right - d.left, bottom: a.bottom - d.top }, 420);
  panel.style.left = `${spot.left}px`;
  panel.style.top = `${spot.top}px`;
  panel.style.width = `${spot.width}px`;
  panel.style.maxHeight = `${spot.maxHeight}px`;
  buttons()[0]?.focus();
  document.addEventListener("keydown", onKey, true);
  // One turn later, so the opening click does not close it.
  setTimeout(() => {
    if (open?.panel === panel) document.addEventListener("mousedown", onPress, true);
  }, 0);
}
