// SPDX-License-Identifier: MIT
// Which platform and desktop a page is drawn for, and which look it takes.
// The app draws its own look by default; "Match the system's look" switches
// the pages to the desktop's (Windows 11, GNOME or KDE Plasma), and on Linux
// they then also take the desktop's own font and size. Independently of the
// look, the page is marked for more contrast, reduced motion and a desktop
// without compositing. The style sheet's last blocks carry these marks out.
//
// `markPlatform` runs first thing on every page, before anything is drawn;
// the look choice is remembered in local storage so the next window opens in
// it before the host answers. In a plain browser the query keys `platform`,
// `desktop`, `look`, `compositor`, `contrast` and `motion` force a look.
import { appInfo, platform, systemPrefs } from "./bridge";

export type Desktop = "gnome" | "kde" | "other";

const kLookKey = "quillfern.look";
/** A desktop font outside these sizes is a misreading: the look then keeps its own scale. */
const kFontMinPx = 9;
const kFontMaxPx = 32;
/** The desktops' body sizes when the query fixes the platform (no font can be read then). */
const kQueryKdeBodyPx = 13.3;
const kQueryGnomeBodyPx = 14.7;
const kTypeScale: [string, number][] = [
  ["--fs-caption", 0.82],
  ["--fs-small", 0.9],
  ["--fs-body", 1],
  ["--fs-title", 1.18],
  ["--fs-display", 1.36],
];

interface DesktopFont {
  family: string | null;
  sizePx: number;
}

let desktopFont: DesktopFont | null = null;
let linux = false;

function query(): URLSearchParams {
  return new URLSearchParams(globalThis.location?.search ?? "");
}

function root(): HTMLElement {
  return document.documentElement;
}

function mark(name: string, value: string | null): void {
  if (value === null) root().removeAttribute(name);
  else root().setAttribute(name, value);
}

/** The desktop look for a colon-separated desktop list (as `XDG_CURRENT_DESKTOP` gives it). */
export function desktopOf(names: string): Desktop {
  const entries = names.toUpperCase().split(":");
  if (entries.some((e) => e === "KDE" || e === "LXQT")) return "kde";
  if (entries.some((e) => e === "GNOME" || e === "UNITY")) return "gnome";
  return "other";
}

/** The five type-scale tokens for a body size in pixels, each rounded to a tenth. */
export function typeScale(body: number): Record<string, string> {
  return Object.fromEntries(kTypeScale.map(([name, factor]) => [name, `${Math.round(body * factor * 10) / 10}px`]));
}

/** The look the query forces: `system`, `velmo` (the app's own) or nothing. */
function queryLook(): string | null {
  const look = query().get("look");
  return look === "system" || look === "velmo" ? look : null;
}

/** The desktop's menu font as the web view knows it; null when it reads as nothing usable. */
function readDesktopFont(): DesktopFont | null {
  const probe = document.createElement("span");
  probe.style.font = "menu";
  probe.style.position = "absolute";
  probe.style.visibility = "hidden";
  document.body?.append(probe);
  const style = getComputedStyle(probe);
  const family = style.fontFamily.trim();
  const size = parseFloat(style.fontSize);
  probe.remove();
  if (!family || !(size >= kFontMinPx && size <= kFontMaxPx)) return null;
  return { family, sizePx: size };
}

function applyLook(system: boolean): void {
  mark("data-look", system ? "system" : null);
  if (!linux) return;
  const font = system ? desktopFont : null;
  const style = root().style;
  if (font?.family) style.setProperty("--desktop-font", font.family);
  else style.removeProperty("--desktop-font");
  mark("data-font", system && !font?.family ? "inter" : null);
  for (const [name] of kTypeScale) style.removeProperty(name);
  if (font) for (const [name, value] of Object.entries(typeScale(font.sizePx))) style.setProperty(name, value);
}

/** Follows the contrast and motion wishes for the page's life. */
function followPreferences(askDesktop: boolean): void {
  const q = query();
  const moreQuery = globalThis.matchMedia?.("(prefers-contrast: more)");
  const reduceQuery = globalThis.matchMedia?.("(prefers-reduced-motion: reduce)");
  let desktop = { moreContrast: false, reducedMotion: false };
  const paint = () => {
    const more = q.get("contrast") === "more" || desktop.moreContrast || moreQuery?.matches === true;
    const reduce = q.get("motion") === "reduce" || desktop.reducedMotion || reduceQuery?.matches === true;
    mark("data-contrast", more ? "more" : null);
    mark("data-motion", reduce ? "reduce" : null);
  };
  paint();
  moreQuery?.addEventListener?.("change", paint);
  reduceQuery?.addEventListener?.("change", paint);
  if (!askDesktop) return;
  // The desktop's settings can change while the app runs: ask again on each focus, one question at a time.
  let asking = false;
  const ask = () => {
    if (asking) return;
    asking = true;
    systemPrefs()
      .then((prefs) => {
        desktop = { moreContrast: prefs?.moreContrast === true, reducedMotion: prefs?.reducedMotion === true };
        paint();
      })
      .catch(() => {})
      .finally(() => {
        asking = false;
      });
  };
  ask();
  globalThis.addEventListener("focus", ask);
}

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("input, textarea")) return true;
  const editable = target.closest("[contenteditable]");
  return editable !== null && editable.getAttribute("contenteditable") !== "false";
}

/** Marks the root for this platform, desktop and look; the first call on every page. */
export function markPlatform(): void {
  const q = query();
  const given = q.get("platform");
  const found = given !== "linux" && given !== "windows";
  const plat = found ? platform() : (given as "linux" | "windows");
  linux = plat === "linux";
  mark("data-platform", plat);
  followPreferences(found && linux);

  // The web view's own menu is for text: pages draw their own menus elsewhere.
  globalThis.addEventListener("contextmenu", (e) => {
    if (e.defaultPrevented || isTextField(e.target)) return;
    const selection = globalThis.getSelection?.();
    if (selection && !selection.isCollapsed && selection.toString() !== "") return;
    e.preventDefault();
  });

  if (linux) {
    desktopFont = found
      ? readDesktopFont()
      : { family: null, sizePx: q.get("desktop") === "kde" ? kQueryKdeBodyPx : kQueryGnomeBodyPx };
  }

  let system = queryLook() === "system";
  if (queryLook() === null) {
    try {
      system = globalThis.localStorage?.getItem(kLookKey) === "system";
    } catch {
      system = false;
    }
  }
  applyLook(system);

  if (!linux) return;
  if (q.get("compositor") === "none") mark("data-compositor", "none");
  const desktop = q.get("desktop");
  if (desktop === "gnome" || desktop === "kde" || desktop === "other") {
    mark("data-desktop", desktop);
    return;
  }
  mark("data-desktop", "gnome");
  appInfo()
    .then((info) => {
      if (!info) return;
      if (typeof info.desktop === "string" && info.desktop !== "") mark("data-desktop", desktopOf(info.desktop));
      if (info.composited === false) mark("data-compositor", "none");
    })
    .catch(() => {});
}

/** Applies the system look (or the app's own) now and remembers the choice for the next window. */
export function setLook(system: boolean): void {
  try {
    if (system) globalThis.localStorage?.setItem(kLookKey, "system");
    else globalThis.localStorage?.removeItem(kLookKey);
  } catch {
    // A storage that cannot be written changes nothing else: the look still applies.
  }
  const forced = queryLook();
  applyLook(forced === null ? system : forced === "system");
}
