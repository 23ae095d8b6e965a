// SPDX-License-Identifier: MIT
// The Capture and privacy page of Settings: the protections, the Vault's
// rows and the apps whose copies are never saved.
import { platform, rpc } from "../../kit/bridge";
import { L } from "../../kit/l10n";
import { always, groupTitle, plainRow, readSwitch, setExplain, setNote, sheetButton, toggle, writeSwitch, type PageContext } from "./kit";

/** Source names to offer: those not in the list yet, compared without regard to case. */
export function appSuggestions(sources: readonly string[], excluded: readonly string[]): string[] {
  const taken = new Set(excluded.map((name) => name.toLowerCase()));
  return sources.filter((name) => !taken.has(name.toLowerCase()));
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
    const row = plainRow("", "", [sheetButton("Remove", "small", () => store(excluded.filter((n) => n !== name)))], "eye-slash");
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
  const row = plainRow("", "", [field, list, sheetButton("Add", "", add)], "plus");
  row.classList.add("set-add");
  out.push(row);
  return out;
}

export async function privacyPage({ settings, redraw }: PageContext): Promise<HTMLElement[]> {
  const [excluded, sources] = await Promise.all([rpc<string[]>("excludedApps"), rpc<string[]>("sources").catch(() => [])]);
  const sw = (key: string, label: string, detail: string): HTMLElement => toggle(label, detail, readSwitch(settings, key, false), (v) => writeSwitch(key, v));
  const linux = platform() === "linux";
  return [
    groupTitle("Protection"),
    always("Skip passwords & secrets", "Copies a password manager marks as private are never saved."),
    sw("maskSensitive", "Mask sensitive content", "Blur token-like clips until you click Reveal."),
    sw("cleanTrackingURLs", "Clean tracking links", "Copied links lose tracking parts such as utm_source."),
    linux
      ? toggle("Hide while screen sharing", "Linux gives apps no way to leave themselves out of screen shares and recordings.", false, () => {}, { disabled: true })
      : sw(
          "hideWhileScreenSharing",
          "Hide while screen sharing",
          "Quillfern stays visible on your screen but is left out of screen shares, recordings and screenshots. Windows calls this best effort, and a camera pointed at your screen still sees it.",
        ),
    // VAULT GROUP: left to the Vault's module, which adds its rows here
    // (detection, kinds of secret, password, auto-delete, grace, erase).
    ...excludedGroup(Array.isArray(excluded) ? excluded : [], Array.isArray(sources) ? sources.filter((s) => typeof s === "string") : [], redraw),
  ];
}
