// SPDX-License-Identifier: MIT
// The pages' own pop-ups, drawn in the page's theme rather than the
// system's: a menu of actions or choices, a grid of icons, a read-only panel
// of keys, a prompt that records a key combination and a one-line text
// prompt. One pop-up is open at a time; opening any kind closes the one that
// is open. While it is open it owns the keyboard: every key press reaches its
// handler before any other handler of the page, and no other handler after.
import { el } from "./dom";
import { platform } from "./bridge";
import { icon } from "./icons";

export interface MenuAction {
  /** @pageText */
  label: string;
  /** Run on choice, after the menu closed; may complete later (not awaited). */
  action: () => unknown;
  danger?: boolean;
  /** The item is a choice in a set: true or false. */
  checked?: boolean;
  /** An icon name. */
  glyph?: string;
  /** A keycap text shown at the right. */
  keys?: string;
}

export type MenuItem = "separator" | MenuAction;

/** Where a pop-up hangs from: an element's box (a DOMRect serves). */
export interface Anchor {
  left: number;
  top: number;
  bottom: number;
}

export interface IconChoice {
  value: string;
  /** The choice's SVG markup, made by `icon`. */
  svg: string;
  /** @pageText */
  name: string;
}

export interface KeysRow {
  /** The keys, written as words separated by blanks ("Ctrl K"). */
  keys: string;
  /** @pageText */
  what: string;
}

/** How far a pop-up stays from its container's edges and its anchor. */
const kEdgePx = 8;
const kGapPx = 4;
/** The icon grid is this many across. */
const kGridColumns = 4;
/** A text prompt that lost the focus settles null after this long (a click elsewhere). */
const kBlurSettleMs = 120;
const kTextMaxLength = 60;

interface OpenPopup {
  el: HTMLElement;
  close(): void;
}

let current: OpenPopup | null = null;

/** True while a pop-up is open. */
export function menuOpen(): boolean {
  return current !== null;
}

/** Closes the open pop-up, if any, with its key listener. */
export function closeMenu(): void {
  const closing = current;
  current = null;
  closing?.close();
}

function container(): HTMLElement {
  return document.querySelector<HTMLElement>(".drawer") ?? document.body;
}

/** Puts the pop-up under the anchor, or above it when it would run off the container's foot. */
function place(el: HTMLElement, anchor: Anchor): void {
  // Measured inside the container's border, where its absolutely placed children start.
  const holder = container();
  const rect = holder.getBoundingClientRect();
  const box = { left: rect.left + holder.clientLeft, top: rect.top + holder.clientTop, width: holder.clientWidth, height: holder.clientHeight };
  const width = el.offsetWidth;
  const height = el.offsetHeight;
  let left = anchor.left - box.left;
  let top = anchor.bottom - box.top + kGapPx;
  if (left + width > box.width - kEdgePx) left = box.width - kEdgePx - width;
  if (top + height > box.height - kEdgePx) top = anchor.top - box.top - height - kGapPx;
  el.style.left = `${Math.max(kEdgePx, left)}px`;
  el.style.top = `${Math.max(kEdgePx, top)}px`;
}

/**
 * Shows `el` as the one pop-up: closes the open one, places it, and routes
 * every key press to `onKey` ahead of the page. A press outside closes it;
 * that watch starts after the opening click has been handled, so the click
 * that opened it does not close it again. `onClose` runs however it closes.
 */
function openPopup(el: HTMLElement, anchor: Anchor, onKey: (e: KeyboardEvent) => void, onClose?: () => void): void {
  closeMenu();
  const speak = hushTitle([...document.querySelectorAll<HTMLElement>("[title]:hover")].pop());
  el.classList.add("popup");
  container().append(el);
  place(el, anchor);
  const keys = (e: KeyboardEvent) => {
    e.stopImmediatePropagation();
    onKey(e);
    keepTabInside(el, e);
  };
  const press = (e: Event) => {
    if (!(e.target instanceof Node) || !el.contains(e.target)) closeMenu();
  };
  globalThis.addEventListener("keydown", keys, true);
  const watch = setTimeout(() => document.addEventListener("pointerdown", press, true), 0);
  current = {
    el,
    close() {
      clearTimeout(watch);
      globalThis.removeEventListener("keydown", keys, true);
      document.removeEventListener("pointerdown", press, true);
      el.remove();
      speak();
      onClose?.();
    },
  };
}

/**
 * Takes the tooltip off the control a pop-up opens from while it shows, so
 * the tooltip does not cover the pop-up; the returned call puts it back.
 */
export function hushTitle(control: HTMLElement | null | undefined): () => void {
  const title = control?.getAttribute("title");
  if (!control || title === null || title === undefined) return () => {};
  control.removeAttribute("title");
  return () => {
    if (!control.hasAttribute("title")) control.setAttribute("title", title);
  };
}

function focusAt(buttons: HTMLElement[], index: number): void {
  if (buttons.length === 0) return;
  buttons[((index % buttons.length) + buttons.length) % buttons.length].focus();
}

/**
 * Shows a menu of `items` under `anchor`, with an optional title and note.
 * @param title @pageText
 * @param note @pageText
 */
export function showMenu(anchor: Anchor, items: MenuItem[], title?: string, note?: string): void {
  const menu = el("div", "menu");
  menu.setAttribute("role", "menu");
  if (title) menu.append(el("div", "menu-title", title));
  if (note) {
    menu.append(el("div", "menu-note", note));
    menu.append(separator());
  }
  const withGlyphs = items.some((item) => item !== "separator" && item.glyph);
  const buttons: HTMLButtonElement[] = [];
  for (const item of items) {
    if (item === "separator") {
      menu.append(separator());
      continue;
    }
    const button = el("button", "menu-item");
    button.type = "button";
    button.tabIndex = -1;
    if (item.checked === undefined) {
      button.setAttribute("role", "menuitem");
    } else {
      button.setAttribute("role", "menuitemcheckbox");
      button.setAttribute("aria-checked", String(item.checked));
    }
    if (item.danger) button.classList.add("danger");
    if (withGlyphs) {
      const tile = el("span", "menu-glyph");
      if (item.glyph) tile.innerHTML = icon(item.glyph);
      button.append(tile);
    }
    button.append(el("span", "menu-label", item.label));
    if (item.keys) button.append(el("span", "menu-keys", item.keys));
    if (item.checked === true) {
      button.classList.add("checked");
      button.append(el("span", "menu-dot"));
    }
    button.addEventListener("pointermove", () => {
      if (document.activeElement !== button) button.focus();
    });
    button.addEventListener("click", () => {
      closeMenu();
      void item.action();
    });
    buttons.push(button);
    menu.append(button);
  }
  openPopup(menu, anchor, (e) => {
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === "Escape") {
      e.preventDefault();
      closeMenu();
    } else if (e.key === "ArrowDown" || (isTab(e) && !e.shiftKey)) {
      e.preventDefault();
      focusAt(buttons, at + 1);
    } else if (e.key === "ArrowUp" || (isTab(e) && e.shiftKey)) {
      e.preventDefault();
      focusAt(buttons, at < 0 ? -1 : at - 1);
    } else if (e.key === "Enter") {
      e.preventDefault();
      (buttons[at] ?? buttons[0])?.click();
    }
  });
  buttons[0]?.focus();
}

/**
 * Tab, with or without Shift. WebKitGTK delivers Shift+Tab as the key
 * "Unidentified" (the keysym is ISO_Left_Tab) with the code "Tab", so the
 * code decides and the Shift state tells the direction.
 */
export function isTab(e: KeyboardEvent): boolean {
  return e.key === "Tab" || e.code === "Tab";
}

const kTabStops = 'a[href], button, input, select, textarea, summary, [tabindex], [contenteditable="true"], [contenteditable=""]';

/** The elements of `box` that Tab stops at, in document order: enabled, shown and not taken out of the order. */
function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(kTabStops)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0 && !el.closest("[inert]"),
  );
}

/**
 * Keeps a Tab press that nothing else took inside `box` (a panel or dialog):
 * the focus goes to the next stop in it (Shift: the previous one), wrapping
 * round, and never to what lies behind. With no stop in it, the focus stays.
 */
export function keepTabInside(box: HTMLElement, e: KeyboardEvent): void {
  if (!isTab(e) || e.defaultPrevented) return;
  e.preventDefault();
  const stops = tabStops(box);
  if (stops.length === 0) return;
  const at = stops.indexOf(document.activeElement as HTMLElement);
  const step = e.shiftKey ? -1 : 1;
  const next = at < 0 ? (e.shiftKey ? stops.length - 1 : 0) : (at + step + stops.length) % stops.length;
  stops[next].focus();
}

function separator(): HTMLElement {
  const line = el("div", "menu-sep");
  line.setAttribute("role", "separator");
  return line;
}

function dialog(className: string, title: string): HTMLElement {
  const panel = el("div", className);
  panel.setAttribute("role", "dialog");
  panel.setAttribute("aria-label", title);
  panel.append(el("div", "menu-title", title));
  return panel;
}

/**
 * Shows a grid of icons to choose from; a pick closes it and calls `pick` with the choice's value.
 * @param title @pageText
 */
export function showIconGrid(anchor: Anchor, title: string, choices: IconChoice[], value: string | null, pick: (value: string) => void): void {
  const panel = dialog("icon-grid", title);
  const grid = el("div", "icon-grid-cells");
  const buttons = choices.map((choice) => {
    const button = el("button", "icon-choice");
    button.type = "button";
    button.tabIndex = -1;
    button.title = choice.name;
    button.setAttribute("aria-label", choice.name);
    button.setAttribute("aria-pressed", String(choice.value === value));
    button.innerHTML = choice.svg;
    button.addEventListener("pointermove", () => {
      if (document.activeElement !== button) button.focus();
    });
    button.addEventListener("click", () => {
      closeMenu();
      pick(choice.value);
    });
    grid.append(button);
    return button;
  });
  panel.append(grid);
  const steps: Record<string, number> = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -kGridColumns, ArrowDown: kGridColumns };
  openPopup(panel, anchor, (e) => {
    const at = Math.max(0, buttons.indexOf(document.activeElement as HTMLButtonElement));
    const step = isTab(e) ? (e.shiftKey ? -1 : 1) : steps[e.key];
    if (step !== undefined) {
      e.preventDefault();
      focusAt(buttons, at + step);
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      buttons[at]?.click();
    } else if (e.key === "Escape") {
      e.preventDefault();
      closeMenu();
    }
  });
  const chosen = choices.findIndex((choice) => choice.value === value);
  focusAt(buttons, chosen < 0 ? 0 : chosen);
}

/**
 * Shows a read-only panel of keys: per row what the keys do, then each key word in a keycap.
 * @param title @pageText
 */
export function showKeys(anchor: Anchor, title: string, rows: KeysRow[]): void {
  const panel = dialog("keys-popover", title);
  for (const row of rows) {
    const line = el("div", "keys-row");
    line.append(el("span", "keys-what", row.what));
    const caps = el("span", "keys-caps");
    for (const word of row.keys.split(/\s+/).filter(Boolean)) caps.append(el("kbd", "keycap", word));
    line.append(caps);
    panel.append(line);
  }
  openPopup(panel, anchor, (e) => {
    if (e.key === "Escape") {
      e.preventDefault();
      closeMenu();
    }
  });
  // The panel holds the focus, so typing while it shows does not reach the search field behind it.
  panel.tabIndex = -1;
  panel.focus();
}

/**
 * Records one key combination: settles with what `read` makes of a key
 * press, or null on Esc, a press outside or when another pop-up replaces it.
 * @param title @pageText
 */
export function askKeys(anchor: Anchor, title: string, read: (press: KeyboardEvent) => string | null): Promise<string | null> {
  return new Promise((resolve) => {
    const panel = dialog("ask-keys", title);
    panel.append(el("div", "ask-keys-press", "Press the keys"));
    // Linux desktops name the Windows key Super.
    panel.append(
      el(
        "div",
        "menu-note",
        platform() === "linux"
          ? "Ctrl, Alt or Super with a letter, a digit, an F key or Space. Esc cancels."
          : "Ctrl, Alt or the Windows key with a letter, a digit, an F key or Space. Esc cancels.",
      ),
    );
    let settled = false;
    const settle = (combo: string | null) => {
      if (settled) return;
      settled = true;
      if (current?.el === panel) closeMenu();
      resolve(combo);
    };
    openPopup(
      panel,
      anchor,
      (e) => {
        e.preventDefault();
        if (e.key === "Escape") return settle(null);
        const combo = read(e);
        if (combo) settle(combo);
      },
      () => settle(null),
    );
    panel.tabIndex = -1;
    panel.focus();
  });
}

/**
 * A one-line text prompt under the anchor: settles with the trimmed text on
 * Return (null when it is empty), null on Esc or when the field loses the focus.
 * @param placeholder @pageText
 */
export function askText(anchor: Anchor, placeholder: string, initial = ""): Promise<string | null> {
  return new Promise((resolve) => {
    const wrap = el("div", "ask-text");
    const field = el("input", "ask-text-field");
    field.type = "text";
    field.maxLength = kTextMaxLength;
    field.spellcheck = false;
    field.autocomplete = "off";
    field.placeholder = placeholder;
    field.value = initial;
    wrap.append(field);
    let settled = false;
    let blurTimer: ReturnType<typeof setTimeout> | undefined;
    const settle = (text: string | null) => {
      if (settled) return;
      settled = true;
      clearTimeout(blurTimer);
      if (current?.el === wrap) closeMenu();
      resolve(text);
    };
    openPopup(
      wrap,
      anchor,
      (e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          settle(field.value.trim() || null);
        } else if (e.key === "Escape") {
          e.preventDefault();
          settle(null);
        }
      },
      () => settle(null),
    );
    field.addEventListener("blur", () => {
      blurTimer = setTimeout(() => settle(null), kBlurSettleMs);
    });
    field.addEventListener("focus", () => clearTimeout(blurTimer));
    field.focus();
    field.select();
  });
}
