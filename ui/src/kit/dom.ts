// SPDX-License-Identifier: MIT
// The DOM helpers every page builds with.
import { icon } from "./icons";

/**
 * A new element of `tag`, with `className` when one is given and `text` as
 * its text when one is given.
 * @param text @pageText
 */
export function el<K extends keyof HTMLElementTagNameMap>(tag: K, className = "", text?: string): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

/**
 * A panel's button with its words, running `run` on a click; `kind` marks the
 * main or the dangerous one.
 * @param words @pageText
 */
export function button(words: string, run: () => void, kind: "" | "primary" | "danger" = ""): HTMLButtonElement {
  const made = el("button", kind ? `panel-button ${kind}` : "panel-button", words);
  made.type = "button";
  made.addEventListener("click", run);
  return made;
}

/**
 * A sheet's button (the settings, the notes window's panels and graph) with
 * its words and extra classes, running `run` with the button on a click when
 * one is given.
 * @param words @pageText
 */
export function sheetButton(words: string, className: string, run?: (button: HTMLButtonElement) => unknown): HTMLButtonElement {
  const made = el("button", `sheet-button ${className}`.trim(), words);
  made.type = "button";
  if (run) made.addEventListener("click", () => void run(made));
  return made;
}

/**
 * A button with a title in the app's words, which is also its accessible name
 * unless `label` names it otherwise, showing `glyph` when one is given (a
 * page that draws its icons later leaves it out).
 * @param title @pageText
 */
export function iconButton(className: string, title: string, glyph?: string, label = title): HTMLButtonElement {
  const made = el("button", className);
  made.type = "button";
  made.title = title;
  made.setAttribute("aria-label", label);
  if (glyph !== undefined) made.innerHTML = icon(glyph);
  return made;
}

/** An element holding a person's own words (a clip's text, a card's label): never translated. */
export function ownText<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text: string): HTMLElementTagNameMap[K] {
  const made = el(tag, className);
  made.setAttribute("translate", "no");
  made.textContent = text;
  return made;
}
