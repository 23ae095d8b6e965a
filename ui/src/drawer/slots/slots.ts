// SPDX-License-Identifier: MIT
// The Slots tab: a line naming the keys that save and paste the nine slots,
// then one tile per slot. The drawer loads the slots and does what a tile
// asks through the hooks it lends; this module only draws.
import { el } from "../../kit/dom";
import { icon } from "../../kit/icons";
import { L, Lf } from "../../kit/l10n";
import type { Anchor } from "../../kit/menu";
import type { SlotState, SlotTile } from "../base/state";

/** The slot key choices, in the order menus list them. */
export const SLOT_KEY_CHOICES: readonly { id: string; words: string }[] = [
  { id: "ctrlAlt", words: "Ctrl Alt 1–9" },
  { id: "ctrlShift", words: "Ctrl Shift 1–9" },
  { id: "off", words: "Off" },
];

/** The paste and save keys of a slot key choice; null for a choice that registers none. */
export function slotKeys(choice: unknown): { paste: string; save: string } | null {
  if (choice === "ctrlAlt") return { paste: "Ctrl Alt", save: "Ctrl Alt Shift" };
  if (choice === "ctrlShift") return { paste: "Ctrl Shift", save: "Ctrl Alt Shift" };
  return null;
}

/** What a tile may ask of the drawer. */
export interface SlotHooks {
  selected: number;
  select(index: number): void;
  copy(slot: number): void;
  paste(slot: number): void;
  save(slot: number): void;
  clear(slot: number): void;
  keysMenu(anchor: Anchor): void;
}

function numbers(value: unknown): number[] {
  return Array.isArray(value) ? value.filter((n): n is number => typeof n === "number") : [];
}

/** The key line's hint for the host's slot view. */
export function slotHint(view: Pick<SlotState, "keys" | "altGrClash" | "taken">): string {
  const keys = slotKeys(view.keys);
  if (!keys) {
    return view.altGrClash === true
      ? L("Slot keys are off: on this keyboard Ctrl Alt with a digit types a character (AltGr). Choose Ctrl Shift to paste slots from any app.")
      : L("Slot keys are off. Click a filled slot to copy it, or press Return to paste it.");
  }
  const taken = numbers(view.taken);
  if (taken.length > 0) return Lf("Another app holds %@", taken.map((n) => `${keys.paste} ${n}`).join(", "));
  return L("Click a filled slot to copy it");
}

function glyph(name: string): HTMLElement {
  const made = el("span", "slot-glyph");
  made.innerHTML = icon(name);
  return made;
}

/** An icon and words on a button; `run` never reaches the tile under it. */
function tileButton(name: string, words: string, tip: string, run: () => void, className = "slot-button"): HTMLButtonElement {
  const made = document.createElement("button");
  made.type = "button";
  made.className = className;
  made.title = tip;
  made.innerHTML = icon(name);
  if (words) made.append(el("span", "", words));
  else made.setAttribute("aria-label", tip);
  made.addEventListener("click", (event) => {
    event.stopPropagation();
    run();
  });
  made.addEventListener("dblclick", (event) => event.stopPropagation());
  return made;
}

function keyLine(view: SlotState, hooks: SlotHooks): HTMLElement {
  const line = el("div", "slot-keys");
  const keys = slotKeys(view.keys);
  if (keys) {
    const pair = (name: string, words: string, caps: string): HTMLElement => {
      const box = el("span", "slot-keys-pair");
      box.append(glyph(name), el("span", "", words), el("kbd", "keycap", `${caps} 1–9`));
      return box;
    };
    line.append(pair("tray", L("Save"), keys.save), pair("clipboard", L("Paste"), keys.paste));
  }
  const hint = el("span", "slot-keys-hint", slotHint(view));
  hint.classList.toggle("wraps", !keys);
  const turn = keys ? L("Keys") : L("Turn on");
  const button = tileButton("keyboard", turn, L("Which keys save and paste slots"), () => {
    hooks.keysMenu(button.getBoundingClientRect());
  }, "slot-keys-button");
  line.append(hint, button);
  return line;
}

function tile(slot: SlotTile, index: number, keys: { paste: string; save: string } | null, hooks: SlotHooks): HTMLElement {
  const n = typeof slot.slot === "number" ? slot.slot : index + 1;
  const filled = typeof slot.preview === "string";
  const masked = filled && slot.masked === true;
  const made = el("div", `card slot-tile ${filled ? "slot-filled" : "slot-empty"}`);
  made.dataset.index = String(index);
  made.setAttribute("role", "option");
  const selected = index === hooks.selected;
  made.classList.toggle("selected", selected);
  made.setAttribute("aria-selected", String(selected));
  made.setAttribute(
    "aria-label",
    filled ? Lf("Slot %@: %@", n, masked ? L("hidden text") : (slot.preview as string)) : Lf("Slot %@, empty", n),
  );

  const head = el("div", "slot-head");
  head.append(el("span", "slot-number", String(n)));
  if (keys) {
    const cap = el("kbd", "keycap", `${filled ? keys.paste : keys.save} ${n}`);
    cap.title = filled ? Lf("Paste slot %@ with %@ %@", n, keys.paste, n) : Lf("Save the clipboard into slot %@ with %@ %@", n, keys.save, n);
    head.append(cap);
  }

  const body = el("div", `slot-text${masked ? " masked" : ""}`);
  // A masked slot's preview is the host's mask, never the text itself.
  body.textContent = filled ? (slot.preview as string) : L("Empty");
  // The slot's words are the user's own: never translated.
  if (filled) body.setAttribute("translate", "no");

  const foot = el("div", "slot-foot");
  foot.append(
    tileButton(filled ? "arrow-circlepath" : "plus", filled ? L("Replace") : L("Save clipboard"), Lf("Put what is on the clipboard now into slot %@", n), () => {
      hooks.select(index);
      hooks.save(n);
    }),
  );
  if (filled) foot.append(tileButton("trash", "", Lf("Empty slot %@", n), () => hooks.clear(n), "slot-bin"));

  made.append(head, body, foot);
  made.addEventListener("click", () => {
    hooks.select(index);
    if (filled) hooks.copy(n);
  });
  made.addEventListener("dblclick", () => {
    if (filled) hooks.paste(n);
  });
  return made;
}

/** The Slots tab's elements: the key line, then one tile per slot in the reply's order. */
export function slotElements(view: SlotState, hooks: SlotHooks): HTMLElement[] {
  const keys = slotKeys(view.keys);
  const slots = Array.isArray(view.slots) ? view.slots : [];
  return [keyLine(view, hooks), ...slots.map((slot, index) => tile(slot, index, keys, hooks))];
}
