// SPDX-License-Identifier: MIT
// The header tip: which feature tips apply to this install, and which one an
// opening shows. The rotation is anchored on the tip last shown, not on a
// position, because the list shrinks as features are switched on and tips
// dismissed.

/** What the tips are chosen by. `launchAtLogin` is null where it cannot be read. */
export interface TipFacts {
  quickPalette: boolean;
  rules: number;
  themeChosen: boolean;
  launchAtLogin: boolean | null;
}

export interface Tip {
  id: string;
  /** @pageText */
  text: string;
  /** The Settings page the tip opens. */
  page: string;
  relevant(facts: TipFacts): boolean;
}

/** The feature tips, in rotation order. */
export const FEATURE_TIPS: readonly Tip[] = [
  { id: "quickPalette", text: "Try the Quick Palette", page: "general", relevant: (f) => !f.quickPalette },
  { id: "rules", text: "Automate capture with Rules", page: "rules", relevant: (f) => f.rules === 0 },
  { id: "theme", text: "Pick a theme you like", page: "look", relevant: (f) => !f.themeChosen },
  { id: "launchAtLogin", text: "Start Quillfern at login", page: "general", relevant: (f) => f.launchAtLogin === false },
];

/** The feature tips not dismissed whose test holds, in table order; none while tips are off. */
export function eligibleTips(facts: TipFacts, dismissed: readonly string[], enabled = true): Tip[] {
  if (!enabled) return [];
  return FEATURE_TIPS.filter((tip) => !dismissed.includes(tip.id) && tip.relevant(facts));
}

/** The tip after the one last shown, wrapping; the first when none was shown or it no longer applies. */
export function nextTip(eligible: readonly Tip[], lastShown: string | null): Tip | null {
  if (eligible.length === 0) return null;
  const at = lastShown === null ? -1 : eligible.findIndex((tip) => tip.id === lastShown);
  return at < 0 ? eligible[0] : eligible[(at + 1) % eligible.length];
}
