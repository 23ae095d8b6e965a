// SPDX-License-Identifier: MIT
// The drawer's toolbar capsule and search-field buttons, the pause menu, the
// resize grip along the top edge, the Paste Stack banner across every view
// and the Stack view's guide. The toolbar is painted from the drawer's copy
// of the settings and the stack state.
import { drawerResizable, pasteText, resizeDrawer, rpc } from "../kit/bridge";
import { icon } from "../kit/icons";
import { L, Lf } from "../kit/l10n";
import { showMenu, type Anchor } from "../kit/menu";
import { keycaps } from "../kit/shortcuts";
import { note } from "../kit/toast";
import { openActions } from "./actions/actionbar";
import { fittingColumns, isMasked } from "./grid/cards";
import { renderChips } from "./chips";
import { openCustomize } from "./customize";
import { paintLook } from "./look";
import type { DrawerPage } from "./base/page";
import { PAUSE_PRESETS, pauseStatus, pauseTitle } from "./pause";
import { openSheet } from "./settings/door";
import { drawer, isSynthetic, readSettings, searchField, selectFirst, settings, type Stack } from "./base/state";

/** The banner shows this many items, then a count of the rest. */
const kBannerItems = 4;
const kChipChars = 22;
const kAppearanceSteps: Record<string, string> = { system: "light", light: "dark", dark: "system" };
const kAppearanceIcons: Record<string, string> = { light: "sun-fill", dark: "moon-fill", system: "circle-half" };
const kAppearanceNames: Record<string, string> = { light: "Light", dark: "Dark", system: "System" };

/** The Paste Next keys as the banner names them; the default until the shortcuts are read. */
let stackNextKeys = "Ctrl+Alt+S";

function byId(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function setIcon(button: HTMLElement | null, glyph: string): void {
  if (!button || button.dataset.icon === glyph) return;
  button.dataset.icon = glyph;
  button.innerHTML = icon(glyph);
}

function stackFrom(answer: unknown): void {
  if (answer !== null && typeof answer === "object" && Array.isArray((answer as Stack).items)) drawer.stack = answer as Stack;
}

// --- Painting ---

/** The toolbar's buttons and the Paste Stack banner, then the look. */
export function paintToolbar(page: DrawerPage): void {
  paintToolbarControls(page);
  paintLook();
}

/** The toolbar's buttons from the state, then the banner. */
function paintToolbarControls(page: DrawerPage): void {
  const layout = byId("layout");
  const rows = settings.layoutMode === "rows";
  setIcon(layout, rows ? "grid" : "rows");
  if (layout) layout.title = rows ? L("Show as cards") : L("Show as rows");

  const appearance = byId("appearance");
  const mode = Object.hasOwn(kAppearanceIcons, settings.appearance) ? settings.appearance : "system";
  setIcon(appearance, kAppearanceIcons[mode]);
  if (appearance) appearance.title = Lf("Appearance: %@", L(kAppearanceNames[mode]));

  const pause = byId("pause");
  setIcon(pause, settings.capturePaused ? "pause-circle-fill" : "pause-circle");
  pause?.classList.toggle("paused", settings.capturePaused);
  if (pause) pause.title = pauseTitle(settings.capturePaused, settings.pausedUntil, new Date());

  const stack = byId("stack");
  const collecting = drawer.stack.collecting;
  setIcon(stack, collecting ? "stop-circle" : "record-circle");
  stack?.classList.toggle("on", collecting);
  if (stack) stack.title = collecting ? L("Paste Stack: stop collecting") : L("Paste Stack: collect copies");

  paintStackBanner(page);
}

/** One customisation choice: kept, written, and the toolbar and grid painted again. */
function customize(page: DrawerPage, key: string, value: unknown): void {
  readSettings({ [key]: value });
  rpc("setSetting", { key, value }).catch(() => {});
  page.paintToolbar();
  page.render();
}

// --- Pause ---

/** The pause state, read from the host again (a timed pause may have ended); the toolbar painted. */
export async function readPause(page: DrawerPage): Promise<void> {
  try {
    const record = await rpc<unknown>("settings");
    if (record === null || typeof record !== "object") return;
    const values = record as Record<string, unknown>;
    settings.capturePaused = values.capturePaused === true;
    settings.pausedUntil = typeof values.pausedUntil === "string" ? values.pausedUntil : null;
    page.paintToolbar();
  } catch {
    // The toolbar keeps what it showed.
  }
}

async function pauseMenu(page: DrawerPage, anchor: Anchor): Promise<void> {
  await readPause(page);
  const write = (value: boolean) => rpc("setSetting", { key: "capturePaused", value }).catch(() => {});
  if (settings.capturePaused) {
    showMenu(anchor, [{ label: L("Resume Capture"), action: () => write(false) }], undefined, pauseStatus(settings.pausedUntil, new Date()));
    return;
  }
  showMenu(anchor, [
    { label: L("Pause"), action: () => write(true) },
    "separator",
    ...PAUSE_PRESETS.map((preset) => ({
      label: L(preset.label),
      action: () => rpc("pauseFor", { minutes: preset.minutes }).catch(() => {}),
    })),
  ]);
}

// --- The Paste Stack banner ---

/** A stack item's words on a chip: one line, without a leading "#1 (note): ", at most 22 characters. */
export function stackChipText(text: string): string {
  const line = text.replace(/\r\n|[\r\n]/g, " ").trim();
  const bare = line.replace(/^#\d*\s*(?:\([^)]*\)\s*)?:\s*/, "");
  return Array.from(bare).slice(0, kChipChars).join("");
}

/** Asks the host for the next item and pastes it; says so when the stack is empty. */
export async function pasteNextFromStack(): Promise<void> {
  let next: { text?: unknown } | null;
  try {
    next = await rpc<{ text?: unknown } | null>("stackNext");
  } catch {
    return;
  }
  if (next === null || typeof next !== "object" || typeof next.text !== "string") {
    note(L("Paste Stack is empty. Start collecting, then copy a few things."));
    return;
  }
  await pasteText(next.text).catch(() => {});
}

/** The Paste Next keys from the shortcuts (none counts as none), then the banner. */
export async function readStackNextKeys(page: DrawerPage): Promise<void> {
  let combo: string | null = null;
  try {
    const list = await rpc<unknown>("hotkeys");
    const entry = Array.isArray(list) ? list.find((item) => item && item.action === "stackNext") : undefined;
    combo = entry && typeof entry.combo === "string" && entry.combo !== "off" ? entry.combo : null;
  } catch {
    combo = null;
  }
  stackNextKeys = combo ? keycaps(combo).join("+") : L("its shortcut");
  paintStackBanner(page);
}

function bannerButton(words: string, title: string, run: () => void, glyph?: string): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "stack-button";
  button.title = title;
  if (glyph) {
    const tile = document.createElement("span");
    tile.className = "stack-button-icon";
    tile.innerHTML = icon(glyph);
    button.append(tile);
  }
  button.append(words);
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    run();
  });
  return button;
}

function afterStackChange(page: DrawerPage): void {
  page.paintToolbar();
  renderChips(drawer.labels, page);
  if (drawer.view === "stack") page.load();
}

async function flipOrder(page: DrawerPage): Promise<void> {
  const wasFifo = drawer.stack.order === "fifo";
  try {
    await rpc("setSetting", { key: "pasteStackOrder", value: wasFifo ? "lifo" : "fifo" });
    stackFrom(await rpc<unknown>("stack"));
  } catch {
    return;
  }
  note(wasFifo ? L("Newest copy pastes first") : L("Oldest copy pastes first"));
  afterStackChange(page);
}

async function stopOrClear(page: DrawerPage): Promise<void> {
  const wasCollecting = drawer.stack.collecting;
  try {
    stackFrom(await rpc<unknown>("stackCollect", { on: false }));
    if (wasCollecting) {
      const count = drawer.stack.items.length;
      note(count > 0 ? Lf("Stopped collecting. %@ ready to paste.", count) : L("Stopped collecting"));
    } else {
      stackFrom(await rpc<unknown>("stackClear"));
      note(L("Paste Stack cleared"));
    }
  } catch {
    return;
  }
  afterStackChange(page);
}

/** The banner across every view while the stack collects or holds items. */
function paintStackBanner(page: DrawerPage): void {
  const banner = byId("stack-banner");
  if (!banner) return;
  const stack = drawer.stack;
  const items = stack.items;
  if (!stack.collecting && items.length === 0) {
    banner.hidden = true;
    banner.replaceChildren();
    return;
  }
  const dot = document.createElement("span");
  dot.className = stack.collecting ? "stack-dot collecting" : "stack-dot";
  const title = document.createElement("span");
  title.className = "stack-title";
  title.textContent = stack.collecting ? Lf("Collecting · %@", items.length) : Lf("Paste Stack · %@", items.length);
  const list = document.createElement("span");
  list.className = "stack-items";
  if (items.length === 0) {
    const empty = document.createElement("span");
    empty.className = "stack-empty";
    empty.textContent = L("Copy something and it lines up here");
    list.append(empty);
  }
  items.slice(0, kBannerItems).forEach((item, i) => {
    const made = document.createElement("span");
    made.className = i === 0 ? "stack-item next" : "stack-item";
    made.setAttribute("translate", "no");
    made.textContent = i === 0 ? Lf("Next: %@", stackChipText(item.text)) : `${i + 1} ${stackChipText(item.text)}`;
    list.append(made);
  });
  if (items.length > kBannerItems) {
    const more = document.createElement("span");
    more.className = "stack-item more";
    more.textContent = `+${items.length - kBannerItems}`;
    list.append(more);
  }
  const buttons = document.createElement("span");
  buttons.className = "stack-buttons";
  if (items.length > 0) {
    const next = bannerButton(Lf("Paste Next (%@)", stackNextKeys), L("Paste the next item into the app in front"), () => void pasteNextFromStack());
    next.classList.add("primary");
    buttons.append(next);
  }
  const fifo = stack.order === "fifo";
  buttons.append(
    bannerButton(
      fifo ? L("Oldest first") : L("Newest first"),
      fifo ? L("Oldest copy pastes first. Click to paste the newest first.") : L("Newest copy pastes first. Click to paste the oldest first."),
      () => void flipOrder(page),
      "arrow-up-down",
    ),
    stack.collecting
      ? bannerButton(L("Stop"), L("Stop collecting. What you collected stays, ready to paste."), () => void stopOrClear(page))
      : bannerButton(L("Clear"), L("Empty the stack. Your clips stay in history."), () => void stopOrClear(page)),
  );
  banner.replaceChildren(dot, title, list, buttons);
  banner.hidden = false;
}

/** The Stack view's empty state. */
export function stackGuide(collecting: boolean, page: DrawerPage): HTMLElement {
  const box = document.createElement("div");
  box.className = "empty stack-guide";
  const glyph = document.createElement("span");
  glyph.innerHTML = icon(collecting ? "record-circle" : "stack-3d");
  glyph.className = collecting ? "stack-guide-icon collecting" : "stack-guide-icon";
  const heading = document.createElement("div");
  heading.className = "empty-title";
  heading.textContent = collecting ? L("Collecting. Copy what you need.") : L("Paste several things, one after another");
  box.append(glyph, heading);
  if (collecting) {
    const line = document.createElement("div");
    line.className = "empty-line";
    line.textContent = Lf("Each copy lines up here. At each spot, press %@ to paste the next one.", stackNextKeys);
    box.append(line);
  } else {
    const steps = document.createElement("ol");
    steps.className = "stack-steps";
    for (const step of [L("Start collecting."), L("Copy each thing you need, in any app."), Lf("At each spot, press %@ to paste the next one.", stackNextKeys)]) {
      const item = document.createElement("li");
      item.textContent = step;
      steps.append(item);
    }
    box.append(steps);
  }
  const button = document.createElement("button");
  button.type = "button";
  button.className = collecting ? "sheet-button" : "sheet-button primary";
  button.innerHTML = icon(collecting ? "stop-circle" : "record-circle");
  button.append(collecting ? L("Stop collecting") : L("Start collecting"));
  button.addEventListener("click", () => {
    void rpc<unknown>("stackCollect", { on: !drawer.stack.collecting })
      .then((answer) => {
        stackFrom(answer);
        page.paintToolbar();
        page.load();
      })
      .catch(() => {});
  });
  const foot = document.createElement("div");
  foot.className = "empty-line";
  foot.textContent = L("Your history keeps every copy. The stack only decides what pastes next.");
  box.append(button, foot);
  return box;
}

// --- The grip ---

/** Shows the grip only where the shell can resize the drawer. */
export function paintGrip(): void {
  void drawerResizable()
    .catch(() => true)
    .then((resizable) => document.querySelector(".grab")?.classList.toggle("off", !resizable));
}

/**
 * After a system resize the web view may still count the button as held and
 * send the next press as a mouse press without its pointer press; the label
 * drag and the card drag-out start on pointer presses, so one is made up.
 */
function repairPointerPresses(): void {
  let pointerPressed = false;
  globalThis.addEventListener("pointerdown", () => (pointerPressed = true), { capture: true });
  globalThis.addEventListener(
    "mousedown",
    (press) => {
      const had = pointerPressed;
      pointerPressed = false;
      if (had || press.button !== 0 || !press.target) return;
      press.target.dispatchEvent(
        new PointerEvent("pointerdown", {
          bubbles: true,
          cancelable: true,
          composed: true,
          clientX: press.clientX,
          clientY: press.clientY,
          screenX: press.screenX,
          screenY: press.screenY,
          detail: press.detail,
          ctrlKey: press.ctrlKey,
          altKey: press.altKey,
          shiftKey: press.shiftKey,
          metaKey: press.metaKey,
          button: 0,
          buttons: press.buttons || 1,
          pointerId: 1,
          pointerType: "mouse",
          isPrimary: true,
        }),
      );
      pointerPressed = false;
    },
    { capture: true },
  );
}

// --- Wiring ---

function click(id: string, run: (button: HTMLElement) => void): void {
  const button = byId(id);
  button?.addEventListener("click", () => run(button));
}

/** The toolbar's and search field's buttons, the grip and the banner; once, at start. */
export function wireToolbar(page: DrawerPage): void {
  repairPointerPresses();
  click("clear", () => {
    const field = searchField();
    field.value = "";
    field.focus();
    selectFirst();
    byId("clear")?.toggleAttribute("hidden", true);
    page.load();
  });
  click("customize", (button) =>
    openCustomize(button, {
      current: () => ({ ...settings }),
      change: (key, value) => customize(page, key, value),
      maxColumns: fittingColumns,
      openLook: () => void openSheet("look"),
    }),
  );
  click("show-toolbar", () => customize(page, "showToolbar", true));
  click("hide-toolbar", () => customize(page, "showToolbar", false));
  click("actions", (button) => {
    const row = drawer.rows[drawer.selected];
    if (!row || isSynthetic(drawer.view)) return;
    openActions({ ...row, masked: isMasked(row) }, page.actions, button.getBoundingClientRect());
  });
  click("layout", () => {
    settings.layoutMode = settings.layoutMode === "rows" ? "cards" : "rows";
    rpc("setSetting", { key: "layoutMode", value: settings.layoutMode }).catch(() => {});
    page.paintToolbar();
    page.render();
  });
  click("appearance", () => {
    settings.appearance = kAppearanceSteps[settings.appearance] ?? "light";
    rpc("setSetting", { key: "appearance", value: settings.appearance }).catch(() => {});
    page.paintToolbar();
  });
  click("stack", () => {
    void rpc<unknown>("stackCollect", { on: !drawer.stack.collecting })
      .then((answer) => {
        stackFrom(answer);
        page.paintToolbar();
        renderChips(drawer.labels, page);
      })
      .catch(() => {});
  });
  click("pause", (button) => void pauseMenu(page, button.getBoundingClientRect()));
  click("settings", () => void openSheet());
  byId("stack-banner")?.addEventListener("click", () => {
    if (drawer.view !== "stack") page.switchView("stack");
  });
  document.querySelector(".grab")?.addEventListener("mousedown", (event) => {
    const press = event as MouseEvent;
    if (press.button !== 0) return;
    press.stopPropagation();
    press.preventDefault();
    resizeDrawer();
  });
}
