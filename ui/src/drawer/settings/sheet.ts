// SPDX-License-Identifier: MIT
// The Settings sheet over the drawer: its page table, the sidebar with its
// search, and the draw that reads the settings afresh each time and dresses
// the page a builder gives back. The sheet keeps no copy of a setting.
import { rpc } from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { L } from "../../kit/l10n";
import { forgetBackup } from "./backup";
import { closeInfo, dress, infoButton, type Settings } from "./kit";
import { BUILDERS, type PageBuilder } from "./pages";
import { forgetPending } from "./storage";
import { leaveShortcuts } from "./shortcuts";
import { leaveRules } from "./rules";

export type Tab = "general" | "history" | "shortcuts" | "actions" | "privacy" | "rules" | "look" | "hover" | "stats" | "sessions" | "backups" | "about";

export interface PageEntry {
  tab: Tab;
  /** @pageText */
  group: string;
  /** @pageText */
  title: string;
  glyph: string;
  /** @pageText */
  subtitle: string;
  /** Words the search matches besides the title and subtitle (never shown). */
  words: string;
}

/** The pages in sidebar order, each under its group's caption. */
export const PAGES: readonly PageEntry[] = [
  { tab: "sessions", group: "Library", title: "Sessions", glyph: "clock", subtitle: "Quillfern groups your history into work sessions by idle gaps, so you can find everything you copied in one sitting. Save the ones worth keeping.", words: "sittings saved history" },
  { tab: "stats", group: "Library", title: "Stats", glyph: "chart", subtitle: "How you use Quillfern, counted on this computer and never sent anywhere.", words: "statistics usage copies reused" },
  { tab: "general", group: "Picker", title: "General", glyph: "sliders", subtitle: "How the drawer opens, pastes and searches.", words: "launch login paste front join marked keywords expand quick palette remember filters pin top search inside pause capture share sharing server" },
  { tab: "shortcuts", group: "Picker", title: "Shortcuts", glyph: "keyboard", subtitle: "Change the global keyboard shortcuts to whatever you like.", words: "hotkeys keys open emoji restore paste stack snippets slots labels" },
  { tab: "actions", group: "Picker", title: "Quick actions", glyph: "wand-stars", subtitle: "One-tap buttons on the clip you've selected. Turn each on or off.", words: "qr code markdown regex table csv chart transform edit type keystrokes link folder pictures copy text scan barcode redact spelling calculate timestamp order" },
  { tab: "look", group: "Picker", title: "Appearance", glyph: "circle-half", subtitle: "Match your computer or force a look.", words: "look theme light dark background tint layout cards rows glass" },
  { tab: "hover", group: "Picker", title: "Hover effects", glyph: "wand", subtitle: "How cards, buttons and menu rows light up under the pointer.", words: "hover glow grain lift spotlight" },
  { tab: "rules", group: "Automation", title: "Rules", glyph: "merge", subtitle: "Act on what you copy, automatically: label it, pin it, clean it, time it out, or skip it.", words: "capture rules automation" },
  { tab: "privacy", group: "Data & safety", title: "Capture & privacy", glyph: "lock-fill", subtitle: "Control what gets saved to your history.", words: "secrets passwords mask sensitive tracking links screen sharing exclude apps screenshots recordings folders" },
  { tab: "history", group: "Data & safety", title: "Storage", glyph: "tray", subtitle: "Where your storage is going, and how much to keep.", words: "disk limits keep days maximum size history" },
  { tab: "backups", group: "Data & safety", title: "Backup", glyph: "arrow-up-down", subtitle: "Export your clip history, or restore it from a backup.", words: "restore export csv json passphrase" },
  { tab: "about", group: "Quillfern", title: "About", glyph: "info", subtitle: "Version and links.", words: "version update download feedback bug feature website privacy terms" },
];

/** The pages a search lists: all for an empty query, else those whose words hold it. */
export function listedPages(search: string): PageEntry[] {
  const query = search.trim().toLowerCase();
  if (query === "") return [...PAGES];
  return PAGES.filter((page) => [L(page.title), page.words, L(page.subtitle)].join(" ").toLowerCase().includes(query));
}

/** Hooks that a page's state registers, run when the sheet closes or leaves the page. */
const onClose: (() => void)[] = [];
const onLeave = new Map<Tab, () => void>();

/** Runs `clear` when the sheet closes (pending choices, messages). */
export function clearOnClose(clear: () => void): void {
  onClose.push(clear);
}

/** Runs `leave` when the sheet moves away from `tab`. */
export function onLeavePage(tab: Tab, leave: () => void): void {
  onLeave.set(tab, leave);
}

let current: Tab = "general";
let search = "";

function sheet(): HTMLElement {
  return document.getElementById("sheet")!;
}

/** Whether the sheet is showing. */
export function sheetOpen(): boolean {
  return !sheet().hidden;
}

function isTab(page: string | undefined): page is Tab {
  return PAGES.some((entry) => entry.tab === page);
}

function focusEntry(): void {
  document.querySelector<HTMLElement>(`#sheet-body .set-nav [data-tab="${current}"]`)?.focus();
}

/** Shows the sheet on `page` (or the page last shown), draws it and focuses the page's sidebar entry. */
export async function openSheet(page?: string): Promise<void> {
  if (isTab(page)) current = page;
  sheet().hidden = false;
  await renderSheet();
  focusEntry();
}

/** Hides the sheet and forgets what a page held only while it was open. */
export function closeSheet(): void {
  if (!sheetOpen()) return;
  onLeave.get(current)?.();
  closeInfo();
  sheet().hidden = true;
  for (const clear of onClose) clear();
  globalThis.dispatchEvent(new CustomEvent("sheet-closed"));
}

/** Moves the sheet to `tab`, leaving the page it shows behind. */
export async function showPage(tab: Tab): Promise<void> {
  if (tab !== current) onLeave.get(current)?.();
  // The rule editor closes on a change of page, yet stays open while the sheet is closed.
  if (tab !== current && current === "rules") leaveRules();
  // The page shown already is left as it is: drawing it again would drop what is typed in it.
  const shown = document.querySelector<HTMLElement>("#sheet-body .set-page")?.dataset.tab === tab;
  current = tab;
  if (!shown) await renderSheet();
  focusEntry();
}

function sidebar(): HTMLElement {
  const side = document.createElement("nav");
  side.className = "set-side";
  const field = document.createElement("input");
  field.type = "search";
  field.className = "set-search";
  field.placeholder = L("Search");
  field.setAttribute("aria-label", L("Search settings"));
  field.value = search;
  const list = document.createElement("div");
  list.className = "set-nav";
  list.setAttribute("role", "tablist");
  list.setAttribute("aria-orientation", "vertical");
  list.setAttribute("aria-label", L("Settings pages"));
  const fill = (): void => {
    list.replaceChildren();
    const pages = listedPages(search);
    if (pages.length === 0) {
      const none = document.createElement("div");
      none.className = "set-nav-empty";
      none.textContent = L("No settings match");
      list.append(none);
      return;
    }
    let group = "";
    for (const page of pages) {
      if (page.group !== group) {
        group = page.group;
        const caption = document.createElement("div");
        caption.className = "set-nav-group";
        caption.textContent = L(group);
        list.append(caption);
      }
      const entry = document.createElement("button");
      entry.type = "button";
      entry.dataset.tab = page.tab;
      entry.setAttribute("role", "tab");
      entry.setAttribute("aria-selected", String(page.tab === current));
      entry.className = page.tab === current ? "set-entry on" : "set-entry";
      entry.innerHTML = icon(page.glyph);
      entry.append(document.createTextNode(L(page.title)));
      entry.addEventListener("click", () => void showPage(page.tab));
      list.append(entry);
    }
  };
  const entries = (): HTMLElement[] => [...list.querySelectorAll<HTMLElement>(".set-entry")];
  field.addEventListener("input", () => {
    search = field.value;
    fill();
  });
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      const first = listedPages(search)[0];
      if (first) void showPage(first.tab);
      e.preventDefault();
    } else if (e.key === "ArrowDown") {
      entries()[0]?.focus();
      e.preventDefault();
    }
  });
  list.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const all = entries();
    const at = all.indexOf(document.activeElement as HTMLElement);
    if (e.key === "ArrowDown") all[Math.min(at + 1, all.length - 1)]?.focus();
    else if (at <= 0) field.focus();
    else all[at - 1]?.focus();
  });
  fill();
  side.append(field, list);
  return side;
}

/** A note paragraph first: its text goes behind the page title's info button. Explanations go behind their group's. */
function moveExplanations(head: HTMLElement, title: HTMLElement, content: HTMLElement[]): HTMLElement[] {
  const first = content[0];
  if (first?.classList.contains("set-note") && (first.textContent ?? "") !== "") {
    title.append(infoButton(title.textContent ?? "", first.textContent ?? ""));
    content = content.slice(1);
  }
  let anchor: HTMLElement = title;
  const kept: HTMLElement[] = [];
  for (const el of content) {
    if (el.classList.contains("set-group-title")) anchor = el;
    if (el.classList.contains("set-explain")) {
      const name = (anchor.firstChild?.textContent ?? anchor.textContent ?? "").trim();
      anchor.append(infoButton(name, el.textContent ?? ""));
      continue;
    }
    kept.push(el);
  }
  void head;
  return kept;
}

/** The field being typed in on `page`: where it stands among the page's fields, and its text and caret. */
interface Typing {
  at: number;
  type: string;
  label: string | null;
  value: string;
  start: number | null;
  end: number | null;
}

function fieldsOf(page: HTMLElement): (HTMLInputElement | HTMLTextAreaElement)[] {
  return [...page.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("input, textarea")];
}

function typingIn(page: HTMLElement): Typing | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) || !page.contains(active)) return null;
  // A field without a caret (a number, a switch) reads null here.
  const { selectionStart: start, selectionEnd: end } = active;
  return { at: fieldsOf(page).indexOf(active), type: active.type, label: active.getAttribute("aria-label"), value: active.value, start, end };
}

/** Puts what was being typed back into the same field of the page drawn again, with the caret and the focus. */
function keepTyping(page: HTMLElement, typing: Typing): void {
  const fields = fieldsOf(page);
  const field =
    (typing.label !== null ? fields.find((f) => f.getAttribute("aria-label") === typing.label) : undefined) ??
    (fields[typing.at]?.type === typing.type ? fields[typing.at] : undefined);
  if (!field) return;
  if (field.value !== typing.value) {
    field.value = typing.value;
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }
  field.focus();
  if (typing.start !== null && typing.end !== null && field.type === typing.type) field.setSelectionRange(typing.start, typing.end);
}

/**
 * Draws the current page again from the host's settings; a failed read keeps
 * what was shown. `keepTyping` is for a redraw the person did not ask for (the
 * host announced a change): the field they are typing in keeps its text.
 */
export async function renderSheet(options: { keepTyping?: boolean } = {}): Promise<void> {
  document.getElementById("sheet-title")!.textContent = L("Settings");
  const settings = await rpc<Settings>("settings");
  const entry = PAGES.find((page) => page.tab === current) ?? PAGES.find((page) => page.tab === "general")!;
  const head = document.createElement("header");
  head.className = "set-page-head";
  const title = document.createElement("h2");
  title.className = "set-page-title";
  title.textContent = L(entry.title);
  const subtitle = document.createElement("p");
  subtitle.className = "set-page-sub";
  subtitle.textContent = L(entry.subtitle);
  head.append(title, subtitle);
  const build: PageBuilder | undefined = BUILDERS[entry.tab];
  const built = build ? await build({ settings, redraw: () => void renderSheet() }) : [];
  const content = moveExplanations(head, title, dress(built, entry.glyph));

  const body = document.getElementById("sheet-body")!;
  const oldPage = body.querySelector<HTMLElement>(".set-page");
  // A page drawn again keeps its place; another page, or another view of the
  // same page (an element of it names the view: the Rules page's editor in
  // place of its list), opens at its title.
  const view = built.find((element) => element.dataset.view)?.dataset.view ?? "";
  const scroll = oldPage?.dataset.tab === entry.tab && (oldPage.dataset.view ?? "") === view ? oldPage.scrollTop : 0;
  const searching = document.activeElement?.classList.contains("set-search") ?? false;
  const typing = options.keepTyping && oldPage && oldPage.dataset.tab === entry.tab ? typingIn(oldPage) : null;
  const page = document.createElement("section");
  page.className = "set-page";
  page.setAttribute("role", "tabpanel");
  page.dataset.tab = entry.tab;
  if (view !== "") page.dataset.view = view;
  page.append(head, ...content);
  body.replaceChildren(sidebar(), page);
  page.scrollTop = scroll;
  if (typing) keepTyping(page, typing);
  else if (searching) body.querySelector<HTMLInputElement>(".set-search")?.focus();
}

// What the Storage and Backup pages hold only while they are shown.
onLeavePage("history", forgetPending);
clearOnClose(forgetPending);
clearOnClose(forgetBackup);
onLeavePage("shortcuts", leaveShortcuts);

if (typeof document !== "undefined") {
  const wire = (): void => {
    document.getElementById("sheet-close")?.addEventListener("click", closeSheet);
    // A press on the dimmed area around the card, not on the card.
    document.getElementById("sheet")?.addEventListener("click", (e) => {
      if (e.target === e.currentTarget) closeSheet();
    });
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", wire);
  else wire();
}
