// SPDX-License-Identifier: MIT
// The pages' one door to the native shell and, through it, to the host.
//
// Inside the app the web-view shell puts a global object on every page's
// window, `window.__QUILLFERN__`, with three functions:
//   invoke(command, args)      -> Promise of the command's result; rejects with
//                                 the command's error text
//   listen(event, handler)     -> starts listening; the handler gets the
//                                 event's payload (answers a promise)
//   convertFileSrc(path, scheme) -> the address under which the web view
//                                 fetches `path` from the custom `scheme`
// In a plain browser (the preview server in ui/dev/) there is no such object:
// host methods go to `POST /rpc`, host events come from `/events`, and every
// other wrapper gives its fixed stand-in answer.
//
// Each wrapper decides three answers: what the page gets when the command
// succeeds, when it fails, and outside the app. No wrapper shows anything
// itself; callers word the outcome. The module keeps no state but the
// direct-paste flag.

// --- Types that cross the shell boundary (JSON field names) ---

export interface Used {
  text: string;
  /** A clip id: the shell reads that clip's stored picture `<id>.png`. */
  picture?: string | null;
  files?: string[] | null;
}

export interface Glass {
  on: boolean;
  rounded: boolean;
}

export interface ScanArea {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface ScanWord extends ScanArea {
  text: string;
}

export interface ScanLine {
  text: string;
  words: ScanWord[];
}

export type ScanFailure = "unreadable" | "missing" | "failed" | "preview";

export type PictureScan =
  | { lines: ScanLine[]; faces: ScanArea[]; width: number; height: number }
  | { failure: ScanFailure };

export interface QrDrawing {
  /** Modules on a side. */
  size: number;
  /** An SVG path of the dark modules. */
  path: string;
}

export interface GnomeExtension {
  gnome: boolean;
  wayland: boolean;
  installed: boolean;
  connected: boolean;
}

export interface AppInfo {
  version: string;
  os: string;
  session?: string;
  desktop?: string;
  composited?: boolean;
}

export interface SystemPrefs {
  moreContrast: boolean;
  reducedMotion: boolean;
}

export interface HostEvent {
  event: string;
  [field: string]: unknown;
}

/** The answer of wrappers whose feature works only inside the app. */
export type Preview = "preview";

export type HelloStep = "enable" | "unlock";

// --- The shell's global interface ---

export interface PageInterface {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<unknown> | unknown;
  convertFileSrc(path: string, scheme: string): string;
}

const kInterfaceName = "__QUILLFERN__";
/** Seconds a copied secret stays on the clipboard. */
const kSecretSeconds = 60;
/** The name of the notes window outside the app, so a second call reuses it. */
const kPreviewNotesWindow = "quillfern-notes";

type Globals = typeof globalThis & {
  [kInterfaceName]?: PageInterface;
};

/** The shell's interface object, looked up at each call; undefined outside the app. */
export function pageInterface(): PageInterface | undefined {
  const found = (globalThis as Globals)[kInterfaceName];
  return found && typeof found === "object" ? found : undefined;
}

/** True inside the app (the shell's interface object is present). */
export function inApp(): boolean {
  return pageInterface() !== undefined;
}

function call(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return (pageInterface() as PageInterface).invoke(command, args);
}

/** An error object passes through; any other value becomes an Error with its string form. */
function toError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(String(reason));
}

function reasonText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

// --- Direct paste ---

let direct = true;

export function setDirectPaste(on: boolean): void {
  direct = on;
}

export function directPaste(): boolean {
  return direct;
}

// --- Platform and picture addresses (no command) ---

export function platform(): "linux" | "windows" {
  const agent = String(globalThis.navigator?.userAgent ?? "");
  return (agent.includes("Linux") || agent.includes("X11")) && !agent.includes("Windows") ? "linux" : "windows";
}

/** The address of a clip's stored picture for an image element. */
export function pictureUrl(id: string): string {
  const shell = pageInterface();
  if (shell) return shell.convertFileSrc(`${id}.png`, "qfitem");
  return `/items/${encodeURIComponent(id)}.png`;
}

/**
 * The address of a clip's picture as a card shows it: the stored picture,
 * which the shell shrinks first when it is larger than any card needs (its
 * `preview` query), so a huge picture never has to be decoded whole here.
 */
export function picturePreviewUrl(id: string): string {
  return `${pictureUrl(id)}?preview`;
}

// --- Host methods and events ---

/** Calls one host method; rejects with an Error whose message is the host's (or the link's) text. */
export async function rpc<T = unknown>(method: string, params: unknown = {}): Promise<T> {
  const shell = pageInterface();
  if (shell) {
    try {
      return (await shell.invoke("rpc", { method, params })) as T;
    } catch (reason) {
      throw toError(reason);
    }
  }
  const response = await globalThis.fetch("/rpc", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ method, params }),
  });
  const body = (await response.json()) as { result?: unknown; error?: unknown } | null;
  if (body !== null && typeof body === "object" && "error" in body) throw new Error(String(body.error));
  return (body !== null && typeof body === "object" ? body.result : undefined) as T;
}

/** Hands every host event to `handler`, once per event. */
export function onHostEvent(handler: (event: HostEvent) => void): void {
  const shell = pageInterface();
  if (shell) {
    // Started, not awaited: a page that cannot listen still works.
    Promise.resolve()
      .then(() => shell.listen("host-event", (payload) => handler(payload as HostEvent)))
      .catch(() => {});
    return;
  }
  const stream = new globalThis.EventSource("/events");
  stream.onmessage = (message: MessageEvent) => {
    let parsed: unknown;
    try {
      parsed = JSON.parse(String(message.data));
    } catch {
      return;
    }
    if (parsed !== null && typeof parsed === "object") handler(parsed as HostEvent);
  };
}

// --- Browser stand-ins ---

async function writeBrowserClipboard(text: string): Promise<void> {
  try {
    await globalThis.navigator?.clipboard?.writeText(text);
  } catch {
    // The browser refused; the preview has nothing better to offer.
  }
}

async function readBrowserClipboard(): Promise<string> {
  try {
    const text = await globalThis.navigator?.clipboard?.readText();
    return typeof text === "string" ? text : "";
  } catch {
    return "";
  }
}

// --- Shell commands, in the order of the command table ---

export async function saveSlot(slot: number): Promise<unknown> {
  if (!inApp()) return rpc("slotSave", { slot, text: await readClipboard() });
  try {
    return await call("save_slot", { slot });
  } catch (reason) {
    throw toError(reason);
  }
}

export async function pasteExpansion(text: string, erase: number): Promise<void> {
  if (!inApp()) return;
  await call("paste_expansion", { text, erase });
}

export async function pauseHotkeys(paused: boolean): Promise<void> {
  if (!inApp()) return;
  await call("pause_hotkeys", { paused }).catch(() => {});
}

export async function appIconOf(name: string): Promise<string | null> {
  if (!inApp()) return null;
  try {
    const icon = await call("app_icon", { name });
    return typeof icon === "string" ? icon : null;
  } catch {
    return null;
  }
}

export async function paletteResize(height: number): Promise<void> {
  if (!inApp()) return;
  await call("palette_resize", { height }).catch(() => {});
}

export async function glassState(): Promise<Glass> {
  const flat: Glass = { on: false, rounded: false };
  if (!inApp()) return flat;
  try {
    return (await call("glass_state")) as Glass;
  } catch {
    return flat;
  }
}

const kAccentPattern = /^#[0-9a-fA-F]{6}$/;

export async function systemAccent(): Promise<string | null> {
  if (!inApp()) return null;
  try {
    const accent = await call("system_accent");
    return typeof accent === "string" && kAccentPattern.test(accent) ? accent : null;
  } catch {
    return null;
  }
}

export async function helloAvailable(): Promise<boolean> {
  if (!inApp() || platform() !== "windows") return false;
  try {
    return (await call("hello_available")) === true;
  } catch {
    return false;
  }
}

/** Never rejects: a failed command's text becomes the answer. */
export async function helloVault(step: HelloStep): Promise<string> {
  if (!inApp()) return "failed";
  try {
    return String(await call(step === "enable" ? "vault_hello_enable" : "vault_hello_unlock"));
  } catch (reason) {
    return reasonText(reason);
  }
}

export async function helloDisable(): Promise<void> {
  if (!inApp()) return;
  await call("vault_hello_disable").catch(() => {});
}

export async function launchAtLogin(): Promise<boolean | null> {
  if (!inApp()) return null;
  try {
    return (await call("launch_at_login")) === true;
  } catch {
    return false;
  }
}

export async function setLaunchAtLogin(on: boolean): Promise<boolean> {
  if (!inApp()) return false;
  try {
    return (await call("set_launch_at_login", { on })) === true;
  } catch (reason) {
    throw toError(reason);
  }
}

export async function pasteText(text: string, plain = false): Promise<void> {
  if (!inApp()) return writeBrowserClipboard(text);
  await call("paste", { text, plain, direct });
}

export async function pasteClip(used: Used): Promise<void> {
  if (!inApp()) {
    if (!used.picture) await writeBrowserClipboard(used.text);
    return;
  }
  await call("paste", {
    text: used.text,
    plain: false,
    direct,
    picture: used.picture ?? null,
    files: used.files ?? null,
  });
}

export async function copyClip(used: Used): Promise<void> {
  if (!inApp()) {
    if (!used.picture) await writeBrowserClipboard(used.text);
    return;
  }
  await call("copy", { text: used.text, picture: used.picture ?? null, files: used.files ?? null });
}

export async function copySecret(text: string, paste: boolean): Promise<void> {
  if (!inApp()) return writeBrowserClipboard(text);
  await call("copy_secret", { text, seconds: kSecretSeconds, paste, direct });
}

export async function scanPicture(id: string): Promise<PictureScan> {
  if (!inApp()) return { failure: "preview" };
  try {
    return (await call("scan_picture", { id })) as PictureScan;
  } catch {
    return { failure: "failed" };
  }
}

export async function scanCodes(id: string): Promise<string[] | null | Preview> {
  if (!inApp()) return "preview";
  try {
    return (await call("scan_codes", { id })) as string[] | null;
  } catch {
    return null;
  }
}

export async function openClipFile(id: string, path: string, reveal: boolean): Promise<boolean | Preview> {
  if (!inApp()) return "preview";
  try {
    await call("open_clip_file", { id, path, reveal });
    return true;
  } catch {
    return false;
  }
}

export async function savePicture(id: string): Promise<string | null | Preview> {
  if (!inApp()) return "preview";
  try {
    return (await call("save_picture", { id })) as string;
  } catch {
    return null;
  }
}

export async function qrCode(text: string): Promise<QrDrawing | null | Preview> {
  if (!inApp()) return "preview";
  try {
    return (await call("qr_code", { text })) as QrDrawing | null;
  } catch {
    return null;
  }
}

export async function typeOut(text: string): Promise<boolean | Preview> {
  if (!inApp()) return "preview";
  try {
    await call("type_out", { text });
    return true;
  } catch {
    return false;
  }
}

export async function spellingAvailable(): Promise<boolean> {
  if (!inApp()) return true;
  try {
    return (await call("spelling_available")) === true;
  } catch {
    return false;
  }
}

export async function fixSpelling(text: string): Promise<string | null | false | Preview> {
  if (!inApp()) return "preview";
  try {
    return (await call("fix_spelling", { text })) as string | null;
  } catch {
    return false;
  }
}

export async function showSavedPicture(path: string): Promise<boolean> {
  if (!inApp()) return false;
  try {
    await call("show_saved_picture", { path });
    return true;
  } catch {
    return false;
  }
}

export async function dragOutFile(id: string, kind: "image" | "file", path?: string | null): Promise<boolean> {
  if (!inApp()) return false;
  try {
    await call("drag_out", { id, kind, path: path ?? null });
    return true;
  } catch {
    return false;
  }
}

export async function redactPicture(id: string, areas: ScanArea[]): Promise<boolean> {
  if (!inApp()) return false;
  try {
    await call("redact_picture", { id, areas });
    return true;
  } catch {
    return false;
  }
}

export async function gnomeExtension(): Promise<GnomeExtension | null> {
  if (!inApp() || platform() !== "linux") return null;
  try {
    return (await call("gnome_extension")) as GnomeExtension;
  } catch {
    return null;
  }
}

export async function installGnomeExtension(): Promise<boolean> {
  if (!inApp()) return false;
  try {
    await call("install_gnome_extension");
    return true;
  } catch {
    return false;
  }
}

/** Hands the shell the whole translation table; not awaited, failures dropped. */
export function shellLanguage(table: Record<string, string>): void {
  if (!inApp()) return;
  call("set_language", { table }).catch(() => {});
}

export async function copyText(text: string): Promise<void> {
  if (!inApp()) return writeBrowserClipboard(text);
  await call("copy", { text });
}

export async function readClipboard(): Promise<string> {
  if (!inApp()) return readBrowserClipboard();
  try {
    const text = await call("read_clipboard");
    return typeof text === "string" ? text : "";
  } catch {
    return "";
  }
}

/** Not awaited: the answer and any failure are not looked at. */
export function resizeDrawer(): void {
  if (!inApp()) return;
  call("drawer_resize").catch(() => {});
}

export async function drawerResizable(): Promise<boolean> {
  if (!inApp()) return true;
  return (await call("drawer_resizable")) !== false;
}

export async function appInfo(): Promise<AppInfo | null> {
  if (!inApp()) return null;
  return (await call("app_info")) as AppInfo;
}

export async function systemPrefs(): Promise<SystemPrefs> {
  const none: SystemPrefs = { moreContrast: false, reducedMotion: false };
  if (!inApp()) return none;
  try {
    return (await call("system_prefs")) as SystemPrefs;
  } catch {
    return none;
  }
}

export async function notesReady(): Promise<void> {
  if (!inApp()) return;
  await call("notes_ready").catch(() => {});
}

/** Tells the shell the notes window's page is still saving after `notes-closing`, so a held close or a quit waits on (within the shell's limit). */
export async function notesSaving(): Promise<void> {
  if (!inApp()) return;
  await call("notes_saving").catch(() => {});
}

/** Tells the shell the notes window's page has saved, so its held close may end. */
export async function notesClose(): Promise<void> {
  if (!inApp()) return;
  await call("notes_close").catch(() => {});
}

/**
 * Runs `handler` when the shell holds the notes window's close for the page
 * to save first (`notes-closing`); nothing outside the app, where a closing
 * tab's before-unload is all there is.
 */
export function onNotesClosing(handler: () => void): void {
  const shell = pageInterface();
  if (!shell) return;
  Promise.resolve()
    .then(() => shell.listen("notes-closing", () => handler()))
    .catch(() => {});
}

export async function openSnippetsView(): Promise<void> {
  if (!inApp()) return;
  await call("open_view", { view: "snippets" }).catch(() => {});
}

export async function openNotes(): Promise<void> {
  if (!inApp()) {
    globalThis.open("/notes.html", kPreviewNotesWindow);
    return;
  }
  await call("open_notes");
}

export async function showWelcome(): Promise<boolean> {
  if (!inApp()) return false;
  await call("open_view", { view: "welcome" });
  return true;
}

export async function openUrl(url: string): Promise<void> {
  if (!inApp()) {
    globalThis.open(url, "_blank", "noopener");
    return;
  }
  await call("open_url", { url });
}

export async function hidePicker(): Promise<void> {
  if (!inApp()) return;
  await call("hide_picker");
}
