// SPDX-License-Identifier: MIT
// The Quick Palette page's entry. It paints its look and language from the
// host's settings, follows the host's look and language events and the
// system's dark preference, lists the pinned and most copied clips, and fits
// its window to its card. A row's click puts its clip on the clipboard.
import { copyText, onHostEvent, paletteResize, rpc, type HostEvent } from "../kit/bridge";
import { icon, paintIcons } from "../kit/icons";
import { typeOf } from "../kit/kinds";
import { L, language, resolveLanguage, startL10n } from "../kit/l10n";
import { hostSettings, paintWindowLook } from "../kit/look";
import { markPlatform } from "../kit/platform";

let translating = false;
let titleTimer: ReturnType<typeof setTimeout> | undefined;
/** Clicked rows whose clips are still on their way to the clipboard. */
let copying = 0;
/** The row whose chip shows the check mark, until when (ms on the page's clock). */
let checked: { id: string; until: number } | null = null;
/** A reload came while the pointer was on the rows; it runs when the pointer leaves. */
let reloadWaiting = false;

/** How long a row's chip shows its check mark, and the title line its "Copied". */
const kCheckMs = 800;
const kCopiedMs = 1600;

/** A row of the host's `quickPalette` answer. */
export interface PaletteRow {
  id: string;
  type: string;
  preview: string;
  title: string;
  copyCount: number;
}

function rowsOf(value: unknown): PaletteRow[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((r): r is Record<string, unknown> => r !== null && typeof r === "object" && typeof r.id === "string")
    .map((r) => ({
      id: r.id as string,
      type: typeof r.type === "string" ? r.type : "text",
      preview: typeof r.preview === "string" ? r.preview : "",
      title: typeof r.title === "string" ? r.title : "",
      copyCount: typeof r.copyCount === "number" ? r.copyCount : 0,
    }));
}

/** The count a Frequent row shows: "×" and the copies, only past one. */
export function countWords(copyCount: number): string {
  return copyCount > 1 ? `×${copyCount}` : "";
}

function showTitle(words: string): void {
  const title = document.querySelector(".palette-title");
  if (title) title.textContent = words;
}

/** The title line when no "Copied" shows: "Copying…" while a click's clip is on its way. */
function restingTitle(): string {
  return copying > 0 ? L("Copying…") : L("Quick Palette");
}

async function use(row: PaletteRow): Promise<void> {
  // A clip of megabytes takes seconds to read and hand over: the title says so at once.
  copying++;
  clearTimeout(titleTimer);
  titleTimer = undefined;
  showTitle(restingTitle());
  let copied = false;
  try {
    const answer = await rpc<unknown>("paletteUse", { id: row.id });
    if (answer !== null && typeof answer === "object" && typeof (answer as { text?: unknown }).text === "string") {
      await copyText((answer as { text: string }).text);
      copied = true;
    }
  } catch {
    copied = false;
  }
  copying--;
  if (!copied) {
    // Nothing to say; a "Copied" still showing keeps its time.
    if (titleTimer === undefined) showTitle(restingTitle());
    return;
  }
  // The use reloads the rows (clipsChanged); the mark follows the row's id through that.
  const mark = { id: row.id, until: performance.now() + kCheckMs };
  checked = mark;
  paintChecks();
  setTimeout(() => {
    if (checked !== mark) return;
    checked = null;
    paintChecks();
  }, kCheckMs);
  showTitle(L("Copied. Press Ctrl V to paste"));
  clearTimeout(titleTimer);
  titleTimer = setTimeout(() => {
    titleTimer = undefined;
    showTitle(restingTitle());
  }, kCopiedMs);
}

/** Shows the check mark on the checked row's chip, and each other chip its kind's icon. */
function paintChecks(): void {
  for (const made of document.querySelectorAll<HTMLElement>(".palette-row")) {
    const chip = made.querySelector<HTMLElement>(".palette-chip");
    if (!chip) continue;
    const glyph = checked && made.dataset.id === checked.id ? "checkmark" : (chip.dataset.glyph ?? "");
    if (chip.dataset.shown !== glyph) {
      chip.dataset.shown = glyph;
      chip.innerHTML = icon(glyph);
    }
  }
}

function rowButton(row: PaletteRow, frequent: boolean): HTMLElement {
  const made = document.createElement("button");
  made.type = "button";
  made.className = "palette-row";
  made.dataset.qfDragRegion = "";
  made.dataset.id = row.id;
  // The preview and the title are the user's own words: never translated.
  made.setAttribute("translate", "no");
  if (row.title) made.title = row.title;
  const kind = typeOf(row.type);
  const chip = document.createElement("span");
  chip.className = "palette-chip";
  // Plain text takes the theme's accent; every other kind its own colour.
  if (row.type !== "text" && row.type !== "long") {
    chip.style.setProperty("--type", kind.rgb);
    chip.style.setProperty("--type-dark", kind.dark);
  }
  chip.dataset.glyph = kind.glyph;
  const preview = document.createElement("span");
  preview.className = "palette-preview";
  preview.textContent = row.preview || " ";
  made.append(chip, preview);
  const count = frequent ? countWords(row.copyCount) : "";
  if (count) {
    const words = document.createElement("span");
    words.className = "palette-count";
    words.textContent = count;
    made.append(words);
  }
  made.addEventListener("click", () => void use(row));
  return made;
}

function heading(words: string): HTMLElement {
  const made = document.createElement("div");
  made.className = "palette-section";
  made.dataset.qfDragRegion = "";
  made.textContent = words;
  return made;
}

/** Asks the host for the rows and draws them whole; a failed ask leaves them as they were. */
export async function loadRows(): Promise<void> {
  let answer: unknown;
  try {
    answer = await rpc<unknown>("quickPalette");
  } catch {
    return;
  }
  const record = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const pinned = rowsOf(record.pinned);
  const frequent = rowsOf(record.frequent);
  const nodes: HTMLElement[] = [];
  if (pinned.length > 0) nodes.push(heading(L("Pinned")), ...pinned.map((r) => rowButton(r, false)));
  if (frequent.length > 0) nodes.push(heading(L("Frequent")), ...frequent.map((r) => rowButton(r, true)));
  if (nodes.length === 0) {
    const empty = document.createElement("div");
    empty.className = "palette-empty";
    empty.textContent = L("Pin a clip or copy something a few times, and it shows up here.");
    nodes.push(empty);
  }
  document.querySelector(".palette-rows")?.replaceChildren(...nodes);
  if (checked && performance.now() >= checked.until) checked = null;
  paintChecks();
  fit();
}

/**
 * Loads the rows again, unless the pointer is on them: a click's use reorders
 * them, and a row moving under the pointer would take the next click meant
 * for another. That reload waits until the pointer leaves.
 */
function reloadRows(): void {
  if (document.querySelector(".palette-rows:hover")) {
    reloadWaiting = true;
    return;
  }
  reloadWaiting = false;
  void loadRows();
}

/** Sends the card's height (rounded up) to the shell on the next frame; the shell sizes and shows the window. */
export function fit(): void {
  requestAnimationFrame(() => {
    const card = document.querySelector(".palette");
    if (card) void paletteResize(Math.ceil(card.getBoundingClientRect().height));
  });
}

/** Asks the settings, (re)starts the translations when the language changed, and paints the look. */
export async function paintLook(): Promise<void> {
  const record = await hostSettings();
  const choice = typeof record.appLanguage === "string" ? record.appLanguage : "";
  if (!translating || resolveLanguage(choice) !== language()) {
    translating = true;
    await startL10n(choice);
  }
  await paintWindowLook(record);
}

function onEvent(event: HostEvent): void {
  if (event.event === "clipsChanged") reloadRows();
  else if (event.event === "lookChanged") void paintLook().then(fit, () => {});
  else if (event.event === "languageChanged") {
    void startL10n(typeof event.language === "string" ? event.language : "").then(loadRows);
  }
}

/** Turns the Quick Palette off; the shell closes its window when the host announces it. */
function hide(): void {
  void rpc("setSetting", { key: "quickPalette", value: false }).catch(() => {});
}

async function start(): Promise<void> {
  paintIcons();
  document.querySelector(".palette-close")?.addEventListener("click", hide);
  onHostEvent(onEvent);
  document.querySelector(".palette-rows")?.addEventListener("pointerleave", () => {
    if (reloadWaiting) reloadRows();
  });
  globalThis.matchMedia?.("(prefers-color-scheme: dark)").addEventListener("change", () => void paintLook().catch(() => {}));
  await paintLook().catch(() => {});
  await loadRows();
}

markPlatform();
void start().catch(() => {});
