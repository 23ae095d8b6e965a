// SPDX-License-Identifier: MIT
// The panel frame every drawer panel is built on: one panel at a time, on a
// shade over the drawer (or the page's body where there is no drawer),
// closed by Escape, a press on the shade outside it, or the next panel.
// While a panel is open it takes every key first, so the drawer's own keys
// stay quiet; typing into its fields still works. Return and Space on a
// focused button press that button. Tab goes round inside the panel, and
// what lies behind the shade is inert until the panel closes, so no key or
// click reaches a card's buttons under it.
import { keepTabInside } from "./menu";

interface OpenPanel {
  shade: HTMLElement;
  box: HTMLElement;
  /** What the panel made inert behind its shade, to give back at closing. */
  held: HTMLElement[];
  keys: ((press: KeyboardEvent) => void) | null;
  closed: (() => void) | null;
}

let open: OpenPanel | null = null;

export interface Frame {
  box: HTMLElement;
  body: HTMLElement;
}

/**
 * Closes any open panel, then opens an empty one titled `title`.
 * @param title @pageText
 */
export function frame(title: string): Frame {
  closePanel();
  const shade = document.createElement("div");
  shade.className = "panel-shade";
  const box = document.createElement("div");
  box.className = "panel";
  box.setAttribute("role", "dialog");
  box.setAttribute("aria-label", title);
  const head = document.createElement("div");
  head.className = "panel-head";
  head.textContent = title;
  const body = document.createElement("div");
  body.className = "panel-body";
  box.append(head, body);
  shade.append(box);
  shade.addEventListener("mousedown", (press) => {
    if (press.target === shade) closePanel();
  });
  (document.querySelector(".drawer") ?? document.body).append(shade);
  open = { shade, box, held: holdBehind(shade), keys: null, closed: null };
  document.addEventListener("keydown", onPanelKey, true);
  return { box, body };
}

/**
 * The button or link in `box` that has the focus, when `press` is a plain
 * Return or Space: the key is that control's, not the panel's. An option of
 * a list the panel drives is not one: the panel's Return acts on the lit
 * option, which the focus lights.
 */
function focusedControl(box: HTMLElement, press: KeyboardEvent): HTMLElement | null {
  if ((press.key !== "Enter" && press.key !== " ") || press.ctrlKey || press.altKey || press.metaKey) return null;
  const at = document.activeElement;
  if (!(at instanceof HTMLElement) || at === box || !box.contains(at)) return null;
  return at.matches('button:not([role="option"]), a[href], summary, [role="button"]') ? at : null;
}

function onPanelKey(press: KeyboardEvent): void {
  if (!open) return;
  if (press.key === "Escape") {
    press.preventDefault();
    press.stopPropagation();
    closePanel();
    return;
  }
  const { box } = open;
  const control = focusedControl(box, press);
  if (control) {
    // Pressed here, once: the panel's own Return (paste the lit entry, go forward) must not run instead.
    press.preventDefault();
    press.stopPropagation();
    if (!(control as HTMLButtonElement).disabled) control.click();
    return;
  }
  open.keys?.(press);
  // The handler may have closed the panel (Return runs a chip); Tab then has nowhere to stay.
  if (open?.box === box) keepTabInside(box, press);
  press.stopPropagation();
}

/** Makes the shade's siblings inert (those not inert already) and answers them. */
function holdBehind(shade: HTMLElement): HTMLElement[] {
  const held: HTMLElement[] = [];
  for (const el of shade.parentElement?.children ?? []) {
    if (el === shade || !(el instanceof HTMLElement) || el.inert) continue;
    el.inert = true;
    held.push(el);
  }
  return held;
}

/** Hands the open panel's keys (all but Escape) to `handler` until it closes. */
export function own(handler: (press: KeyboardEvent) => void): void {
  if (open) open.keys = handler;
}

/** Runs `closed` once when the open panel closes, however it closes. */
export function onClose(closed: () => void): void {
  if (open) open.closed = closed;
}

/** Removes the open panel and its key handler; nothing when none is open. */
export function closePanel(): void {
  if (!open) return;
  const { shade, closed, held } = open;
  open = null;
  document.removeEventListener("keydown", onPanelKey, true);
  for (const el of held) el.inert = false;
  shade.remove();
  closed?.();
}

/** Whether a panel is open over the drawer. */
export function panelOpen(): boolean {
  return open !== null;
}
