// SPDX-License-Identifier: MIT
// The drawer page's entry. It is loaded once, while its window is still
// hidden, when the app starts: it wires the page, reads the host's settings,
// sets the language and the look, and then listens to the shell. Each time
// the shell shows the drawer (`picker-opened`) is an opening: search cleared,
// first card selected, rows reloaded. While the page lives it also follows
// the host's events and the events the page's own modules send on the window.
// Outside the app the drawer sits over a backdrop of its own, so the page can
// be judged in a plain browser.
import {
  appInfo,
  directPaste,
  glassState,
  inApp,
  onHostEvent,
  pageInterface,
  pasteExpansion,
  rpc,
  setDirectPaste,
  shellLanguage,
  showWelcome,
  spellingAvailable,
  systemAccent,
  type Glass,
  type HostEvent,
} from "../kit/bridge";
import { commitDelete } from "./grid/actions";
import { setQuickActionOrder, setQuickActionSwitches, setSpellingWorks, setTypingWorks } from "./actions/actionbar";
import { markSelection } from "./grid/cards";
import { closeFilters, filtersOnly, openFilters } from "./filters/filters";
import { wireKeys } from "./keys";
import { paintIcons } from "../kit/icons";
import { languageTable, Lf, startL10n } from "../kit/l10n";
import { closeMenu } from "../kit/menu";
import { closePanel } from "../kit/panel";
import { markPlatform, setLook } from "../kit/platform";
import { fadeChipEdges, wireChips } from "./chips";
import { wireHeader } from "./header";
import { paintGrip, readPause, readStackNextKeys, wireToolbar } from "./toolbar";
import { closeCustomize } from "./customize";
import { fitHeaderTip, paintHeaderTip, readUpdate, refreshHeaderTip } from "./header";
import { drawerElement, paintLook } from "./look";
import { openRuleDraft, openSheet, renderSheet } from "./settings/door";
import { openWelcome } from "./welcome";
import { openSnippetEditor, useSnippet } from "./snippets/snippets";
import { drawer, readSettings, searchField, selectFirst, settings, type Stack, type View } from "./base/state";
import { attachSuggestions } from "./filters/suggest";
import { setSystemAccent } from "../kit/themes";
import { note, removeToast } from "../kit/toast";
import { load, onSearchInput, page, rememberWaitingSearch, render, rowsFit, setSearch, switchView, views } from "./views";

export { load, render, switchView, views };

/** A waiting routine offer shows this long after an opening. */
const kNudgeDelayMs = 400;
const kNudgeShowMs = 9000;
/** The views an opening or the shell may name that the drawer shows as themselves. */
const kNamedViews = new Set(["emoji", "snippets"]);
/** Host events this close together reload the rows once. */
const kEventReloadMs = 50;

let started = false;
/** The reload host events asked for, waiting out kEventReloadMs. */
let eventReload: ReturnType<typeof setTimeout> | undefined;
/** Closes the search field's suggestion list; set once the field is wired. */
let closeSuggestions = (): void => {};

function text(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

// --- Look ---

/** The glass backdrop as the shell reports it. */
export function paintGlass(glass: Glass): void {
  const root = document.documentElement;
  root.classList.toggle("glass", glass?.on === true);
  root.dataset.corners = glass?.rounded === true ? "round" : "square";
}

let accentQuestion: Promise<void> | null = null;

/** Hands the desktop's accent (or none) to the theme; a second call meanwhile shares the first's answer. */
export function refreshAccent(): Promise<void> {
  accentQuestion ??= (async () => {
    try {
      setSystemAccent(settings.useSystemAccent ? await systemAccent() : null);
    } finally {
      accentQuestion = null;
    }
  })();
  return accentQuestion;
}

async function changeLanguage(choice: string): Promise<void> {
  await startL10n(choice);
  shellLanguage(languageTable());
  // Dates and numbers on the open page follow the language too.
  void renderSheet();
}

async function readStack(): Promise<void> {
  const answer = await rpc<Stack>("stack");
  drawer.stack = answer !== null && typeof answer === "object" ? answer : { collecting: false, items: [] };
}

// --- Routine offers ---

interface Nudge {
  kind?: unknown;
  count?: unknown;
  name?: unknown;
  body?: unknown;
  action?: unknown;
  app?: unknown;
  label?: unknown;
  rule?: unknown;
}

/** Shows a routine offer when one waits. */
export async function showNudge(): Promise<void> {
  let offer: Nudge | null = null;
  try {
    const answer = await rpc<unknown>("takeNudge");
    offer = answer !== null && typeof answer === "object" ? (answer as Nudge) : null;
  } catch {
    return;
  }
  if (!offer) return;
  if (offer.kind === "snippet") {
    note(Lf("Copied %@×. Make it a snippet?", offer.count), {
      ms: kNudgeShowMs,
      action: "Save snippet",
      run: () => void openSnippetEditor(null, () => void load(), { name: text(offer.name, ""), body: text(offer.body, "") }),
    });
    return;
  }
  if (offer.kind !== "rule") return;
  const app = text(offer.app, "");
  let words: string;
  let name: string;
  if (offer.action === "skip") {
    words = Lf("Deleted %@ clips from %@. Stop capturing them?", offer.count, app);
    name = Lf("Skip clips from %@", app);
  } else if (offer.action === "pin") {
    words = Lf("Pinned %@ clips from %@. Pin them automatically?", offer.count, app);
    name = Lf("Pin clips from %@", app);
  } else if (offer.action === "label") {
    words = Lf("Filed %@ clips from %@ under %@. Do it automatically?", offer.count, app, text(offer.label, ""));
    name = Lf("Label clips from %@", app);
  } else {
    return;
  }
  const rule = offer.rule !== null && typeof offer.rule === "object" ? { ...(offer.rule as object), name } : { name };
  note(words, {
    ms: kNudgeShowMs,
    action: "Add rule",
    run: () => void openRuleDraft(rule),
  });
}

// --- Openings ---

/** The Settings page a `settings…` view names: About and Shortcuts by name, else the page last shown. */
export function settingsPage(view: string): string | undefined {
  if (view === "settings:about") return "about";
  if (view === "settings:shortcuts") return "shortcuts";
  return undefined;
}

function namedView(view: string | null): View | null {
  if (view === null) return null;
  return kNamedViews.has(view) || view.startsWith("label:") ? view : null;
}

function searchWords(view: string | null): string | null {
  return view !== null && view.startsWith("search:") ? view.slice("search:".length) : null;
}

/** The search text and view an opening on `view` starts with. */
function openingState(view: string | null): { words: string; view: View } {
  const remember = settings.pickerRestoreLastFilters && view === null;
  const words = searchWords(view);
  return {
    words: words !== null ? words : remember ? filtersOnly(searchField().value) : "",
    view: namedView(view) ?? (remember && drawer.view.startsWith("label:") ? drawer.view : "all"),
  };
}

function restartOpening(): void {
  const frame = drawerElement();
  if (!frame) return;
  frame.classList.remove("opening");
  void frame.offsetWidth; // a layout between, so the slide runs again
  frame.classList.add("opening");
}

/**
 * The time from an opening to its rows being in the page, and to the frame
 * after they were drawn, on the console (which the shell hands to standard
 * output only when asked to, for bench/drawer_open_latency).
 */
function timeOpening(began: number, loaded: Promise<void>): void {
  void loaded.then(() => {
    const rows = performance.now() - began;
    requestAnimationFrame(() =>
      setTimeout(() => console.info(`[drawer] opening rows in ${rows.toFixed(1)} ms, drawn in ${(performance.now() - began).toFixed(1)} ms`), 0),
    );
  });
}

/**
 * Closes every pop-up. A pop-up left open owns the keys: one that outlived a
 * hiding would swallow the first keys of the next opening.
 */
function closePopups(): void {
  closeMenu();
  closePanel();
  closeFilters();
  closeCustomize();
  closeSuggestions();
}

/** One opening of the drawer: `launching` only for the call start-up makes itself. */
export function opened(view: string | null, launching = false): void {
  const began = performance.now();
  commitDelete();
  paintGrip();
  if (!(launching && inApp())) {
    paintHeaderTip();
    setTimeout(() => void showNudge(), kNudgeDelayMs);
  }
  rpc("vaultLock").catch(() => {});
  removeToast();
  const state = openingState(view);
  setSearch(state.words);
  selectFirst();
  drawer.view = state.view;
  if (view !== null && view.startsWith("settings")) void openSheet(settingsPage(view));
  drawer.marks = [];
  closePopups();
  restartOpening();
  searchField().focus();
  // The rows the page holds for this view are drawn in the opening's first
  // frame; the load, which waits on the shell while it shows the window,
  // refreshes them after.
  const held = rowsFit();
  if (held && drawer.drawnOf === drawer.rowsOf) markSelection();
  else if (held) render();
  clearTimeout(eventReload);
  eventReload = undefined;
  const loaded = load();
  if (!launching) timeOpening(began, held ? Promise.resolve() : loaded);
  if (view === "welcome") {
    appInfo()
      .catch(() => null)
      .then((info) => openWelcome(directPaste(), info?.session === "wayland", () => searchField().focus()));
  }
}

/** The shell names a view while the drawer is already showing. */
export function pickerView(view: string): void {
  if (view.startsWith("settings")) {
    void openSheet(settingsPage(view));
    return;
  }
  setSearch(searchWords(view) ?? "");
  drawer.view = namedView(view) ?? "all";
  selectFirst();
  searchField().focus();
  void load();
}

/** A typed keyword's snippet has fields: fill them in, then let the shell type the result over the keyword. */
async function expandSnippet(id: string, erase: number): Promise<void> {
  try {
    await useSnippet(id, note, (text) => pasteExpansion(text, erase));
  } catch (failure) {
    note(failure instanceof Error ? failure.message : String(failure));
  }
}

// --- Events ---

function viewPayload(payload: unknown): string | null {
  if (payload === null || typeof payload !== "object") return null;
  const view = (payload as { view?: unknown }).view;
  return typeof view === "string" ? view : null;
}

/** The host's events, forwarded by the shell. */
export function onEvent(event: HostEvent): void {
  switch (event.event) {
    case "languageChanged":
      void changeLanguage(text(event.language, ""));
      return;
    case "updateAvailable":
      void readUpdate().then(() => {
        void renderSheet();
      });
      return;
    case "hotkeysReported":
    case "hotkeysChanged":
      void readStackNextKeys(page).then(() => {
        void renderSheet();
      });
      return;
    case "screenShareChanged":
    case "expansionChanged":
    case "keywordsChanged":
    case "codeArmed":
      return; // the shell's business
    case "nudge":
      if (document.hasFocus()) void showNudge();
      return;
    case "pauseChanged":
      void readPause(page);
      return;
    case "slotsChanged":
    case "slotKeysChanged":
      if (drawer.view === "slots") reloadForHost();
      return;
    case "vaultChanged":
      if (drawer.view === "vault") reloadForHost();
      return;
    case "stackChanged":
      void readStack()
        .then(() => {
          page.paintToolbar();
          if (drawer.view === "stack") reloadForHost();
          else render();
        })
        .catch(() => {});
      return;
    default:
      reloadForHost();
  }
}

/**
 * Reloads the rows once for the host events that come together (a picture
 * copy raises several). A hidden drawer loads nothing: its next opening does.
 */
function reloadForHost(): void {
  if (document.visibilityState === "hidden" || eventReload !== undefined) return;
  eventReload = setTimeout(() => {
    eventReload = undefined;
    void load();
  }, kEventReloadMs);
}

/**
 * On hiding: readies and draws the rows the next plain opening shows (the
 * history unsearched, unless the last filters are kept), so that opening has
 * them in its first frame. The host is asked only when the page does not
 * hold them.
 */
function readyNextOpening(): void {
  clearTimeout(eventReload);
  eventReload = undefined;
  const next = openingState(null);
  selectFirst();
  if (next.view === drawer.view && next.words === searchField().value && rowsFit()) {
    // Laid out now, while hidden, rather than in the opening's first frame.
    render();
    return;
  }
  rememberWaitingSearch();
  setSearch(next.words);
  drawer.view = next.view;
  void load();
}

function onLookChanged(keys: Record<string, unknown>): void {
  readSettings(keys);
  if ("useSystemAccent" in keys) void refreshAccent().then(paintLook);
  if ("systemLook" in keys) setLook(settings.systemLook);
  if ("imageFit" in keys) paintLook();
  if ("appTheme" in keys) refreshHeaderTip();
  page.paintToolbar();
  render();
}

function onSettingChanged(key: string, value: unknown): void {
  if (key === "pinToTop") {
    settings.pinToTop = value === true;
    void load();
  } else if (key === "pasteToFrontApp") {
    setDirectPaste(value !== false);
  } else if (key === "pickerRestoreLastFilters") {
    settings.pickerRestoreLastFilters = value === true;
  } else if (key === "searchAutoSuggest") {
    settings.searchAutoSuggest = value !== false;
  } else if (key === "headerTipsEnabled") {
    refreshHeaderTip();
  } else if (key === "alwaysShowCardActions") {
    settings.alwaysShowCardActions = value === true;
    paintLook();
  } else if (key.startsWith("qa")) {
    setQuickActionSwitches({ [key]: value });
    render();
  }
}

/** Views whose search takes no filters. */
const kNoFilterViews = new Set(["emoji", "slots", "stack", "vault"]);

function wire(): void {
  wireHeader(page);
  wireChips(page);
  wireToolbar(page);
  const field = searchField();
  field?.addEventListener("input", onSearchInput);
  wireKeys();
  if (field) {
    closeSuggestions = attachSuggestions(field, {
      shown: () => settings.searchAutoSuggest,
      takesFilters: () => !kNoFilterViews.has(drawer.view),
      apps: () => rpc<unknown>("sources").then((names) => (Array.isArray(names) ? names.map(String) : [])),
    }).close;
  }
  const funnel = document.getElementById("filters");
  funnel?.addEventListener("click", () => {
    if (field) void openFilters(funnel, field, () => field.dispatchEvent(new Event("input", { bubbles: true })));
  });
  // Words for the toast from the settings sheet's pages and a one-colour
  // Peek's copy buttons.
  window.addEventListener("drawer-note", (event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (typeof detail === "string") note(detail);
  });
  onHostEvent(onEvent);
  globalThis.addEventListener("look-changed", (e) => {
    const keys = (e as CustomEvent).detail;
    onLookChanged(keys !== null && typeof keys === "object" ? (keys as Record<string, unknown>) : {});
  });
  globalThis.addEventListener("setting-changed", (e) => {
    const detail = (e as CustomEvent).detail as { key?: unknown; value?: unknown } | null;
    if (detail && typeof detail.key === "string") onSettingChanged(detail.key, detail.value);
  });
  globalThis.addEventListener("blur", () => {
    rpc("vaultLock").catch(() => {});
  });
  // The shell hides the window without telling the page; the page sees itself hidden.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "hidden") return;
    closePopups();
    readyNextOpening();
  });
  globalThis.addEventListener("vault-unlocked", () => {
    if (drawer.view === "vault") void load();
  });
  globalThis.addEventListener("sheet-closed", refreshHeaderTip);
  globalThis.addEventListener("focus", () => {
    if (settings.useSystemAccent) void refreshAccent().then(paintLook);
  });
  globalThis.addEventListener("resize", () => {
    paintLook();
    if (settings.layoutMode !== "rows") render();
    fitHeaderTip();
    fadeChipEdges();
  });
  globalThis.matchMedia?.("(prefers-color-scheme: dark)").addEventListener("change", paintLook);
}

/** Listens to the shell's own events for the drawer; resolves once `picker-opened` is heard. */
async function listenToShell(): Promise<void> {
  const shell = pageInterface();
  if (!shell) return;
  const listen = (name: string, handler: (payload: unknown) => void) =>
    Promise.resolve(shell.listen(name, handler)).catch(() => {});
  void listen("glass", (payload) => paintGlass(payload as Glass));
  await listen("picker-opened", (payload) => opened(viewPayload(payload)));
  void listen("picker-view", (payload) => pickerView(viewPayload(payload) ?? ""));
  void listen("expand-snippet", (payload) => {
    const record = payload !== null && typeof payload === "object" ? (payload as { id?: unknown; erase?: unknown }) : {};
    if (typeof record.id !== "string") return;
    void expandSnippet(record.id, typeof record.erase === "number" ? record.erase : 0);
  });
}

/** The page's start, run once after the page is wired. */
export async function start(): Promise<void> {
  if (started) return;
  started = true;
  if (!inApp()) document.body.classList.add("preview-page");
  paintIcons();
  let record: Record<string, unknown>;
  try {
    const answer = await rpc<unknown>("settings");
    record = answer !== null && typeof answer === "object" && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
  } catch {
    return; // Without the host's settings the page keeps its defaults and goes no further.
  }
  readSettings(record);
  setQuickActionSwitches(Object.fromEntries(Object.entries(record).filter(([key]) => key.startsWith("qa"))));
  setQuickActionOrder(Array.isArray(record.qaOrder) ? record.qaOrder : []);
  appInfo()
    .then((info) => setTypingWorks(info?.session !== "wayland"))
    .catch(() => {});
  void readUpdate();
  void spellingAvailable().then((works) => {
    setSpellingWorks(works);
    if (!works) render();
  });
  setLook(settings.systemLook);
  await refreshAccent();
  await changeLanguage(text(record.appLanguage, ""));
  try {
    await readStack();
  } catch {
    return; // As without the settings.
  }
  void readStackNextKeys(page);
  setDirectPaste(record.pasteToFrontApp !== false);
  page.paintToolbar();
  paintGlass(await glassState());
  await listenToShell();
  opened(null, true);
  if (record.onboardingShown === true) return;
  if (inApp()) {
    // The shell shows the drawer and emits `picker-opened` with `welcome`.
    showWelcome().catch(() => {});
  } else {
    opened("welcome");
  }
}

markPlatform();
wire();
void start();
