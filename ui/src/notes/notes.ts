// SPDX-License-Identifier: MIT
// The notes window's entry. It paints its look and language from the host's
// settings and follows the host's look and language events; whatever
// happens, it then tells the shell it is ready (`notes_ready`), which shows
// the hidden window, so the window never shows white first. The notes list,
// reader and editor are drawn by the notes feature.
import { notesReady, onHostEvent, type HostEvent } from "../kit/bridge";
import { paintIcons } from "../kit/icons";
import { startL10n } from "../kit/l10n";
import { hostSettings, paintWindowLook } from "../kit/look";
import { markPlatform } from "../kit/platform";

/** Asks the settings again and paints the look from them. */
export async function paintLook(): Promise<void> {
  await paintWindowLook(await hostSettings());
}

function onEvent(event: HostEvent): void {
  if (event.event === "lookChanged") void paintLook().catch(() => {});
  else if (event.event === "languageChanged") void startL10n(typeof event.language === "string" ? event.language : "");
}

async function start(): Promise<void> {
  try {
    paintIcons();
    let record: Record<string, unknown> = {};
    try {
      record = await hostSettings();
    } catch {
      // A failed settings read counts as an empty record: the system's language is used.
    }
    await startL10n(typeof record.appLanguage === "string" ? record.appLanguage : "");
    onHostEvent(onEvent);
    await paintLook();
  } finally {
    // Last, even after a failure: the shell shows the window only then.
    void notesReady();
  }
}

markPlatform();
void start().catch(() => {});
