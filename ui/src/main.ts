// SPDX-License-Identifier: MIT
// The drawer page's entry. It is loaded once, while its window is still
// hidden, and paints its look and language from the host's settings before
// the shell first shows it. Outside the app the drawer sits over a backdrop
// of its own, so the page can be judged in a plain browser.
import { inApp, onHostEvent, rpc, shellLanguage, systemAccent, type HostEvent } from "./bridge";
import { paintIcons } from "./icons";
import { languageTable, startL10n } from "./l10n";
import { markPlatform, setLook } from "./platform";
import { applyTheme, setSystemAccent } from "./themes";

/** The drawer's copy of the look settings, with their defaults. */
export interface LookSettings {
  appTheme: string;
  appearance: string;
  drawerBackgroundEffect: string;
  drawerBackgroundTint: string;
  useSystemAccent: boolean;
  systemLook: boolean;
  showToolbar: boolean;
  alwaysShowCardActions: boolean;
  imageFit: string;
}

const settings: LookSettings = {
  appTheme: "superBlack",
  appearance: "system",
  drawerBackgroundEffect: "plain",
  drawerBackgroundTint: "theme",
  useSystemAccent: false,
  systemLook: false,
  showToolbar: true,
  alwaysShowCardActions: false,
  imageFit: "fit",
};

function text(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

/** Fills the look keys from the host's record, read as the drawer reads each key. */
function readSettings(record: Record<string, unknown>): void {
  settings.appTheme = text(record.appTheme, settings.appTheme);
  settings.appearance = text(record.appearance, settings.appearance);
  settings.drawerBackgroundEffect = text(record.drawerBackgroundEffect, settings.drawerBackgroundEffect);
  settings.drawerBackgroundTint = text(record.drawerBackgroundTint, settings.drawerBackgroundTint);
  settings.useSystemAccent = record.useSystemAccent === true;
  settings.systemLook = record.systemLook === true;
  settings.showToolbar = record.showToolbar !== false;
  settings.alwaysShowCardActions = record.alwaysShowCardActions === true;
  settings.imageFit = record.imageFit === "fill" ? "fill" : "fit";
}

/** Applies the theme with the appearance and the backdrop, and the drawer's own look classes. */
export function paintLook(): void {
  applyTheme(settings.appTheme, settings.appearance, {
    effect: settings.drawerBackgroundEffect,
    tint: settings.drawerBackgroundTint,
  });
  const drawer = document.querySelector(".drawer");
  drawer?.classList.toggle("toolbar-hidden", !settings.showToolbar);
  drawer?.classList.toggle("always-actions", settings.alwaysShowCardActions);
  drawer?.classList.toggle("image-fill", settings.imageFit === "fill");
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
}

function onEvent(event: HostEvent): void {
  if (event.event === "languageChanged") void changeLanguage(text(event.language, ""));
}

async function start(): Promise<void> {
  if (!inApp()) document.body.classList.add("preview-page");
  paintIcons();
  let record: Record<string, unknown>;
  try {
    const answer = await rpc<Record<string, unknown> | null>("settings");
    record = answer && typeof answer === "object" ? answer : {};
  } catch {
    return; // Without the host's settings the page keeps its defaults and goes no further.
  }
  readSettings(record);
  setLook(settings.systemLook);
  await refreshAccent();
  await changeLanguage(text(record.appLanguage, ""));
  paintLook();
  onHostEvent(onEvent);
  globalThis.addEventListener("look-changed", (e) => {
    const keys = ((e as CustomEvent).detail ?? {}) as Record<string, unknown>;
    readSettings({ ...settings, ...keys });
    if ("systemLook" in keys) setLook(settings.systemLook);
    if ("useSystemAccent" in keys) void refreshAccent().then(paintLook);
    else paintLook();
  });
  globalThis.addEventListener("focus", () => {
    if (settings.useSystemAccent) void refreshAccent().then(paintLook);
  });
  globalThis.addEventListener("resize", paintLook);
  globalThis.matchMedia?.("(prefers-color-scheme: dark)").addEventListener("change", paintLook);
}

markPlatform();
void start();
