// SPDX-License-Identifier: MIT
// The drawer page's state, in one place so its modules (start-up, loading,
// cards, and the keys and panels that act on rows) share it without asking
// each other: the copy of the host's settings, the current view, its rows
// and labels, the selection and marks, and what the synthetic views hold.

/** A view of the drawer: `all`, `frequent`, `label:<id>`, `snippets`, `emoji`, `slots`, `stack`, `vault`. */
export type View = string;

/** A clip as the drawer lists it (in the synthetic views a row made up from their own records). */
export interface Row {
  id: string;
  /** ISO time of the copy; empty in some synthetic views. */
  ts: string;
  preview: string;
  pinned: boolean;
  type: string;
  size: number;
  chars: number;
  /** The application's display name; in the Emoji view the emoji's name. */
  source: string;
  copyCount: number;
  /** The names of the labels holding the clip. */
  labels: string[];
  burn?: boolean;
  files?: string[];
  thumb?: boolean;
  sensitive?: boolean;
  /** The host's smart finding on a text clip's preview. */
  smart?: { kind: string; result: string };
  /** Snippets view: the snippet's name, keyword and group. */
  name?: string;
  keyword?: string;
  group?: string;
}

export interface Label {
  id: string;
  name: string;
  count: number;
}

export interface StackItem {
  text: string;
  type: string;
}

/** The Paste Stack: `order` `fifo` pastes the oldest copy first; absent or `lifo` the newest. */
export interface Stack {
  collecting: boolean;
  order?: string;
  items: StackItem[];
}

export interface SlotTile {
  slot: number;
  preview: string | null;
  masked: boolean;
  chars: number;
}

/** The host's `slots` answer. */
export interface SlotState {
  keys: string;
  chosen: string | null;
  altGrClash: boolean;
  taken: number[];
  slots: SlotTile[];
}

export interface VaultEntry {
  id: string;
  kind: string;
  title: string;
  ts: string;
  source: string;
  elsewhere: boolean;
  [field: string]: unknown;
}

export interface VaultState {
  status: Record<string, unknown>;
  entries: VaultEntry[];
}

/** The drawer's copy of the host's settings, read once at start and changed by the page itself. */
export interface DrawerSettings {
  appTheme: string;
  appearance: string;
  layoutMode: string;
  drawerColumns: unknown;
  density: string;
  cardCorners: unknown;
  textSize: string;
  showToolbar: boolean;
  numberBadges: boolean;
  alwaysShowCardActions: boolean;
  capturePaused: boolean;
  pausedUntil: string | null;
  pinToTop: boolean;
  pickerRestoreLastFilters: boolean;
  searchAutoSuggest: boolean;
  useSystemAccent: boolean;
  systemLook: boolean;
  drawerBackgroundEffect: string;
  drawerBackgroundTint: string;
  hiddenTabs: string[];
  chipOrder: string[];
  collectionIcons: Record<string, unknown>;
  labelHotkeys: Record<string, unknown>;
  imageFit: string;
  /** The hover look's keys, as the host gives them. */
  hover: Record<string, unknown>;
}

export const HOVER_KEYS = [
  "hoverEffectStyle",
  "hoverEffectIntensity",
  "hoverEffectTone",
  "hoverEffectSpeed",
  "hoverAreaSurface",
  "hoverAreaControl",
  "hoverAreaMenu",
] as const;

export const settings: DrawerSettings = {
  appTheme: "superBlack",
  appearance: "system",
  layoutMode: "cards",
  drawerColumns: "auto",
  density: "relaxed",
  cardCorners: 14,
  textSize: "regular",
  showToolbar: true,
  numberBadges: false,
  alwaysShowCardActions: false,
  capturePaused: false,
  pausedUntil: null,
  pinToTop: false,
  pickerRestoreLastFilters: false,
  searchAutoSuggest: true,
  useSystemAccent: false,
  systemLook: false,
  drawerBackgroundEffect: "plain",
  drawerBackgroundTint: "theme",
  hiddenTabs: [],
  chipOrder: [],
  collectionIcons: {},
  labelHotkeys: {},
  imageFit: "fit",
  hover: {},
};

// Keys "taken as they come": a value the host gives replaces the copy's;
// absent or null keeps what the copy holds.
const kTakenAsTheyCome = [
  "appTheme", "appearance", "layoutMode", "drawerColumns", "density", "cardCorners", "textSize",
  "drawerBackgroundEffect", "drawerBackgroundTint",
] as const;

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** Copies into the settings the keys `record` holds, each read as the drawer reads it. */
export function readSettings(record: Record<string, unknown>): void {
  const copy = settings as unknown as Record<string, unknown>;
  for (const key of kTakenAsTheyCome) {
    if (record[key] !== undefined && record[key] !== null) copy[key] = record[key];
  }
  const has = (key: string) => Object.hasOwn(record, key);
  if (has("showToolbar")) settings.showToolbar = record.showToolbar !== false;
  if (has("searchAutoSuggest")) settings.searchAutoSuggest = record.searchAutoSuggest !== false;
  for (const key of [
    "numberBadges", "alwaysShowCardActions", "capturePaused", "pinToTop", "pickerRestoreLastFilters",
    "useSystemAccent", "systemLook",
  ] as const) {
    if (has(key)) settings[key] = record[key] === true;
  }
  if (has("pausedUntil")) settings.pausedUntil = typeof record.pausedUntil === "string" ? record.pausedUntil : null;
  if (has("hiddenTabs")) settings.hiddenTabs = Array.isArray(record.hiddenTabs) ? record.hiddenTabs.map(String) : [];
  if (has("chipOrder")) settings.chipOrder = Array.isArray(record.chipOrder) ? record.chipOrder.map(String) : [];
  if (has("collectionIcons")) settings.collectionIcons = isRecord(record.collectionIcons) ? record.collectionIcons : {};
  if (has("labelHotkeys")) settings.labelHotkeys = isRecord(record.labelHotkeys) ? record.labelHotkeys : {};
  if (has("imageFit")) settings.imageFit = record.imageFit === "fill" ? "fill" : "fit";
  for (const key of HOVER_KEYS) if (has(key)) settings.hover[key] = record[key];
}

/** The page's own state beside the settings. */
export const drawer = {
  view: "all" as View,
  rows: [] as Row[],
  /** The known labels, from the last load of a clip view. */
  labels: [] as Label[],
  /** The number the count shows rows "of". */
  total: 0,
  selected: 0,
  /**
   * The row the person moved to or clicked since the selection was last put
   * on the first row: a load keeps it selected wherever it lands, so a row
   * that arrives above it never turns Return into a paste of another clip.
   */
  chosen: null as string | null,
  /** Counts loads; only the newest load draws. */
  loads: 0,
  /** The view and search text `rows` were loaded for (null before the first load). */
  rowsOf: null as string | null,
  /** `rowsOf` as the grid last drew them. */
  drawnOf: null as string | null,
  slots: null as SlotState | null,
  vault: null as VaultState | null,
  stack: { collecting: false, items: [] } as Stack,
  /** Marked clip ids, in the order marked. */
  marks: [] as string[],
  /** The clip waiting out its Undo: gone from the rows, still in the history. */
  pendingDelete: null as { id: string } | null,
  /** Masked clips the user revealed during this run. */
  revealed: new Set<string>(),
};

const kSynthetic = new Set(["emoji", "slots", "stack", "vault"]);

/** The views whose rows are not clips: no action bar, marks, labels, card buttons or drag-out. */
/** Selects the row at `index` as the person's own choice. */
export function choose(index: number): void {
  drawer.selected = index;
  drawer.chosen = drawer.rows[index]?.id ?? null;
}

/** Puts the selection back on the first row, as an opening, a new view or a new search does. */
export function selectFirst(): void {
  drawer.selected = 0;
  drawer.chosen = null;
}

export function isSynthetic(view: View): boolean {
  return kSynthetic.has(view);
}

/** All, Frequent and the label views: the history's own clips. */
export function isClipView(view: View): boolean {
  return view === "all" || view === "frequent" || view.startsWith("label:");
}

/** The page's search field. */
export function searchField(): HTMLInputElement {
  return document.getElementById("search") as HTMLInputElement;
}

/** The search text as the field holds it. */
export function searchText(): string {
  return searchField()?.value ?? "";
}
