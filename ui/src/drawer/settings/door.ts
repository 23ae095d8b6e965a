// SPDX-License-Identifier: MIT
// The way into the Settings sheet for the rest of the drawer. The sheet and
// its pages are a large part of the drawer's script and most openings never
// show them, so they are read (a chunk of their own in the app) the first
// time the sheet opens; until then the sheet's element is hidden and there
// is nothing to close or redraw.
type Sheet = typeof import("./sheet");

let sheetModule: Sheet | null = null;
let loading: Promise<Sheet> | null = null;

function loadSheet(): Promise<Sheet> {
  loading ??= import("./sheet").then((module) => (sheetModule = module));
  return loading;
}

/** Whether the sheet is showing. */
export function sheetOpen(): boolean {
  return document.getElementById("sheet")?.hidden === false;
}

/** Shows the sheet on `page` (or the page last shown); the first time, after its script is read. */
export async function openSheet(page?: string): Promise<void> {
  await (await loadSheet()).openSheet(page);
}

/** Hides the sheet; a sheet never opened has nothing to hide. */
export function closeSheet(): void {
  sheetModule?.closeSheet();
}

/** Draws the open sheet afresh (a setting or the language changed); the field being typed in keeps its text. */
export async function renderSheet(): Promise<void> {
  if (sheetModule && sheetOpen()) await sheetModule.renderSheet({ keepTyping: true });
}

/** Opens the Rules page with a new rule drafted from `rule` (a routine offer's). */
export async function openRuleDraft(rule: unknown): Promise<void> {
  const [{ draftRule }] = await Promise.all([import("./rules"), loadSheet()]);
  draftRule(rule);
  await openSheet("rules");
}
