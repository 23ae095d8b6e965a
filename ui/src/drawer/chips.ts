// SPDX-License-Identifier: MIT
// The labels row under the drawer's header: All, the feature views and the
// user's labels (reordered by dragging, hidden through the row's menu,
// renamed, given an icon and a global shortcut, deleted), or, in the
// Snippets and Stack views, those views' own controls. Also the card's Add
// to label menu. Its lasting state is the host's settings (chipOrder,
// hiddenTabs, collectionIcons, labelHotkeys) and the drawer's copy of them.
import { pauseHotkeys, rpc } from "../kit/bridge";
import { icon, LABEL_ICONS, labelGlyph } from "../kit/icons";
import { L, Lf } from "../kit/l10n";
import { askKeys, askText, closeMenu, showIconGrid, showMenu, type Anchor, type MenuItem } from "../kit/menu";
import { comboOf, keycaps } from "../kit/shortcuts";
import { note } from "../kit/toast";
import type { DrawerPage } from "./base/page";
import { inRowOrder } from "./base/row-order";
import { openSnippetEditor, snippetFilesMenu } from "./snippets/snippets";
import { drawer, settings, type Label, type Row, type Stack } from "./base/state";

const kFeatureChips = ["frequent", "stack", "slots", "emoji", "vault"] as const;
/** A press becomes a drag once the pointer moved this far sideways. */
const kDragStartPx = 5;
const kSlideMs = 120;
/** Near either end of the row a drag scrolls it this much per move. */
const kEdgeZonePx = 24;
const kEdgeStepPx = 8;
const kTakenPrefix = "taken:";

interface ChipFace {
  /** @pageText */
  words: string;
  glyph: string;
}

function stackWords(stack: Stack): string {
  return stack.items.length > 0 ? Lf("Stack %@", stack.items.length) : L("Stack");
}

function featureFace(key: string): ChipFace {
  switch (key) {
    case "frequent": return { words: L("Frequent"), glyph: "repeat" };
    case "stack": return { words: stackWords(drawer.stack), glyph: "stack-3d" };
    case "slots": return { words: L("Slots"), glyph: "grid-3x3-fill" };
    case "emoji": return { words: L("Emoji"), glyph: "face-smiling" };
    default: return { words: L("Vault"), glyph: "lock-fill" };
  }
}

function iconOf(labelId: string): string | null {
  const symbol = settings.collectionIcons[labelId];
  return typeof symbol === "string" ? symbol : null;
}

function hotkeyOf(labelId: string): string | null {
  const combo = settings.labelHotkeys[labelId];
  return typeof combo === "string" && combo !== "" ? combo : null;
}

function rowElement(): HTMLElement | null {
  return document.getElementById("chips");
}

/** A chip: its icon, then its words (a label's own name is marked not to be translated). */
function chip(words: string, glyph: string, own = false): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "chip";
  const tile = document.createElement("span");
  tile.className = "chip-icon";
  tile.innerHTML = icon(glyph);
  const text = document.createElement("span");
  if (own) text.setAttribute("translate", "no");
  text.textContent = words;
  button.append(tile, text);
  return button;
}

// --- The row ---

/** Draws the row for the current view (every redraw calls it). */
export function renderChips(labels: readonly Label[], page: DrawerPage): void {
  const view = drawer.view;
  document.getElementById("snippets-pill")?.classList.toggle("on", view === "snippets");
  const tools = document.getElementById("label-tools");
  if (tools) tools.hidden = view === "snippets" || view === "stack";
  const row = rowElement();
  if (!row) return;
  if (view === "snippets") row.replaceChildren(...snippetChips(page));
  else if (view === "stack") row.replaceChildren(...stackChips(page));
  else row.replaceChildren(...ordinaryChips(page, labels));
  const selected = row.querySelector<HTMLElement>(".chip.selected");
  selected?.scrollIntoView({ block: "nearest", inline: "nearest" });
  fadeChipEdges();
}

function ordinaryChips(page: DrawerPage, labels: readonly Label[]): HTMLElement[] {
  const view = drawer.view;
  const all = chip(L("All"), "tray-full");
  all.classList.toggle("selected", view === "all");
  all.addEventListener("click", () => page.switchView("all"));
  const byKey = new Map(labels.map((label) => [`label:${label.id}`, label]));
  const keys = inRowOrder([...kFeatureChips, ...byKey.keys()], settings.chipOrder);
  const chips: HTMLElement[] = [all];
  for (const key of keys) {
    if (key !== view && settings.hiddenTabs.includes(key)) continue;
    const label = byKey.get(key);
    const face = label ? { words: label.name, glyph: labelGlyph(iconOf(label.id)) } : featureFace(key);
    const made = chip(face.words, face.glyph, label !== undefined);
    made.dataset.key = key;
    if (label) {
      made.classList.add("label");
      made.addEventListener("contextmenu", (event) => {
        event.preventDefault();
        labelMenu(page, label, made.getBoundingClientRect());
      });
    }
    made.classList.toggle("selected", key === view);
    made.addEventListener("click", () => page.switchView(key));
    draggable(page, made);
    chips.push(made);
  }
  return chips;
}

function snippetChips(page: DrawerPage): HTMLElement[] {
  const all = chip(L("All"), "tray-full");
  all.addEventListener("click", () => page.switchView("all"));
  const own = chip(L("Snippets"), "sparkles");
  own.classList.add("selected");
  const add = chip(L("New snippet"), "plus");
  add.title = L("New snippet (Ctrl N)");
  add.addEventListener("click", () => openSnippetEditor(null, () => page.load()));
  const templates = chip(L("Templates"), "books");
  templates.addEventListener("click", () => {
    // The template library is read the first time it opens (a chunk of its own in the app).
    void import("./snippets/templates").then(({ openTemplates }) => openTemplates((message) => void afterSnippetFiles(page, message)));
  });
  const files = chip(L("Import"), "tray-arrow-down");
  files.title = L("Import or export snippets");
  files.addEventListener("click", () => snippetFilesMenu(files.getBoundingClientRect(), (message) => void afterSnippetFiles(page, message)));
  return [all, own, add, templates, files];
}

/** The list is drawn again first, so the message speaks of what shows. */
async function afterSnippetFiles(page: DrawerPage, message: string | null): Promise<void> {
  await page.load();
  if (message) note(message);
}

function stackChips(page: DrawerPage): HTMLElement[] {
  const stack = drawer.stack;
  const all = chip(L("All"), "tray-full");
  all.addEventListener("click", () => page.switchView("all"));
  const own = chip(stackWords(stack), "stack-3d");
  own.classList.add("selected");
  const collect = stack.collecting ? chip(L("Collecting"), "stop-circle") : chip(L("Collect copies"), "record-circle");
  collect.title = L("Copies join the stack while this is on");
  collect.addEventListener("click", () => {
    void rpc<Stack>("stackCollect", { on: !stack.collecting })
      .then((answer) => {
        if (answer && typeof answer === "object") drawer.stack = answer;
        page.paintToolbar();
        page.load();
      })
      .catch(() => {});
  });
  const fifo = stack.order === "fifo";
  const order = chip(fifo ? L("Oldest first") : L("Newest first"), "rows");
  order.title = L("Paste order");
  order.addEventListener("click", () => {
    void rpc("setSetting", { key: "pasteStackOrder", value: fifo ? "lifo" : "fifo" })
      .then(() => page.load())
      .catch(() => {});
  });
  const clear = chip(L("Clear"), "trash");
  clear.addEventListener("click", () => {
    void rpc<Stack>("stackClear")
      .then((answer) => {
        if (answer && typeof answer === "object") drawer.stack = answer;
        page.paintToolbar();
        page.load();
      })
      .catch(() => {});
  });
  return [all, own, collect, order, clear];
}

/** Marks the row's overflowing sides, which the style sheet fades. */
export function fadeChipEdges(): void {
  const row = rowElement();
  if (!row) return;
  const overflow = row.scrollWidth - row.clientWidth > 1;
  row.classList.toggle("more-left", overflow && row.scrollLeft > 1);
  row.classList.toggle("more-right", overflow && row.scrollWidth - row.clientWidth - row.scrollLeft > 1);
}

// --- Dragging a chip ---

/** The click that ends a drag is not a pick: it is swallowed once. */
function swallowNextClick(): void {
  const swallow = (event: MouseEvent) => {
    event.stopPropagation();
    event.preventDefault();
  };
  globalThis.addEventListener("click", swallow, { capture: true, once: true });
  // A release off the chip makes no click; the guard must not eat a later one.
  setTimeout(() => globalThis.removeEventListener("click", swallow, { capture: true }), 0);
}

function keyedChips(row: HTMLElement): HTMLElement[] {
  return [...row.querySelectorAll<HTMLElement>(".chip[data-key]")];
}

/** Moves the other chips with a slide from where they stood to where they stand. */
function slideFrom(before: Map<HTMLElement, number>, dragged: HTMLElement): void {
  for (const [el, left] of before) {
    if (el === dragged) continue;
    const shift = left - el.getBoundingClientRect().left;
    if (Math.abs(shift) < 0.5) continue;
    el.style.transition = "none";
    el.style.transform = `translateX(${shift}px)`;
    void el.offsetWidth;
    el.style.transition = `transform ${kSlideMs}ms ease-out`;
    el.style.transform = "";
  }
}

function draggable(page: DrawerPage, made: HTMLElement): void {
  made.addEventListener("pointerdown", (press) => {
    if (press.button !== 0) return;
    const row = rowElement();
    if (!row) return;
    const startX = press.clientX;
    const grabOffset = press.clientX - made.getBoundingClientRect().left;
    let dragging = false;
    const move = (event: PointerEvent) => {
      if (!dragging) {
        if (Math.abs(event.clientX - startX) < kDragStartPx) return;
        dragging = true;
        made.classList.add("dragging");
      }
      const box = row.getBoundingClientRect();
      if (event.clientX < box.left + kEdgeZonePx) row.scrollLeft -= kEdgeStepPx;
      else if (event.clientX > box.right - kEdgeZonePx) row.scrollLeft += kEdgeStepPx;
      const others = keyedChips(row).filter((el) => el !== made);
      const before = new Map(keyedChips(row).map((el) => [el, el.getBoundingClientRect().left]));
      const next = others.find((el) => {
        const rect = el.getBoundingClientRect();
        return rect.left + rect.width / 2 > event.clientX;
      });
      const last = others[others.length - 1];
      if (next && made.nextElementSibling !== next) next.before(made);
      else if (!next && last && last.nextElementSibling !== made) last.after(made);
      slideFrom(before, made);
      made.style.transform = "";
      const home = made.getBoundingClientRect().left;
      made.style.transform = `translateX(${event.clientX - grabOffset - home}px)`;
    };
    const release = () => {
      globalThis.removeEventListener("pointermove", move);
      globalThis.removeEventListener("pointerup", release);
      globalThis.removeEventListener("pointercancel", release);
      if (!dragging) return;
      made.classList.remove("dragging");
      made.style.transform = "";
      swallowNextClick();
      const visible = keyedChips(row).map((el) => el.dataset.key ?? "");
      void rpc<unknown>("setChipOrder", { visible })
        .then((order) => {
          if (Array.isArray(order)) settings.chipOrder = order.map(String);
        })
        .catch(() => {})
        .finally(() => renderChips(drawer.labels, page));
    };
    // Followed on the window: a quick drag leaves the chip before its first move.
    globalThis.addEventListener("pointermove", move);
    globalThis.addEventListener("pointerup", release);
    globalThis.addEventListener("pointercancel", release);
  });
}

// --- The row's menu and the new-label button ---

function toggleHidden(page: DrawerPage, key: string): void {
  const hidden = settings.hiddenTabs.includes(key)
    ? settings.hiddenTabs.filter((k) => k !== key)
    : [...settings.hiddenTabs, key];
  void rpc<unknown>("setHiddenTabs", { ids: hidden })
    .then((answer) => {
      if (Array.isArray(answer)) settings.hiddenTabs = answer.map(String);
      renderChips(drawer.labels, page);
    })
    .catch(() => {});
}

function rowMenu(page: DrawerPage, anchor: Anchor): void {
  const shown = (key: string) => !settings.hiddenTabs.includes(key);
  const items: MenuItem[] = kFeatureChips.map((key) => ({
    label: featureFace(key).words,
    checked: shown(key),
    action: () => toggleHidden(page, key),
  }));
  if (drawer.labels.length > 0) items.push("separator");
  for (const label of drawer.labels) {
    const key = `label:${label.id}`;
    items.push({ label: label.name, checked: shown(key), action: () => toggleHidden(page, key) });
  }
  showMenu(anchor, items, L("Show in the Labels row"));
}

/** The host's refusal of a name another label has; the page writes it in its own words. */
const kNameTaken = "Another label already has that name.";

function refusalText(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  return text === kNameTaken ? L("Another label already has that name.") : text;
}

async function newLabel(page: DrawerPage, anchor: Anchor, clipId?: string): Promise<void> {
  const name = await askText(anchor, L("Label name"));
  if (name === null) return;
  try {
    const made = await rpc<{ id?: unknown }>("createLabel", clipId === undefined ? { name } : { name, clipId });
    if (clipId === undefined && made && typeof made.id === "string") page.switchView(`label:${made.id}`);
  } catch (failure) {
    note(refusalText(failure));
  }
}

// --- The label menu ---

/**
 * Records a shortcut for the label. Every global shortcut is paused while
 * the prompt is open, so the prompt is settled as a cancel as soon as the
 * drawer loses the focus or hides: a prompt left open behind a hidden
 * drawer would leave the shortcuts paused until the user came back.
 */
async function recordHotkey(label: Label, anchor: Anchor): Promise<void> {
  const cancel = () => closeMenu();
  const onHidden = () => {
    if (document.visibilityState === "hidden") cancel();
  };
  globalThis.addEventListener("blur", cancel);
  document.addEventListener("visibilitychange", onHidden);
  let combo: string | null = null;
  await pauseHotkeys(true).catch(() => {});
  try {
    combo = await askKeys(anchor, Lf("Hotkey for %@", label.name), (press) => comboOf(press));
  } finally {
    globalThis.removeEventListener("blur", cancel);
    document.removeEventListener("visibilitychange", onHidden);
    await pauseHotkeys(false).catch(() => {});
  }
  if (combo === null) return;
  try {
    await rpc("setLabelHotkey", { id: label.id, combo });
    settings.labelHotkeys = { ...settings.labelHotkeys, [label.id]: combo };
    note(Lf("%@ opens with %@", label.name, keycaps(combo).join(" ")));
  } catch (failure) {
    const message = failure instanceof Error ? failure.message : String(failure);
    note(
      message.startsWith(kTakenPrefix)
        ? Lf("%@ already uses these keys", message.slice(kTakenPrefix.length))
        : L("Use Ctrl, Alt or the Windows key with a letter, a digit, an F key or Space"),
    );
  }
}

function labelMenu(page: DrawerPage, label: Label, anchor: Anchor): void {
  const combo = hotkeyOf(label.id);
  const items: MenuItem[] = [
    {
      label: L("Rename"),
      glyph: "pencil",
      action: async () => {
        const name = await askText(anchor, L("Label name"), label.name);
        if (name === null || name === label.name) return;
        await rpc("renameLabel", { id: label.id, name }).catch((failure) => note(refusalText(failure)));
      },
    },
    {
      label: combo ? L("Change hotkey") : L("Set hotkey"),
      glyph: "keyboard",
      keys: combo ? keycaps(combo).join(" ") : undefined,
      action: () => recordHotkey(label, anchor),
    },
  ];
  if (combo) {
    items.push({
      label: L("Remove hotkey"),
      glyph: "xmark",
      action: async () => {
        await rpc("setLabelHotkey", { id: label.id, combo: null });
        const rest = { ...settings.labelHotkeys };
        delete rest[label.id];
        settings.labelHotkeys = rest;
      },
    });
  }
  items.push(
    {
      label: L("Change icon"),
      glyph: "tag",
      action: () =>
        showIconGrid(
          anchor,
          L("Change icon"),
          LABEL_ICONS.map((choice) => ({ value: choice.symbol, svg: icon(choice.icon), name: L(choice.name) })),
          iconOf(label.id) ?? "tag.fill",
          (symbol) => {
            void rpc<unknown>("setLabelIcon", { id: label.id, icon: symbol })
              .then((answer) => {
                if (answer && typeof answer === "object") settings.collectionIcons = answer as Record<string, unknown>;
                renderChips(drawer.labels, page);
              })
              .catch(() => {});
          },
        ),
    },
    "separator",
    {
      label: L("Delete label"),
      glyph: "trash",
      danger: true,
      action: async () => {
        await rpc("deleteLabel", { id: label.id });
        if (drawer.view === `label:${label.id}`) page.switchView("all");
      },
    },
  );
  showMenu(anchor, items);
}

// --- Add to label ---

/** The card's and the action bar's Add to label menu. */
export function addToLabelMenu(page: DrawerPage, row: Row, anchor: Anchor): void {
  const items: MenuItem[] = drawer.labels.map((label) => {
    const holds = row.labels.includes(label.name);
    return {
      label: label.name,
      glyph: labelGlyph(iconOf(label.id)),
      checked: holds,
      action: () =>
        rpc(holds ? "removeFromLabel" : "addToLabel", { labelId: label.id, clipId: row.id }).catch(() => {}),
    };
  });
  if (items.length > 0) items.push("separator");
  items.push({ label: L("New label"), glyph: "plus", action: () => newLabel(page, anchor, row.id) });
  showMenu(anchor, items, L("Add to label"));
}

/** The new-label button, the row's menu, the wheel and the edge fades; once, at start. */
export function wireChips(page: DrawerPage): void {
  const add = document.getElementById("new-label");
  add?.addEventListener("click", () => void newLabel(page, add.getBoundingClientRect()));
  const menu = document.getElementById("tab-menu");
  menu?.addEventListener("click", () => rowMenu(page, menu.getBoundingClientRect()));
  const row = rowElement();
  row?.addEventListener("scroll", fadeChipEdges, { passive: true });
  row?.addEventListener(
    "wheel",
    (event) => {
      // A wheel turned up or down scrolls the row sideways; a sideways swipe passes through.
      if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      event.preventDefault();
      row.scrollLeft += event.deltaY;
    },
    { passive: false },
  );
}
