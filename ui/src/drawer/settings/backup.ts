// SPDX-License-Identifier: MIT
// The Backup page of Settings: save the whole history to a file, restore it
// from one after confirmation, export it as CSV or JSON. A chosen file goes
// to the host in pieces, so a large backup never meets the host call's limit.
import { el, sheetButton } from "../../kit/dom";
import { rpc } from "../../kit/bridge";
import { L, Lf } from "../../kit/l10n";
import { plainRow, type PageContext } from "./kit";

/** The words of a backup problem code, in the chosen language. */
export function problemWords(code: string): string {
  switch (code) {
    case "needsPassphrase":
      return L("This backup is sealed. Type its passphrase, then open it again.");
    case "wrongPassphrase":
      return L("That passphrase doesn't open this backup.");
    case "damaged":
      return L("This backup is damaged or cut short.");
    case "unsupportedVersion":
      return L("This backup was made by a newer Quillfern.");
    case "notAnEncryptedBackup":
    case "notABackup":
      return L("This file isn't a Quillfern backup.");
    case "cannotRestore":
      return L("This backup's history can't be restored.");
    default:
      return L("This backup can't be opened.");
  }
}

/** What a failed save, opening or restore (`work`), or a failed export, says. */
export function failureWords(what: "work" | "export"): string {
  return what === "export" ? L("Export failed") : L("That didn't work. Try again.");
}

// Base64 characters per piece sent to the host: about 4 MiB of the file, a
// multiple of 4 so each piece decodes on its own.
const kPieceChars = 5_592_404;

let message = "";
let counts: { clips: number; current: number } | null = null;
let chosen: string | null = null;
let busy = false;

/** Forgets the message, the opened counts and the chosen file (the sheet closed). */
export function forgetBackup(): void {
  message = "";
  counts = null;
  chosen = null;
}

/** A file's bytes as Base64, read in slices of 32,768 bytes. */
export function toBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let at = 0; at < bytes.length; at += 32768) {
    parts.push(String.fromCharCode(...bytes.subarray(at, at + 32768)));
  }
  return btoa(parts.join(""));
}

const grouping = new Intl.NumberFormat("en-US");

/** Sends the chosen file in pieces, then opens it with the passphrase. */
async function openChosen(passphrase: string): Promise<void> {
  if (chosen === null) return;
  let pieces = 0;
  for (let at = 0; at < chosen.length; at += kPieceChars, ++pieces) {
    await rpc("backupPiece", { index: pieces, data: chosen.slice(at, at + kPieceChars) });
  }
  const answer = await rpc<{ clips?: number; current?: number; problem?: string }>("openBackup", { pieces, passphrase });
  if (typeof answer.problem === "string") {
    counts = null;
    message = problemWords(answer.problem);
  } else {
    counts = { clips: answer.clips ?? 0, current: answer.current ?? 0 };
    message = "";
  }
}

/** @param placeholder @pageText */
function passwordField(placeholder: string): HTMLInputElement {
  const field = document.createElement("input");
  field.type = "password";
  field.className = "set-field";
  field.autocomplete = "off";
  field.placeholder = L(placeholder);
  field.setAttribute("aria-label", L(placeholder));
  return field;
}

/**
 * @param label @pageText
 * @param detail @pageText
 */
function stacked(label: string, detail: string, controls: Node[]): HTMLElement {
  const row = plainRow(label, detail);
  row.classList.add("column");
  // The badge goes beside the words, the controls under them.
  const heading = el("div", "set-heading");
  heading.append(...row.children);
  row.append(heading);
  const under = el("div", "set-under");
  under.append(...controls);
  row.append(under);
  return row;
}

/**
 * While a save, an opening or a restore runs (seconds on a large history),
 * the page's buttons wait and a line says the work goes on; the draw that
 * follows the work takes both away.
 */
function showWorking(from: Element): void {
  const page = from.closest(".set-page");
  if (!page) return;
  for (const button of page.querySelectorAll<HTMLButtonElement>("button")) button.disabled = true;
  page.querySelector(".backup-message")?.remove();
  const line = el("p", "set-note backup-message", L("Working…"));
  line.setAttribute("role", "status");
  page.append(line);
}

export function backupPage({ redraw }: PageContext): HTMLElement[] {
  // Every button waits for its work; a throw says so, and the sheet is drawn again.
  const work = (job: () => Promise<void>, failure: "work" | "export" = "work") => async (button: HTMLButtonElement) => {
    if (busy) return;
    busy = true;
    button.disabled = true;
    showWorking(button);
    try {
      await job();
    } catch {
      message = failureWords(failure);
    } finally {
      busy = false;
    }
    redraw();
  };
  const savePass = passwordField("Passphrase (optional)");
  const save = sheetButton(L("Save backup"), "primary", work(async () => {
    const { path } = await rpc<{ path: string }>("saveBackup", { passphrase: savePass.value });
    message = Lf("Saved to %@", path);
  }));
  const openPass = passwordField("Passphrase, if sealed");
  const chooser = document.createElement("input");
  chooser.type = "file";
  chooser.accept = ".zip,.quillfernbackup";
  chooser.hidden = true;
  chooser.className = "backup-file";
  chooser.addEventListener("change", async () => {
    const file = chooser.files?.[0];
    if (!file) return;
    if (busy) return;
    const before = chosen;
    busy = true;
    showWorking(chooser);
    try {
      chosen = toBase64(new Uint8Array(await file.arrayBuffer()));
      await openChosen(openPass.value);
    } catch {
      chosen = before;
    } finally {
      busy = false;
    }
    redraw();
  });
  const choose = sheetButton(L("Choose a backup"), "", () => chooser.click());
  const open = sheetButton(L("Open"), "", work(() => openChosen(openPass.value)));
  /** @param label @pageText */
  const exportButton = (label: string, format: "csv" | "json"): HTMLButtonElement =>
    sheetButton(L(label), "", work(async () => {
      const answer = await rpc<{ path: string; clips: number }>("exportHistory", { format });
      message = Lf(answer.clips === 1 ? "Exported %@ clip to %@" : "Exported %@ clips to %@", grouping.format(answer.clips), answer.path);
    }, "export"));
  const out: HTMLElement[] = [
    stacked("Save a backup", "The file holds your whole history, and every edition of Quillfern can restore it. Add a passphrase to seal it.", [savePass, save]),
    stacked("Restore from a backup", "Replaces the history on this computer with the backup's. A .zip or .quillfernbackup from any Quillfern.", [choose, chooser, openPass, open]),
  ];
  if (counts) {
    const held = counts;
    const box = el("div", "set-confirm");
    // A restore replaces the whole store: the settings and shortcuts with the clips.
    /** @pageText */
    const replace =
      held.current === 1
        ? "Replace the %@ clip on this computer with the backup's %@? The backup's settings and shortcuts replace this computer's too. This can't be undone."
        : "Replace the %@ clips on this computer with the backup's %@? The backup's settings and shortcuts replace this computer's too. This can't be undone.";
    box.append(el("p", "set-confirm-text", Lf(replace, held.current, held.clips)));
    const buttons = el("div", "set-confirm-buttons");
    buttons.append(
      sheetButton(L("Restore"), "danger", work(async () => {
        const { clips } = await rpc<{ clips: number }>("restoreBackup");
        counts = null;
        chosen = null;
        message = Lf(clips === 1 ? "Restored %@ clip." : "Restored %@ clips.", clips);
      })),
      sheetButton(L("Cancel"), "", () => {
        counts = null;
        redraw();
      }),
    );
    box.append(buttons);
    out.push(box);
  }
  out.push(stacked("Export history", "Every clip outside the Vault, newest first: its time, type, app, size, uses and preview. Saved next to your backups.", [exportButton("Export to CSV", "csv"), exportButton("Export to JSON", "json")]));
  if (message !== "") out.push(el("p", "set-note backup-message", message));
  for (const button of out.flatMap((e) => [...e.querySelectorAll<HTMLButtonElement>("button")])) if (busy) button.disabled = true;
  return out;
}
