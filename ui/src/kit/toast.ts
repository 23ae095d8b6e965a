// SPDX-License-Identifier: MIT
// The drawer's toast: one short message at a time at the bottom centre of
// the drawer, with an optional button. A new one replaces the old.

export interface NoteOptions {
  /** How long it stays, in milliseconds. */
  ms?: number;
  /** The button's words; shown only together with `run`. @pageText */
  action?: string;
  run?: () => void;
}

const kShowMs = 2200;
/** The fade before the toast is taken out. */
const kLeaveMs = 250;

let shown: HTMLElement | null = null;
let timers: ReturnType<typeof setTimeout>[] = [];

/** Takes the toast away at once. */
export function removeToast(): void {
  for (const timer of timers) clearTimeout(timer);
  timers = [];
  shown?.remove();
  shown = null;
}

/**
 * Shows `message` in the toast.
 * @param message @pageText
 */
export function note(message: string, options: NoteOptions = {}): void {
  removeToast();
  const toast = document.createElement("div");
  toast.className = "toast";
  toast.setAttribute("role", "status");
  toast.setAttribute("aria-live", "polite");
  const words = document.createElement("span");
  words.textContent = message;
  toast.append(words);
  if (options.action && options.run) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "toast-action";
    button.textContent = options.action;
    const run = options.run;
    button.addEventListener("click", () => {
      removeToast();
      run();
    });
    toast.append(button);
  }
  (document.querySelector(".drawer") ?? document.body).append(toast);
  shown = toast;
  timers = [
    setTimeout(() => toast.classList.add("leaving"), options.ms ?? kShowMs),
    setTimeout(() => {
      if (shown === toast) removeToast();
    }, (options.ms ?? kShowMs) + kLeaveMs),
  ];
}
