// SPDX-License-Identifier: MIT
// The builders of the Settings pages, by page id. A page without a builder
// here is not built yet: the sheet shows its title and subtitle alone.
import { aboutPage, actionsPage, generalPage } from "./general";
import type { PageBuilder } from "./kit";
import { privacyPage } from "./privacy";
import { rulesPage } from "./rules";
import { sessionsPage, statsPage } from "./stats";

export type { PageBuilder } from "./kit";

export const BUILDERS: Partial<Record<string, PageBuilder>> = {
  general: generalPage,
  actions: actionsPage,
  privacy: privacyPage,
  rules: rulesPage,
  stats: statsPage,
  sessions: sessionsPage,
  about: aboutPage,
};
