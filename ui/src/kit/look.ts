// SPDX-License-Identifier: MIT
// The look painting the Quick Palette and the notes window share: both read
// the host's settings and paint themselves from them whenever the host says
// a look setting changed. (The drawer keeps its own copy of the settings and
// paints from that.)
import { rpc, systemAccent } from "./bridge";
import { paintHover, readHover } from "./hover";
import { setLook } from "./platform";
import { applyTheme, setSystemAccent } from "./themes";

/** The host's settings record; an unanswered or odd answer reads as an empty record. */
export async function hostSettings(): Promise<Record<string, unknown>> {
  const answer = await rpc<unknown>("settings");
  return answer !== null && typeof answer === "object" && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
}

function text(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

/**
 * Paints a window without a backdrop canvas from `record`: the system look,
 * the desktop's accent when asked for, then the theme in its appearance with
 * the plain backdrop and the chosen tint, and the hover looks.
 */
export async function paintWindowLook(record: Record<string, unknown>): Promise<void> {
  setLook(record.systemLook === true);
  setSystemAccent(record.useSystemAccent === true ? await systemAccent() : null);
  const look = applyTheme(text(record.appTheme, "superBlack"), text(record.appearance, "system"), {
    effect: "plain",
    tint: text(record.drawerBackgroundTint, "theme"),
  });
  paintHover(readHover(record), look.dark);
}
