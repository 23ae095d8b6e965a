// SPDX-License-Identifier: MIT
// The quick actions on a picture clip: Copy Text, the smart actions found in
// its text, Scan QR / barcode, Redact and Save to Pictures. The shell reads,
// covers and saves the picture; the host says what in its text is worth
// acting on or covering. A panel opens before the slow work, so Escape can
// close it while the picture is read, and every step after a wait goes on
// only while its panel is still open.
import { button, el } from "../../kit/dom";
import {
  copyText,
  openUrl,
  platform,
  redactPicture,
  rpc,
  savePicture,
  scanCodes,
  scanPicture,
  showSavedPicture,
  type PictureScan,
  type ScanArea,
} from "../../kit/bridge";
import { icon } from "../../kit/icons";
import { L, Lf, language } from "../../kit/l10n";
import { closePanel, frame, own } from "../../kit/panel";
import type { ActionHooks, ActionRow } from "../base/actionhooks";
import { stillHere } from "./place";

/** How long "Copied ✓" shows on the Decoded panel before it closes. */
const kCopiedMs = 800;

/**
 * A read-only area for words read off a picture: the picture's own, never translated.
 * @param label @pageText
 */
function readArea(label: string, text: string): HTMLTextAreaElement {
  const area = el("textarea", "fill-input result-text");
  area.readOnly = true;
  area.spellcheck = false;
  area.value = text;
  area.setAttribute("translate", "no");
  area.setAttribute("aria-label", L(label));
  return area;
}

/** The words for why a scan gave no text. */
interface ProblemWords {
  /** @pageText */
  unreadable: string;
  /** @pageText */
  missingWindows: string;
  /** @pageText */
  missingLinux: string;
  /** @pageText */
  preview: string;
  /** @pageText */
  failedRedacting: string;
  /** @pageText */
  failed: string;
}

const kProblems: ProblemWords = {
  unreadable: "Couldn't read that image",
  missingWindows: "Windows has no text recognition for your languages. Add a language with it in Settings, Time and language, then try again.",
  missingLinux: "This needs Tesseract, the open source text recognizer. Install the tesseract-ocr package, then try again.",
  preview: "Text recognition works in the app, not in this preview.",
  failedRedacting: "Couldn't scan that image. Check it yourself before sharing",
  failed: "Couldn't read the text in that picture",
};

/** Why a scan gave no text, in the words the user reads; null for a scan with lines. */
export function scanProblem(scan: PictureScan, redacting: boolean, system: "linux" | "windows" = platform()): string | null {
  if ("lines" in scan) return null;
  switch (scan.failure) {
    case "unreadable":
      return kProblems.unreadable;
    case "missing":
      return system === "windows" ? kProblems.missingWindows : kProblems.missingLinux;
    case "preview":
      return kProblems.preview;
    default:
      return redacting ? kProblems.failedRedacting : kProblems.failed;
  }
}

function textOf(scan: PictureScan): string {
  return "lines" in scan ? scan.lines.map((line) => line.text).join("\n") : "";
}

/**
 * A panel over the drawer, the status line under its head, and a test of whether it is still the one shown.
 * @param title @pageText
 */
function statusPanel(title: string, className: string): { box: HTMLElement; body: HTMLElement; status: HTMLElement; open: () => boolean } {
  const { box, body } = frame(title);
  box.classList.add(className);
  const status = el("div", "panel-status", "Reading the picture");
  status.setAttribute("role", "status");
  body.append(status);
  return { box, body, status, open: () => box.isConnected };
}

// --- Copy Text ---

async function copyTextOf(row: ActionRow, hooks: ActionHooks): Promise<void> {
  const { body, status, open } = statusPanel("Text in picture", "picture-text-panel");
  const scan = await scanPicture(row.id);
  if (!open()) return;
  const text = textOf(scan).trim();
  const problem = scanProblem(scan, false);
  if (problem !== null || text === "") {
    status.textContent = problem ?? "No text found in this picture";
    return;
  }
  status.remove();
  const area = readArea("Text in picture", text);
  area.rows = Math.min(12, text.split("\n").length + 1);
  const copyAll = button(
    "Copy All",
    () => {
      void copyText(text);
      closePanel();
      hooks.note("Text copied");
    },
    "primary",
  );
  const foot = el("div", "fill-foot");
  const group = el("div", "panel-buttons");
  group.append(copyAll);
  foot.append(el("span", "fill-hint", "Select any part · Ctrl C · Esc closes"), group);
  body.append(area, foot);
  own((press) => {
    if (press.key === "Enter" && press.ctrlKey) {
      press.preventDefault();
      copyAll.click();
    }
  });
  area.focus();
}

// --- Smart actions on a picture ---

export interface SmartItem {
  kind: string;
  value: string;
  iso?: string;
  timed?: boolean;
  target?: string | null;
}

interface ItemKind {
  glyph: string;
  /** The action button's words. @pageText */
  action?: string;
}

const kKinds: Record<string, ItemKind> = {
  phone: { glyph: "phone", action: "Call" },
  email: { glyph: "envelope", action: "Email" },
  link: { glyph: "link", action: "Open" },
  date: { glyph: "calendar" },
  address: { glyph: "mappin", action: "Map" },
};

function asItems(value: unknown): SmartItem[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter((item): item is SmartItem => item !== null && typeof item === "object" && typeof item.kind === "string" && typeof item.value === "string");
}

/** What an item shows: a date with its ISO form in the page's language, anything else as found. */
export function shownValue(item: SmartItem, lang: string = language()): string {
  const parts = item.kind === "date" && item.iso ? /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?$/.exec(item.iso) : null;
  if (!parts) return item.value;
  const [year, month, day, hours, minutes] = parts.slice(1).map((n) => Number(n ?? 0));
  const when = new Date(year, month - 1, day, hours, minutes);
  try {
    return new Intl.DateTimeFormat(lang || undefined, item.timed ? { dateStyle: "medium", timeStyle: "short" } : { dateStyle: "medium" }).format(when);
  } catch {
    return item.value;
  }
}

async function smartActionsOf(row: ActionRow, hooks: ActionHooks): Promise<void> {
  const { box, body, status, open } = statusPanel("Actions in this image", "picture-smart-panel");
  let items = asItems(await rpc<unknown>("smartActions", { id: row.id }).catch(() => null));
  if (!open()) return;
  if (items === null) {
    const scan = await scanPicture(row.id);
    if (!open()) return;
    const problem = scanProblem(scan, false);
    if (problem !== null) {
      status.textContent = problem;
      return;
    }
    items = asItems(await rpc<unknown>("smartActions", { text: textOf(scan) }).catch(() => [])) ?? [];
    if (!open()) return;
  }
  status.remove();
  if (items.length === 0) {
    const head = box.querySelector(".panel-head");
    if (head) head.textContent = "No actions found in this image";
    box.setAttribute("aria-label", L("No actions found in this image"));
    return;
  }
  const list = el("div", "smart-list");
  for (const item of items) {
    const kind: ItemKind = kKinds[item.kind] ?? { glyph: "text-magnifier" };
    const shown = shownValue(item);
    const line = el("div", "smart-item");
    const glyph = el("span", "smart-glyph");
    glyph.insertAdjacentHTML("afterbegin", icon(kind.glyph));
    const value = el("span", "smart-value");
    value.textContent = shown;
    value.title = shown;
    value.setAttribute("translate", "no");
    const buttons = el("div", "panel-buttons");
    buttons.append(
      button("Copy", () => {
        void copyText(shown);
        hooks.note("Copied");
      }),
    );
    const target = item.target;
    if (kind.action && typeof target === "string" && target !== "") {
      buttons.append(
        button(
          kind.action,
          () => {
            closePanel();
            openUrl(target).catch(() => hooks.note("Couldn't open that"));
          },
          "primary",
        ),
      );
    }
    line.append(glyph, value, buttons);
    list.append(line);
  }
  body.append(list);
  list.querySelector("button")?.focus();
}

// --- Scan QR / barcode ---

/** Whether a decoded payload is one web address: http or https, "://", then no blank to the end. */
export function isWebAddress(payload: string): boolean {
  return /^https?:\/\/\S+$/i.test(payload.trim());
}

async function decodeCodes(row: ActionRow, hooks: ActionHooks): Promise<void> {
  closePanel();
  const here = stillHere();
  const codes = await scanCodes(row.id);
  if (!here()) return;
  if (codes === "preview") return hooks.note("Scanning works in the app, not in this preview.");
  if (codes === null) return hooks.note("Couldn't read that image");
  if (codes.length === 0) return hooks.note("No QR or barcode found in this image");
  const { box, body } = frame(codes.length === 1 ? "Decoded" : Lf("Decoded (%@ codes)", codes.length));
  box.classList.add("decoded-panel");
  const all = codes.join("\n");
  const area = readArea("Decoded", all);
  area.rows = Math.min(4, codes.length + 1);
  const copy = button(
    "Copy",
    () => {
      void copyText(all);
      copy.textContent = L("Copied ✓");
      setTimeout(() => {
        if (box.isConnected) closePanel();
      }, kCopiedMs);
    },
    "primary",
  );
  const group = el("div", "panel-buttons");
  if (isWebAddress(codes[0])) {
    const first = codes[0].trim();
    group.append(button("Open Link", () => (closePanel(), void openUrl(first).catch(() => {}))));
  }
  group.append(copy);
  const foot = el("div", "fill-foot");
  foot.append(el("span", "fill-hint", "Ctrl Return copies · Esc closes"), group);
  body.append(area, foot);
  own((press) => {
    if (press.key === "Enter" && press.ctrlKey) {
      press.preventDefault();
      copy.click();
    }
  });
  copy.focus();
}

// --- Redact ---

function asAreas(value: unknown): ScanArea[] | null {
  if (!Array.isArray(value)) return null;
  return value
    .filter((a) => a !== null && typeof a === "object" && ["x", "y", "w", "h"].every((k) => typeof a[k] === "number"))
    .map((a: ScanArea) => ({ x: a.x, y: a.y, w: a.w, h: a.h }));
}

async function redactOf(row: ActionRow, hooks: ActionHooks): Promise<void> {
  closePanel();
  hooks.note("Redacting");
  const scan = await scanPicture(row.id);
  if (!("lines" in scan)) return hooks.note(scanProblem(scan, true) ?? kProblems.failedRedacting);
  // Nothing read is never "nothing sensitive"; but a scan that worked found no text, and says so.
  if (scan.lines.length === 0) return hooks.note("No text found in that image. Check it yourself before sharing");
  let areas: ScanArea[] | null;
  try {
    areas = asAreas(await rpc<unknown>("redactionAreas", { lines: scan.lines, faces: scan.faces }));
  } catch {
    return;
  }
  if (areas === null) return;
  if (areas.length === 0) return hooks.note("Nothing sensitive found to redact");
  if (await redactPicture(row.id, areas)) hooks.note("Redacted what could be read. Check the image before you share it");
  else hooks.note("Couldn't put it on the clipboard. Try again");
}

// --- Save to Pictures ---

async function saveOf(row: ActionRow, hooks: ActionHooks): Promise<void> {
  closePanel();
  const saved = await savePicture(row.id);
  if (saved === "preview") return hooks.note("Files open in the app, not in this preview.");
  if (saved === null || typeof saved !== "string") return hooks.note("Couldn't save the picture");
  hooks.note("Saved to Pictures", { action: "Show in folder", run: () => void showSavedPicture(saved) });
}

/** Runs a picture clip's quick action by its token. */
export function pictureAction(token: string, row: ActionRow, hooks: ActionHooks): void {
  const run: Record<string, (row: ActionRow, hooks: ActionHooks) => Promise<void>> = {
    extractText: copyTextOf,
    scanImage: smartActionsOf,
    decodeQR: decodeCodes,
    redact: redactOf,
    saveImageAs: saveOf,
  };
  void run[token]?.(row, hooks);
}
