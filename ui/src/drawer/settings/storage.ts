// SPDX-License-Identifier: MIT
// The Storage page of Settings: how much room the history takes by kind of
// clip, and the three limits that trim it, asking first when a new limit
// would delete clips at once.
import { el, sheetButton } from "../../kit/dom";
import { rpc } from "../../kit/bridge";
import { typeOf } from "../../kit/kinds";
import { L, Lf } from "../../kit/l10n";
import { choices, groupTitle, plainRow, setExplain, type PageContext } from "./kit";

type LimitKey = "retentionDays" | "maxItems" | "storageCapMB";
interface Preset {
  value: number;
  label: string;
}
interface Bucket {
  type: string;
  count: number;
  bytes: number;
  size: string;
}
export interface Storage {
  diskBytes: number;
  disk: string;
  clips: number;
  buckets: Bucket[];
  otherBytes: number;
  other: string;
  labels: Partial<Record<LimitKey, string>>;
  ranges: Partial<Record<LimitKey, { low: number; high: number }>>;
}
interface Pending {
  key: LimitKey;
  value: number;
  count: number;
  label: string;
}

const LIMITS: readonly { key: LimitKey; /** @pageText */ label: string; /** @pageText */ prompt: string }[] = [
  { key: "retentionDays", label: "Keep clips for", prompt: "Days to keep clips" },
  { key: "maxItems", label: "Maximum clips stored", prompt: "Clips to keep at most" },
  { key: "storageCapMB", label: "Maximum storage used", prompt: "Megabytes to use at most" },
];

let pending: Pending | null = null;
const customOpen = new Set<LimitKey>();

/** Forgets the pending limit and the open custom entries (page left, sheet closed). */
export function forgetPending(): void {
  pending = null;
  customOpen.clear();
}

const grouping = new Intl.NumberFormat("en-US");

/** The host's size in the page's words: under a kilobyte it is a count of bytes, in words; a unit symbol reads the same everywhere. */
function sizeWords(bytes: number, size: string): string {
  return bytes < 1024 ? Lf("%@ bytes", grouping.format(bytes)) : size;
}
const percentFormat = new Intl.NumberFormat("en-US", { style: "percent", maximumFractionDigits: 0 });

/** The share of `part` in `whole`, at most 100 %, 0 % of nothing. */
export function percent(part: number, whole: number): string {
  return percentFormat.format(whole > 0 ? Math.min(1, part / whole) : 0);
}

/** Whether a cap is set and at least 90 % of it is used. */
export function nearCap(diskBytes: number, capMB: number): boolean {
  const cap = capMB * 1_048_576;
  return cap > 0 && diskBytes * 10 >= cap * 9;
}

/** A custom entry's number, or null: only whole numbers from low to high (empty reads as 0). */
export function customValue(text: string, range: { low: number; high: number } | undefined): number | null {
  const { low, high } = range ?? { low: 1, high: 1 };
  const value = Number(text.trim() === "" ? "0" : text.trim());
  return Number.isInteger(value) && value >= low && value <= high ? value : null;
}

/** @param caption @pageText */
function tile(caption: string, value: string, note: string, warn = false): HTMLElement {
  const t = el("div", warn ? "storage-tile warn" : "storage-tile");
  t.append(el("div", "storage-tile-caption", L(caption)), el("div", "storage-tile-value", value), el("div", "storage-tile-note", note));
  return t;
}

function tiles(s: Storage, limits: Record<LimitKey, number>): HTMLElement {
  const label = (key: LimitKey): string => s.labels[key] ?? String(limits[key]);
  const cap = limits.storageCapMB;
  const row = el("div", "storage-tiles");
  row.append(
    tile("On disk", sizeWords(s.diskBytes, s.disk), cap === 0 ? L("No size limit") : Lf("%@ of the %@ limit", percent(s.diskBytes, cap * 1_048_576), L(label("storageCapMB"))), nearCap(s.diskBytes, cap)),
    tile("Clips stored", grouping.format(s.clips), limits.maxItems === 0 ? L("No clip limit") : Lf("Limit: %@ clips", L(label("maxItems")))),
    tile("Kept for", label("retentionDays"), L("Pinned clips are always kept")),
  );
  return row;
}

interface Segment {
  name: string;
  color: string;
  bytes: number;
  size: string;
  count: number | null;
}

function breakdown(s: Storage): HTMLElement {
  const box = el("div", "storage-breakdown");
  const segments: Segment[] = s.buckets.map((b) => ({ name: L(typeOf(b.type).name), color: `rgb(${typeOf(b.type).rgb})`, bytes: b.bytes, size: sizeWords(b.bytes, b.size), count: b.count }));
  if (s.otherBytes > 0) segments.push({ name: L("Other"), color: "rgb(142, 142, 147)", bytes: s.otherBytes, size: sizeWords(s.otherBytes, s.other), count: null });
  const total = Math.max(1, segments.reduce((sum, seg) => sum + seg.bytes, 0));
  const insight = el("p", "storage-insight");
  const first = s.buckets[0];
  if (s.otherBytes > 0 && s.otherBytes > (first?.bytes ?? 0)) {
    insight.textContent = L("Most of the space is the search index and database, not the clips themselves.");
  } else if (first && first.bytes > 0) {
    const share = first.bytes / total;
    insight.append(el("b", "", Lf("%@ clips take up %@ of the space.", L(typeOf(first.type).name), percent(first.bytes, total))));
    if (share > 0.5) insight.append(document.createTextNode(L("  Clearing some of them frees the most room.")));
  } else {
    insight.textContent = L("Nothing stored yet.");
  }
  box.append(insight);
  const shown = segments.filter((seg) => seg.bytes > 0);
  if (shown.length === 0) return box;
  const bar = el("div", "storage-bar");
  const legend = el("div", "storage-legend");
  for (const seg of shown) {
    const part = el("div", "storage-part");
    part.style.flexGrow = String(seg.bytes);
    part.style.background = seg.color;
    part.title = `${seg.name}: ${seg.size}`;
    bar.append(part);
    const line = el("div", "storage-legend-line");
    const dot = el("span", "storage-dot");
    dot.style.background = seg.color;
    line.append(dot, el("span", "storage-name", seg.name), el("span", "storage-size", seg.size), el("span", "storage-share", percent(seg.bytes, total)), el("span", "storage-count", seg.count === null ? "" : Lf(seg.count === 1 ? "%@ clip" : "%@ clips", grouping.format(seg.count))));
    legend.append(line);
  }
  box.append(bar, legend);
  return box;
}

async function pick(key: LimitKey, value: number, label: string, redraw: () => void): Promise<void> {
  const count = await rpc<number>("limitImpact", { key, value });
  if (count > 0) pending = { key, value, count, label };
  else await rpc("setLimit", { key, value });
  redraw();
}

function limitRow(limit: (typeof LIMITS)[number], presets: readonly Preset[], s: Storage, current: number, redraw: () => void): HTMLElement[] {
  const isPreset = presets.some((p) => p.value === current);
  const options = presets.map((p) => ({ value: String(p.value), label: p.label }));
  const customLabel = isPreset ? "Custom" : Lf("Custom: %@", L(s.labels[limit.key] ?? String(current)));
  options.push({ value: "custom", label: customLabel });
  const row = choices(limit.label, "", options, isPreset ? String(current) : "custom", (value) => {
    if (value === "custom") {
      if (customOpen.has(limit.key)) customOpen.delete(limit.key);
      else customOpen.add(limit.key);
      redraw();
      return;
    }
    const preset = presets.find((p) => String(p.value) === value)!;
    return pick(limit.key, preset.value, preset.label, redraw).catch(() => {});
  });
  row.dataset.limit = limit.key;
  if (!customOpen.has(limit.key)) return [row];
  const range = s.ranges[limit.key] ?? { low: 1, high: 1 };
  const field = document.createElement("input");
  field.type = "number";
  field.className = "set-field";
  field.min = String(range.low);
  field.max = String(range.high);
  field.step = "1";
  field.placeholder = Lf("%@ (%@ to %@)", L(limit.prompt), range.low, range.high);
  field.setAttribute("aria-label", L(limit.prompt));
  const problem = el("div", "set-problem");
  const set = (): void => {
    const value = customValue(field.value, s.ranges[limit.key]);
    if (value === null) {
      problem.textContent = Lf("Type a whole number from %@ to %@.", range.low, range.high);
      return;
    }
    void pick(limit.key, value, String(value), redraw).catch(() => {});
  };
  field.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    e.stopPropagation();
    set();
  });
  const entry = plainRow("", "", [field, sheetButton(L("Set"), "small", set), problem]);
  entry.classList.add("set-custom");
  const box = el("div", "set-indent");
  box.append(entry);
  return [row, box];
}

function confirmBox(p: Pending, redraw: () => void): HTMLElement {
  const box = el("div", "set-confirm");
  /** @pageText */
  const deletes = p.count === 1 ? "%@ deletes %@ clip now. This can't be undone." : "%@ deletes %@ clips now. This can't be undone.";
  box.append(el("p", "set-confirm-text", Lf(deletes, L(p.label), p.count)));
  const buttons = el("div", "set-confirm-buttons");
  buttons.append(
    sheetButton(Lf("Delete %@", p.count), "danger", async () => {
      await rpc("setLimit", { key: p.key, value: p.value });
      pending = null;
      redraw();
    }),
    sheetButton(L("Cancel"), "", () => {
      pending = null;
      redraw();
    }),
  );
  box.append(buttons);
  return box;
}

export async function storagePage({ settings, redraw }: PageContext): Promise<HTMLElement[]> {
  const [presets, s] = await Promise.all([rpc<Record<LimitKey, Preset[]>>("limitChoices"), rpc<Storage>("storage")]);
  const given = (settings.limits ?? {}) as Partial<Record<LimitKey, unknown>>;
  const limits = Object.fromEntries(LIMITS.map(({ key }) => [key, typeof given[key] === "number" ? (given[key] as number) : 0])) as Record<LimitKey, number>;
  const out: HTMLElement[] = [groupTitle("Usage"), tiles(s, limits), breakdown(s), groupTitle("Limits"), setExplain("Pinned clips and snippets are never trimmed by these limits.")];
  for (const limit of LIMITS) out.push(...limitRow(limit, presets[limit.key] ?? [], s, limits[limit.key], redraw));
  if (pending) out.push(confirmBox(pending, redraw));
  return out;
}
