// SPDX-License-Identifier: MIT
// The Capture and privacy page of Settings: the protections, the Vault's
// rows, the apps whose copies are never saved and the folders whose
// screenshots become clips.
import { helloAvailable, helloDisable, helloVault, platform, rpc } from "../../kit/bridge";
import { sheetButton } from "../../kit/dom";
import { L, Lf } from "../../kit/l10n";
import { askPassword, setPassword } from "../vault/vault";
import {
  always,
  choices,
  groupTitle,
  indentBox,
  plainRow,
  readSwitch,
  setExplain,
  setNote,
  toggle,
  writeSwitch,
  type PageContext,
  type Settings,
} from "./kit";

/** Source names to offer: those not in the list yet, compared without regard to case. */
export function appSuggestions(sources: readonly string[], excluded: readonly string[]): string[] {
  const taken = new Set(excluded.map((name) => name.toLowerCase()));
  return sources.filter((name) => !taken.has(name.toLowerCase()));
}

/** An auto-delete choice's words. */
export function expiryLabel(hours: number): string {
  if (hours === 0) return L("Never");
  if (hours === 168) return L("7 d");
  return Lf("%@ h", hours);
}

/** A grace choice's words. */
export function graceLabel(seconds: number): string {
  if (seconds === 0) return L("Ask always");
  if (seconds < 60) return Lf("%@ s", seconds);
  return Lf("%@ min", seconds / 60);
}

function numbers(value: unknown): number[] {
  return Array.isArray(value) ? value.filter((n): n is number => typeof n === "number") : [];
}

interface SecretRule {
  id: string;
  label: string;
  on: boolean;
}

async function vaultGroup(settings: Settings, redraw: () => void): Promise<HTMLElement[]> {
  const status = await rpc<Record<string, unknown>>("vaultStatus");
  const detecting = readSwitch(settings, "vaultDetection", false);
  const rules = detecting ? await rpc<unknown>("secretRules") : [];
  const setUp = status.setUp === true;
  const count = typeof status.count === "number" ? status.count : 0;
  const out: HTMLElement[] = [
    groupTitle("Vault"),
    toggle(
      redraw,
      "Detect and vault secrets",
      setUp
        ? "Copied keys, tokens, card numbers and passwords go to the Vault instead of your history."
        : "Copied keys, tokens, card numbers and passwords stay out of your history. With a Vault password they are kept in the Vault.",
      detecting,
      (v) => writeSwitch("vaultDetection", v),
    ),
  ];
  if (detecting) {
    const entries = (Array.isArray(rules) ? rules : []).filter(
      (r): r is SecretRule => r !== null && typeof r === "object" && typeof r.id === "string" && typeof r.label === "string",
    );
    out.push(indentBox(...entries.map((rule) => toggle(redraw, rule.label, "", rule.on === true, (v) => writeSwitch(`vaultRule.${rule.id}`, v)))));
  }
  const state = setUp ? Lf(count === 1 ? "Set. %@ item in the Vault." : "Set. %@ items in the Vault.", count) : L("Not set yet.");
  const change = sheetButton(L(setUp ? "Change" : "Set Password"), setUp ? "" : "primary", async () => {
    await setPassword(setUp, () => {});
    redraw();
  });
  out.push(
    plainRow("Vault password", ["Opens cards and captured secrets. If you forget it, the Vault cannot be opened, not even by Quillfern.", state], [change]),
  );
  if (!setUp) return out;
  const pickSetting = async (params: Record<string, number>) => {
    await rpc("vaultSettings", params);
    redraw();
  };
  out.push(
    choices(
      "Auto-delete captured secrets",
      "Cards never delete themselves.",
      numbers(status.expiryChoices).map((hours) => ({ value: String(hours), label: expiryLabel(hours) })),
      String(status.expiryHours),
      (value) => pickSetting({ expiryHours: Number(value) }),
    ),
    choices(
      "Stay unlocked after the password",
      "It always locks when the drawer closes.",
      numbers(status.graceChoices).map((seconds) => ({ value: String(seconds), label: graceLabel(seconds) })),
      String(status.graceSeconds),
      (value) => pickSetting({ graceSeconds: Number(value) }),
    ),
  );
  if (platform() === "windows" && (await helloAvailable())) {
    out.push(
      toggle(redraw, "Unlock with Windows Hello", "Open the Vault with your face, fingerprint or PIN. The Vault password still works.", status.quickUnlock === true, async (on) => {
        if (!on) return helloDisable();
        if (status.unlocked !== true && !(await askPassword("Unlock the Vault to turn on Windows Hello."))) return;
        await helloVault("enable");
      }),
    );
  }
  out.push(
    plainRow(
      "How your Vault is protected",
      "Each item is sealed with X25519 keys and AES-256-GCM as it is saved, with no password needed. The key that opens them is itself encrypted with your Vault password (scrypt) and only held in memory while the Vault is unlocked. Vault items never sync; a backup carries them sealed, and only this computer can open them. The fingerprint used to spot a secret copied twice is keyed, so a stolen database cannot be used to guess card numbers. A program running as you while the Vault is unlocked could still read it.",
    ),
  );
  // The first click only names what goes; the second erases.
  let armed = false;
  const erase = sheetButton(L("Erase"), "danger", async (button) => {
    if (!armed) {
      armed = true;
      button.textContent = Lf(count === 1 ? "Erase %@ item" : "Erase %@ items", count);
      return;
    }
    await rpc("vaultReset");
    redraw();
  });
  out.push(plainRow("Erase Vault", "Deletes every card and captured secret and the Vault password, for when the password is forgotten. This cannot be undone.", [erase]));
  return out;
}

let suggestionsSeen = 0;

function excludedGroup(excluded: string[], sources: string[], redraw: () => void): HTMLElement[] {
  const store = async (names: string[]): Promise<void> => {
    await rpc("setExcludedApps", { names });
    redraw();
  };
  const out: HTMLElement[] = [
    groupTitle("Don't capture from"),
    setExplain("Copies made while one of these apps is in front are not saved. The names are the ones clips show for their app."),
  ];
  if (excluded.length === 0) out.push(setNote("No apps. Copies from every app are saved."));
  for (const name of excluded) {
    const row = plainRow("", "", [sheetButton(L("Remove"), "small", () => store(excluded.filter((n) => n !== name)))], "eye-slash");
    const label = row.querySelector(".set-label")!;
    label.textContent = name;
    label.setAttribute("translate", "no");
    out.push(row);
  }
  const field = document.createElement("input");
  field.type = "text";
  field.className = "set-field";
  field.placeholder = L("App name");
  field.setAttribute("aria-label", L("App name to stop capturing from"));
  const list = document.createElement("datalist");
  list.id = `excluded-suggestions-${++suggestionsSeen}`;
  for (const name of appSuggestions(sources, excluded)) {
    const option = document.createElement("option");
    option.value = name;
    list.append(option);
  }
  field.setAttribute("list", list.id);
  const add = async (): Promise<void> => {
    const name = field.value.trim();
    if (name !== "") await store([...excluded, name]);
  };
  field.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    e.stopPropagation();
    void add();
  });
  const row = plainRow("", "", [field, list, sheetButton(L("Add"), "", add)], "plus");
  row.classList.add("set-add");
  out.push(row);
  return out;
}

let folderFieldsSeen = 0;

async function screenshotGroup(settings: Settings, redraw: () => void): Promise<HTMLElement[]> {
  const on = readSwitch(settings, "screenshotCaptureEnabled", false);
  const linux = platform() === "linux";
  const out: HTMLElement[] = [
    groupTitle("Screenshots"),
    setExplain(
      "Only screenshots and screen recordings are added, not anything else in these folders: files in a folder named Screenshots or Screencasts, or named as a screenshot tool names them. Screenshots don't record the app they were taken in, so the Don't capture from list can't hold them back.",
    ),
    toggle(
      redraw,
      "Save screenshots to Clips",
      linux
        ? "Screenshots your screenshot tool saves as a file are added to your clips. Screen recordings are added as files."
        : "Screenshots you save as a file, with Windows PrtScn or the Snipping Tool, are added to your clips. Screen recordings are added as files.",
      on,
      (v) => writeSwitch("screenshotCaptureEnabled", v),
    ),
  ];
  if (!on) return out;
  const answer = await rpc<{ folders?: unknown }>("screenshotFolders");
  const folders = Array.isArray(answer?.folders) ? answer.folders.filter((f): f is string => typeof f === "string") : [];
  const store = async (next: string[]): Promise<void> => {
    const result = await rpc<{ missing?: unknown }>("setScreenshotFolders", { folders: next });
    redraw();
    if (Array.isArray(result?.missing) && result.missing.length > 0) {
      globalThis.dispatchEvent(new CustomEvent("drawer-note", { detail: L("That folder was not found") }));
    }
  };
  const rows: HTMLElement[] = [];
  if (folders.length === 0) rows.push(setNote("No folders yet. Add the folder your screenshots are saved in."));
  for (const folder of folders) {
    const row = plainRow("", "", [sheetButton(L("Remove"), "small", () => store(folders.filter((f) => f !== folder)))], "folder");
    const label = row.querySelector(".set-label")!;
    label.textContent = Lf("Folder: %@", folder);
    label.setAttribute("title", folder);
    label.setAttribute("translate", "no");
    rows.push(row);
  }
  const field = document.createElement("input");
  field.type = "text";
  field.className = "set-field";
  field.id = `screenshot-folder-${++folderFieldsSeen}`;
  field.placeholder = linux ? "~/Pictures/Screenshots" : "C:\\Users\\you\\Pictures\\Screenshots";
  field.setAttribute("aria-label", L("Another folder to watch"));
  const add = async (): Promise<void> => {
    const path = field.value.trim();
    if (path !== "") await store([...folders, path]);
  };
  field.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    e.stopPropagation();
    void add();
  });
  const addRow = plainRow("", "", [field, sheetButton(L("Add folder"), "", add)], "plus");
  addRow.classList.add("set-add");
  rows.push(addRow);
  out.push(indentBox(...rows));
  return out;
}

export async function privacyPage({ settings, redraw }: PageContext): Promise<HTMLElement[]> {
  const [excluded, sources, vault, screenshots] = await Promise.all([
    rpc<string[]>("excludedApps"),
    rpc<string[]>("sources").catch(() => []),
    vaultGroup(settings, redraw),
    screenshotGroup(settings, redraw),
  ]);
  /**
   * @param label @pageText
   * @param detail @pageText
   */
  const sw = (key: string, label: string, detail: string): HTMLElement => toggle(redraw, label, detail, readSwitch(settings, key, false), (v) => writeSwitch(key, v));
  const linux = platform() === "linux";
  return [
    groupTitle("Protection"),
    always("Skip passwords & secrets", "Copies a password manager marks as private are never saved."),
    sw("maskSensitive", "Mask sensitive content", "Blur token-like clips until you click Reveal."),
    sw("cleanTrackingURLs", "Clean tracking links", "Copied links lose tracking parts such as utm_source."),
    linux
      ? toggle(redraw, "Hide while screen sharing", "Linux gives apps no way to leave themselves out of screen shares and recordings.", false, () => {}, { disabled: true })
      : sw(
          "hideWhileScreenSharing",
          "Hide while screen sharing",
          "Quillfern stays visible on your screen but is left out of screen shares, recordings and screenshots. Windows calls this best effort, and a camera pointed at your screen still sees it.",
        ),
    ...vault,
    ...excludedGroup(Array.isArray(excluded) ? excluded : [], Array.isArray(sources) ? sources.filter((s) => typeof s === "string") : [], redraw),
    ...screenshots,
  ];
}
