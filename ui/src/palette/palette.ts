// SPDX-License-Identifier: MIT
// The Quick Palette page's entry. It paints its look and language from the
// host's settings, follows the host's look and language events and the
// system's dark preference, and fits its window to its card. Its rows and
// their actions are drawn by the palette feature.
import { onHostEvent, paletteResize, rpc, type HostEvent } from "../kit/bridge";
import { paintIcons } from "../kit/icons";
import { language, resolveLanguage, startL10n } from "../kit/l10n";
import { hostSettings, paintWindowLook } from "../kit/look";
import { markPlatform } from "../kit/platform";

let translating = false;

/** Sends the card's height (rounded up) to the shell on the next frame; the shell sizes and shows the window. */
export function fit(): void {
  requestAnimationFrame(() => {
    const card = document.querySelector(".palette");
    if (card) void paletteResize(Math.ceil(card.getBoundingClientRect().height));
  });
}

/** Asks the settings, (re)starts the translations when the language changed, and paints the look. */
export async function paintLook(): Promise<void> {
  const record = await hostSettings();
  const choice = typeof record.appLanguage === "string" ? record.appLanguage : "";
  if (!translating || resolveLanguage(choice) !== language()) {
    translating = true;
    await startL10n(choice);
  }
  await paintWindowLook(record);
}

function onEvent(event: HostEvent): void {
  if (event.event === "lookChanged") void paintLook().then(fit, () => {});
  else if (event.event === "languageChanged") {
    void startL10n(typeof event.language === "string" ? event.language : "").then(fit);
  }
}

/** Turns the Quick Palette off; the shell closes its window when the host announces it. */
function hide(): void {
  void rpc("setSetting", { key: "quickPalette", value: false }).catch(() => {});
}

async function start(): Promise<void> {
  paintIcons();
  document.querySelector(".palette-close")?.addEventListener("click", hide);
  onHostEvent(onEvent);
  globalThis.matchMedia?.("(prefers-color-scheme: dark)").addEventListener("change", () => void paintLook().catch(() => {}));
  await paintLook();
  fit();
}

markPlatform();
void start().catch(() => {});
