// SPDX-License-Identifier: MIT
// The drawer's header: the Snippets and Notes buttons, the close button and
// the tip button, which announces a newer version or, failing that, shows
// one feature tip per opening.
import { hidePicker, launchAtLogin, openNotes, openUrl, rpc } from "../kit/bridge";
import { icon } from "../kit/icons";
import { L, Lf } from "../kit/l10n";
import type { DrawerPage } from "./base/page";
import { openSheet } from "./settings/door";
import { drawer } from "./base/state";
import { eligibleTips, nextTip, type Tip, type TipFacts } from "./tips";
import { headerUpdate, type UpdateStatus } from "./base/updates";

/** Room the tip keeps from the close button. */
const kTipGapPx = 8;

/** The tip chosen at this opening, the newer version announced. */
let tip: Tip | null = null;
let update: { version: string; url: string } | null = null;

interface TipRecord {
  enabled: boolean;
  dismissed: string[];
  lastShown: string | null;
  facts: TipFacts;
}

async function readTips(): Promise<TipRecord | null> {
  let answer: Record<string, unknown>;
  try {
    const given = await rpc<unknown>("headerTips");
    if (given === null || typeof given !== "object") return null;
    answer = given as Record<string, unknown>;
  } catch {
    return null;
  }
  const launch = await launchAtLogin().catch(() => false);
  return {
    enabled: answer.enabled !== false,
    dismissed: Array.isArray(answer.dismissed) ? answer.dismissed.map(String) : [],
    lastShown: typeof answer.lastShown === "string" ? answer.lastShown : null,
    facts: {
      quickPalette: answer.quickPalette === true,
      rules: typeof answer.rules === "number" ? answer.rules : 0,
      themeChosen: answer.themeChosen === true,
      launchAtLogin: launch,
    },
  };
}

function tipButton(): HTMLButtonElement | null {
  return document.getElementById("header-tip") as HTMLButtonElement | null;
}

/** Chooses the next tip at an opening, tells the host it was shown, and draws. */
export function paintHeaderTip(): void {
  void (async () => {
    const record = await readTips();
    tip = record ? nextTip(eligibleTips(record.facts, record.dismissed, record.enabled), record.lastShown) : null;
    if (tip) rpc("showHeaderTip", { id: tip.id }).catch(() => {});
    drawTip();
  })();
}

/** Hides the tip showing when it no longer applies; the rotation does not move on. */
export function refreshHeaderTip(): void {
  if (!tip) return;
  const showing = tip;
  void readTips().then((record) => {
    const still = record ? eligibleTips(record.facts, record.dismissed, record.enabled) : [];
    if (tip === showing && !still.some((t) => t.id === showing.id)) {
      tip = null;
      drawTip();
    }
  });
}

/** Reads the update status (a failure counts as none) and draws the tip button. */
export async function readUpdate(): Promise<void> {
  let status: UpdateStatus | null = null;
  try {
    const answer = await rpc<unknown>("updateStatus");
    status = answer !== null && typeof answer === "object" ? (answer as UpdateStatus) : null;
  } catch {
    status = null;
  }
  update = headerUpdate(status);
  drawTip();
}

/** The tip button: the newer version, else the tip, else hidden; fitted on the next frame. */
export function drawTip(): void {
  const button = tipButton();
  if (!button) return;
  button.classList.remove("pitch");
  let glyph: string;
  let words: string;
  if (update) {
    glyph = "tray-arrow-down";
    words = Lf("Version %@ is available", update.version);
    button.classList.add("pitch");
    button.title = L("Opens the download page. Right-click to dismiss.");
  } else if (tip) {
    glyph = "lightbulb";
    words = L(tip.text);
    button.title = L("Right-click to dismiss this tip");
  } else {
    button.hidden = true;
    return;
  }
  const text = document.createElement("span");
  text.textContent = words;
  const tile = document.createElement("span");
  tile.className = "tip-icon";
  tile.innerHTML = icon(glyph);
  button.replaceChildren(tile, text);
  button.setAttribute("aria-label", words);
  button.hidden = false;
  requestAnimationFrame(fitHeaderTip);
}

/** Hides the tip (class `no-room`) when it would run into the close button. */
export function fitHeaderTip(): void {
  const button = tipButton();
  const header = button?.closest<HTMLElement>(".head");
  if (!button || !header || button.hidden) return;
  button.classList.remove("no-room");
  const close = document.getElementById("close");
  const limit = header.getBoundingClientRect().right - (close?.getBoundingClientRect().width ?? 0) - kTipGapPx;
  button.classList.toggle("no-room", button.getBoundingClientRect().right > limit);
}

/** The header's buttons; once, at start. */
export function wireHeader(page: DrawerPage): void {
  const button = tipButton();
  button?.addEventListener("click", () => {
    // A click shows the way; it never switches a feature on.
    if (update) openUrl(update.url).catch(() => {});
    else if (tip) void openSheet(tip.page);
  });
  button?.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    if (update) {
      rpc("dismissUpdate", { version: update.version }).catch(() => {});
      update = null;
    } else if (tip) {
      rpc("dismissHeaderTip", { id: tip.id }).catch(() => {});
      tip = null;
    }
    drawTip();
  });
  document.getElementById("snippets-pill")?.addEventListener("click", () => {
    page.switchView(drawer.view === "snippets" ? "all" : "snippets");
  });
  document.getElementById("notes-pill")?.addEventListener("click", () => void openNotes().catch(() => {}));
  document.getElementById("close")?.addEventListener("click", () => void hidePicker().catch(() => {}));
}
