// SPDX-License-Identifier: MIT
// The notes window's entry: marks the platform, then starts the page, which
// tells the shell it is ready (`notes_ready`) last, whatever happened, so
// the hidden window is shown and never shows white first.
import { notesReady } from "../kit/bridge";
import { markPlatform } from "../kit/platform";
import { startNotes } from "./page";

markPlatform();
void startNotes(notesReady).catch(() => {});
