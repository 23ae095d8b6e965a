// SPDX-License-Identifier: MIT
// The Stats and Sessions pages of Settings. The host counts everything and
// cuts the sittings, in local time; these pages only format and draw.
import { el } from "../../kit/dom";
import { copyText, rpc } from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { L, language, Lf } from "../../kit/l10n";
import { groupTitle, setNote, type PageContext } from "./kit";

export interface Stats {
  total: number;
  retentionDays: number;
  today: number;
  average: number;
  week: number;
  weekBefore: number;
  diskBytes: number;
  perDay: { day: string; count: number }[];
  heatmap: number[][];
  sources: { source: string; count: number }[];
  types: { type: string; count: number }[];
  reused: { label: string; uses: number }[];
  snippets: { label: string; uses: number }[];
}

export interface SittingClip {
  id: string;
  ts: string;
  preview: string;
}

/** A sitting lists its first clips only; `count` is all of them. */
export interface Sitting {
  id: string;
  start: string;
  end: string;
  app: string;
  count?: number;
  clips: SittingClip[];
}

export interface SavedSitting {
  id: string;
  name: string;
  count?: number;
  clips: SittingClip[];
}

// --- Arithmetic and words ---

export function count(n: number): string {
  return n.toLocaleString("en-US");
}

/** A size in bytes, KB, MB or GB. */
export function bytes(n: number): string {
  if (n < 1024) return Lf("%@ bytes", count(n));
  const units = ["KB", "MB", "GB"];
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

/** The week against the week before, and whether it rose. */
export function trend(week: number, weekBefore: number): { text: string; rising: boolean } {
  if (weekBefore === 0 || week === weekBefore) return { text: L("Same as the week before"), rising: false };
  const change = Math.round((Math.abs(week - weekBefore) / weekBefore) * 100);
  return week > weekBefore ? { text: Lf("Up %@% on the week before", change), rising: true } : { text: Lf("Down %@% on the week before", change), rising: false };
}

/** Each day's bar height in percent of the chart. */
export function barHeights(counts: readonly number[]): number[] {
  const max = Math.max(1, ...counts);
  return counts.map((n) => (n === 0 ? 1 : Math.max(4, Math.round((n / max) * 100))));
}

/** The first index with the largest value, or -1 when every value is 0. */
export function busiest(values: readonly number[]): number {
  let best = -1;
  values.forEach((n, i) => {
    if (n > 0 && (best < 0 || n > values[best])) best = i;
  });
  return best;
}

/** A heat-map cell's level from 0 to 1. */
export function heatLevel(n: number, peak: number): number {
  return n === 0 ? 0 : 0.15 + (0.85 * n) / Math.max(1, peak);
}

/** Each kind's whole percent of all clips (rounded down, so they need not add up to 100). */
export function shares(counts: readonly number[]): number[] {
  const sum = counts.reduce((a, b) => a + b, 0);
  return counts.map((n) => (sum === 0 ? 0 : Math.floor((n * 100) / sum)));
}

/** A bar row's fill in percent of its track. */
export function barFill(value: number, largest: number): number {
  return Math.max(2, Math.round((value / Math.max(1, largest)) * 100));
}

/** "Dec 3" for a stored day, read at noon local time; in the page's language, as its words are. */
export function shortDay(day: string): string {
  return new Date(`${day}T12:00:00`).toLocaleDateString(language(), { month: "short", day: "numeric" });
}

function clock(date: Date): string {
  return `${String(date.getHours()).padStart(2, "0")}:${String(date.getMinutes()).padStart(2, "0")}`;
}

function midnight(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** When a sitting was: Today, Yesterday or "Tue, Dec 1", then its start and end times. */
export function when(start: string, end: string, now: Date = new Date()): string {
  const from = new Date(start);
  const days = Math.round((midnight(now) - midnight(from)) / 86_400_000);
  const day =
    days === 0 ? L("Today") : days === 1 ? L("Yesterday") : from.toLocaleDateString(language(), { weekday: "short", month: "short", day: "numeric" });
  return Lf("%@ %@ to %@", day, clock(from), clock(new Date(end)));
}

/** @pageText */
const kKindNames: Record<string, string> = { text: "Text", long: "Long text", url: "Link", image: "Image", json: "JSON", file: "File", note: "Note", color: "Color" };
/** @pageText */
const kDays = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

function plural(n: number, one: string, many: string): string {
  return n === 1 ? Lf(one, count(n)) : Lf(many, count(n));
}

// --- Drawing ---

function tile(caption: string, value: string, noteText: string, rising = false): HTMLElement {
  const made = el("div", "stat-tile");
  made.append(el("div", "stat-caption", caption), el("div", "stat-value", value), el("div", rising ? "stat-note rising" : "stat-note", noteText));
  return made;
}

function barRows(entries: readonly { label: string; value: number; words: string }[]): HTMLElement {
  const list = el("div", "stat-bars");
  const largest = Math.max(1, ...entries.map((e) => e.value));
  for (const entry of entries) {
    const row = el("div", "stat-bar-row");
    const label = el("div", "stat-bar-label", entry.label);
    label.title = entry.label;
    const track = el("div", "stat-bar-track");
    const fill = el("div", "stat-bar-fill");
    fill.style.width = `${barFill(entry.value, largest)}%`;
    track.append(fill);
    row.append(label, track, el("div", "stat-bar-value", entry.words));
    list.append(row);
  }
  return list;
}

function dayChart(perDay: Stats["perDay"]): HTMLElement[] {
  const counts = perDay.map((d) => d.count);
  const heights = barHeights(counts);
  const chart = el("div", "day-chart");
  perDay.forEach((day, i) => {
    const bar = el("div", i === perDay.length - 1 ? "day-bar today" : "day-bar");
    bar.style.height = `${heights[i]}%`;
    bar.title = `${day.day}: ${plural(day.count, "%@ clip", "%@ clips")}`;
    chart.append(bar);
  });
  const top = busiest(counts);
  let total = Lf("Total: %@", count(counts.reduce((a, b) => a + b, 0)));
  if (top >= 0) total += `   ·   ${Lf("Busiest day: %@ (%@)", shortDay(perDay[top].day), count(counts[top]))}`;
  return [chart, setNote(total)];
}

function heatMap(heatmap: number[][]): HTMLElement[] {
  const map = el("div", "heat-map");
  const cells = heatmap.flat();
  const peak = Math.max(1, ...cells);
  heatmap.forEach((hours, d) => {
    map.append(el("div", "heat-day", L(kDays[d])));
    hours.forEach((n, h) => {
      const cell = el("div", "heat-cell");
      cell.style.setProperty("--level", String(heatLevel(n, peak)));
      cell.title = `${L(kDays[d])} ${String(h).padStart(2, "0")}:00: ${plural(n, "%@ clip", "%@ clips")}`;
      map.append(cell);
    });
  });
  const top = busiest(cells);
  const words = top < 0 ? L("No copies in the last 90 days yet.") : Lf("Busiest: %@ at %@:00", L(kDays[Math.floor(top / 24)]), String(top % 24).padStart(2, "0"));
  return [map, setNote(words)];
}

export async function statsPage(_context: PageContext): Promise<HTMLElement[]> {
  const stats = await rpc<Stats>("stats");
  if (stats.total === 0) return [groupTitle("Overview"), setNote("No clips yet. Start copying and your stats will fill in.")];
  const { text, rising } = trend(stats.week, stats.weekBefore);
  const tiles = el("div", "stat-tiles");
  tiles.append(
    tile(L("Clips saved"), count(stats.total), stats.retentionDays === 0 ? L("Kept until you delete them") : Lf("Kept for %@ days", count(stats.retentionDays))),
    tile(L("Captured today"), count(stats.today), Lf("Daily average: %@", count(stats.average))),
    tile(L("In the last 7 days"), count(stats.week), text, rising && stats.weekBefore > 0),
    tile(L("On disk"), bytes(stats.diskBytes), L("Stored only on this computer")),
  );
  const out: HTMLElement[] = [groupTitle("Overview"), tiles, groupTitle("Last 30 days"), ...dayChart(stats.perDay), groupTitle("Copy activity"), ...heatMap(stats.heatmap)];
  out.push(groupTitle("Most-copied-from apps"));
  if (stats.sources.length === 0) out.push(setNote("No source apps recorded yet."));
  else out.push(barRows(stats.sources.map((s) => ({ label: s.source, value: s.count, words: count(s.count) }))));
  const percent = shares(stats.types.map((t) => t.count));
  out.push(groupTitle("Clips by type"), barRows(stats.types.map((t, i) => ({ label: L(kKindNames[t.type] ?? t.type), value: t.count, words: `${percent[i]}%` }))));
  const uses = (list: Stats["reused"]): HTMLElement => barRows(list.map((e) => ({ label: e.label, value: e.uses, words: `${count(e.uses)}×` })));
  if (stats.reused.length > 0) out.push(groupTitle("Most reused clips"), uses(stats.reused));
  if (stats.snippets.length > 0) out.push(groupTitle("Most used snippets"), uses(stats.snippets));
  return out;
}

// --- Sessions ---

// The unfolded sitting: "saved-" and its id for a saved one, else its id.
let unfolded: string | null = null;

/** Unfolds `key`, or folds it when it is the one unfolded. */
export function toggleUnfolded(current: string | null, key: string): string | null {
  return current === key ? null : key;
}

/** How many clips a sitting holds: its count, or the clips listed when the host gave none. */
export function clipsIn(sitting: { count?: number; clips: SittingClip[] }): number {
  return typeof sitting.count === "number" && sitting.count >= sitting.clips.length ? sitting.count : sitting.clips.length;
}

function sittingView(key: string, title: string, meta: string, clips: SittingClip[], more: number, saved: { id: string; saved: boolean }, redraw: () => void, note: (text: string) => void): HTMLElement {
  const box = el("div", "sitting");
  const head = document.createElement("button");
  head.type = "button";
  head.className = "session-head";
  head.setAttribute("aria-expanded", String(unfolded === key));
  head.append(el("span", "sitting-title", title), el("span", "sitting-meta", meta));
  head.addEventListener("click", () => {
    unfolded = toggleUnfolded(unfolded, key);
    redraw();
  });
  const mark = document.createElement("button");
  mark.type = "button";
  mark.className = "icon-button";
  mark.innerHTML = icon(saved.saved ? "bookmark-fill" : "bookmark");
  const words = saved.saved ? L("Remove from saved sessions") : L("Save this session");
  mark.title = words;
  mark.setAttribute("aria-label", words);
  mark.addEventListener("click", async () => {
    try {
      await rpc(saved.saved ? "removeSession" : "saveSession", { id: saved.id });
    } catch {
      return;
    }
    if (!saved.saved) note(L("Session saved"));
    redraw();
  });
  const line = el("div", "sitting-line");
  line.append(head, mark);
  box.append(line);
  if (unfolded === key) {
    const list = el("div", "sitting-clips");
    for (const clip of clips) list.append(el("div", "sitting-clip", clip.preview === "" ? " " : clip.preview));
    if (more > 0) list.append(el("div", "sitting-more", Lf("%@ more clips not listed", count(more))));
    const copy = document.createElement("button");
    copy.type = "button";
    copy.className = "sheet-button small";
    copy.textContent = L("Copy all as one");
    copy.addEventListener("click", async () => {
      const joined = await rpc<{ text: string } | null>("useMany", { ids: clips.map((c) => c.id) }).catch(() => null);
      if (!joined || typeof joined.text !== "string") return;
      await copyText(joined.text);
      note(Lf("Copied %@ clips as one", clips.length));
    });
    box.append(list, copy);
  }
  return box;
}

function drawerNote(text: string): void {
  globalThis.dispatchEvent(new CustomEvent("drawer-note", { detail: text }));
}

export async function sessionsPage({ redraw }: PageContext): Promise<HTMLElement[]> {
  const [recent, saved] = await Promise.all([rpc<Sitting[]>("sessions"), rpc<SavedSitting[]>("savedSessions").catch(() => [])]);
  const kept = Array.isArray(saved) ? saved : [];
  const out: HTMLElement[] = [setNote("Your copies in sittings: a new one starts after 30 minutes without a copy. Sittings of one clip are left out. Save the ones worth keeping.")];
  if (kept.length > 0) {
    out.push(groupTitle("Saved sessions"));
    for (const s of kept) out.push(sittingView(`saved-${s.id}`, s.name, Lf("%@ clips", count(clipsIn(s))), s.clips, clipsIn(s) - s.clips.length, { id: s.id, saved: true }, redraw, drawerNote));
    out.push(groupTitle("Recent"));
  }
  if (recent.length === 0) out.push(setNote(kept.length > 0 ? "No other sittings yet." : "No sittings yet."));
  for (const s of recent) {
    out.push(sittingView(s.id, when(s.start, s.end), `${Lf("%@ clips", count(clipsIn(s)))}   ·   ${s.app}`, s.clips, clipsIn(s) - s.clips.length, { id: s.id, saved: false }, redraw, drawerNote));
  }
  return out;
}
